// The signer's initialisation: a fresh multiplier set-up with every other
// signer, all pairs at once. Stored set-up records are never reused: a
// set-up is bound to the run's tossed tag.
#include <utility>
#include <variant>
#include <vector>

#include "ecdsa_legacy/mul_setup.hpp"
#include "ecdsa_legacy/sign.hpp"
#include "mpc_infra/join.hpp"

namespace lumenar::ecdsa_legacy {

namespace asio = boost::asio;
using mpc::PartyId;

namespace {

using PairSetup = std::variant<MulAlice, MulBob>;

// Picks the role by id order: the smaller id of the pair runs mul_alice_init and the larger runs
// mul_bob_init, so the two ends always take opposite roles. It returns the peer beside its record
// in a variant, which lets signer_init sort the records, and lifts a set-up error into
// SignerInitError.
asio::awaitable<Result<std::pair<PartyId, PairSetup>, SignerInitError>> set_up_pair(mpc::TwoPartyExecutor pair) {
  const PartyId peer = pair.peer();
  // Example: for parties 2 and 5, party 2 compares 2 < 5 and acts as Alice, while party 5 compares
  // 5 < 2, gets false and acts as Bob.
  if (pair.executor().party_id() < peer) {
    auto run = mul_alice_init(std::move(pair));
    auto done = co_await std::move(run);
    if (!done.ok()) co_return Err(SignerInitError(std::move(done).error()));
    co_return std::pair(peer, PairSetup(std::move(done->record)));
  }
  auto run = mul_bob_init(std::move(pair));
  auto done = co_await std::move(run);
  if (!done.ok()) co_return Err(SignerInitError(std::move(done).error()));
  co_return std::pair(peer, PairSetup(std::move(done->record)));
}

}  // namespace

// Starts one set-up per other party, runs them all through join_all, and returns an error if the
// joined result is an error. Otherwise it files each record by peer into the alice or bob map,
// according to the role this party played.
asio::awaitable<Result<PairSetups, SignerInitError>> signer_init(mpc::Executor signer_init_exec) {
  const mpc::Executor pairs = mpc::child_executor(signer_init_exec, kSignerInitToInverseLabel);
  const PartyId own = pairs.party_id();
  std::vector<asio::awaitable<Result<std::pair<PartyId, PairSetup>, SignerInitError>>> steps;
  for (PartyId p : pairs.parties()) {
    if (p == own) continue;
    // The pair instance is labelled with (min, max) of the two ids, so both ends derive the same
    // child executor whichever side builds it.
    steps.push_back(set_up_pair(mpc::two_party_executor(
        mpc::child_executor(pairs, kPairMultiplierLabel, std::min(own, p).value(), std::max(own, p).value()), p)));
  }
  auto joined = mpc::join_all(std::move(steps));
  auto done = co_await std::move(joined);
  if (!done.ok()) co_return done.take_error();
  PairSetups out;
  for (auto& [peer, setup] : done.value()) {
    // An Alice record means this party has the smaller id in that pair; every other record is
    // MulBob.
    if (auto* a = std::get_if<MulAlice>(&setup)) {
      out.alice.insert(peer, std::move(*a));
    } else {
      out.bob.insert(peer, std::move(std::get<MulBob>(setup)));
    }
  }
  co_return out;
}

}  // namespace lumenar::ecdsa_legacy

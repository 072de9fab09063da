#include "ecdsa/sign/signer_setup.hpp"

#include <algorithm>
#include <utility>

#include "mpc_infra/join.hpp"

namespace lumenar::ecdsa {

namespace asio = boost::asio;

namespace {

using TaggedSeed = std::pair<mpc::PartyId, EcdsaZetaSeed>;
using TaggedOteSetup = std::pair<mpc::PartyId, OtePeerSetup>;

asio::awaitable<Result<TaggedSeed, SignerInitError>> coin_toss_with(mpc::PartyId peer, mpc::TwoPartyExecutor exec) {
  auto seed = co_await two_party_randomness(std::move(exec));
  if (!seed.ok()) co_return seed.take_error();
  co_return TaggedSeed(peer, std::move(seed).value());
}

std::vector<mpc::PartyId> peers_of(const mpc::Executor& exec) {
  std::vector<mpc::PartyId> out;
  out.reserve(exec.parties().size());
  for (const mpc::PartyId p : exec.parties()) {
    if (p != exec.party_id()) out.push_back(p);
  }
  return out;
}

}  // namespace

PairInstances next_two_party_executor_pair(const mpc::Executor& parent, mpc::PartyId peer) {
  const mpc::PartyId own = parent.party_id();
  auto own_sends = mpc::two_party_executor(mpc::child_executor(parent, own, peer), peer);
  auto own_receives = mpc::two_party_executor(mpc::child_executor(parent, peer, own), peer);
  return PairInstances{peer, std::move(own_sends), std::move(own_receives)};
}

asio::awaitable<Result<TaggedOteSetup, OtMessageError>> ote_setup_both_ways(PairInstances pair) {
  const mpc::PartyId peer = pair.peer;
  auto both = co_await mpc::join(ote_sender_setup(std::move(pair.own_sends)),
                                 ote_receiver_setup(std::move(pair.own_receives)));
  if (!both.ok()) co_return both.take_error();
  co_return TaggedOteSetup(peer, OtePeerSetup{std::move(both->first), std::move(both->second)});
}

asio::awaitable<Result<SignerSetup, SignerInitError>> signer_pairwise_setup(mpc::Executor sample_zetas,
                                                                            mpc::Executor rvoles_init) {
  const mpc::PartyId own = sample_zetas.party_id();

  // Every pair instance exists before the first message goes out: the coin
  // tosses' first, then the set-ups', in peer order.
  std::vector<asio::awaitable<Result<TaggedSeed, SignerInitError>>> tosses;
  for (const mpc::PartyId peer : peers_of(sample_zetas)) {
    auto pair = mpc::child_executor(sample_zetas, std::min(own, peer), std::max(own, peer));
    tosses.push_back(coin_toss_with(peer, mpc::two_party_executor(std::move(pair), peer)));
  }
  std::vector<asio::awaitable<Result<TaggedOteSetup, SignerInitError>>> setups;
  for (const mpc::PartyId peer : peers_of(rvoles_init)) {
    setups.push_back(mpc::map_error(ote_setup_both_ways(next_two_party_executor_pair(rvoles_init, peer)),
                                    [](OtMessageError e) {
                                      return SignerInitError::make<SignerInitError::InitRvoleError>(std::move(e));
                                    }));
  }

  auto both = co_await mpc::join(mpc::join_all(std::move(tosses)), mpc::join_all(std::move(setups)));
  if (!both.ok()) co_return both.take_error();
  SignerSetup out;
  // join_all keeps the peer order, so each insert lands at the end.
  for (auto& [peer, seed] : both->first) out.seeds.insert(peer, std::move(seed));
  for (auto& [peer, setup] : both->second) out.ote.insert(peer, std::move(setup));
  co_return out;
}

asio::awaitable<Result<RvolePeerInit, PresignError>> rvole_init_both_ways(PairInstances pair, std::size_t m,
                                                                         OtePeerSetup setup) {
  const mpc::PartyId peer = pair.peer;
  auto both = co_await mpc::join(rvole_sender_init(std::move(pair.own_sends), peer, m, std::move(setup.sender)),
                                 rvole_receiver_init(std::move(pair.own_receives), peer, m, std::move(setup.receiver)));
  if (!both.ok()) co_return both.take_error();
  co_return RvolePeerInit{peer, std::move(both->first), std::move(both->second)};
}

asio::awaitable<Result<std::vector<RvolePeerInit>, PresignError>> rvole_init_all_peers(
    const mpc::Executor& alice_bob_samples, mpc::PartyMap<OtePeerSetup>& ote, std::size_t m) {
  std::vector<asio::awaitable<Result<RvolePeerInit, PresignError>>> steps;
  for (const mpc::PartyId peer : peers_of(alice_bob_samples)) {
    auto setup = ote.remove(peer);
    LUMENAR_ASSERT(setup.has_value(), "Expected `filter` ids to be ordered and a subset of map");
    steps.push_back(rvole_init_both_ways(next_two_party_executor_pair(alice_bob_samples, peer), m, std::move(*setup)));
  }
  return mpc::join_all(std::move(steps));
}

}  // namespace lumenar::ecdsa

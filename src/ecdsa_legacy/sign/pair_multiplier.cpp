/*
 * Gives each signer its side of a pairwise multiplier. Preprocessing picks Alice or Bob by
 * comparing party ids, then runs that side's preprocessing with the peer's set-up record.
 * multiply_pair later dispatches on the stored variant, so the role fixed at preprocessing decides
 * which side every multiplication on that pool runs.
 */
#include "pair_multiplier.hpp"

#include <variant>
#include <vector>

#include "base/fatal.hpp"

namespace lumenar::ecdsa_legacy {

namespace asio = boost::asio;
using crypto::Scalar;
using mpc::PartyId;

asio::awaitable<Result<std::pair<PartyId, PreparedPeerMultiplier>, ModularInverseError>> preprocess_pair(
    mpc::TwoPartyExecutor pair, const PairSetups* setups) {
  const PartyId peer = pair.peer();
  // The smaller id takes Alice's role; the peer makes the same comparison from its side and lands
  // in Bob's branch, so the two ends pair up.
  if (pair.executor().party_id() < peer) {
    const MultiplierRecordA* setup = setups->alice.get(peer);
    // A missing set-up record for the peer aborts through the assertion rather than returning an
    // error.
    LUMENAR_ASSERT(setup != nullptr, "no entry found for key");
    auto run = mul_alice_preprocess(std::move(pair), kSigningEntries, *setup);
    auto pool = co_await std::move(run);
    if (!pool.ok()) {
      co_return Err(ModularInverseError::make<ModularInverseError::AlicePreprocessError>(std::move(pool).error()));
    }
    // The peer id travels with the pool so the caller can fill its map after joining all pairs.
    co_return std::pair(peer, PreparedPeerMultiplier{std::move(pool).value()});
  }
  const MultiplierRecordB* setup = setups->bob.get(peer);
  LUMENAR_ASSERT(setup != nullptr, "no entry found for key");
  auto run = mul_bob_preprocess(std::move(pair), kSigningEntries, *setup);
  auto pool = co_await std::move(run);
  if (!pool.ok()) {
    co_return Err(ModularInverseError::make<ModularInverseError::BobPreprocessError>(std::move(pool).error()));
  }
  co_return std::pair(peer, PreparedPeerMultiplier{std::move(pool).value()});
}

asio::awaitable<Result<std::array<Scalar, 2>, MulError>> multiply_pair(PreparedPeerMultiplier* pair, Scalar in0,
                                                                       Scalar in1) {
  std::vector<Scalar> inputs{std::move(in0), std::move(in1)};
  // Placeholder only: each branch below overwrites it with the real result.
  Result<std::vector<Scalar>, MulError> shares = Err(MulError(MulError::InputTooLarge));
  if (auto* alice = std::get_if<MulAlicePreprocessed>(&pair->state)) {
    auto run = two_party_mul_alice(*alice, std::move(inputs));
    shares = co_await std::move(run);
  } else {
    auto run = two_party_mul_bob(std::get<MulBobPreprocessed>(pair->state), std::move(inputs));
    shares = co_await std::move(run);
  }
  // Multiplication errors pass through unchanged; callers decide whether InputTooLarge is fatal.
  if (!shares.ok()) co_return shares.take_error();
  LUMENAR_ASSERT(shares->size() == 2, "A multiplication yields one share per input. Bug!");
  co_return std::array<Scalar, 2>{std::move((*shares)[0]), std::move((*shares)[1])};
}

}  // namespace lumenar::ecdsa_legacy

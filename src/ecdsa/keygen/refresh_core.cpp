/*
 * Refreshes or reshares an ECDSA key by running keygen_protocol on a child executor and checking
 * the group key it returns. A holder of an old share feeds in its share weighted by its Lagrange
 * coefficient at zero among the holders, so that together the holders' inputs reconstruct the old
 * secret. A party joining the key feeds in zero. Each path then compares the resulting public key
 * with the key it already knows, and builds a KeyPair from the new share, the party id taken from
 * the executor, the threshold and the executor's party count.
 */
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "ecdsa/keygen.hpp"
#include "mpc_infra/lagrange.hpp"

namespace lumenar::ecdsa {

namespace {

using crypto::Point;
using crypto::Scalar;
using mpc::Executor;
using mpc::PartyId;

// An empty party list or one larger than kMaxParties is fatal, so create() is only reached with a
// count in that range and its value() is taken unchecked.
mpc::NumberOfParties checked_count(const Executor& exec) {
  const std::size_t size = exec.parties().size();
  if (size == 0 || size > mpc::kMaxParties) fatal("Too many parties! Bug!");
  return mpc::NumberOfParties::create(static_cast<std::uint16_t>(size)).value();
}

}  // namespace

// lagrange_fold accumulates the coefficient as one numerator/denominator pair, so a single
// inversion yields it. The zero check must come before invert(). The assertion treats a zero
// denominator as a repeated id in `holders`.
Scalar lagrange_coefficient_at_zero(PartyId own, std::span<const PartyId> holders) {
  const mpc::LagrangeFraction f = mpc::lagrange_fold(holders, own, mpc::LagrangeFraction::one());
  LUMENAR_ASSERT(!f.denominator.is_zero(), "Should never see a repeated party id");
  return f.numerator * f.denominator.invert();
}

boost::asio::awaitable<Result<KeyPair, RefreshError>> keygen_inner_holder(Executor exec, KeyPair key_pair,
                                                                          std::vector<PartyId> holders,
                                                                          mpc::NumberOfParties threshold) {
  // Weighting by the coefficient at zero lets the holders' inputs add up to the old secret instead
  // of to a sum of raw shares.
  Scalar weighted = lagrange_coefficient_at_zero(key_pair.party_id, holders) * key_pair.secret_share;
  Executor inner = mpc::child_executor(exec, kKeygenInnerLabel);
  auto result = co_await keygen_protocol(std::move(inner), std::move(weighted), threshold);
  if (!result.ok()) co_return Err(RefreshError::make<RefreshError::Keygen>(std::move(result).error()));
  auto& [share, public_key] = result.value();
  // A different key means the inputs did not reconstruct the old secret, so the new shares are
  // rejected rather than returned for another key.
  if (!(public_key == key_pair.public_key)) co_return Err(RefreshError(RefreshError::RefreshIsNotOfSameSecret));
  const mpc::NumberOfParties n = checked_count(exec);
  // The chain code is carried over from the old key pair, but the party id comes from the
  // executor, so it may differ from key_pair.party_id.
  co_return KeyPair{std::move(share), public_key, key_pair.chain_code, exec.party_id(), threshold, n};
}

boost::asio::awaitable<Result<KeyPair, RefreshError>> reshare_as_new_party(Executor exec,
                                                                           mpc::NumberOfParties threshold,
                                                                           std::array<std::uint8_t, 33> expected_key,
                                                                           std::array<std::uint8_t, 32> chain_code) {
  Executor inner = mpc::child_executor(exec, kKeygenInnerLabel);
  // Zero input: a new party adds nothing to the shared secret, which then comes from the old
  // holders' inputs alone.
  auto result = co_await keygen_protocol(std::move(inner), Scalar::zero(), threshold);
  if (!result.ok()) co_return Err(RefreshError::make<RefreshError::Keygen>(std::move(result).error()));
  const mpc::NumberOfParties n = checked_count(exec);
  auto& [share, public_key] = result.value();
  // The sub-protocol never yields the identity, which has no compressed form.
  if (public_key.to_compressed() != expected_key) {
    // The mismatch is reported with the expected bytes.
    co_return Err(RefreshError::make<RefreshError::MalformedPublicKey>(CompressedPointBytes{expected_key}));
  }
  // A new party has no old key pair, so the chain code is the one passed in.
  co_return KeyPair{std::move(share), public_key, chain_code, exec.party_id(), threshold, n};
}

}  // namespace lumenar::ecdsa

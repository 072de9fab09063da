/*
 * Runs the legacy key generation and resharing on top of the shared ecdsa keygen protocol in its
 * Legacy round mode, and packs each result into a LegacyKeyPair with the party's id, the threshold
 * and the party count. A fresh keygen contributes a random constant. In a reshare, every current
 * holder contributes its Lagrange-weighted share and every new party contributes zero, so the
 * contributions sum to the old secret and the public key must come out unchanged. Failures of the
 * inner protocol are wrapped as RefreshError::Keygen.
 */
#include "ecdsa_legacy/keygen.hpp"

#include <utility>

#include "base/fatal.hpp"
#include "ecdsa/keygen.hpp"

namespace lumenar::ecdsa_legacy {

namespace {

using crypto::Point;
using crypto::Scalar;
using mpc::Executor;
using mpc::PartyId;

// A count of zero or above kMaxParties is treated as a program error and aborts before
// NumberOfParties is built.
mpc::NumberOfParties party_count(const Executor& exec) {
  const std::size_t size = exec.parties().size();
  if (size == 0 || size > mpc::kMaxParties) fatal("Too many parties! Bug!");
  return mpc::NumberOfParties::create(static_cast<std::uint16_t>(size)).value();
}

RefreshError keygen_failed(KeygenError e) { return RefreshError::make<RefreshError::Keygen>(std::move(e)); }

}  // namespace

boost::asio::awaitable<Result<std::pair<Scalar, Point>, KeygenError>> keygen_protocol(Executor exec,
                                                                                     mpc::NumberOfParties threshold,
                                                                                     Scalar constant) {
  auto run = ecdsa::keygen_protocol(std::move(exec), std::move(constant), threshold, ecdsa::KeygenRounds::Legacy);
  co_return co_await std::move(run);
}

boost::asio::awaitable<Result<LegacyKeyPair, KeygenError>> legacy_keygen(Executor exec,
                                                                        mpc::NumberOfParties threshold) {
  const mpc::NumberOfParties n = party_count(exec);
  // The party id, the chain code and the random constant are all taken from exec before it is
  // moved into the protocol on the following lines.
  const PartyId me = exec.party_id();
  const auto chain_code = ecdsa::keygen_chain_code(exec.tag());
  Scalar constant = Scalar::random(exec.rng());
  auto run = keygen_protocol(std::move(exec), threshold, std::move(constant));
  auto result = co_await std::move(run);
  if (!result.ok()) co_return result.take_error();
  auto& [share, public_key] = result.value();
  co_return LegacyKeyPair{std::move(share), public_key, chain_code, me, threshold, n};
}

boost::asio::awaitable<Result<LegacyKeyPair, RefreshError>> reshare(Executor exec, LegacyKeyPair key_pair) {
  // The holders are every party of the outer executor. The keygen runs under a child labelled
  // kReshareLabel, which keygen_inner_holder nests once more under kKeygenInnerLabel.
  Executor inner = mpc::child_executor(exec, kReshareLabel);
  std::vector<PartyId> holders(exec.parties().begin(), exec.parties().end());
  const mpc::NumberOfParties threshold = key_pair.threshold;
  auto run = keygen_inner_holder(std::move(inner), std::move(holders), std::move(key_pair), threshold);
  co_return co_await std::move(run);
}

boost::asio::awaitable<Result<LegacyKeyPair, RefreshError>> keygen_inner_holder(Executor exec,
                                                                               std::vector<PartyId> holders,
                                                                               LegacyKeyPair key_pair,
                                                                               mpc::NumberOfParties threshold) {
  // Weighting by the Lagrange coefficient at zero over the holder set makes the holders'
  // contributions sum to the shared secret itself, which is what lets the check below compare
  // public keys.
  Scalar weighted = ecdsa::lagrange_coefficient_at_zero(key_pair.party_id, holders) * key_pair.secret;
  const mpc::NumberOfParties n = party_count(exec);
  const PartyId me = exec.party_id();
  auto run = keygen_protocol(mpc::child_executor(exec, ecdsa::kKeygenInnerLabel), threshold, std::move(weighted));
  auto result = co_await std::move(run);
  if (!result.ok()) co_return Err(keygen_failed(std::move(result).error()));
  auto& [share, public_key] = result.value();
  // A changed public key means the contributions did not reconstruct the old secret, so the new
  // shares are discarded.
  if (!(public_key == key_pair.public_key)) co_return Err(RefreshError(RefreshError::RefreshIsNotOfSameSecret));
  co_return LegacyKeyPair{std::move(share), public_key, key_pair.chain_code, me, threshold, n};
}

boost::asio::awaitable<Result<LegacyKeyPair, RefreshError>> keygen_inner_new_party(
    Executor exec, std::array<std::uint8_t, 32> chain_code, mpc::NumberOfParties threshold) {
  const mpc::NumberOfParties n = party_count(exec);
  const PartyId me = exec.party_id();
  // A joining party has no share, so it contributes zero and leaves the sum unchanged.
  auto run = keygen_protocol(mpc::child_executor(exec, ecdsa::kKeygenInnerLabel), threshold, Scalar::zero());
  auto result = co_await std::move(run);
  if (!result.ok()) co_return Err(keygen_failed(std::move(result).error()));
  auto& [share, public_key] = result.value();
  co_return LegacyKeyPair{std::move(share), public_key, chain_code, me, threshold, n};
}

boost::asio::awaitable<Result<LegacyKeyPair, RefreshError>> reshare_as_new_party(
    Executor exec, mpc::NumberOfParties threshold, std::array<std::uint8_t, 33> expected_key,
    std::array<std::uint8_t, 32> chain_code) {
  auto run = keygen_inner_new_party(std::move(exec), chain_code, threshold);
  auto result = co_await std::move(run);
  if (!result.ok()) co_return result;
  // The sub-protocol never yields the identity, so the key has its compressed form.
  if (encode_point_compressed(result.value()) != expected_key) {
    // The error carries the expected bytes, not the key the protocol produced.
    co_return Err(RefreshError::make<RefreshError::MalformedPublicKey>(ecdsa::CompressedPointBytes{expected_key}));
  }
  co_return result;
}

}  // namespace lumenar::ecdsa_legacy

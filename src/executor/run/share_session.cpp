/*
 * Converts party maps and key lists between the share's key type and the session's key type, and
 * builds the party-count errors a run reports before it connects. Each conversion copies the 32
 * key bytes and keeps the party id. checked_threshold and too_many_parties both report
 * NumberOfPartiesTooHigh. import_parties adds the caller's own key before it counts.
 */
#include "share_session.hpp"

#include <algorithm>
#include <limits>

namespace lumenar::executor::run {

mpc::PartyMap<noise::PublicKey> session_parties(const PartyPublicKeyMap& map) {
  mpc::PartyMap<noise::PublicKey> out;
  for (const auto& [id, key] : map) out.insert(id, noise::PublicKey{key.bytes});
  return out;
}

PartyPublicKeyMap share_parties(const mpc::PartyMap<noise::PublicKey>& map) {
  PartyPublicKeyMap out;
  for (const auto& [id, key] : map) out.insert(id, pellam::X25519PublicKey{key.k});
  return out;
}

std::vector<noise::PublicKey> session_keys_of(const PartyPublicKeyMap& map) {
  std::vector<noise::PublicKey> out;
  out.reserve(map.size());
  for (const auto& [id, key] : map) out.push_back(noise::PublicKey{key.bytes});
  return out;
}

std::vector<noise::PublicKey> session_keys_of(const KeygenIds& keygen_ids) {
  return std::vector<noise::PublicKey>(keygen_ids.begin(), keygen_ids.end());
}

Result<mpc::NumberOfParties, Error> checked_threshold(std::uint16_t threshold) {
  auto t = mpc::NumberOfParties::create(threshold);
  if (!t.ok()) return Err(Error(EngineError::number_of_parties_too_high(t.error())));
  return t.value();
}

Error too_many_parties(std::size_t n) {
  // Clamps to 65535, so a count such as 70000 still fits the u16 the error carries instead of
  // wrapping to 4464.
  const auto shown = static_cast<std::uint16_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint16_t>::max()));
  return Error(EngineError::number_of_parties_too_high(mpc::InvalidNumberOfParties(shown)));
}

Result<std::vector<noise::PublicKey>, Error> import_parties(const noise::TransportKeypair& own, KeygenIds keygen_ids) {
  keygen_ids.insert(own.public_key());
  // The own key is inserted first, so the limit counts every party of the session. For example,
  // 8192 other keys plus the own one fails with 8193.
  if (keygen_ids.size() > mpc::kMaxParties) return Err(too_many_parties(keygen_ids.size()));
  return std::vector<noise::PublicKey>(keygen_ids.begin(), keygen_ids.end());
}

}  // namespace lumenar::executor::run

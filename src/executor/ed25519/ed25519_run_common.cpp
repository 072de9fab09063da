#include "ed25519_run_common.hpp"

namespace lumenar::executor::ed25519_run {

Result<Ed25519SecretShare, Error> new_share_from_steps(JoinedSteps joined, std::optional<BoxedError> conflict) {
  auto outcome = steps_outcome(std::move(joined), std::move(conflict));
  if (!outcome.ok()) return outcome.take_error();
  auto& [fresh, key] = outcome.value();
  return Ed25519SecretShare{
      .key = Ed25519SecretShare::Key(std::in_place_index<2>, std::move(key)),
      .transport_keypair = std::move(fresh.keypair),
      .partyid_pubkey_map = std::move(fresh.party_keys),
  };
}

Result<std::vector<noise::PublicKey>, Error> import_parties(const noise::TransportKeypair& own, KeygenIds keygen_ids) {
  keygen_ids.insert(own.public_key());
  if (keygen_ids.size() > mpc::kMaxParties) return Err(too_many_parties(keygen_ids.size()));
  return std::vector<noise::PublicKey>(keygen_ids.begin(), keygen_ids.end());
}

Result<mpc::NumberOfParties, Error> checked_threshold(std::uint16_t threshold, std::size_t n) {
  auto t = executor::checked_threshold(threshold);
  if (!t.ok()) return t;
  if (threshold > n) {
    const auto parties = mpc::NumberOfParties::create(static_cast<std::uint16_t>(n)).value();
    return Err(Error(EngineError::executor(BoxedError(
        frost_ed25519::FrostReshareError::make<frost_ed25519::FrostReshareError::ThresholdGreaterThanParties>(
            t.value(), parties)))));
  }
  return t;
}

std::vector<noise::PublicKey> session_keys_of(const PartyPublicKeyMap& map) {
  std::vector<noise::PublicKey> out;
  out.reserve(map.size());
  for (const auto& [id, key] : map) out.push_back(noise::PublicKey{key.bytes});
  return out;
}

}  // namespace lumenar::executor::ed25519_run

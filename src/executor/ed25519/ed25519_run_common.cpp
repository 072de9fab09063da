#include "ed25519_run_common.hpp"

namespace lumenar::executor::ed25519_run {

Result<Ed25519SecretShare, Error> new_share_from_steps(JoinedSteps joined, std::optional<BoxedError> conflict) {
  if (!joined.ok()) return Err(Error(EngineError::join_failed(JoinError(BoxedError(std::move(joined).error())))));
  auto& [keys, resharing] = joined.value();
  if (!keys.ok()) return Err(Error(EngineError::executor(std::move(keys).error())));
  if (conflict) return Err(Error(EngineError::executor(std::move(*conflict))));
  if (!resharing.ok()) return Err(Error(EngineError::executor(BoxedError(std::move(resharing).error()))));
  NewTransportKeys& fresh = keys.value();
  return Ed25519SecretShare{
      .key = Ed25519SecretShare::Key(std::in_place_index<2>, std::move(resharing).value()),
      .transport_keypair = std::move(fresh.keypair),
      .partyid_pubkey_map = std::move(fresh.party_keys),
  };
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

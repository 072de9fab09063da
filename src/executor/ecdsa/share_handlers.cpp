#include "share_handlers.hpp"

#include <utility>

namespace lumenar::executor {

Result<ecdsa_legacy::LegacyKeyPair, Error> legacy_key_pair(const EcdsaSecretShare& share) {
  std::optional<ecdsa_legacy::LegacyKeyPair> key_pair = convert_share_to_legacy_keypair(share);
  if (!key_pair) return Err(Error(EngineError(EngineError::SecretShareIsTooNewForThisVersion)));
  return std::move(*key_pair);
}

Result<void, pellam::PellamError> check_announced_key(std::span<const std::uint8_t, 33> key) {
  if (!crypto::Point::from_sec1(key)) return Err(pellam::PellamError::custom(pellam::kInvalidPoint));
  return {};
}

}  // namespace lumenar::executor

#include "ecdsa_legacy/keypair.hpp"

#include "crypto/hex.hpp"

namespace lumenar::ecdsa_legacy {

Result<LegacyKeyPair, pellam::PellamError> LegacyKeyPair::pellam_read(pellam::Reader& r) {
  using pellam::Codec;
  auto secret = LUMENAR_TRY(Codec<crypto::Scalar>::read(r));
  auto public_key = LUMENAR_TRY(Codec<crypto::Point>::read(r));
  if (public_key.is_identity()) return Err(pellam::PellamError::custom(pellam::kInvalidPoint));
  auto chain_code = LUMENAR_TRY((Codec<std::array<std::uint8_t, 32>>::read(r)));
  auto party_id = LUMENAR_TRY(Codec<mpc::PartyId>::read(r));
  auto threshold = LUMENAR_TRY(Codec<mpc::NumberOfParties>::read(r));
  auto party_count = LUMENAR_TRY(Codec<mpc::NumberOfParties>::read(r));
  return LegacyKeyPair{
      .secret = std::move(secret),
      .public_key = public_key,
      .chain_code = chain_code,
      .party_id = party_id,
      .threshold = threshold,
      .party_count = party_count,
  };
}

namespace {
struct Redacted {};
void debug_fmt(DebugWriter& w, Redacted) { w.raw("<redacted>"); }
}  // namespace

void debug_fmt(DebugWriter& w, const LegacyKeyPair& key_pair) {
  w.record("LegacyKeyPair")
      .field("secret", Redacted{})
      .field("public_key", crypto::to_hex(key_pair.public_key.to_compressed()))
      .field("chain_code", crypto::to_hex(key_pair.chain_code))
      .field("party_id", key_pair.party_id)
      .field("threshold", key_pair.threshold)
      .field("party_count", key_pair.party_count)
      .finish();
}

}  // namespace lumenar::ecdsa_legacy

/*
 * Thin legacy wrappers over the shared ecdsa key record, point encoding and path derivation, plus
 * a branch-free zero test used to reject a derived secret of zero.
 */
#include "ecdsa_legacy/keypair.hpp"

#include "ecdsa/keypair.hpp"

namespace lumenar::ecdsa_legacy {

Result<LegacyKeyPair, pellam::PellamError> LegacyKeyPair::pellam_read(pellam::Reader& r) {
  return ecdsa::key_record::read_as<LegacyKeyPair>(r);
}

void debug_fmt(DebugWriter& w, const LegacyKeyPair& key_pair) {
  ecdsa::key_record::debug_as(w, "LegacyKeyPair", "secret", key_pair);
}

std::array<std::uint8_t, 33> encode_point_compressed(const LegacyKeyPair& key_pair) {
  return ecdsa::encode_point_compressed(key_pair.public_key);
}

std::array<std::uint8_t, 65> encode_point_uncompressed(const LegacyKeyPair& key_pair) {
  return ecdsa::encode_point_uncompressed(key_pair.public_key);
}

std::optional<LegacyExtendedKeyPair> derive_legacy_keypair(const LegacyExtendedKeyPair& key,
                                                           std::span<const std::uint32_t> path) {
  const ecdsa::ExtendedPublicKey parent{key.key_pair.chain_code, key.key_pair.public_key, key.child_number,
                                        key.parent_fingerprint, key.depth};
  // Derivation runs on public data only; it yields the derived public key and the scalar tweak
  // that the secret share must absorb.
  const auto derived = ecdsa::derive_along_path(parent, path);
  if (!derived) return std::nullopt;
  LegacyExtendedKeyPair out{key.key_pair, derived->key.child_number, derived->key.parent_fingerprint,
                            derived->key.depth};
  out.key_pair.secret = key.key_pair.secret + derived->tweak;
  // A secret of zero after adding the tweak is refused like a failed derivation.
  if (!nonzero_scalar_ct(out.key_pair.secret).nonzero) return std::nullopt;
  out.key_pair.public_key = derived->key.public_key;
  out.key_pair.chain_code = derived->key.chain_code;
  return out;
}

NonZeroScalar nonzero_scalar_ct(const crypto::Scalar& s) {
  const SecretArray<32> bytes = s.to_bytes();
  std::uint8_t acc = 0;
  for (std::uint8_t b : bytes.span()) acc |= b;
  // 1 exactly when some byte was set, without a branch on the value.
  const auto nonzero = static_cast<std::uint8_t>((static_cast<unsigned>(acc) + 0xFFu) >> 8);
  return NonZeroScalar{s, nonzero == 1};
}

}  // namespace lumenar::ecdsa_legacy

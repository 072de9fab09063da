/*
 * Derives non-hardened child keys of an Ed25519 group key by HKDF-SHA512 over the parent point,
 * index and chain code. It also applies the same summed tweak to a FROST secret share. The share
 * stays consistent because the group secret is Σ λ_i s_i with Σ λ_i = 1, so adding t to every s_i
 * adds exactly t to the secret, matching the public key's + t·B. The file also builds a 1-of-1
 * share from a plain private key, recombines weighted shares into the full key (checked against
 * the group key), and writes an extended private key as base58check text.
 */
#include "frost_ed25519/keys.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "crypto/base58.hpp"
#include "crypto/hash.hpp"

namespace lumenar::frost_ed25519 {

using crypto::EdPoint;
using crypto::EdScalar;

namespace {

// The top bit of an index marks it hardened. Hardened children need the private key, so
// derive_child_key refuses them.
constexpr std::uint32_t kHardenedIndex = 0x80000000u;
// Depth is held in one byte, so a path can't go past 255 levels.
constexpr std::uint8_t kMaxDepth = 255;

constexpr std::array<std::uint8_t, 4> kXprvVersion = {0x04, 0x20, 0xB9, 0x00};
// Record layout: 4 version bytes + 1 depth + 4 fingerprint + 4 child number + 32 chain code + 1
// zero byte + 32 key = 78.
constexpr std::size_t kXprvRecordSize = 78;
constexpr std::size_t kXprvMaxTextSize = 112;

}  // namespace

// The fingerprint is the first 4 bytes of RIPEMD-160(SHA-256(encoded point)).
std::array<std::uint8_t, 4> ed25519_fingerprint(const EdPoint& key) {
  const auto ripemd = crypto::ripemd160(crypto::sha256(key.to_bytes()));
  return {ripemd[0], ripemd[1], ripemd[2], ripemd[3]};
}

// Walks the path one index at a time, replacing the node's key and chain code at each step. The
// tweak accumulates the sum of every step scalar, so the caller can apply one scalar for the whole
// path. An empty path returns the key unchanged with a zero tweak.
std::optional<DerivedKey> derive_child_key(const Ed25519ExtendedPublicKey& key, std::span<const std::uint32_t> path) {
  DerivedKey out{.key = key, .tweak = EdScalar()};
  Ed25519ExtendedPublicKey& node = out.key;
  for (const std::uint32_t index : path) {
    // The fingerprint is taken from the parent key before the key is replaced further down.
    node.parent_fingerprint = ed25519_fingerprint(node.public_key);
    node.child_number = index;
    if (node.depth == kMaxDepth) return std::nullopt;
    ++node.depth;
    if ((index & kHardenedIndex) != 0) return std::nullopt;

    // Input is the 32-byte encoded parent point followed by the index in big-endian order; for
    // example, index 5 gives trailing bytes 00 00 00 05.
    std::array<std::uint8_t, 36> data{};
    const auto compressed = node.public_key.to_bytes();
    std::copy(compressed.begin(), compressed.end(), data.begin());
    data[32] = static_cast<std::uint8_t>(index >> 24);
    data[33] = static_cast<std::uint8_t>(index >> 16);
    data[34] = static_cast<std::uint8_t>(index >> 8);
    data[35] = static_cast<std::uint8_t>(index);
    // HKDF-SHA512: extract with the chain code as salt, expand two blocks.
    const crypto::Digest64 prk = crypto::hmac_sha512(node.chain_code, data);
    const std::uint8_t one = 0x01;
    // Expand step: T1 = HMAC(prk, 0x01) and T2 = HMAC(prk, T1 || 0x02). T2 supplies the tweak and
    // the first half of T1 becomes the child chain code.
    const crypto::Digest64 t1 = crypto::hmac_sha512(prk, std::span<const std::uint8_t>(&one, 1));
    std::array<std::uint8_t, 65> t1_two{};
    std::copy(t1.begin(), t1.end(), t1_two.begin());
    t1_two[64] = 0x02;
    const crypto::Digest64 t2 = crypto::hmac_sha512(prk, t1_two);

    // All 64 bytes of T2 are reduced modulo the group order, so every output maps to a scalar.
    const EdScalar step = EdScalar::from_wide_bytes_reduced(t2);
    // A zero step would make the child equal to its parent, so the path is refused rather than
    // skipped.
    if (step.is_zero()) return std::nullopt;
    std::copy(t1.begin(), t1.begin() + 32, node.chain_code.begin());
    out.tweak += step;
    node.public_key = node.public_key + EdPoint::mul_base(step);
    // An identity child key is refused, because no usable signing key sits behind it.
    if (node.public_key.is_identity()) return std::nullopt;
  }
  return out;
}

// Every party holding a share of the same key gets the same tweak from the same path. Each share
// moves by that tweak, so the shares stay consistent with the derived group key.
std::optional<FrostKeyShare> derive_key_share(const FrostKeyShare& share, std::span<const std::uint32_t> path) {
  const Ed25519ExtendedPublicKey root{.public_key = share.group_public_key, .chain_code = share.chain_code};
  auto derived = derive_child_key(root, path);
  if (!derived) return std::nullopt;
  FrostKeyShare out = share;
  out.group_public_key = derived->key.public_key;
  out.chain_code = derived->key.chain_code;
  out.secret_share += derived->tweak;
  // A share that becomes zero after the tweak is refused.
  if (declassified(out.secret_share.is_zero())) return std::nullopt;
  return out;
}

Result<FrostKeyShare, InvalidEd25519PrivateKey> signing_key_from_private_key(
    const Ed25519PrivateKey& key, const std::array<std::uint8_t, 32>& chain_code) {
  EdScalar scalar;
  // Seed form: hash the seed with SHA-512 and clamp the low 32 bytes. Clamping clears the low 3
  // bits and the top 2 bits, then sets bit 254. The result is reduced modulo the group order, and
  // the upper 32 hash bytes are not used here.
  if (key.form == Ed25519PrivateKey::Form::Seed) {
    SecretArray<64> h;
    crypto::Digest64 digest = crypto::sha512(key.bytes.span());
    std::copy(digest.begin(), digest.end(), h.begin());
    // The plain digest copy is wiped once its bytes are in the secret array.
    secure_wipe(digest.data(), digest.size());
    h[0] &= 0xF8;
    h[31] &= 0x3F;
    h[31] |= 0x40;
    scalar = EdScalar::from_bytes_reduced(std::span<const std::uint8_t, 32>(h.data(), 32));
  } else {
    // Scalar form: the 32 bytes are taken as they are, and from_bytes yielding nothing is reported
    // as an invalid key.
    auto raw = EdScalar::from_bytes(key.bytes.span());
    if (!raw) return Err(InvalidEd25519PrivateKey{});
    scalar = std::move(*raw);
  }
  if (declassified(scalar.is_zero())) return Err(InvalidEd25519PrivateKey{});
  // The result is a 1-of-1 share for party 1, whose group key is simply scalar·B.
  const auto one = mpc::NumberOfParties::create(1).value();
  return FrostKeyShare{.group_public_key = EdPoint::mul_base(scalar),
                       .chain_code = chain_code,
                       .secret_share = std::move(scalar),
                       .party_id = mpc::PartyId(1),
                       .party_count = one,
                       .threshold = one};
}

// The shares arrive already weighted by their Lagrange coefficients, so the private key is their
// plain sum. The sum is accepted only if it reproduces the group public key; a mismatch names no
// party. `received` is taken by value and emptied once it has been summed.
Result<Ed25519ExtendedPrivateKey, FrostError> extract_private_key(const FrostKeyShare& key_share,
                                                                  const EdScalar& own_weighted_share,
                                                                  std::vector<ExtractionShare> received) {
  // The count comes from the parties present: refused, never asserted.
  if (received.size() + 1 != key_share.threshold.value()) {
    return Err(
        FrostError::make<FrostError::InvalidAmountOfSecretSharesForRecovery>(key_share.threshold, received.size() + 1));
  }
  EdScalar key = own_weighted_share;
  for (const ExtractionShare& s : received) key += s.weighted_share;
  received.clear();
  if (!(EdPoint::mul_base(key) == key_share.group_public_key)) {
    return Err(FrostError(FrostError::ReceivedInvalidPrivateKey));
  }
  return Ed25519ExtendedPrivateKey{.key = std::move(key), .chain_code = key_share.chain_code};
}

// Writes the 78-byte record in order (version, depth, parent fingerprint, big-endian child number,
// chain code, zero byte, key) and base58check-encodes it. The text is then copied into a
// SecretString and the temporary std::string is wiped.
SecretString encode_ed25519_xprv(const Ed25519ExtendedPrivateKey& key) {
  SecretArray<kXprvRecordSize> record;
  std::copy(kXprvVersion.begin(), kXprvVersion.end(), record.begin());
  record[4] = key.depth;
  std::copy(key.parent_fingerprint.begin(), key.parent_fingerprint.end(), record.data() + 5);
  record[9] = static_cast<std::uint8_t>(key.child_number >> 24);
  record[10] = static_cast<std::uint8_t>(key.child_number >> 16);
  record[11] = static_cast<std::uint8_t>(key.child_number >> 8);
  record[12] = static_cast<std::uint8_t>(key.child_number);
  std::copy(key.chain_code.begin(), key.chain_code.end(), record.data() + 13);
  // The zero byte pads the 32-byte key to the 33-byte slot that a compressed public key would
  // fill.
  record[45] = 0;
  key.key.write_bytes(std::span<std::uint8_t, 32>(record.data() + 46, 32));
  std::string text = crypto::base58check_encode(record.span());
  LUMENAR_ASSERT(text.size() <= kXprvMaxTextSize, "Extended key text longer than 112 bytes. Bug!");
  SecretString out(text.begin(), text.end());
  secure_wipe(text.data(), text.size());
  return out;
}

}  // namespace lumenar::frost_ed25519

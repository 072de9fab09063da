#include <algorithm>

#include "crypto/random.hpp"
#include "crypto/x25519.hpp"
#include "noise_kk/noise.hpp"

namespace lumenar::noise {
namespace {

// Bytes written as a list of decimal numbers.
struct ByteList {
  std::span<const std::uint8_t> bytes;
};
void debug_fmt(DebugWriter& w, const ByteList& b) { w.byte_list(b.bytes); }

}  // namespace

void debug_fmt(DebugWriter& w, const PublicKey& key) {
  w.record("PublicKey").field("k", ByteList{key.k}).finish();
}

PublicKey TransportKeypair::public_key() const noexcept {
  PublicKey key;
  std::copy_n(bytes_.data() + 32, 32, key.k.begin());
  return key;
}

bool TransportKeypair::is_empty() const noexcept {
  std::uint8_t acc = 0;
  for (std::size_t i = 0; i < 32; ++i) acc |= bytes_[i];
  return acc == 0;
}

TransportKeypair TransportKeypair::from_secret(std::span<const std::uint8_t, 32> secret) {
  TransportKeypair pair;
  std::copy(secret.begin(), secret.end(), pair.bytes_.begin());
  // The secret is kept unclamped; x25519_base clamps its own copy.
  const auto pub = crypto::x25519_base(secret);
  std::copy(pub.begin(), pub.end(), pair.bytes_.begin() + 32);
  return pair;
}

TransportKeypair generate_keypair() {
  SecretArray<32> secret;
  // A zero draw would be the "no key" marker; the chance is 2^-256, but a
  // second draw costs nothing.
  do {
    crypto::os_random(secret.span());
  } while (secret.is_zero());
  return TransportKeypair::from_secret(secret.span());
}

Result<TransportKeypair, NoiseError> keypair_from_secret(std::span<const std::uint8_t, 32> secret) {
  std::uint8_t acc = 0;
  for (std::uint8_t b : secret) acc |= b;
  // Refused or not is the caller's to know.
  if (declassified(acc == 0)) return Err(NoiseError(NoiseError::InvalidKeyError));
  return TransportKeypair::from_secret(secret);
}

Result<PublicKey, NoiseError> validate_public_key(std::span<const std::uint8_t, 32> key) {
  if (crypto::x25519_is_low_order(key)) return Err(NoiseError(NoiseError::InvalidPublicKeyError));
  PublicKey out;
  std::copy(key.begin(), key.end(), out.k.begin());
  return out;
}

SecretArray<32> dh(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 32> public_key) {
  return crypto::x25519(secret, public_key);
}

void wipe_secret_pair(TransportKeypair& pair) noexcept { pair.bytes_.wipe(); }

void wipe_secret_pair(std::span<std::uint8_t, 64> pair) noexcept { secure_wipe(pair.data(), pair.size()); }

}  // namespace lumenar::noise

/*
 * Converts values that cross the foreign-function boundary to and from hex text. Byte spans,
 * 32-byte arrays and keygen keys become hex, and signature text is decoded and length-checked into
 * an EcdsaSignature.
 */
#include "wrapper/conversions.hpp"

#include "crypto/hex.hpp"

namespace lumenar::wrapper {

Result<EcdsaSignature, KarvoError> EcdsaSignature::from_bytes(std::vector<std::uint8_t> bytes) {
  // Lengths outside kMinSize..kMaxSize are refused with the length found.
  if (bytes.size() < kMinSize || bytes.size() > kMaxSize) {
    return Err(KarvoError::internal("Invalid signature length, expected between 73..137 bytes, found: " +
                                    std::to_string(bytes.size())));
  }
  return EcdsaSignature(std::move(bytes));
}

// Reads the first 32 bytes, so the signature must hold at least 64 bytes, which relies on
// kMinSize.
std::array<std::uint8_t, 32> EcdsaSignature::r() const {
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes_.begin(), bytes_.begin() + 32, out.begin());
  return out;
}

// Bytes 32 to 63, directly after r.
std::array<std::uint8_t, 32> EcdsaSignature::s() const {
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes_.begin() + 32, bytes_.begin() + 64, out.begin());
  return out;
}

std::string to_ffi(std::span<const std::uint8_t> bytes) { return crypto::to_hex(bytes); }

Hex64 to_ffi(const std::array<std::uint8_t, 32>& bytes) noexcept {
  Hex64 out{};
  crypto::to_hex_into(bytes, out);
  return out;
}

SecretHex64::SecretHex64(const KeygenPrivateKey& key) noexcept {
  // The hex digits are written straight into digits_, seen as chars.
  crypto::to_hex_into(key, std::span<char>(reinterpret_cast<char*>(digits_.data()), digits_.size()));
}

Result<EcdsaSignature, KarvoError> FromFFI<EcdsaSignature>::parse_ffi(SecretText text) {
  auto bytes = crypto::from_hex(text);
  // A decode failure gives a generic message, so the secret text never appears in the error.
  if (!bytes) return Err(KarvoError::internal("internal FFI error"));
  // The decoded bytes still have to pass the length check.
  return EcdsaSignature::from_bytes(std::move(bytes).value());
}

}  // namespace lumenar::wrapper

#include "wrapper/conversions.hpp"

namespace lumenar::wrapper {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<EcdsaSignature, KarvoError> EcdsaSignature::from_bytes(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < kMinSize || bytes.size() > kMaxSize) {
    return Err(KarvoError::internal("Invalid signature length, expected between 73..137 bytes, found: " +
                                    std::to_string(bytes.size())));
  }
  return EcdsaSignature(std::move(bytes));
}

std::array<std::uint8_t, 32> EcdsaSignature::r() const {
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes_.begin(), bytes_.begin() + 32, out.begin());
  return out;
}

std::array<std::uint8_t, 32> EcdsaSignature::s() const {
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes_.begin() + 32, bytes_.begin() + 64, out.begin());
  return out;
}

std::string to_ffi(std::span<const std::uint8_t> bytes) {
  std::string out(2 * bytes.size(), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

Hex64 to_ffi(const std::array<std::uint8_t, 32>& bytes) noexcept {
  Hex64 out{};
  for (std::size_t i = 0; i < 32; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

SecretHex64::SecretHex64(const KeygenPrivateKey& key) noexcept {
  for (std::size_t i = 0; i < 32; ++i) {
    digits_[2 * i] = static_cast<std::uint8_t>(kDigits[key[i] >> 4]);
    digits_[2 * i + 1] = static_cast<std::uint8_t>(kDigits[key[i] & 0x0F]);
  }
}

bool hex_decode_exact(std::string_view text, std::span<std::uint8_t> out) noexcept {
  if (text.size() != 2 * out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return true;
}

Result<EcdsaSignature, KarvoError> FromFFI<EcdsaSignature>::parse_ffi(SecretText text) {
  if (text.size() % 2 != 0) return Err(KarvoError::internal("internal FFI error"));
  std::vector<std::uint8_t> bytes(text.size() / 2);
  if (!hex_decode_exact(text, bytes)) return Err(KarvoError::internal("internal FFI error"));
  return EcdsaSignature::from_bytes(std::move(bytes));
}

}  // namespace lumenar::wrapper

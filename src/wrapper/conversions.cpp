#include "wrapper/conversions.hpp"

namespace lumenar::wrapper {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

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

Result<EcdsaSignature, KarvoError> FromFFI<EcdsaSignature>::parse_ffi(SecretText text) {
  auto bytes = crypto::from_hex(text);
  if (!bytes) return Err(KarvoError::internal("internal FFI error"));
  return EcdsaSignature::from_bytes(std::move(bytes).value());
}

}  // namespace lumenar::wrapper

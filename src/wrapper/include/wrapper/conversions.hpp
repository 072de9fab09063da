// The typed values of the wrapper and their text forms at the engine's C
// interface: 32-byte values as 64 lowercase hex digits, results parsed back
// from the engine's hex and plain texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/hex.hpp"
#include "wrapper/error.hpp"

namespace lumenar::wrapper {

// A text that is wiped when released: share texts, exported keys, and
// every text taken from the engine before it is known to be public.
using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

class Ecdsa;
class Ed25519;

// One party's keygen identifier (base58), as the caller gave it.
using KeygenId = std::string;
// The party's keygen secret.
using KeygenPrivateKey = SecretArray<32>;

// The 32-byte hash an ECDSA signature signs.
struct MessageHash {
  std::array<std::uint8_t, 32> bytes{};
  friend bool operator==(const MessageHash&, const MessageHash&) = default;
};

// A stored key share of scheme S, handed back to the engine unchanged.
template <class S>
struct SecretShare {
  SecretText text;
  friend bool operator==(const SecretShare&, const SecretShare&) = default;
};

// N bytes: an uncompressed SEC1 point for ECDSA (65), a compressed Edwards
// point for Ed25519 (32).
template <class S, std::size_t N>
struct PublicKey {
  std::array<std::uint8_t, N> bytes{};

  // The 33-byte compressed SEC1 form: 02 or 03 by the parity of Y's last
  // byte, then X. The first byte of the input is not examined.
  std::array<std::uint8_t, 33> compressed() const
    requires(N == 65)
  {
    std::array<std::uint8_t, 33> out{};
    out[0] = (bytes[64] & 1) ? 0x03 : 0x02;
    for (std::size_t i = 0; i < 32; ++i) out[1 + i] = bytes[1 + i];
    return out;
  }

  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// r (32) || s (32) || recovery byte || DER of (r, s): 73 to 137 bytes.
class EcdsaSignature {
 public:
  static constexpr std::size_t kMinSize = 73;
  static constexpr std::size_t kMaxSize = 137;

  // Refuses any other length.
  static Result<EcdsaSignature, KarvoError> from_bytes(std::vector<std::uint8_t> bytes);

  std::array<std::uint8_t, 32> r() const;
  std::array<std::uint8_t, 32> s() const;
  std::uint8_t v() const noexcept { return bytes_[64]; }
  std::span<const std::uint8_t> der() const noexcept { return std::span(bytes_).subspan(65); }
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

  friend bool operator==(const EcdsaSignature&, const EcdsaSignature&) = default;

 private:
  explicit EcdsaSignature(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes_;
};

// ---- ToFFI ----

// 64 lowercase hex digits in a fixed buffer.
using Hex64 = std::array<char, 64>;

// Lowercase hex of any bytes, twice their length.
std::string to_ffi(std::span<const std::uint8_t> bytes);
Hex64 to_ffi(const std::array<std::uint8_t, 32>& bytes) noexcept;
inline Hex64 to_ffi(const MessageHash& hash) noexcept { return to_ffi(hash.bytes); }

// The keygen secret's 64 digits, wiped when released.
class SecretHex64 {
 public:
  explicit SecretHex64(const KeygenPrivateKey& key) noexcept;
  std::string_view view() const noexcept {
    return std::string_view(reinterpret_cast<const char*>(digits_.data()), digits_.size());
  }

 private:
  SecretArray<64> digits_;
};
inline SecretHex64 to_ffi(const KeygenPrivateKey& key) noexcept { return SecretHex64(key); }

// ---- FromFFI ----

// Engine texts parsed into the wrapper's values. The engine writes every
// key and signature in exactly these forms; anything else is reported as
// Internal, never trusted.
template <class T>
struct FromFFI;

template <>
struct FromFFI<std::string> {
  static Result<std::string, KarvoError> parse_ffi(SecretText text) { return std::string(text.begin(), text.end()); }
};

// A text that may be secret (an exported key) stays in wiped storage.
template <>
struct FromFFI<SecretText> {
  static Result<SecretText, KarvoError> parse_ffi(SecretText text) { return text; }
};

template <class S>
struct FromFFI<SecretShare<S>> {
  static Result<SecretShare<S>, KarvoError> parse_ffi(SecretText text) { return SecretShare<S>{std::move(text)}; }
};

template <std::size_t N>
struct FromFFI<std::array<std::uint8_t, N>> {
  static Result<std::array<std::uint8_t, N>, KarvoError> parse_ffi(SecretText text) {
    std::array<std::uint8_t, N> out{};
    if (!crypto::from_hex_into(text, out).ok()) return Err(KarvoError::internal("internal FFI error"));
    return out;
  }
};

template <class S, std::size_t N>
struct FromFFI<PublicKey<S, N>> {
  static Result<PublicKey<S, N>, KarvoError> parse_ffi(SecretText text) {
    PublicKey<S, N> out;
    if (!crypto::from_hex_into(text, out.bytes).ok()) return Err(KarvoError::internal("internal FFI error"));
    return out;
  }
};

template <>
struct FromFFI<EcdsaSignature> {
  static Result<EcdsaSignature, KarvoError> parse_ffi(SecretText text);
};

template <class T>
Result<T, KarvoError> parse_ffi(SecretText text) {
  return FromFFI<T>::parse_ffi(std::move(text));
}

}  // namespace lumenar::wrapper

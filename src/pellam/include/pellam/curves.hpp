// Codecs of the curve kinds: secp256k1 scalars and points, Ed25519 scalars
// and points, X25519 public keys. Every received scalar and point is checked
// here, so a decoded value is always valid.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/secret.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/secp256k1.hpp"
#include "crypto/x25519.hpp"
#include "pellam/codec.hpp"

namespace lumenar::pellam {

// Budget charged per element: the size each takes in memory in its working
// (projective or extended) form, the same on every party.
inline constexpr std::size_t kScalarHeapSize = 32;
inline constexpr std::size_t kPointHeapSize = 120;
inline constexpr std::size_t kEdScalarHeapSize = 32;
inline constexpr std::size_t kEdPointHeapSize = 160;
// A secp256k1 point held in affine form, as the signing messages keep theirs.
inline constexpr std::size_t kAffinePointHeapSize = 88;

// 32 bytes big-endian, below the group order n.
template <>
struct Codec<crypto::Scalar> {
  static constexpr std::size_t heap_size = kScalarHeapSize;
  static std::size_t size(const crypto::Scalar&) { return 32; }
  static Result<void, PellamWriteError> write(Writer& w, const crypto::Scalar& v) {
    SecretArray<32> bytes;
    v.write_bytes(bytes.span());
    w.bytes(bytes.span());
    return {};
  }
  static Result<crypto::Scalar, PellamError> read(Reader& r) {
    const auto bytes = LUMENAR_TRY(r.fixed<32>());
    auto v = crypto::Scalar::from_bytes(bytes);
    if (!v) return Err(PellamError::custom(kInvalidScalar));
    return std::move(*v);
  }
};

// 33 bytes: 02/03 + x, or 33 zero bytes for the identity. 05 + x is read too.
template <>
struct Codec<crypto::Point> {
  static constexpr std::size_t heap_size = kPointHeapSize;
  static std::size_t size(const crypto::Point&) { return 33; }
  static Result<void, PellamWriteError> write(Writer& w, const crypto::Point& v) {
    w.bytes(v.to_compressed());
    return {};
  }
  static Result<crypto::Point, PellamError> read(Reader& r) {
    const auto bytes = LUMENAR_TRY(r.fixed<33>());
    auto v = crypto::Point::from_compressed(bytes);
    if (!v) return Err(PellamError::custom(kInvalidPoint));
    return *v;
  }
};

// 32 bytes little-endian, below the group order l.
template <>
struct Codec<crypto::EdScalar> {
  static constexpr std::size_t heap_size = kEdScalarHeapSize;
  static std::size_t size(const crypto::EdScalar&) { return 32; }
  static Result<void, PellamWriteError> write(Writer& w, const crypto::EdScalar& v) {
    SecretArray<32> bytes;
    v.write_bytes(bytes.span());
    w.bytes(bytes.span());
    return {};
  }
  static Result<crypto::EdScalar, PellamError> read(Reader& r) {
    const auto bytes = LUMENAR_TRY(r.fixed<32>());
    auto v = crypto::EdScalar::from_bytes(bytes);
    if (!v) return Err(PellamError::custom(kInvalidScalar));
    return std::move(*v);
  }
};

// 32 bytes, compressed Edwards form, in the prime-order subgroup.
template <>
struct Codec<crypto::EdPoint> {
  static constexpr std::size_t heap_size = kEdPointHeapSize;
  static std::size_t size(const crypto::EdPoint&) { return 32; }
  static Result<void, PellamWriteError> write(Writer& w, const crypto::EdPoint& v) {
    w.bytes(v.to_bytes());
    return {};
  }
  static Result<crypto::EdPoint, PellamError> read(Reader& r) {
    const auto bytes = LUMENAR_TRY(r.fixed<32>());
    auto v = crypto::EdPoint::from_bytes(bytes);
    if (!v) return Err(PellamError::custom(kInvalidEdwardsPoint));
    return *v;
  }
};

// A peer's X25519 public key as it travels: 32 bytes, never a low-order
// encoding (which would make every shared secret with it predictable).
struct X25519PublicKey {
  std::array<std::uint8_t, 32> bytes{};

  // Bytewise order, the order in which parties are numbered.
  friend auto operator<=>(const X25519PublicKey&, const X25519PublicKey&) = default;
};

template <>
struct Codec<X25519PublicKey> {
  static constexpr std::size_t heap_size = sizeof(X25519PublicKey);
  static std::size_t size(const X25519PublicKey&) { return 32; }
  static Result<void, PellamWriteError> write(Writer& w, const X25519PublicKey& v) {
    w.bytes(v.bytes);
    return {};
  }
  static Result<X25519PublicKey, PellamError> read(Reader& r) {
    const auto bytes = LUMENAR_TRY(r.fixed<32>());
    if (crypto::x25519_is_low_order(bytes)) return Err(PellamError::custom(kInvalidPublicKey));
    X25519PublicKey key;
    std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
    return key;
  }
};

}  // namespace lumenar::pellam

// Ed25519 scalars and points of the prime-order subgroup, over libsodium.
//
// libsodium refuses zero scalars and the identity in several calls; these
// types carry both as ordinary values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/secret.hpp"
#include "crypto/field25519.hpp"

namespace lumenar::crypto {

class ChaCha8Rng;
class EdPoint;

// An integer modulo the group order l. Treated as secret: wiped on
// destruction, never printed. Always held reduced (little-endian, < l).
class EdScalar {
 public:
  EdScalar() = default;  // zero

  static EdScalar zero() { return EdScalar(); }
  static EdScalar one() { return from_u64(1); }
  static EdScalar from_u64(std::uint64_t value);

  // Little-endian; nullopt when the value is not below l.
  static std::optional<EdScalar> from_bytes(std::span<const std::uint8_t, 32> bytes);
  // Little-endian, reduced modulo l.
  static EdScalar from_bytes_reduced(std::span<const std::uint8_t, 32> bytes);
  // Little-endian 512-bit value reduced modulo l (as for SHA-512 outputs).
  static EdScalar from_wide_bytes_reduced(std::span<const std::uint8_t, 64> bytes);

  // Uniform in [0, l), from the operating system.
  static EdScalar random();
  // Uniform in [0, l), from the given generator.
  static EdScalar random(ChaCha8Rng& rng);

  SecretArray<32> to_bytes() const { return bytes_; }
  void write_bytes(std::span<std::uint8_t, 32> out) const;

  bool is_zero() const noexcept { return bytes_.is_zero(); }

  EdScalar operator+(const EdScalar& rhs) const;
  EdScalar operator-(const EdScalar& rhs) const;
  EdScalar operator*(const EdScalar& rhs) const;
  EdScalar operator-() const;
  EdScalar& operator+=(const EdScalar& rhs) { return *this = *this + rhs; }
  EdScalar& operator-=(const EdScalar& rhs) { return *this = *this - rhs; }
  EdScalar& operator*=(const EdScalar& rhs) { return *this = *this * rhs; }

  // The multiplicative inverse; zero maps to zero. Constant time.
  EdScalar invert() const;

  // Constant time.
  friend bool operator==(const EdScalar& a, const EdScalar& b) noexcept {
    return a.bytes_ == b.bytes_;
  }

 private:
  friend class EdPoint;
  const std::uint8_t* data() const noexcept { return bytes_.data(); }

  SecretArray<32> bytes_;
};

namespace detail {
// A point in extended coordinates (X : Y : Z : T) with x = X/Z, y = Y/Z,
// x y = T/Z. The arithmetic is in edwards25519.cpp.
struct EdExtended {
  field25519::Fe x, y, z, t;
};
}  // namespace detail

// A point of the prime-order subgroup, held decoded (extended coordinates),
// so that arithmetic never decodes; the identity is a value like any other
// and encodes as 01 00 .. 00. Multiplications by a scalar take it as secret
// (constant time) unless their name ends in _vartime.
class EdPoint {
 public:
  EdPoint();  // identity

  static EdPoint identity() { return EdPoint(); }
  static const EdPoint& base();
  static EdPoint mul_base(const EdScalar& k);

  // Accepts a canonical encoding of a point of the prime-order subgroup:
  // the identity, or a point of order l. Small-order points, points with a
  // small-order component, non-canonical encodings and non-points fail.
  static std::optional<EdPoint> from_bytes(std::span<const std::uint8_t, 32> bytes);

  // The canonical compressed encoding (one field inversion).
  std::array<std::uint8_t, 32> to_bytes() const noexcept;
  bool is_identity() const noexcept;

  EdPoint operator+(const EdPoint& rhs) const;
  EdPoint operator-(const EdPoint& rhs) const;
  EdPoint operator-() const;
  // A zero scalar or the identity gives the identity.
  EdPoint operator*(const EdScalar& k) const;
  EdPoint& operator+=(const EdPoint& rhs) { return *this = *this + rhs; }
  EdPoint& operator-=(const EdPoint& rhs) { return *this = *this - rhs; }
  EdPoint& operator*=(const EdScalar& k) { return *this = *this * k; }

  // Sum of scalars[i] * points[i]; both spans must have the same length.
  // Constant time in the scalars.
  static EdPoint multi_mul(std::span<const EdScalar> scalars, std::span<const EdPoint> points);

  // The same, in time that depends on the scalars and points: for public
  // values only (commitment and signature checks), never for a secret.
  static EdPoint multi_mul_vartime(std::span<const EdScalar> scalars, std::span<const EdPoint> points);
  // a * B + b * p, variable time as above.
  static EdPoint mul_base_add_vartime(const EdScalar& a, const EdScalar& b, const EdPoint& p);

  // Equal as group elements (projective comparison).
  friend bool operator==(const EdPoint& a, const EdPoint& b) noexcept;

  const detail::EdExtended& extended() const noexcept { return p_; }

 private:
  explicit EdPoint(const detail::EdExtended& p) noexcept : p_(p) {}

  detail::EdExtended p_;
};

inline EdPoint operator*(const EdScalar& k, const EdPoint& p) { return p * k; }

}  // namespace lumenar::crypto

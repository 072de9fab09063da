// secp256k1 scalars and points over libsecp256k1.
//
// The library has no point at infinity and refuses zero scalars; these types
// carry both as ordinary values, so protocol code never has to special-case
// them.
#pragma once

#include <secp256k1.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/secret.hpp"

namespace lumenar::crypto {

class ChaCha8Rng;
class Point;

// The process-wide libsecp256k1 context, created and blinded on first use.
// Safe to use from several threads with every const-context function.
const secp256k1_context* secp256k1_ctx();

// An integer modulo the group order n. Treated as secret: wiped on
// destruction, never printed. Always held reduced (big-endian, < n).
class Scalar {
 public:
  Scalar() = default;  // zero

  static Scalar zero() { return Scalar(); }
  static Scalar one() { return from_u64(1); }
  static Scalar from_u64(std::uint64_t value);

  // Big-endian; nullopt when the value is not below n.
  static std::optional<Scalar> from_bytes(std::span<const std::uint8_t, 32> bytes);
  // Big-endian, reduced modulo n.
  static Scalar from_bytes_reduced(std::span<const std::uint8_t, 32> bytes);
  // Big-endian 512-bit value reduced modulo n.
  static Scalar from_wide_bytes_reduced(std::span<const std::uint8_t, 64> bytes);

  // Uniform in [0, n), from the operating system.
  static Scalar random();
  // Uniform in [0, n), from the given generator.
  static Scalar random(ChaCha8Rng& rng);

  SecretArray<32> to_bytes() const { return bytes_; }
  void write_bytes(std::span<std::uint8_t, 32> out) const;

  bool is_zero() const noexcept { return bytes_.is_zero(); }

  Scalar operator+(const Scalar& rhs) const;
  Scalar operator-(const Scalar& rhs) const;
  Scalar operator*(const Scalar& rhs) const;
  Scalar operator-() const;
  Scalar& operator+=(const Scalar& rhs) { return *this = *this + rhs; }
  Scalar& operator-=(const Scalar& rhs) { return *this = *this - rhs; }
  Scalar& operator*=(const Scalar& rhs) { return *this = *this * rhs; }

  // The multiplicative inverse; zero maps to zero. Constant time.
  Scalar invert() const;

  // Constant time.
  friend bool operator==(const Scalar& a, const Scalar& b) noexcept {
    return a.bytes_ == b.bytes_;
  }

 private:
  friend class Point;
  const std::uint8_t* data() const noexcept { return bytes_.data(); }

  SecretArray<32> bytes_;
};

// A point of the curve, the point at infinity (the identity) included.
// Points are public values: their own operations are variable time in the
// coordinates. Multiplications keep the scalar secret.
class Point {
 public:
  Point() = default;  // identity

  static Point identity() { return Point(); }
  static Point generator();
  static Point mul_generator(const Scalar& k);

  // The engine's 33-byte form: 02/03 + x (SEC1 compressed), 05 + x (x-only,
  // the point with even y), or 33 zero bytes for the identity. x must be
  // below the field prime and on the curve.
  static std::optional<Point> from_compressed(std::span<const std::uint8_t, 33> bytes);
  // Plain SEC1: 33 bytes 02/03 + x or 65 bytes 04 + x + y. No identity, no
  // x-only form, no hybrid (06/07) form.
  static std::optional<Point> from_sec1(std::span<const std::uint8_t> bytes);

  // The identity gives 33 zero bytes.
  std::array<std::uint8_t, 33> to_compressed() const;
  // 04 + x + y; the identity has no such form.
  std::optional<std::array<std::uint8_t, 65>> to_uncompressed() const;

  bool is_identity() const noexcept { return identity_; }

  Point operator+(const Point& rhs) const;
  Point operator-(const Point& rhs) const;
  Point operator-() const;
  // A zero scalar or the identity gives the identity. Constant time in the
  // scalar (whether it is zero aside); the product is a public value.
  Point operator*(const Scalar& k) const;
  // The same, in time that depends on the scalar: for public scalars only
  // (challenges, Lagrange and commitment coefficients), never for a secret.
  Point mul_vartime(const Scalar& k) const;
  Point& operator+=(const Point& rhs) { return *this = *this + rhs; }
  Point& operator-=(const Point& rhs) { return *this = *this - rhs; }
  Point& operator*=(const Scalar& k) { return *this = *this * k; }

  // Sum of scalars[i] * points[i]; both spans must have the same length.
  // Variable time as mul_vartime: public scalars only.
  static Point multi_mul_vartime(std::span<const Scalar> scalars, std::span<const Point> points);

  friend bool operator==(const Point& a, const Point& b);

  // The library's form, for calls such as ECDSA verification; nullptr for
  // the identity.
  const secp256k1_pubkey* raw() const noexcept { return identity_ ? nullptr : &key_; }
  static Point from_raw(const secp256k1_pubkey& key);

 private:
  secp256k1_pubkey key_{};
  bool identity_ = true;
};

inline Point operator*(const Scalar& k, const Point& p) { return p * k; }

}  // namespace lumenar::crypto

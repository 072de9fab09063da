/*
 * Scalars modulo the group order l and points of its prime-order subgroup, as value types over two
 * back ends. Scalar arithmetic goes through libsodium's Ed25519 scalar functions, each call
 * preceded by ensure_sodium. Point arithmetic goes through the edwards layer's extended
 * coordinates. Scalars hold 32 little-endian bytes below l: from_bytes checks this, while the
 * reducing constructors and random sampling produce it. Points come from the base point, from
 * scalar multiplication, or from from_bytes, which accepts only encodings of subgroup points.
 * Secret scalars go to the _ct multiplications; the _vartime ones take public scalars only.
 */
#include "crypto/ed25519.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "base/fatal.hpp"
#include "crypto/random.hpp"
#include "edwards25519.hpp"
#include "sodium_support.hpp"

namespace lumenar::crypto {
namespace {

// The group order l, little-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xED, 0xD3, 0xF5, 0x5C, 0x1A, 0x63, 0x12, 0x58, 0xD6, 0x9C, 0xF7, 0xA2, 0xDE, 0xF9, 0xDE, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// 1 exactly when the little-endian value is below l. No branch depends on it.
std::uint8_t below_order(const std::uint8_t* value) noexcept {
  // Subtracts l byte by byte and keeps only the final borrow, since a difference that wraps below
  // zero sets bit 8 of d. With value = l every difference is 0 and the result is 0. With value = 0
  // the first byte borrows and every higher byte keeps borrowing, so the result is 1.
  unsigned borrow = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned d = unsigned{value[i]} - unsigned{kOrder[i]} - borrow;
    borrow = (d >> 8) & 1u;
  }
  return static_cast<std::uint8_t>(borrow);
}

// Rejection sampling of a scalar uniform below l from any byte source; fill is called again after
// each rejected draw.
template <class Fill>
EdScalar sample(Fill&& fill) {
  SecretArray<32> candidate;
  for (;;) {
    fill(candidate.span());
    // l is just above 2^252: keep 253 bits, which accepts about half the
    // draws. A rejection says nothing about the value finally kept.
    candidate[31] &= 0x1F;
    if (declassified(below_order(candidate.data()))) {
      auto s = EdScalar::from_bytes(candidate.span());
      LUMENAR_ASSERT(s.has_value(), "A scalar below l must decode. Bug!");
      return *s;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// EdScalar

EdScalar EdScalar::from_u64(std::uint64_t value) {
  EdScalar s;
  // The low eight bytes, little-endian: 0x0102 gives bytes_[0] = 0x02 and bytes_[1] = 0x01. Every
  // u64 is below l, so no check is needed.
  for (std::size_t i = 0; i < 8; ++i) s.bytes_[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return s;
}

std::optional<EdScalar> EdScalar::from_bytes(std::span<const std::uint8_t, 32> bytes) {
  // Whether the value decodes is the caller's to know.
  if (!declassified(below_order(bytes.data()))) return std::nullopt;
  EdScalar s;
  std::copy(bytes.begin(), bytes.end(), s.bytes_.begin());
  return s;
}

// Widened into a 64-byte buffer because libsodium's reduce takes 64 bytes; it returns the value
// mod l, so l itself becomes 0.
EdScalar EdScalar::from_bytes_reduced(std::span<const std::uint8_t, 32> bytes) {
  SecretArray<64> wide;
  std::copy(bytes.begin(), bytes.end(), wide.begin());
  return from_wide_bytes_reduced(wide.span());
}

EdScalar EdScalar::from_wide_bytes_reduced(std::span<const std::uint8_t, 64> bytes) {
  EdScalar s;
  detail::ensure_sodium();
  crypto_core_ed25519_scalar_reduce(s.bytes_.data(), bytes.data());
  return s;
}

// Draws from OS randomness. The overload below draws from the given ChaCha8Rng, so the same
// generator state yields the same scalar.
EdScalar EdScalar::random() {
  return sample([](std::span<std::uint8_t, 32> out) { os_random(out); });
}

EdScalar EdScalar::random(ChaCha8Rng& rng) {
  return sample([&rng](std::span<std::uint8_t, 32> out) { rng.fill(out); });
}

void EdScalar::write_bytes(std::span<std::uint8_t, 32> out) const {
  std::copy(bytes_.begin(), bytes_.end(), out.begin());
}

EdScalar EdScalar::operator+(const EdScalar& rhs) const {
  EdScalar r;
  detail::ensure_sodium();
  crypto_core_ed25519_scalar_add(r.bytes_.data(), bytes_.data(), rhs.bytes_.data());
  return r;
}

EdScalar EdScalar::operator-(const EdScalar& rhs) const {
  EdScalar r;
  detail::ensure_sodium();
  crypto_core_ed25519_scalar_sub(r.bytes_.data(), bytes_.data(), rhs.bytes_.data());
  return r;
}

EdScalar EdScalar::operator*(const EdScalar& rhs) const {
  EdScalar r;
  detail::ensure_sodium();
  crypto_core_ed25519_scalar_mul(r.bytes_.data(), bytes_.data(), rhs.bytes_.data());
  return r;
}

EdScalar EdScalar::operator-() const {
  EdScalar r;
  detail::ensure_sodium();
  crypto_core_ed25519_scalar_negate(r.bytes_.data(), bytes_.data());
  return r;
}

EdScalar EdScalar::invert() const {
  EdScalar r;
  // A fixed exponentiation by l - 2; zero gives zero (and a -1 we ignore).
  detail::ensure_sodium();
  (void)crypto_core_ed25519_scalar_invert(r.bytes_.data(), bytes_.data());
  return r;
}

// ---------------------------------------------------------------------------
// EdPoint

EdPoint::EdPoint() : p_(edwards::identity()) {}

// Decoded on first call and then returned by reference.
const EdPoint& EdPoint::base() {
  static const EdPoint b(edwards::base_point());
  return b;
}

// Constant time in k, so k may be secret. Its bytes are below l, inside the below-2^255 range that
// mul_base_ct requires.
EdPoint EdPoint::mul_base(const EdScalar& k) {
  return EdPoint(edwards::mul_base_ct(std::span<const std::uint8_t, 32>(k.data(), 32)));
}

// Decoding alone accepts points of any order, and the subgroup check then rejects small-order and
// mixed points. Both steps are variable time, which suits a public encoding.
std::optional<EdPoint> EdPoint::from_bytes(std::span<const std::uint8_t, 32> bytes) {
  auto p = edwards::decode_vartime(bytes);
  if (!p || !edwards::in_prime_subgroup_vartime(*p)) return std::nullopt;
  return EdPoint(*p);
}

std::array<std::uint8_t, 32> EdPoint::to_bytes() const noexcept { return edwards::encode(p_); }

bool EdPoint::is_identity() const noexcept { return edwards::is_identity(p_); }

EdPoint EdPoint::operator+(const EdPoint& rhs) const { return EdPoint(edwards::add(p_, rhs.p_)); }
EdPoint EdPoint::operator-(const EdPoint& rhs) const { return EdPoint(edwards::sub(p_, rhs.p_)); }
EdPoint EdPoint::operator-() const { return EdPoint(edwards::neg(p_)); }

// Constant time in k, so k may be secret.
EdPoint EdPoint::operator*(const EdScalar& k) const {
  return EdPoint(edwards::mul_ct(p_, std::span<const std::uint8_t, 32>(k.data(), 32)));
}

// Sums constant-time products one at a time, so the scalars may be secret; empty spans give the
// identity. For public scalars, multi_mul_vartime shares the doublings instead.
EdPoint EdPoint::multi_mul(std::span<const EdScalar> scalars, std::span<const EdPoint> points) {
  LUMENAR_ASSERT(scalars.size() == points.size(),
                 "Should never multiply scalars and points of different counts");
  EdPoint acc;
  for (std::size_t i = 0; i < scalars.size(); ++i) acc += points[i] * scalars[i];
  return acc;
}

// Repacks the inputs into the byte arrays and extended points that the edwards layer takes. The
// result is the same sum as multi_mul, but in time that depends on the scalars.
EdPoint EdPoint::multi_mul_vartime(std::span<const EdScalar> scalars, std::span<const EdPoint> points) {
  LUMENAR_ASSERT(scalars.size() == points.size(),
                 "Should never multiply scalars and points of different counts");
  std::vector<std::array<std::uint8_t, 32>> bytes(scalars.size());
  std::vector<edwards::Point> extended;
  extended.reserve(points.size());
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    std::copy(scalars[i].data(), scalars[i].data() + 32, bytes[i].begin());
    extended.push_back(points[i].p_);
  }
  return EdPoint(edwards::multi_mul_vartime(bytes, extended));
}

// Computes a B + b P in one pass with shared doublings; both a and b must be public.
EdPoint EdPoint::mul_base_add_vartime(const EdScalar& a, const EdScalar& b, const EdPoint& p) {
  return EdPoint(edwards::double_base_vartime(std::span<const std::uint8_t, 32>(a.data(), 32),
                                              std::span<const std::uint8_t, 32>(b.data(), 32), p.p_));
}

// Compares projectively, so two representations of one point that differ in Z compare equal.
bool operator==(const EdPoint& a, const EdPoint& b) noexcept { return edwards::equal(a.p_, b.p_); }

}  // namespace lumenar::crypto

// GF(2^128) with the little-endian bit order (bit i of the 128-bit value is
// the coefficient of x^i) modulo x^128 + x^7 + x^2 + x + 1. Not GHASH's
// reflected order.
#pragma once

#include <cstdint>
#include <span>

namespace lumenar::ecdsa::ote::detail {

struct Gf128 {
  std::uint64_t lo = 0;  // x^0 .. x^63
  std::uint64_t hi = 0;  // x^64 .. x^127
  friend bool operator==(const Gf128&, const Gf128&) = default;
  Gf128& operator^=(const Gf128& o) noexcept {
    lo ^= o.lo;
    hi ^= o.hi;
    return *this;
  }
};

// 16 bytes little-endian.
inline Gf128 gf128_load(std::span<const std::uint8_t, 16> b) noexcept {
  Gf128 v;
  for (int i = 7; i >= 0; --i) {
    v.lo = (v.lo << 8) | b[static_cast<std::size_t>(i)];
    v.hi = (v.hi << 8) | b[static_cast<std::size_t>(i + 8)];
  }
  return v;
}
inline void gf128_store(std::span<std::uint8_t, 16> out, const Gf128& v) noexcept {
  for (int i = 0; i < 8; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v.lo >> (8 * i));
    out[static_cast<std::size_t>(i + 8)] = static_cast<std::uint8_t>(v.hi >> (8 * i));
  }
}

// The 256-bit carry-less product r0..r3 (low word first), reduced.
inline Gf128 gf128_reduce(std::uint64_t r0, std::uint64_t r1, std::uint64_t r2, std::uint64_t r3) noexcept {
  // x^128 = x^7 + x^2 + x + 1: fold the high half once; the bits it pushes
  // past x^127 fold a second time without overflowing again.
  const std::uint64_t o = (r3 >> 63) ^ (r3 >> 62) ^ (r3 >> 57);
  Gf128 out;
  out.lo = r0 ^ r2 ^ (r2 << 1) ^ (r2 << 2) ^ (r2 << 7) ^ o ^ (o << 1) ^ (o << 2) ^ (o << 7);
  out.hi = r1 ^ r3 ^ ((r3 << 1) | (r2 >> 63)) ^ ((r3 << 2) | (r2 >> 62)) ^ ((r3 << 7) | (r2 >> 57));
  return out;
}

// Constant-time portable multiplication.
Gf128 gf128_mul_portable(Gf128 a, Gf128 b) noexcept;
// With PCLMULQDQ; call only where gf128_has_clmul() holds.
Gf128 gf128_mul_clmul(Gf128 a, Gf128 b) noexcept;
bool gf128_has_clmul() noexcept;
// Picks the carry-less instruction when the processor has it.
Gf128 gf128_mul(Gf128 a, Gf128 b) noexcept;

// The unreduced 128-bit carry-less product of two words, for callers that
// accumulate products before one reduction (other fields, other moduli).
Gf128 clmul64_portable(std::uint64_t a, std::uint64_t b) noexcept;
Gf128 clmul64_instr(std::uint64_t a, std::uint64_t b) noexcept;
Gf128 clmul64(std::uint64_t a, std::uint64_t b) noexcept;

}  // namespace lumenar::ecdsa::ote::detail

// Arithmetic modulo p = 2^255 - 19 for Curve25519's two forms (the base
// OT's x-only ladder, the Edwards group of Ed25519): five 51-bit limbs,
// 128-bit products, no branch or index that depends on a value.
//
// Limb bounds: fe_mul and fe_sq take limbs below 2^54 and give carried
// limbs (just above 2^51 at most); fe_sub's subtrahend must stay below 2^53.
#pragma once

#include <cstdint>
#include <span>

namespace lumenar::crypto::field25519 {

__extension__ typedef unsigned __int128 u128;

struct Fe {
  std::uint64_t v[5];
};

inline constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

inline Fe fe_zero() { return Fe{{0, 0, 0, 0, 0}}; }
inline Fe fe_one() { return Fe{{1, 0, 0, 0, 0}}; }
inline Fe fe_small(std::uint64_t x) { return Fe{{x, 0, 0, 0, 0}}; }

inline std::uint64_t load64_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Little-endian bytes; bit 255 is ignored and values from p upwards are taken modulo p.
inline Fe fe_from_bytes(std::span<const std::uint8_t, 32> s) {
  Fe h;
  h.v[0] = load64_le(s.data()) & kMask51;
  h.v[1] = (load64_le(s.data() + 6) >> 3) & kMask51;
  h.v[2] = (load64_le(s.data() + 12) >> 6) & kMask51;
  h.v[3] = (load64_le(s.data() + 19) >> 1) & kMask51;
  h.v[4] = (load64_le(s.data() + 24) >> 12) & kMask51;
  return h;
}

inline void carry_pass(std::uint64_t t[5]) {
  t[1] += t[0] >> 51;
  t[0] &= kMask51;
  t[2] += t[1] >> 51;
  t[1] &= kMask51;
  t[3] += t[2] >> 51;
  t[2] &= kMask51;
  t[4] += t[3] >> 51;
  t[3] &= kMask51;
  t[0] += 19 * (t[4] >> 51);
  t[4] &= kMask51;
}

// The canonical encoding (fully reduced below p).
inline void fe_to_bytes(std::span<std::uint8_t, 32> out, const Fe& in) {
  std::uint64_t t[5] = {in.v[0], in.v[1], in.v[2], in.v[3], in.v[4]};
  carry_pass(t);
  carry_pass(t);
  // Now below 2^255 and carried. Adding 19 pushes exactly the values >= p past 2^255.
  t[0] += 19;
  carry_pass(t);
  // Offset by 19; add 2^255 - 19 and drop bit 255 to subtract it again.
  t[0] += (std::uint64_t{1} << 51) - 19;
  t[1] += (std::uint64_t{1} << 51) - 1;
  t[2] += (std::uint64_t{1} << 51) - 1;
  t[3] += (std::uint64_t{1} << 51) - 1;
  t[4] += (std::uint64_t{1} << 51) - 1;
  t[1] += t[0] >> 51;
  t[0] &= kMask51;
  t[2] += t[1] >> 51;
  t[1] &= kMask51;
  t[3] += t[2] >> 51;
  t[2] &= kMask51;
  t[4] += t[3] >> 51;
  t[3] &= kMask51;
  t[4] &= kMask51;
  const std::uint64_t w[4] = {t[0] | (t[1] << 51), (t[1] >> 13) | (t[2] << 38), (t[2] >> 26) | (t[3] << 25),
                              (t[3] >> 39) | (t[4] << 12)};
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 8; ++b) out[static_cast<std::size_t>(8 * i + b)] = static_cast<std::uint8_t>(w[i] >> (8 * b));
  }
}

inline Fe fe_add(const Fe& a, const Fe& b) {
  return Fe{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3], a.v[4] + b.v[4]}};
}

// a - b + 4p; b's limbs must stay below 2^53.
inline Fe fe_sub(const Fe& a, const Fe& b) {
  constexpr std::uint64_t k0 = (std::uint64_t{1} << 53) - 76;
  constexpr std::uint64_t k = (std::uint64_t{1} << 53) - 4;
  return Fe{{a.v[0] + k0 - b.v[0], a.v[1] + k - b.v[1], a.v[2] + k - b.v[2], a.v[3] + k - b.v[3],
             a.v[4] + k - b.v[4]}};
}

inline Fe fe_carry_wide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  Fe h;
  r1 += static_cast<std::uint64_t>(r0 >> 51);
  h.v[0] = static_cast<std::uint64_t>(r0) & kMask51;
  r2 += static_cast<std::uint64_t>(r1 >> 51);
  h.v[1] = static_cast<std::uint64_t>(r1) & kMask51;
  r3 += static_cast<std::uint64_t>(r2 >> 51);
  h.v[2] = static_cast<std::uint64_t>(r2) & kMask51;
  r4 += static_cast<std::uint64_t>(r3 >> 51);
  h.v[3] = static_cast<std::uint64_t>(r3) & kMask51;
  const std::uint64_t c = static_cast<std::uint64_t>(r4 >> 51);
  h.v[4] = static_cast<std::uint64_t>(r4) & kMask51;
  h.v[0] += c * 19;
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= kMask51;
  return h;
}

// Inputs' limbs below 2^54.
inline Fe fe_mul(const Fe& a, const Fe& b) {
  const std::uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const std::uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
  const std::uint64_t b1_19 = 19 * b1, b2_19 = 19 * b2, b3_19 = 19 * b3, b4_19 = 19 * b4;
  const u128 r0 = static_cast<u128>(a0) * b0 + static_cast<u128>(a1) * b4_19 + static_cast<u128>(a2) * b3_19 +
                  static_cast<u128>(a3) * b2_19 + static_cast<u128>(a4) * b1_19;
  const u128 r1 = static_cast<u128>(a0) * b1 + static_cast<u128>(a1) * b0 + static_cast<u128>(a2) * b4_19 +
                  static_cast<u128>(a3) * b3_19 + static_cast<u128>(a4) * b2_19;
  const u128 r2 = static_cast<u128>(a0) * b2 + static_cast<u128>(a1) * b1 + static_cast<u128>(a2) * b0 +
                  static_cast<u128>(a3) * b4_19 + static_cast<u128>(a4) * b3_19;
  const u128 r3 = static_cast<u128>(a0) * b3 + static_cast<u128>(a1) * b2 + static_cast<u128>(a2) * b1 +
                  static_cast<u128>(a3) * b0 + static_cast<u128>(a4) * b4_19;
  const u128 r4 = static_cast<u128>(a0) * b4 + static_cast<u128>(a1) * b3 + static_cast<u128>(a2) * b2 +
                  static_cast<u128>(a3) * b1 + static_cast<u128>(a4) * b0;
  return fe_carry_wide(r0, r1, r2, r3, r4);
}

inline Fe fe_sq(const Fe& a) {
  const std::uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const std::uint64_t d0 = 2 * a0, d1 = 2 * a1, d2 = 2 * a2;
  const std::uint64_t a3_19 = 19 * a3, a4_19 = 19 * a4;
  const u128 r0 = static_cast<u128>(a0) * a0 + static_cast<u128>(d1) * a4_19 + static_cast<u128>(d2) * a3_19;
  const u128 r1 = static_cast<u128>(d0) * a1 + static_cast<u128>(d2) * a4_19 + static_cast<u128>(a3) * a3_19;
  const u128 r2 = static_cast<u128>(d0) * a2 + static_cast<u128>(a1) * a1 + static_cast<u128>(2 * a3) * a4_19;
  const u128 r3 = static_cast<u128>(d0) * a3 + static_cast<u128>(d1) * a2 + static_cast<u128>(a4) * a4_19;
  const u128 r4 = static_cast<u128>(d0) * a4 + static_cast<u128>(d1) * a3 + static_cast<u128>(a2) * a2;
  return fe_carry_wide(r0, r1, r2, r3, r4);
}

inline Fe fe_sq_n(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = fe_sq(a);
  return a;
}

inline Fe fe_mul_small(const Fe& a, std::uint64_t k) {
  return fe_carry_wide(static_cast<u128>(a.v[0]) * k, static_cast<u128>(a.v[1]) * k, static_cast<u128>(a.v[2]) * k,
                       static_cast<u128>(a.v[3]) * k, static_cast<u128>(a.v[4]) * k);
}

// Limbs brought below 2^52 (same value modulo p).
inline Fe fe_carry(const Fe& a) { return fe_carry_wide(a.v[0], a.v[1], a.v[2], a.v[3], a.v[4]); }

// -a; a's limbs must stay below 2^53.
inline Fe fe_neg(const Fe& a) { return fe_sub(fe_zero(), a); }

// a = b when bit is 1, by masks.
inline void fe_cmov(Fe& a, const Fe& b, std::uint64_t bit) {
  const std::uint64_t mask = 0 - bit;
  for (int i = 0; i < 5; ++i) a.v[i] ^= mask & (a.v[i] ^ b.v[i]);
}

// 1 when a is zero modulo p, else 0; no branch on the value.
inline std::uint64_t fe_is_zero(const Fe& a) {
  std::uint8_t bytes[32];
  fe_to_bytes(std::span<std::uint8_t, 32>(bytes, 32), a);
  std::uint64_t any = 0;
  for (std::uint8_t b : bytes) any |= b;
  return ((any | (0 - any)) >> 63) ^ 1;
}

// Swaps a and b when bit is 1, by masks.
inline void fe_cswap(Fe& a, Fe& b, std::uint64_t bit) {
  const std::uint64_t mask = 0 - bit;
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t t = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

// z^(2^250 - 1) and z^11, the common part of inversion and the quadratic character.
inline Fe fe_pow_2_250_1(const Fe& z, Fe& z11) {
  const Fe z2 = fe_sq(z);
  const Fe z9 = fe_mul(fe_sq_n(z2, 2), z);
  z11 = fe_mul(z9, z2);
  const Fe z_5_0 = fe_mul(fe_sq(z11), z9);
  const Fe z_10_0 = fe_mul(fe_sq_n(z_5_0, 5), z_5_0);
  const Fe z_20_0 = fe_mul(fe_sq_n(z_10_0, 10), z_10_0);
  const Fe z_40_0 = fe_mul(fe_sq_n(z_20_0, 20), z_20_0);
  const Fe z_50_0 = fe_mul(fe_sq_n(z_40_0, 10), z_10_0);
  const Fe z_100_0 = fe_mul(fe_sq_n(z_50_0, 50), z_50_0);
  const Fe z_200_0 = fe_mul(fe_sq_n(z_100_0, 100), z_100_0);
  return fe_mul(fe_sq_n(z_200_0, 50), z_50_0);
}

// z^(2^252 - 3), the exponent of the square root.
inline Fe fe_pow22523(const Fe& z) {
  Fe z11;
  const Fe t = fe_pow_2_250_1(z, z11);
  return fe_mul(fe_sq_n(t, 2), z);
}

// z^(p-2): the inverse, and 0 for 0.
inline Fe fe_invert(const Fe& z) {
  Fe z11;
  const Fe t = fe_pow_2_250_1(z, z11);
  return fe_mul(fe_sq_n(t, 5), z11);
}

// z^((p-1)/2): 1 for a non-zero square, p-1 for a non-square, 0 for 0.
inline Fe fe_chi(const Fe& z) {
  Fe z11;
  const Fe t = fe_pow_2_250_1(z, z11);
  const Fe z2 = fe_sq(z);
  const Fe z6 = fe_mul(fe_sq(z2), z2);
  return fe_mul(fe_sq_n(t, 4), z6);
}

}  // namespace lumenar::crypto::field25519

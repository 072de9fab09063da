// Eight x-only ladders, or eight comb multiplications, at once with
// AVX-512 IFMA (52-bit multiply-add), one per 64-bit lane: the same steps
// and the same results as the plain ladder and comb, for processors that
// have the instructions (checked at run time).
//
// Field elements are five limbs of 51 bits per lane, every limb kept below
// 2^52 (the width the multiply-add reads), so every sum or difference is
// carried before it is multiplied. Only the functions marked below are
// compiled for AVX-512 (by target attributes, not by flags for the whole
// file), so inline code shared with other files is never built with
// instructions the processor may lack.
#include "ot/ladder_ifma.hpp"

#include <immintrin.h>

#include <atomic>

#include "ot/curve_ops.hpp"

namespace lumenar::ecdsa::ot::detail {

#if defined(__x86_64__) && defined(__GNUC__)

#define LUMENAR_IFMA __attribute__((target("avx512f,avx512ifma")))
#define LUMENAR_IFMA_INLINE static inline __attribute__((target("avx512f,avx512ifma"), always_inline))

namespace {

struct Fe8 {
  __m512i l[5];
};

constexpr unsigned long long kLimbMask = (1ULL << 51) - 1;

// Shifts in their zero-masked form: the plain intrinsics start from an
// undefined register, which g++ 12 reports as uninitialised at -O3.
LUMENAR_IFMA_INLINE __m512i shr(__m512i x, unsigned n) { return _mm512_maskz_srli_epi64(0xFF, x, n); }
LUMENAR_IFMA_INLINE __m512i shl(__m512i x, unsigned n) { return _mm512_maskz_slli_epi64(0xFF, x, n); }

LUMENAR_IFMA_INLINE __m512i mul19(__m512i x) { return _mm512_add_epi64(x, _mm512_add_epi64(shl(x, 1), shl(x, 4))); }

// Limbs below 2^62 in, below 2^52 out (limb 0 below 2^51 + 2^16).
LUMENAR_IFMA_INLINE Fe8 carry(Fe8 r) {
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kLimbMask));
  for (int i = 0; i < 4; ++i) {
    const __m512i c = shr(r.l[i], 51);
    r.l[i] = _mm512_and_si512(r.l[i], mask);
    r.l[i + 1] = _mm512_add_epi64(r.l[i + 1], c);
  }
  const __m512i c = shr(r.l[4], 51);
  r.l[4] = _mm512_and_si512(r.l[4], mask);
  r.l[0] = _mm512_add_epi64(r.l[0], mul19(c));
  return r;
}

LUMENAR_IFMA_INLINE Fe8 add(const Fe8& a, const Fe8& b) {
  Fe8 r;
  for (int i = 0; i < 5; ++i) r.l[i] = _mm512_add_epi64(a.l[i], b.l[i]);
  return carry(r);
}

// a - b + 4p: b's limbs are below 2^52, under every limb of 4p.
LUMENAR_IFMA_INLINE Fe8 sub(const Fe8& a, const Fe8& b) {
  const __m512i p0 = _mm512_set1_epi64(static_cast<long long>((1ULL << 53) - 76));
  const __m512i pi = _mm512_set1_epi64(static_cast<long long>((1ULL << 53) - 4));
  Fe8 r;
  for (int i = 0; i < 5; ++i) r.l[i] = _mm512_sub_epi64(_mm512_add_epi64(a.l[i], i == 0 ? p0 : pi), b.l[i]);
  return carry(r);
}

// Product positions k = i + j at weight 2^(51 k): the low 52 bits of a
// limb product land at k, the high ones at k + 1 doubled (2^52 = 2 · 2^51);
// positions 5 and up fold back times 19.
LUMENAR_IFMA_INLINE Fe8 mul(const Fe8& a, const Fe8& b) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i lo[9];
  __m512i hi[9];
  for (int k = 0; k < 9; ++k) {
    lo[k] = zero;
    hi[k] = zero;
  }
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      lo[i + j] = _mm512_madd52lo_epu64(lo[i + j], a.l[i], b.l[j]);
      hi[i + j] = _mm512_madd52hi_epu64(hi[i + j], a.l[i], b.l[j]);
    }
  }
  __m512i t[10];
  t[0] = lo[0];
  for (int k = 1; k < 9; ++k) t[k] = _mm512_add_epi64(lo[k], shl(hi[k - 1], 1));
  t[9] = shl(hi[8], 1);
  Fe8 r;
  for (int k = 0; k < 5; ++k) r.l[k] = _mm512_add_epi64(t[k], mul19(t[k + 5]));
  return carry(r);
}

LUMENAR_IFMA_INLINE Fe8 mul_small(const Fe8& a, unsigned long long k) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i kk = _mm512_set1_epi64(static_cast<long long>(k));
  __m512i lo[5];
  __m512i hi[5];
  for (int i = 0; i < 5; ++i) {
    lo[i] = _mm512_madd52lo_epu64(zero, a.l[i], kk);
    hi[i] = _mm512_madd52hi_epu64(zero, a.l[i], kk);
  }
  Fe8 r;
  r.l[0] = _mm512_add_epi64(lo[0], mul19(shl(hi[4], 1)));
  for (int i = 1; i < 5; ++i) r.l[i] = _mm512_add_epi64(lo[i], shl(hi[i - 1], 1));
  return carry(r);
}

LUMENAR_IFMA_INLINE void cswap(Fe8& a, Fe8& b, __mmask8 swap) {
  for (int i = 0; i < 5; ++i) {
    const __m512i x = _mm512_mask_blend_epi64(swap, a.l[i], b.l[i]);
    const __m512i y = _mm512_mask_blend_epi64(swap, b.l[i], a.l[i]);
    a.l[i] = x;
    b.l[i] = y;
  }
}

LUMENAR_IFMA_INLINE unsigned long long lane_load_le64(const unsigned char* p) {
  unsigned long long v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

LUMENAR_IFMA void ladder8_ifma(const unsigned char* scalars, const unsigned char* us, unsigned long long* x_out,
                               unsigned long long* z_out) {
  // u of every lane as five 51-bit limbs, bit 255 ignored.
  alignas(64) unsigned long long limbs[5][8];
  for (int lane = 0; lane < 8; ++lane) {
    const unsigned char* s = us + 32 * lane;
    limbs[0][lane] = lane_load_le64(s) & kLimbMask;
    limbs[1][lane] = (lane_load_le64(s + 6) >> 3) & kLimbMask;
    limbs[2][lane] = (lane_load_le64(s + 12) >> 6) & kLimbMask;
    limbs[3][lane] = (lane_load_le64(s + 19) >> 1) & kLimbMask;
    limbs[4][lane] = (lane_load_le64(s + 24) >> 12) & kLimbMask;
  }
  Fe8 x1;
  for (int i = 0; i < 5; ++i) x1.l[i] = _mm512_load_si512(limbs[i]);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi64(1);
  Fe8 x2{{one, zero, zero, zero, zero}};
  Fe8 z2{{zero, zero, zero, zero, zero}};
  Fe8 x3 = x1;
  Fe8 z3{{one, zero, zero, zero, zero}};
  __mmask8 swap = 0;
  for (int i = 255; i >= 0; --i) {
    unsigned bits = 0;
    for (int lane = 0; lane < 8; ++lane) {
      bits |= ((static_cast<unsigned>(scalars[32 * lane + 31 - i / 8]) >> (i % 8)) & 1U) << lane;
    }
    const auto bit = static_cast<__mmask8>(bits);
    swap = static_cast<__mmask8>(swap ^ bit);
    cswap(x2, x3, swap);
    cswap(z2, z3, swap);
    swap = bit;
    const Fe8 a = add(x2, z2);
    const Fe8 b = sub(x2, z2);
    const Fe8 c = add(x3, z3);
    const Fe8 d = sub(x3, z3);
    const Fe8 aa = mul(a, a);
    const Fe8 bb = mul(b, b);
    const Fe8 e = sub(aa, bb);
    const Fe8 da = mul(d, a);
    const Fe8 cb = mul(c, b);
    const Fe8 sum = add(da, cb);
    const Fe8 diff = sub(da, cb);
    x3 = mul(sum, sum);
    z3 = mul(x1, mul(diff, diff));
    x2 = mul(aa, bb);
    z2 = mul(e, add(bb, mul_small(e, 121666)));
  }
  cswap(x2, x3, swap);
  cswap(z2, z3, swap);
  alignas(64) unsigned long long xs[5][8];
  alignas(64) unsigned long long zs[5][8];
  for (int i = 0; i < 5; ++i) {
    _mm512_store_si512(xs[i], x2.l[i]);
    _mm512_store_si512(zs[i], z2.l[i]);
  }
  for (int lane = 0; lane < 8; ++lane) {
    for (int i = 0; i < 5; ++i) {
      x_out[5 * lane + i] = xs[i][lane];
      z_out[5 * lane + i] = zs[i][lane];
    }
  }
  // The ladder's state is secret: clear what stays behind on the stack.
  const __m512i wipe = _mm512_setzero_si512();
  for (int i = 0; i < 5; ++i) {
    _mm512_store_si512(xs[i], wipe);
    _mm512_store_si512(zs[i], wipe);
    _mm512_store_si512(limbs[i], wipe);
    x2.l[i] = z2.l[i] = x3.l[i] = z3.l[i] = wipe;
  }
  asm volatile("" : : "r"(xs), "r"(zs), "r"(limbs), "r"(&x2), "r"(&z2), "r"(&x3), "r"(&z3) : "memory");
}

namespace {

// Edwards points across the lanes (the comb's formulas of curve_ops.cpp).
struct P3x8 {
  Fe8 x, y, z, t;
};
struct Niels8 {
  Fe8 ypx, ymx, xy2d;
};

LUMENAR_IFMA_INLINE Fe8 broadcast_one() {
  const __m512i zero = _mm512_setzero_si512();
  return Fe8{{_mm512_set1_epi64(1), zero, zero, zero, zero}};
}

LUMENAR_IFMA_INLINE Fe8 zero8() {
  const __m512i zero = _mm512_setzero_si512();
  return Fe8{{zero, zero, zero, zero, zero}};
}

// Lanes in `hit` take the table entry's limbs.
// The entry is loaded whole, then blended: left to itself the compiler
// folds this into a masked load, which need not touch the table when no
// lane selects the entry, and so could tell which entries were taken.
LUMENAR_IFMA_INLINE void take(Fe8& into, const Fe& entry, __mmask8 hit) {
  for (int i = 0; i < 5; ++i) {
    __m512i value = _mm512_set1_epi64(static_cast<long long>(entry.v[i]));
    asm volatile("" : "+v"(value));
    into.l[i] = _mm512_mask_blend_epi64(hit, into.l[i], value);
  }
}

// Per lane: digit · 256^row · P from the curve table (lanes in
// `curve_lanes`) or the twist table; every entry of both rows is read for
// every lane.
LUMENAR_IFMA_INLINE Niels8 select8(const CombTable& curve, const CombTable& twist, int row, __m512i digit,
                                   __mmask8 curve_lanes) {
  const __m512i magnitude = _mm512_maskz_abs_epi64(0xFF, digit);
  const __mmask8 negative = _mm512_cmplt_epi64_mask(digit, _mm512_setzero_si512());
  Niels8 t{broadcast_one(), broadcast_one(), zero8()};
  for (int k = 1; k <= 8; ++k) {
    const __mmask8 hit = _mm512_cmpeq_epi64_mask(magnitude, _mm512_set1_epi64(k));
    const __mmask8 from_curve = static_cast<__mmask8>(hit & curve_lanes);
    const __mmask8 from_twist = static_cast<__mmask8>(hit & static_cast<__mmask8>(~curve_lanes));
    const Niels& c = curve.rows[row][k - 1];
    const Niels& w = twist.rows[row][k - 1];
    take(t.ypx, c.ypx, from_curve);
    take(t.ymx, c.ymx, from_curve);
    take(t.xy2d, c.xy2d, from_curve);
    take(t.ypx, w.ypx, from_twist);
    take(t.ymx, w.ymx, from_twist);
    take(t.xy2d, w.xy2d, from_twist);
  }
  // -P swaps y + x and y - x and negates 2dxy.
  cswap(t.ypx, t.ymx, negative);
  const Fe8 minus = sub(zero8(), t.xy2d);
  for (int i = 0; i < 5; ++i) t.xy2d.l[i] = _mm512_mask_mov_epi64(t.xy2d.l[i], negative, minus.l[i]);
  return t;
}

LUMENAR_IFMA_INLINE P3x8 to_p3(const Fe8& x, const Fe8& y, const Fe8& z, const Fe8& t) {
  return P3x8{mul(x, t), mul(y, z), mul(z, t), mul(x, y)};
}

LUMENAR_IFMA_INLINE P3x8 madd(const P3x8& p, const Niels8& q) {
  const Fe8 a = mul(add(p.y, p.x), q.ypx);
  const Fe8 b = mul(sub(p.y, p.x), q.ymx);
  const Fe8 c = mul(q.xy2d, p.t);
  const Fe8 z2 = add(p.z, p.z);
  return to_p3(sub(a, b), add(a, b), add(z2, c), sub(z2, c));
}

// 2p as (X, Y, Z) of the completed point's product form; T computed only
// when `with_t`.
LUMENAR_IFMA_INLINE P3x8 dbl(const P3x8& p, bool with_t) {
  const Fe8 xx = mul(p.x, p.x);
  const Fe8 yy = mul(p.y, p.y);
  const Fe8 zz = mul(p.z, p.z);
  const Fe8 xy = add(p.x, p.y);
  const Fe8 s = mul(xy, xy);
  const Fe8 sum = add(yy, xx);
  const Fe8 cx = sub(s, sum);
  const Fe8 cz = sub(yy, xx);
  const Fe8 ct = sub(add(add(zz, zz), xx), yy);
  P3x8 r{mul(cx, ct), mul(sum, cz), mul(cz, ct), zero8()};
  if (with_t) r.t = mul(cx, sum);
  return r;
}

std::atomic<bool> enabled{true};

}  // namespace

LUMENAR_IFMA void comb8_ifma(const CombTable& curve, const CombTable& twist, const unsigned char* scalars,
                             const unsigned char* on_curve, unsigned long long* num_out, unsigned long long* den_out) {
  // Signed radix-16 digits of every lane's scalar, least significant first.
  alignas(64) long long digits[64][8];
  unsigned curve_bits = 0;
  for (int lane = 0; lane < 8; ++lane) {
    const unsigned char* k = scalars + 32 * lane;
    signed char e[64];
    for (int i = 0; i < 32; ++i) {
      e[2 * i] = static_cast<signed char>(k[31 - i] & 15);
      e[2 * i + 1] = static_cast<signed char>(k[31 - i] >> 4);
    }
    signed char carry = 0;
    for (int i = 0; i < 63; ++i) {
      e[i] = static_cast<signed char>(e[i] + carry);
      carry = static_cast<signed char>((e[i] + 8) >> 4);
      e[i] = static_cast<signed char>(e[i] - carry * 16);
    }
    e[63] = static_cast<signed char>(e[63] + carry);
    for (int i = 0; i < 64; ++i) digits[i][lane] = e[i];
    for (int i = 0; i < 64; ++i) e[i] = 0;
    asm volatile("" : : "r"(e) : "memory");
    curve_bits |= (on_curve[lane] & 1U) << lane;
  }
  const auto curve_lanes = static_cast<__mmask8>(curve_bits);

  P3x8 h{zero8(), broadcast_one(), broadcast_one(), zero8()};
  for (int i = 1; i < 64; i += 2) h = madd(h, select8(curve, twist, i / 2, _mm512_load_si512(digits[i]), curve_lanes));
  h = dbl(h, false);
  h = dbl(h, false);
  h = dbl(h, false);
  h = dbl(h, true);
  for (int i = 0; i < 64; i += 2) h = madd(h, select8(curve, twist, i / 2, _mm512_load_si512(digits[i]), curve_lanes));

  // Curve: u = (Z + Y) / (Z - Y); twist: the same with the numerator negated.
  Fe8 num = add(h.z, h.y);
  const Fe8 den = sub(h.z, h.y);
  const Fe8 minus = sub(zero8(), num);
  const auto twist_lanes = static_cast<__mmask8>(~curve_lanes);
  for (int i = 0; i < 5; ++i) num.l[i] = _mm512_mask_mov_epi64(num.l[i], twist_lanes, minus.l[i]);
  alignas(64) unsigned long long ns[5][8];
  alignas(64) unsigned long long ds[5][8];
  for (int i = 0; i < 5; ++i) {
    _mm512_store_si512(ns[i], num.l[i]);
    _mm512_store_si512(ds[i], den.l[i]);
  }
  for (int lane = 0; lane < 8; ++lane) {
    for (int i = 0; i < 5; ++i) {
      num_out[5 * lane + i] = ns[i][lane];
      den_out[5 * lane + i] = ds[i][lane];
    }
  }
  const __m512i wipe = _mm512_setzero_si512();
  for (int i = 0; i < 64; ++i) _mm512_store_si512(digits[i], wipe);
  for (int i = 0; i < 5; ++i) {
    _mm512_store_si512(ns[i], wipe);
    _mm512_store_si512(ds[i], wipe);
  }
  h = P3x8{zero8(), zero8(), zero8(), zero8()};
  asm volatile("" : : "r"(digits), "r"(ns), "r"(ds), "r"(&h) : "memory");
}

bool ifma_available() {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
  return available && enabled.load(std::memory_order_relaxed);
}

void set_ifma_enabled(bool on) { enabled.store(on, std::memory_order_relaxed); }

#else

void ladder8_ifma(const unsigned char*, const unsigned char*, unsigned long long*, unsigned long long*) {}
void comb8_ifma(const CombTable&, const CombTable&, const unsigned char*, const unsigned char*, unsigned long long*,
                unsigned long long*) {}
bool ifma_available() { return false; }
void set_ifma_enabled(bool) {}

#endif

}  // namespace lumenar::ecdsa::ot::detail

#include "ot/curve_ops.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/fatal.hpp"
#include "base/secret.hpp"
#include "ecdsa/block_cache.hpp"
#include "ot/ladder_ifma.hpp"

namespace lumenar::ecdsa::ot::detail {

namespace {

// (A + 2) / 4 for A = 486662.
constexpr std::uint64_t kA24 = 121666;

// Projective Edwards points: extended (X:Y:Z:T) with x = X/Z, y = Y/Z,
// xy = T/Z; completed ((X:Z), (Y:T)) as formulas leave them; (X:Y:Z)
// between doublings; and the cached form of an addend.
struct P3 {
  Fe x, y, z, t;
};
struct P1P1 {
  Fe x, y, z, t;
};
struct P2 {
  Fe x, y, z;
};
struct Cached {
  Fe ypx, ymx, z, t2d;
};

struct Constants {
  Fe d2_curve;  // 2d with d = -121665 / 121666
  Fe d2_twist;  // 2 / d
  Fe d_curve;
  Fe d_twist;
  Fe sqrt_m1;  // 2^((p - 1) / 4), a square root of -1
};

Fe fe_from_le(const std::uint8_t (&bytes)[32]) { return fe_from_bytes(std::span<const std::uint8_t, 32>(bytes, 32)); }

const Constants& constants() {
  static const Constants c = [] {
    static constexpr std::uint8_t kSqrtM1[32] = {0xb0, 0xa0, 0x0e, 0x4a, 0x27, 0x1b, 0xee, 0xc4, 0x78, 0xe4, 0x2f,
                                                 0xad, 0x06, 0x18, 0x43, 0x2f, 0xa7, 0xd7, 0xfb, 0x3d, 0x99, 0x00,
                                                 0x4d, 0x2b, 0x0b, 0xdf, 0xc1, 0x4f, 0x80, 0x24, 0x83, 0x2b};
    Constants out;
    const Fe a = fe_small(121665);
    const Fe b = fe_small(121666);
    out.d_curve = fe_carry(fe_neg(fe_mul(a, fe_invert(b))));
    out.d_twist = fe_carry(fe_neg(fe_mul(b, fe_invert(a))));
    out.d2_curve = fe_carry(fe_add(out.d_curve, out.d_curve));
    out.d2_twist = fe_carry(fe_add(out.d_twist, out.d_twist));
    out.sqrt_m1 = fe_from_le(kSqrtM1);
    return out;
  }();
  return c;
}

bool fe_equal_vartime(const Fe& a, const Fe& b) {
  std::array<std::uint8_t, 32> x;
  std::array<std::uint8_t, 32> y;
  fe_to_bytes(x, a);
  fe_to_bytes(y, b);
  return x == y;
}

// A square root of a, public values only.
bool fe_sqrt_vartime(const Fe& a, Fe& out) {
  Fe beta = fe_mul(a, fe_pow22523(a));
  const Fe sq = fe_sq(beta);
  if (fe_equal_vartime(sq, a)) {
    out = beta;
    return true;
  }
  if (fe_equal_vartime(sq, fe_neg(fe_carry(a)))) {
    out = fe_mul(beta, constants().sqrt_m1);
    return true;
  }
  return false;
}

P3 identity() { return P3{fe_zero(), fe_one(), fe_one(), fe_zero()}; }

P3 to_p3(const P1P1& r) { return P3{fe_mul(r.x, r.t), fe_mul(r.y, r.z), fe_mul(r.z, r.t), fe_mul(r.x, r.y)}; }
P2 to_p2(const P1P1& r) { return P2{fe_mul(r.x, r.t), fe_mul(r.y, r.z), fe_mul(r.z, r.t)}; }

// 2p, with a = -1 and without d, so the same for curve and twist.
P1P1 dbl(const P2& p) {
  const Fe xx = fe_sq(p.x);
  const Fe yy = fe_sq(p.y);
  const Fe zz = fe_sq(p.z);
  const Fe zz2 = fe_add(zz, zz);
  const Fe s = fe_sq(fe_add(p.x, p.y));
  const Fe sum = fe_add(yy, xx);
  P1P1 r;
  r.x = fe_sub(s, sum);               // 2xy
  r.y = sum;                          // y^2 + x^2
  r.z = fe_sub(yy, xx);               // y^2 - x^2
  // Carried: the sum of three terms would leave fe_mul too thin a margin.
  r.t = fe_carry(fe_sub(fe_add(zz2, xx), yy));  // 2z^2 - (y^2 - x^2)
  return r;
}
P1P1 dbl(const P3& p) { return dbl(P2{p.x, p.y, p.z}); }

// p + q, q affine; the unified formula, complete on both curves.
P1P1 madd(const P3& p, const Niels& q) {
  const Fe a = fe_mul(fe_add(p.y, p.x), q.ypx);
  const Fe b = fe_mul(fe_sub(p.y, p.x), q.ymx);
  const Fe c = fe_mul(q.xy2d, p.t);
  const Fe z2 = fe_add(p.z, p.z);
  return P1P1{fe_sub(a, b), fe_add(a, b), fe_add(z2, c), fe_sub(z2, c)};
}

P1P1 add(const P3& p, const Cached& q) {
  const Fe a = fe_mul(fe_add(p.y, p.x), q.ypx);
  const Fe b = fe_mul(fe_sub(p.y, p.x), q.ymx);
  const Fe c = fe_mul(q.t2d, p.t);
  const Fe zz = fe_mul(p.z, q.z);
  const Fe z2 = fe_add(zz, zz);
  return P1P1{fe_sub(a, b), fe_add(a, b), fe_add(z2, c), fe_sub(z2, c)};
}

Cached to_cached(const P3& p, const Fe& d2) {
  return Cached{fe_carry(fe_add(p.y, p.x)), fe_carry(fe_sub(p.y, p.x)), p.z, fe_mul(p.t, d2)};
}

// Equality of small integers without a branch: 1 when a == b.
std::uint64_t equal(std::uint64_t a, std::uint64_t b) { return ((a ^ b) - 1) >> 63; }

// digit · 256^row · P from the curve table (on_curve = 1) or the twist
// table, digit in [-8, 8]; every entry of both rows is read.
Niels select(const CombTable& curve, const CombTable& twist, std::size_t row, std::int8_t digit,
             std::uint64_t on_curve) {
  const std::int32_t value = digit;
  const std::int32_t sign = value >> 31;  // -1 or 0
  const auto negative = static_cast<std::uint64_t>(sign & 1);
  const auto magnitude = static_cast<std::uint64_t>((value ^ sign) - sign);
  Niels t{fe_one(), fe_one(), fe_zero()};
  for (std::uint64_t k = 1; k <= 8; ++k) {
    const std::uint64_t hit = equal(magnitude, k);
    const Niels& c = curve.rows[row][k - 1];
    const Niels& w = twist.rows[row][k - 1];
    const std::uint64_t from_curve = hit & on_curve;
    const std::uint64_t from_twist = hit & (on_curve ^ 1);
    fe_cmov(t.ypx, c.ypx, from_curve);
    fe_cmov(t.ymx, c.ymx, from_curve);
    fe_cmov(t.xy2d, c.xy2d, from_curve);
    fe_cmov(t.ypx, w.ypx, from_twist);
    fe_cmov(t.ymx, w.ymx, from_twist);
    fe_cmov(t.xy2d, w.xy2d, from_twist);
  }
  // -P swaps y + x and y - x and negates 2dxy.
  Fe ypx = t.ypx;
  fe_cswap(ypx, t.ymx, negative);
  t.ypx = ypx;
  fe_cmov(t.xy2d, fe_neg(t.xy2d), negative);
  return t;
}

}  // namespace

ProjectiveU ladder_projective(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> u) {
  const Fe x1 = fe_from_bytes(u);
  Fe x2 = fe_one();
  Fe z2 = fe_zero();
  Fe x3 = x1;
  Fe z3 = fe_one();
  std::uint64_t swap = 0;
  for (int i = 255; i >= 0; --i) {
    const std::uint64_t bit = (scalar[static_cast<std::size_t>(31 - i / 8)] >> (i % 8)) & 1;
    swap ^= bit;
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);
    swap = bit;
    // One differential addition and doubling (RFC 7748, section 5).
    const Fe a = fe_add(x2, z2);
    const Fe b = fe_sub(x2, z2);
    const Fe c = fe_add(x3, z3);
    const Fe d = fe_sub(x3, z3);
    const Fe aa = fe_sq(a);
    const Fe bb = fe_sq(b);
    const Fe e = fe_sub(aa, bb);
    const Fe da = fe_mul(d, a);
    const Fe cb = fe_mul(c, b);
    x3 = fe_sq(fe_add(da, cb));
    z3 = fe_mul(x1, fe_sq(fe_sub(da, cb)));
    x2 = fe_mul(aa, bb);
    z2 = fe_mul(e, fe_add(bb, fe_mul_small(e, kA24)));
  }
  fe_cswap(x2, x3, swap);
  fe_cswap(z2, z3, swap);
  ProjectiveU out{x2, z2};
  secure_wipe(&x2, sizeof x2);
  secure_wipe(&z2, sizeof z2);
  secure_wipe(&x3, sizeof x3);
  secure_wipe(&z3, sizeof z3);
  return out;
}

namespace {

// The batch in groups of eight vector lanes: pack(lane, from) puts entry
// `from` into `lane` (unused lanes repeat the group's first entry and their
// results are dropped), run(num, den) computes the eight fractions.
template <class Pack, class Run>
void in_lanes_of_eight(std::span<ProjectiveU> out, Pack pack, Run run) {
  for (std::size_t first = 0; first < out.size(); first += 8) {
    const std::size_t n = std::min<std::size_t>(8, out.size() - first);
    for (std::size_t lane = 0; lane < 8; ++lane) pack(lane, first + (lane < n ? lane : 0));
    unsigned long long num[8 * 5];
    unsigned long long den[8 * 5];
    run(num, den);
    for (std::size_t lane = 0; lane < n; ++lane) {
      ProjectiveU& r = out[first + lane];
      for (std::size_t i = 0; i < 5; ++i) {
        r.num.v[i] = num[5 * lane + i];
        r.den.v[i] = den[5 * lane + i];
      }
    }
    secure_wipe(num, sizeof num);
    secure_wipe(den, sizeof den);
  }
}

}  // namespace

void ladder_batch(std::span<const std::array<std::uint8_t, 32>> scalars,
                  std::span<const std::array<std::uint8_t, 32>> us, std::span<ProjectiveU> out) {
  LUMENAR_ASSERT(scalars.size() == us.size() && us.size() == out.size(), "Ladder batch of mismatched lengths. Bug!");
  if (!ifma_available()) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = ladder_projective(scalars[i], us[i]);
    return;
  }
  unsigned char lanes_k[8 * 32];
  unsigned char lanes_u[8 * 32];
  in_lanes_of_eight(
      out,
      [&](std::size_t lane, std::size_t from) {
        std::memcpy(lanes_k + 32 * lane, scalars[from].data(), 32);
        std::memcpy(lanes_u + 32 * lane, us[from].data(), 32);
      },
      [&](unsigned long long* x, unsigned long long* z) { ladder8_ifma(lanes_k, lanes_u, x, z); });
  secure_wipe(lanes_k, sizeof lanes_k);
  secure_wipe(lanes_u, sizeof lanes_u);
}

void comb_batch(const CombTable& curve, const CombTable& twist, std::span<const std::array<std::uint8_t, 32>> scalars,
                std::span<const std::uint8_t> on_curve, std::span<ProjectiveU> out) {
  LUMENAR_ASSERT(scalars.size() == on_curve.size() && on_curve.size() == out.size(),
                 "Comb batch of mismatched lengths. Bug!");
  // The top bit is always clear, so declassifying it tells nothing.
  for (const auto& k : scalars) LUMENAR_ASSERT(declassified(k[0] & 0x80) == 0, "Comb scalars are below 2^255. Bug!");
  if (!ifma_available()) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = comb_multiply(curve, twist, scalars[i], on_curve[i]);
    return;
  }
  unsigned char lanes_k[8 * 32];
  unsigned char lanes_flag[8];
  in_lanes_of_eight(
      out,
      [&](std::size_t lane, std::size_t from) {
        std::memcpy(lanes_k + 32 * lane, scalars[from].data(), 32);
        lanes_flag[lane] = static_cast<unsigned char>(on_curve[from] & 1);
      },
      [&](unsigned long long* num, unsigned long long* den) {
        comb8_ifma(curve, twist, lanes_k, lanes_flag, num, den);
      });
  secure_wipe(lanes_k, sizeof lanes_k);
  secure_wipe(lanes_flag, sizeof lanes_flag);
}

void normalize_batch(std::span<ProjectiveU> in, std::span<std::array<std::uint8_t, 32>> out) {
  LUMENAR_ASSERT(in.size() == out.size(), "Should never normalise into a list of another length");
  constexpr std::size_t kPiece = 32;
  for (std::size_t start = 0; start < in.size(); start += kPiece) {
    const std::size_t n = std::min(kPiece, in.size() - start);
    Fe prefix[kPiece];
    std::uint64_t zero[kPiece];
    Fe acc = fe_one();
    for (std::size_t i = 0; i < n; ++i) {
      ProjectiveU& v = in[start + i];
      // A zero denominator is inverted as one and its result cleared below.
      zero[i] = fe_is_zero(v.den);
      fe_cmov(v.den, fe_one(), zero[i]);
      prefix[i] = acc;
      acc = fe_mul(acc, v.den);
    }
    Fe inv = fe_invert(acc);
    for (std::size_t i = n; i-- > 0;) {
      ProjectiveU& v = in[start + i];
      const Fe inv_i = fe_mul(inv, prefix[i]);
      inv = fe_mul(inv, v.den);
      Fe u = fe_mul(v.num, inv_i);
      fe_cmov(u, fe_zero(), zero[i]);
      fe_to_bytes(out[start + i], u);
      secure_wipe(&u, sizeof u);
    }
    secure_wipe(prefix, sizeof prefix);
    secure_wipe(zero, sizeof zero);
    secure_wipe(&acc, sizeof acc);
    secure_wipe(&inv, sizeof inv);
  }
}

void CombTableDeleter::operator()(CombTable* table) const noexcept {
  if (table == nullptr) return;
  table->~CombTable();
  give_block(table, sizeof(CombTable));
}

CombTablePtr comb_table_vartime(std::span<const std::uint8_t, 32> u, bool twist) {
  const Constants& k = constants();
  const Fe x1 = fe_from_bytes(u);
  // Curve: y = (u - 1) / (u + 1); twist: y = (u + 1) / (u - 1).
  const Fe minus = fe_carry(fe_sub(x1, fe_one()));
  const Fe plus = fe_carry(fe_add(x1, fe_one()));
  const Fe& num = twist ? plus : minus;
  const Fe& den = twist ? minus : plus;
  if (fe_is_zero(den)) return nullptr;
  const Fe y = fe_mul(num, fe_invert(den));
  const Fe& d = twist ? k.d_twist : k.d_curve;
  const Fe& d2 = twist ? k.d2_twist : k.d2_curve;
  // -x^2 + y^2 = 1 + d x^2 y^2, so x^2 = (y^2 - 1) / (d y^2 + 1).
  const Fe yy = fe_sq(y);
  const Fe xx_den = fe_carry(fe_add(fe_mul(d, yy), fe_one()));
  if (fe_is_zero(xx_den)) return nullptr;
  const Fe xx = fe_mul(fe_sub(yy, fe_one()), fe_invert(xx_den));
  Fe x;
  if (!fe_sqrt_vartime(xx, x)) return nullptr;

  // Every entry projective first, then one inversion for all of them.
  std::vector<P3, BlockAllocator<P3>> points(256);
  P3 base{x, y, fe_one(), fe_mul(x, y)};
  for (std::size_t row = 0; row < 32; ++row) {
    P3* m = &points[8 * row];
    const Cached cached = to_cached(base, d2);
    m[0] = base;
    m[1] = to_p3(dbl(base));
    for (std::size_t j = 2; j < 8; ++j) m[j] = to_p3(add(m[j - 1], cached));
    // 256 · base = 32 · (8 · base).
    P1P1 r = dbl(m[7]);
    for (int i = 0; i < 4; ++i) r = dbl(to_p2(r));
    base = to_p3(r);
  }
  CombTablePtr table(new (take_block(sizeof(CombTable))) CombTable);
  std::vector<Fe, BlockAllocator<Fe>> prefix(256);
  Fe acc = fe_one();
  for (std::size_t i = 0; i < 256; ++i) {
    prefix[i] = acc;
    acc = fe_mul(acc, points[i].z);
  }
  Fe inv = fe_invert(acc);
  for (std::size_t i = 256; i-- > 0;) {
    const P3& p = points[i];
    const Fe zinv = fe_mul(inv, prefix[i]);
    inv = fe_mul(inv, p.z);
    const Fe ax = fe_mul(p.x, zinv);
    const Fe ay = fe_mul(p.y, zinv);
    Niels& n = table->rows[i / 8][i % 8];
    n.ypx = fe_carry(fe_add(ay, ax));
    n.ymx = fe_carry(fe_sub(ay, ax));
    n.xy2d = fe_mul(fe_mul(ax, ay), d2);
  }
  return table;
}

// The bases' tables live as long as the process (never freed, like the
// compute pool whose pieces may still read them at exit).
const CombTable& curve_base_table() {
  static const CombTable* const table = [] {
    const std::array<std::uint8_t, 32> six = {6};
    auto t = comb_table_vartime(six, false);
    LUMENAR_ASSERT(t != nullptr, "Can't fail: u = 6 lies on the curve");
    return t.release();
  }();
  return *table;
}

const CombTable& twist_base_table() {
  static const CombTable* const table = [] {
    const std::array<std::uint8_t, 32> three = {3};
    auto t = comb_table_vartime(three, true);
    LUMENAR_ASSERT(t != nullptr, "Can't fail: u = 3 lies on the twist");
    return t.release();
  }();
  return *table;
}

ProjectiveU comb_multiply(const CombTable& curve, const CombTable& twist, std::span<const std::uint8_t, 32> scalar,
                          std::uint64_t on_curve) {
  LUMENAR_ASSERT(declassified(scalar[0] & 0x80) == 0, "Comb scalars are below 2^255. Bug!");
  on_curve &= 1;
  // Signed radix 16, least significant digit first: every digit in [-8, 8].
  std::int8_t e[64];
  for (std::size_t i = 0; i < 32; ++i) {
    const std::uint8_t byte = scalar[31 - i];
    e[2 * i] = static_cast<std::int8_t>(byte & 15);
    e[2 * i + 1] = static_cast<std::int8_t>(byte >> 4);
  }
  std::int8_t carry = 0;
  for (std::size_t i = 0; i < 63; ++i) {
    e[i] = static_cast<std::int8_t>(e[i] + carry);
    carry = static_cast<std::int8_t>((e[i] + 8) >> 4);
    e[i] = static_cast<std::int8_t>(e[i] - carry * 16);
  }
  e[63] = static_cast<std::int8_t>(e[63] + carry);

  // Odd digits, times 16, then even digits.
  P3 h = identity();
  for (std::size_t i = 1; i < 64; i += 2) {
    Niels t = select(curve, twist, i / 2, e[i], on_curve);
    h = to_p3(madd(h, t));
    secure_wipe(&t, sizeof t);
  }
  P1P1 r = dbl(h);
  for (int i = 0; i < 3; ++i) r = dbl(to_p2(r));
  h = to_p3(r);
  for (std::size_t i = 0; i < 64; i += 2) {
    Niels t = select(curve, twist, i / 2, e[i], on_curve);
    h = to_p3(madd(h, t));
    secure_wipe(&t, sizeof t);
  }

  // Curve: u = (Z + Y) / (Z - Y); twist: u = (Y + Z) / (Y - Z), the same with num negated.
  ProjectiveU out{fe_carry(fe_add(h.z, h.y)), fe_carry(fe_sub(h.z, h.y))};
  fe_cmov(out.num, fe_neg(out.num), on_curve ^ 1);
  secure_wipe(e, sizeof e);
  secure_wipe(&h, sizeof h);
  secure_wipe(&r, sizeof r);
  return out;
}

}  // namespace lumenar::ecdsa::ot::detail

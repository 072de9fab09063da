/*
 * Group arithmetic for Ed25519 points in extended coordinates. Each addition first puts its second
 * operand in a precomputed form, Cached for projective points or Niels for affine table entries,
 * and all of them share the finish step. Doubling skips T when only another doubling follows.
 * Secret-scalar multiplication recodes the scalar into 64 signed radix-16 digits and reads its
 * tables by masks, with a fixed sequence of doublings and additions. Public-scalar paths recode
 * into sliding-window NAF digits and skip zero digits. The base point's tables are built once on
 * first use and shared by mul_base_ct and double_base_vartime.
 */
#include "edwards25519.hpp"

#include <algorithm>
#include <vector>

#include "base/fatal.hpp"
#include "base/secret.hpp"

namespace lumenar::crypto::edwards {

using namespace field25519;  // NOLINT: the field is this file's vocabulary

namespace {

// A point ready to be added: (Y + X, Y - X, Z, 2 d T).
struct Cached {
  Fe ypx, ymx, z, t2d;
};
// An affine point ready to be added: (y + x, y - x, 2 d x y).
struct Niels {
  Fe ypx, ymx, xy2d;
};

// d = -121665 / 121666, 2 d and sqrt(-1) in limbs: constants, so that no
// static initialiser of another file can see them unset.
constexpr Fe kD = {{929955233495203, 466365720129213, 1662059464998953, 2033849074728123, 1442794654840575}};
constexpr Fe kD2 = {{1859910466990425, 932731440258426, 1072319116312658, 1815898335770999, 633789495995903}};
constexpr Fe kSqrtM1 = {{1718705420411056, 234908883556509, 2233514472574048, 2117202627021982, 765476049583133}};
// The group order l, little-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {0xED, 0xD3, 0xF5, 0x5C, 0x1A, 0x63, 0x12, 0x58, 0xD6, 0x9C, 0xF7,
                                                 0xA2, 0xDE, 0xF9, 0xDE, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Canonical bytes of a field element; comparisons go through this form because different limb
// values can stand for the same element.
std::array<std::uint8_t, 32> bytes_of(const Fe& f) {
  std::array<std::uint8_t, 32> out;
  fe_to_bytes(out, f);
  return out;
}

// Not masked; it is used only in decoding, which is variable time as a whole.
bool fe_equal_vartime(const Fe& a, const Fe& b) { return bytes_of(a) == bytes_of(b); }

// Folds 2 d into T once, so each later addition with this operand needs only one multiplication
// for that term.
Cached to_cached(const Point& p) {
  return Cached{fe_carry(fe_add(p.y, p.x)), fe_carry(fe_sub(p.y, p.x)), p.z, fe_mul(p.t, kD2)};
}

// The identity (0 : 1 : 1 : 0) in each precomputed form, where Y + X = Y - X = 1 and the T term is
// 0. Adding it leaves a point unchanged, which is why select returns it for digit 0.
Cached cached_identity() { return Cached{fe_one(), fe_one(), fe_one(), fe_zero()}; }
Niels niels_identity() { return Niels{fe_one(), fe_one(), fe_zero()}; }

// The completed sum: with a = (Y1 - X1) q.ymx, b = (Y1 + X1) q.ypx,
// c = T1 q.t2d and d = 2 Z1 q.z, the result is (E F, G H, F G, E H) for
// E = b - a, F = d - c, G = d + c, H = b + a.
Point finish(const Fe& a, const Fe& b, const Fe& c, const Fe& d) {
  const Fe e = fe_sub(b, a);
  const Fe f = fe_sub(d, c);
  const Fe g = fe_add(d, c);
  const Fe h = fe_add(b, a);
  return Point{fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

// d = 2 Z1 Z2 here; for an affine Niels operand Z2 is 1, so add_niels uses 2 Z1 directly.
Point add_cached(const Point& p, const Cached& q) {
  const Fe a = fe_mul(fe_sub(p.y, p.x), q.ymx);
  const Fe b = fe_mul(fe_add(p.y, p.x), q.ypx);
  const Fe c = fe_mul(p.t, q.t2d);
  const Fe zz = fe_mul(p.z, q.z);
  return finish(a, b, c, fe_add(zz, zz));
}

// Adds -q. Negating x swaps Y + X with Y - X and negates the T term, so the products take the
// swapped fields and c is negated.
Point sub_cached(const Point& p, const Cached& q) {
  const Fe a = fe_mul(fe_sub(p.y, p.x), q.ypx);
  const Fe b = fe_mul(fe_add(p.y, p.x), q.ymx);
  const Fe c = fe_neg(fe_mul(p.t, q.t2d));
  const Fe zz = fe_mul(p.z, q.z);
  return finish(a, b, fe_carry(c), fe_add(zz, zz));
}

// q is affine, so its Z is 1 and d is just 2 Z1, saving one multiplication over add_cached.
Point add_niels(const Point& p, const Niels& q) {
  const Fe a = fe_mul(fe_sub(p.y, p.x), q.ymx);
  const Fe b = fe_mul(fe_add(p.y, p.x), q.ypx);
  const Fe c = fe_mul(p.t, q.xy2d);
  return finish(a, b, c, fe_add(p.z, p.z));
}

// Same swap and negation as sub_cached, applied to an affine table entry.
Point sub_niels(const Point& p, const Niels& q) {
  const Fe a = fe_mul(fe_sub(p.y, p.x), q.ypx);
  const Fe b = fe_mul(fe_add(p.y, p.x), q.ymx);
  const Fe c = fe_carry(fe_neg(fe_mul(p.t, q.xy2d)));
  return finish(a, b, c, fe_add(p.z, p.z));
}

// Doubling; T (one multiplication) only when an addition follows.
Point double_point(const Point& p, bool with_t) {
  // When with_t is false, T is set to zero instead of computed. That is correct only when the next
  // operation is another doubling, which reads X, Y and Z alone. Callers pass true before an
  // addition and on the last step, so the point they get back carries a valid T.
  const Fe xx = fe_sq(p.x);
  const Fe yy = fe_sq(p.y);
  const Fe zz = fe_sq(p.z);
  const Fe b = fe_add(zz, zz);
  const Fe aa = fe_sq(fe_add(p.x, p.y));
  const Fe yc = fe_add(yy, xx);
  const Fe zc = fe_carry(fe_sub(yy, xx));
  const Fe xc = fe_sub(aa, yc);
  const Fe tc = fe_sub(b, zc);
  return Point{fe_mul(xc, tc), fe_mul(yc, zc), fe_mul(zc, tc), with_t ? fe_mul(xc, yc) : fe_zero()};
}

// Costs one field inversion per point, and is used only while building the base tables, where the
// affine form saves work on every later addition.
Niels to_niels(const Point& p) {
  const Fe zi = fe_invert(p.z);
  const Fe x = fe_mul(p.x, zi);
  const Fe y = fe_mul(p.y, zi);
  return Niels{fe_carry(fe_add(y, x)), fe_carry(fe_sub(y, x)), fe_mul(fe_mul(x, y), kD2)};
}

// ---- Constant-time table reads ----

std::uint64_t eq_mask(std::uint64_t a, std::uint64_t b) { return ((a ^ b) - 1) >> 63; }

// Every field moves under the same bit, so the whole entry is either replaced or kept.
void cmov(Cached& t, const Cached& u, std::uint64_t bit) {
  fe_cmov(t.ypx, u.ypx, bit);
  fe_cmov(t.ymx, u.ymx, bit);
  fe_cmov(t.z, u.z, bit);
  fe_cmov(t.t2d, u.t2d, bit);
}
void cmov(Niels& t, const Niels& u, std::uint64_t bit) {
  fe_cmov(t.ypx, u.ypx, bit);
  fe_cmov(t.ymx, u.ymx, bit);
  fe_cmov(t.xy2d, u.xy2d, bit);
}

// table[|digit| - 1], negated for a negative digit, the identity for 0:
// every entry is read and the choice is made by masks.
template <class T>
T select(const T (&table)[8], T identity, std::int8_t digit) {
  // The digit is sign-extended to 64 bits, and negative is its top bit. magnitude is then the
  // absolute value by two's complement: digit -3 gives negative = 1 and (…FD xor all-ones) + 1 =
  // 3.
  const auto d = static_cast<std::uint64_t>(static_cast<std::int64_t>(digit));
  const std::uint64_t negative = d >> 63;
  const std::uint64_t magnitude = (d ^ (0 - negative)) + negative;
  T t = identity;
  // eq_mask(magnitude, k + 1) is 1 only for the matching entry, because (a ^ b) - 1 wraps to all
  // ones only when a = b. Magnitude 0 matches no entry, so t stays the identity.
  for (std::uint64_t k = 0; k < 8; ++k) cmov(t, table[k], eq_mask(magnitude, k + 1));
  // Negates the selected point in precomputed form by swapping Y + X with Y - X and negating the T
  // term; the negated identity is the identity again.
  T minus = t;
  std::swap(minus.ypx, minus.ymx);
  if constexpr (std::is_same_v<T, Cached>) {
    minus.t2d = fe_carry(fe_neg(t.t2d));
  } else {
    minus.xy2d = fe_carry(fe_neg(t.xy2d));
  }
  // The choice is made by mask, so a negative digit costs the same as a positive one.
  cmov(t, minus, negative);
  return t;
}

// 64 signed digits in [-8, 8) with scalar = sum e[i] 16^i (scalar < 2^255).
void radix16(std::span<const std::uint8_t, 32> s, std::int8_t (&e)[64]) {
  // First pass: plain nibbles 0..15, low nibble first.
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = static_cast<std::int8_t>(s[static_cast<std::size_t>(i)] & 15);
    e[2 * i + 1] = static_cast<std::int8_t>((s[static_cast<std::size_t>(i)] >> 4) & 15);
  }
  std::int8_t carry = 0;
  // Second pass: recentres each digit into [-8, 8) and carries into the next. A 9 becomes -7 with
  // carry (9 + 8) >> 4 = 1, while a 7 stays 7 with carry 0.
  for (int i = 0; i < 63; ++i) {
    e[i] = static_cast<std::int8_t>(e[i] + carry);
    carry = static_cast<std::int8_t>((e[i] + 8) >> 4);
    e[i] = static_cast<std::int8_t>(e[i] - carry * 16);
  }
  // The top digit takes the last carry. For a scalar below 2^255 its nibble is at most 7, so it
  // ends at most 8, which the eight-entry tables still cover.
  e[63] = static_cast<std::int8_t>(e[63] + carry);
}

// ---- Variable-time recoding ----

// Sliding-window NAF: odd digits of magnitude at most 2^(w-1) - 1, most
// positions zero. Variable time: public scalars only.
void slide_vartime(std::span<const std::uint8_t, 32> a, int w, std::int16_t (&r)[256]) {
  // With w = 5, max = 15, matching the eight odd multiples P..15P; with w = 8, max = 127, matching
  // the 64 odd base multiples.
  const int max = (1 << (w - 1)) - 1;
  // Starts from the bits of a, one per position.
  for (int i = 0; i < 256; ++i) r[i] = static_cast<std::int16_t>(1 & (a[static_cast<std::size_t>(i >> 3)] >> (i & 7)));
  // Each nonzero digit absorbs the later set bits within the window while the result stays within
  // ±max. For w = 5, bits at i and i + 1 give r[i] = 1 + 2 = 3 and r[i + 1] = 0. When adding would
  // exceed max, subtracting and carrying a 1 upward keeps the value; when neither fits, the window
  // stops. Digits stay odd because each starts at 1 and only even amounts are added.
  for (int i = 0; i < 256; ++i) {
    if (r[i] == 0) continue;
    for (int b = 1; b <= w && i + b < 256; ++b) {
      if (r[i + b] == 0) continue;
      const int shifted = r[i + b] * (1 << b);
      if (r[i] + shifted <= max) {
        r[i] = static_cast<std::int16_t>(r[i] + shifted);
        r[i + b] = 0;
      } else if (r[i] - shifted >= -max) {
        r[i] = static_cast<std::int16_t>(r[i] - shifted);
        // Carry propagation: clears set positions until a zero one takes the 1.
        for (int k = i + b; k < 256; ++k) {
          if (r[k] == 0) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

// P, 3P, 5P, .. (2 count - 1) P.
template <std::size_t N>
void odd_multiples(const Point& p, Cached (&out)[N]) {
  // Steps by 2P, so out[i] = (2 i + 1) P. A NAF digit d > 0 reads out[d / 2]; for example, d = 5
  // reads out[2] = 5P.
  const Point p2 = dbl(p);
  const Cached p2c = to_cached(p2);
  Point acc = p;
  out[0] = to_cached(acc);
  for (std::size_t i = 1; i < N; ++i) {
    acc = add_cached(acc, p2c);
    out[i] = to_cached(acc);
  }
}

// ---- The base point's tables, built once ----

constexpr int kBaseWindow = 8;  // odd multiples up to 127 B

// comb serves mul_base_ct's radix-16 digits, two digits per row; odd serves the window-8 NAF in
// double_base_vartime.
struct BaseTables {
  Niels comb[32][8];  // (j + 1) 256^i B
  Niels odd[64];      // (2 j + 1) B
};

const BaseTables& base_tables() {
  // Built on first call; C++ runs a function-local static's initialiser once, even when first
  // calls are concurrent.
  static const BaseTables* tables = [] {
    auto* t = new BaseTables;
    Point row = base_point();
    for (int i = 0; i < 32; ++i) {
      Point acc = row;
      for (int j = 0; j < 8; ++j) {
        t->comb[i][j] = to_niels(acc);
        acc = add(acc, row);
      }
      // Eight doublings multiply by 256, moving on to the next row's weight.
      for (int k = 0; k < 8; ++k) row = dbl(row);  // 256^(i + 1) B
    }
    const Point b2 = dbl(base_point());
    Point acc = base_point();
    for (int j = 0; j < 64; ++j) {
      t->odd[j] = to_niels(acc);
      acc = add(acc, b2);
    }
    return t;
  }();
  return *tables;
}

}  // namespace

// (X : Y : Z : T) = (0 : 1 : 1 : 0), that is x = 0 and y = 1.
Point identity() { return Point{fe_zero(), fe_one(), fe_one(), fe_zero()}; }

const Point& base_point() {
  // Decoded once, on first call, from its fixed encoding.
  static const Point b = [] {
    const std::array<std::uint8_t, 32> encoding = {0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                                   0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                                   0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
    auto p = decode_vartime(encoding);
    LUMENAR_ASSERT(p.has_value(), "Can't fail: the base point decodes");
    return *p;
  }();
  return b;
}

std::optional<Point> decode_vartime(std::span<const std::uint8_t, 32> bytes) {
  const Fe y = fe_from_bytes(bytes);
  // Canonical check: re-encoding y and restoring the sign bit must give back the input, so each
  // point has only one accepted encoding.
  std::array<std::uint8_t, 32> canonical = bytes_of(y);
  const std::uint8_t sign = bytes[31] >> 7;
  canonical[31] |= static_cast<std::uint8_t>(sign << 7);
  if (!std::equal(canonical.begin(), canonical.end(), bytes.begin())) return std::nullopt;  // y >= p

  // Solves x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1, which follows from the curve equation.
  // The candidate root is right when v x^2 = u, and needs a factor of sqrt(-1) when v x^2 = -u. If
  // neither holds, no point has this y.
  const Fe y2 = fe_sq(y);
  const Fe u = fe_carry(fe_sub(y2, fe_one()));
  const Fe v = fe_carry(fe_add(fe_mul(kD, y2), fe_one()));
  const Fe v3 = fe_mul(fe_sq(v), v);
  const Fe v7 = fe_mul(fe_sq(v3), v);
  Fe x = fe_mul(fe_mul(u, v3), fe_pow22523(fe_mul(u, v7)));
  const Fe vxx = fe_mul(v, fe_sq(x));
  if (!fe_equal_vartime(vxx, u)) {
    if (!fe_equal_vartime(vxx, fe_carry(fe_neg(u)))) return std::nullopt;  // not on the curve
    x = fe_mul(x, kSqrtM1);
  }
  const auto x_bytes = bytes_of(x);
  const bool x_zero = std::all_of(x_bytes.begin(), x_bytes.end(), [](std::uint8_t b) { return b == 0; });
  if (x_zero && sign == 1) return std::nullopt;  // "negative zero" is not canonical
  // Keeps the root whose low bit matches the sign bit.
  if ((x_bytes[0] & 1) != sign) x = fe_carry(fe_neg(x));
  // The input is affine, so Z = 1 and T = x y.
  return Point{x, y, fe_one(), fe_mul(x, y)};
}

bool in_prime_subgroup_vartime(const Point& p) {
  // Computes l P with a width-5 NAF of l; only points of the prime-order subgroup, including the
  // identity, give the identity.
  std::int16_t naf[256];
  slide_vartime(kOrder, 5, naf);
  Cached table[8];
  odd_multiples(p, table);
  Point h = identity();
  for (int i = 255; i >= 0; --i) {
    // T is computed only when an addition follows or on the last step.
    h = double_point(h, naf[i] != 0 || i == 0);
    if (naf[i] > 0) h = add_cached(h, table[naf[i] / 2]);
    if (naf[i] < 0) h = sub_cached(h, table[-naf[i] / 2]);
  }
  return is_identity(h);
}

std::array<std::uint8_t, 32> encode(const Point& p) {
  // One inversion yields affine x and y, and the low bit of x goes into the top bit of the last
  // byte.
  const Fe zi = fe_invert(p.z);
  std::array<std::uint8_t, 32> out = bytes_of(fe_mul(p.y, zi));
  const auto x = bytes_of(fe_mul(p.x, zi));
  out[31] = static_cast<std::uint8_t>(out[31] | ((x[0] & 1) << 7));
  return out;
}

Point add(const Point& p, const Point& q) { return add_cached(p, to_cached(q)); }
Point sub(const Point& p, const Point& q) { return sub_cached(p, to_cached(q)); }
// -(x, y) = (-x, y), so X and T change sign while Y and Z stay.
Point neg(const Point& p) { return Point{fe_carry(fe_neg(p.x)), p.y, p.z, fe_carry(fe_neg(p.t))}; }
Point dbl(const Point& p) { return double_point(p, true); }

bool equal(const Point& p, const Point& q) {
  // Cross-multiplies so that no inversion is needed: X1 Z2 = X2 Z1 and Y1 Z2 = Y2 Z1. Differences
  // are ORed over all bytes with no early exit.
  const auto a = bytes_of(fe_mul(p.x, q.z));
  const auto b = bytes_of(fe_mul(q.x, p.z));
  const auto c = bytes_of(fe_mul(p.y, q.z));
  const auto d = bytes_of(fe_mul(q.y, p.z));
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < 32; ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]) | (c[i] ^ d[i]));
  return diff == 0;
}

bool is_identity(const Point& p) { return equal(p, identity()); }

Point mul_base_ct(std::span<const std::uint8_t, 32> scalar) {
  std::int8_t e[64];
  radix16(scalar, e);
  const BaseTables& t = base_tables();
  Point h = identity();
  // Odd digits go first. Row i/2 holds multiples of 256^(i/2) B = 16^(i-1) B, so after this loop h
  // holds the odd digits' part of the scalar divided by 16. The four doublings restore the factor
  // 16, and then the even digits add at their own weight. Example: if only e[1] = 1, h is B after
  // the loop and 16 B after the doublings.
  for (int i = 1; i < 64; i += 2) h = add_niels(h, select(t.comb[i / 2], niels_identity(), e[i]));
  h = double_point(h, false);
  h = double_point(h, false);
  h = double_point(h, false);
  h = double_point(h, true);
  for (int i = 0; i < 64; i += 2) h = add_niels(h, select(t.comb[i / 2], niels_identity(), e[i]));
  // The digits reveal the scalar, so they are wiped.
  secure_wipe(e, sizeof e);
  return h;
}

Point mul_ct(const Point& p, std::span<const std::uint8_t, 32> scalar) {
  // table[k] = (k + 1) P, built with one addition per entry, covering digit magnitudes 1..8.
  Cached table[8];  // k P for k = 1..8
  Point acc = p;
  table[0] = to_cached(acc);
  for (int k = 1; k < 8; ++k) {
    acc = add_cached(acc, table[0]);
    table[k] = to_cached(acc);
  }
  std::int8_t e[64];
  radix16(scalar, e);
  // Horner evaluation in base 16: start from the top digit, then do four doublings and one
  // addition per digit. A zero digit adds the identity, so every scalar runs the same sequence of
  // operations.
  Point h = add_cached(identity(), select(table, cached_identity(), e[63]));
  for (int i = 62; i >= 0; --i) {
    h = double_point(h, false);
    h = double_point(h, false);
    h = double_point(h, false);
    h = double_point(h, true);
    h = add_cached(h, select(table, cached_identity(), e[i]));
  }
  secure_wipe(e, sizeof e);
  return h;
}

Point multi_mul_vartime(std::span<const std::array<std::uint8_t, 32>> scalars, std::span<const Point> points) {
  LUMENAR_ASSERT(scalars.size() == points.size(), "Should never multiply scalars and points of different counts");
  const std::size_t n = scalars.size();
  // Each scalar gets its own NAF and its own table of odd multiples. top is the highest nonzero
  // digit over all scalars, so leading zero positions cost no doubling. With no scalars, or only
  // zero ones, top stays -1 and the result is the identity.
  std::vector<std::array<std::int16_t, 256>> nafs(n);
  std::vector<std::array<Cached, 8>> tables(n);
  int top = -1;
  for (std::size_t j = 0; j < n; ++j) {
    std::int16_t naf[256];
    slide_vartime(scalars[j], 5, naf);
    std::copy(std::begin(naf), std::end(naf), nafs[j].begin());
    // Only positions above the current top are searched.
    for (int i = 255; i > top; --i) {
      if (naf[i] != 0) {
        top = i;
        break;
      }
    }
    Cached odd[8];
    odd_multiples(points[j], odd);
    std::copy(std::begin(odd), std::end(odd), tables[j].begin());
  }
  Point h = identity();
  for (int i = top; i >= 0; --i) {
    bool any = false;
    // Stops at the first scalar with a nonzero digit at this position.
    for (std::size_t j = 0; j < n && !any; ++j) any = nafs[j][static_cast<std::size_t>(i)] != 0;
    h = double_point(h, any || i == 0);  // the result carries T for later sums
    for (std::size_t j = 0; j < n; ++j) {
      const int d = nafs[j][static_cast<std::size_t>(i)];
      if (d > 0) h = add_cached(h, tables[j][static_cast<std::size_t>(d / 2)]);
      if (d < 0) h = sub_cached(h, tables[j][static_cast<std::size_t>(-d / 2)]);
    }
  }
  return h;
}

Point double_base_vartime(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b, const Point& p) {
  std::int16_t a_naf[256];
  std::int16_t b_naf[256];
  // a multiplies the fixed base point, so it uses window 8 over the 64 precomputed odd multiples
  // up to 127 B. b uses window 5 over P's eight odd multiples, which are built on each call.
  slide_vartime(a, kBaseWindow, a_naf);
  slide_vartime(b, 5, b_naf);
  Cached table[8];
  odd_multiples(p, table);
  const BaseTables& t = base_tables();
  // top moves down past positions where both digits are zero; if both scalars are zero it reaches
  // -1 and the identity is returned.
  int top = 255;
  while (top >= 0 && a_naf[top] == 0 && b_naf[top] == 0) --top;
  Point h = identity();
  for (int i = top; i >= 0; --i) {
    h = double_point(h, a_naf[i] != 0 || b_naf[i] != 0 || i == 0);
    if (a_naf[i] > 0) h = add_niels(h, t.odd[a_naf[i] / 2]);
    if (a_naf[i] < 0) h = sub_niels(h, t.odd[-a_naf[i] / 2]);
    if (b_naf[i] > 0) h = add_cached(h, table[b_naf[i] / 2]);
    if (b_naf[i] < 0) h = sub_cached(h, table[-b_naf[i] / 2]);
  }
  return h;
}

}  // namespace lumenar::crypto::edwards

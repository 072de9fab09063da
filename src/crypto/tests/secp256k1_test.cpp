/*
 * Tests the secp256k1 Scalar and Point types against integer reference values. Scalars are checked
 * for strict and reducing decodes, 512-bit reduction, arithmetic including zero operands,
 * inversion and seeded randomness. Points are checked for generator multiples, compressed and SEC1
 * parsing, identity rules and multi-scalar sums. The helpers sc and parse33 turn hex text into a
 * Scalar or an optional Point, and the constants hold the shared reference scalars and encodings.
 */
#include "crypto/secp256k1.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal.hpp"
#include "support/hex.hpp"
#include "crypto/random.hpp"

namespace lumenar::crypto {
namespace {

using test_support::hex;
using test_support::unhex;
// N is the byte count, so each call fixes the width: 32 for scalars and field values, 33 and 65
// for point encodings, 64 for wide input.
template <std::size_t N>
std::array<std::uint8_t, N> arr(std::string_view text) {
  return test_support::unhex_array<N>(text);
}

// Unless a comment says otherwise, expected values below were computed with
// /usr/bin/python3 integer arithmetic (pow(a, -1, n), % n, and a textbook
// affine double-and-add for points), independent of libsecp256k1.

std::string hex(const Scalar& s) { return hex(s.to_bytes().span()); }

// sc uses the strict decoder, so a value of n or above records a test failure instead of aborting.
// It then returns a default Scalar so the calling test keeps running.
Scalar sc(std::string_view hex32) {
  auto bytes = arr<32>(hex32);
  auto s = Scalar::from_bytes(bytes);
  EXPECT_TRUE(s.has_value()) << hex32;
  return s.value_or(Scalar());
}

std::optional<Point> parse33(std::string_view hex33) {
  return Point::from_compressed(arr<33>(hex33));
}

// kN is the group order n. kNMinus1 is the largest scalar the strict decoder accepts.
constexpr std::string_view kN = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
constexpr std::string_view kNMinus1 =
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
// kP is the field prime. Compressed x coordinates must lie below it.
constexpr std::string_view kP = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";
// sha512("a")[:32] % n and sha512("b")[:32] % n.
constexpr std::string_view kA = "1f40fc92da241694750979ee6cf582f2d5d7d28e18335de05abc54d0560e0f53";
constexpr std::string_view kB = "5267768822ee624d48fce15ec5ca79cbd602cb7f4c2157a516556991f22ef8c7";

// Published: SEC 2 generator, and the well-known multiples 2G, 3G, (n-1)G.
constexpr std::string_view kG = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr std::string_view kGUncompressed =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
constexpr std::string_view k2G = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
constexpr std::string_view k3G = "02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";
constexpr std::string_view kMinusG =
    "0379be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// a*G, also confirmed with python3-ecdsa.
constexpr std::string_view kAG = "0367b9c63c886403b5499fc69ad2aa83617e30c2ecdaa8ad4058a829c1fb8edde6";
// 66 hex zeros are 33 zero bytes, the compressed form this engine uses for the identity. Its last
// 64 characters also stand for the zero scalar in the tests below.
const std::string kZero33(66, '0');

// from_bytes refuses any value of n or above, while from_bytes_reduced takes the value mod n. For
// example n + 5 reduces to 5, and 2^256 - 1 reduces to 2^256 - 1 - n.
TEST(Secp256k1Scalar, StrictAndReducedDecoding) {
  struct Case {
    std::string_view in;
    bool strict_ok;
    std::string_view reduced;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", true,
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {kNMinus1, true, kNMinus1},
      {kN, false, "0000000000000000000000000000000000000000000000000000000000000000"},
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364146", false,
       "0000000000000000000000000000000000000000000000000000000000000005"},
      // 2^256 - 1
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false,
       "000000000000000000000000000000014551231950b75fc4402da1732fc9bebe"},
  };
  for (const auto& c : cases) {
    auto bytes = arr<32>(c.in);
    auto strict = Scalar::from_bytes(bytes);
    EXPECT_EQ(strict.has_value(), c.strict_ok) << c.in;
    // An accepted strict decode must re-encode to exactly the same 32 bytes.
    if (strict) {
      EXPECT_EQ(hex(*strict), c.in);
    }
    EXPECT_EQ(hex(Scalar::from_bytes_reduced(bytes)), c.reduced) << c.in;
  }
  // The u64 lands in the last eight bytes, which shows the encoding is big-endian.
  EXPECT_EQ(hex(Scalar::from_u64(0xfedcba9876543210u)),
            "000000000000000000000000000000000000000000000000fedcba9876543210");
  std::array<std::uint8_t, 32> out{};
  sc(kA).write_bytes(out);
  EXPECT_EQ(hex(out), kA);
}

// from_wide_bytes_reduced reads 64 big-endian bytes and reduces them mod n. 2^256 mod n comes out
// one more than (2^256 - 1) mod n in the test above.
TEST(Secp256k1Scalar, WideReduction) {
  const std::string ff64(128, 'f');
  struct Case {
    std::string in;
    std::string_view expected;
  };
  const Case cases[] = {
      // int.from_bytes(sha512(b"wide").digest(), "big") % n
      {"5818bcb570e1fe7ef4b9351d6f15e58a017dda875bdada7759f62601207f9cd9"
       "48774d33b8f3c2a08617120a422ed85c17bcadbb2929ceea66c545900ef73e67",
       "a6d821ae744629f368c64a5abf4856763a1054a286e9efd90a7b0f7edcba7d97"},
      // (2^512 - 1) % n
      {ff64, "9d671cd581c69bc5e697f5e45bcd07c6741496c20e7cf878896cf21467d7d13f"},
      // 2^256 % n
      {"0000000000000000000000000000000000000000000000000000000000000001"
       "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000000000014551231950b75fc4402da1732fc9bebf"},
      // n * 2^256 and n are both 0 mod n
      {std::string(kN) + std::string(64, '0'), std::string_view(kZero33).substr(2)},
      {std::string(64, '0') + std::string(kN), std::string_view(kZero33).substr(2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(Scalar::from_wide_bytes_reduced(arr<64>(c.in))), c.expected) << c.in;
  }
}

TEST(Secp256k1Scalar, ArithmeticAgainstIntegerReference) {
  // A default-constructed Scalar serves as zero here, and the is_zero checks at the end confirm
  // it.
  const Scalar a = sc(kA), b = sc(kB), zero, one = Scalar::one();
  const Scalar n1 = sc(kNMinus1);
  EXPECT_EQ(hex(a + b), "71a8731afd1278e1be065b4d32bffcbeabda9e0d6454b5857111be62483d081a");
  EXPECT_EQ(hex(a - b), "ccd9860ab735b4472c0c988fa72b0925ba83e3f57b5aa677043949cb341557cd");
  EXPECT_EQ(hex(a * b), "057baae9690d8cbdd97d3048ee749ac4fafcf42a8a971501dbaeb0ce792bf634");
  EXPECT_EQ(hex(-a), "e0bf036d25dbe96b8af68611930a7d0be4d70a589715425b651609bc7a2831ee");

  // Zero operands and zero results, which the library itself refuses.
  struct Case {
    Scalar got;
    Scalar want;
    const char* what;
  };
  // These cases check wrap-around mod n: (n-1) + 1 wraps to 0, 0 - 1 wraps to n-1, and (n-1)^2 is
  // 1 because n-1 is congruent to -1.
  const Case cases[] = {
      {zero + a, a, "0 + a"},        {a + zero, a, "a + 0"},
      {zero + zero, zero, "0 + 0"},  {n1 + one, zero, "(n-1) + 1"},
      {a + (-a), zero, "a + -a"},    {zero - one, n1, "0 - 1"},
      {a - a, zero, "a - a"},        {zero * a, zero, "0 * a"},
      {a * zero, zero, "a * 0"},     {n1 * n1, one, "(n-1)^2"},
      {-zero, zero, "-0"},           {-n1, one, "-(n-1)"},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.got == c.want) << c.what << ": " << hex(c.got);

  // The compound operators must match the binary ones: ((a + b) - a) * a equals b * a.
  Scalar acc = a;
  acc += b;
  acc -= a;
  acc *= a;
  EXPECT_TRUE(acc == b * a);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(zero.is_zero() && Scalar::zero().is_zero());
  EXPECT_FALSE(one.is_zero());
}

// The inverse of 2 is (n+1)/2, since 2 * (n+1)/2 = n + 1, which is 1 mod n. Zero inverts to zero
// instead of failing, so the random loop skips zero draws before checking x * x^-1 = 1.
TEST(Secp256k1Scalar, Inverse) {
  EXPECT_EQ(hex(sc(kA).invert()), "3c8214dd015a9a97f070c2eb903824e5fb1c24e0d8e4e379530d483d435bb0b0");
  EXPECT_EQ(hex(Scalar::from_u64(2).invert()),
            "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a1");  // (n+1)/2
  EXPECT_TRUE(Scalar::one().invert() == Scalar::one());
  EXPECT_TRUE(sc(kNMinus1).invert() == sc(kNMinus1));
  EXPECT_TRUE(Scalar::zero().invert().is_zero());
  for (int i = 0; i < 8; ++i) {
    Scalar x = Scalar::random();
    if (x.is_zero()) continue;
    EXPECT_TRUE(x * x.invert() == Scalar::one());
  }
}

// Two generators with the same seed must give the same scalars in step. prev starts at zero, each
// draw must differ from the previous one, and each must pass the strict decode, which means it
// lies below n.
TEST(Secp256k1Scalar, RandomIsReducedAndSeeded) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 7;
  ChaCha8Rng r1(seed), r2(seed);
  Scalar prev;
  for (int i = 0; i < 16; ++i) {
    Scalar x = Scalar::random(r1), y = Scalar::random(r2);
    EXPECT_TRUE(x == y);  // same seed, same stream
    EXPECT_FALSE(x == prev);
    EXPECT_TRUE(Scalar::from_bytes(x.to_bytes().span()).has_value());
    prev = x;
  }
  EXPECT_FALSE(Scalar::random() == Scalar::random());
}

// Each multiple is computed two ways, by the fixed-base mul_generator and by the generic
// point-times-scalar operator. (n-1)G is -G, which has the same x as G and the odd-y prefix 03.
TEST(Secp256k1Point, KnownMultiplesOfTheGenerator) {
  struct Case {
    Scalar k;
    std::string_view expected;
  };
  const Case cases[] = {
      {Scalar::one(), kG},     {Scalar::from_u64(2), k2G}, {Scalar::from_u64(3), k3G},
      {sc(kNMinus1), kMinusG}, {sc(kA), kAG},
  };
  const Point g = Point::generator();
  for (const auto& c : cases) {
    EXPECT_EQ(hex(Point::mul_generator(c.k).to_compressed()), c.expected);
    EXPECT_EQ(hex((g * c.k).to_compressed()), c.expected);
  }
  EXPECT_EQ(hex((g + g).to_compressed()), k2G);
  EXPECT_EQ(hex((g + g + g).to_compressed()), k3G);
  EXPECT_EQ(hex((-g).to_compressed()), kMinusG);
  EXPECT_EQ(hex(g.to_uncompressed().value()), kGUncompressed);
  // a*G + b*G == (a+b)*G
  EXPECT_EQ(hex((Point::mul_generator(sc(kA)) + Point::mul_generator(sc(kB))).to_compressed()),
            "02327720b1f4a744972b6440e78fb52f4716aac37df9ca6f71d4822dcfdfbf04e1");
}

// from_compressed accepts the prefixes 02 and 03, the x-only prefix 05 (which picks the even y and
// re-encodes with 02), and 33 zero bytes for the identity. The x value must lie below p and on the
// curve, so p + 1 is refused even though it equals 1 mod p.
TEST(Secp256k1Point, CompressedDecodingEdges) {
  const std::string gx(kG.substr(2));
  const std::string x_one = std::string(63, '0') + "1";  // x = 1 is on the curve
  // p + 1 is x = 1 again, but not below p.
  const std::string p_plus_1 = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc30";
  struct Case {
    std::string in;
    std::optional<std::string> reencoded;  // nullopt: refused
  };
  const Case cases[] = {
      {std::string(kG), std::string(kG)},
      {std::string(kMinusG), std::string(kMinusG)},
      {"05" + gx, std::string(kG)},            // x-only: the even-y point
      {kZero33, kZero33},                      // identity
      {"04" + gx, std::nullopt},               // uncompressed prefix in 33 bytes
      {"06" + gx, std::nullopt},               // hybrid prefixes
      {"07" + gx, std::nullopt},
      {"00" + gx, std::nullopt},               // zero prefix with a non-zero x
      {"02" + std::string(64, '0'), std::nullopt},  // x = 0 is not on the curve
      {"05" + std::string(64, '0'), std::nullopt},
      {"02" + std::string(63, '0') + "5", std::nullopt},  // x = 5 is not on the curve
      {"02" + x_one, "02" + x_one},
      {"02" + std::string(kP), std::nullopt},  // x = p
      {"02" + p_plus_1, std::nullopt},         // x >= p, though x - p is on the curve
      {"05" + p_plus_1, std::nullopt},
      {"03" + std::string(64, 'f'), std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = parse33(c.in);
    ASSERT_EQ(p.has_value(), c.reencoded.has_value()) << c.in;
    if (p) {
      EXPECT_EQ(hex(p->to_compressed()), *c.reencoded) << c.in;
    }
  }
  EXPECT_TRUE(parse33(kZero33)->is_identity());
}

// from_sec1 accepts only a 33-byte 02 or 03 form and a 65-byte 04 form. The engine's own 05 and
// all-zero forms are refused. Every accepted input here is G or -G, so a check against both is
// enough.
TEST(Secp256k1Point, Sec1Decoding) {
  const std::string gx(kG.substr(2));
  const std::string gxy(kGUncompressed.substr(2));
  struct Case {
    std::string in;
    bool ok;
  };
  const Case cases[] = {
      {std::string(kG), true},
      {std::string(kMinusG), true},
      {std::string(kGUncompressed), true},
      {"06" + gxy, false},  // hybrid forms
      {"07" + gxy, false},
      {"05" + gx, false},   // the engine's own x-only form is not SEC1
      {kZero33, false},     // nor is its identity
      {"04" + gx, false},   // wrong length for the prefix
      {"02" + gxy, false},
      {"04" + gxy.substr(0, 126) + "b9", false},  // y off the curve
      {"", false},
      {"02", false},
  };
  for (const auto& c : cases) {
    auto bytes = unhex(c.in);
    auto p = Point::from_sec1(bytes);
    ASSERT_EQ(p.has_value(), c.ok) << c.in;
    if (p) {
      EXPECT_TRUE(*p == Point::generator() || *p == -Point::generator()) << c.in;
    }
  }
}

// The identity is what Point() produces. Its raw() is null, while raw() for a real point is
// non-null and round-trips through from_raw. The identity compresses to 33 zero bytes and has no
// uncompressed form.
TEST(Secp256k1Point, IdentityAlgebra) {
  const Point id = Point::identity();
  const Point g = Point::generator();
  const Point p = Point::mul_generator(sc(kA));
  const Scalar a = sc(kA);

  EXPECT_TRUE(id.is_identity() && Point().is_identity());
  EXPECT_EQ(id.raw(), nullptr);
  EXPECT_NE(p.raw(), nullptr);
  EXPECT_EQ(hex(id.to_compressed()), kZero33);
  EXPECT_FALSE(id.to_uncompressed().has_value());

  EXPECT_TRUE((p + (-p)).is_identity());
  EXPECT_TRUE((p - p).is_identity());
  EXPECT_TRUE((p * Scalar::zero()).is_identity());
  EXPECT_TRUE((id * a).is_identity());
  EXPECT_TRUE(Point::mul_generator(Scalar::zero()).is_identity());
  EXPECT_TRUE((-id).is_identity());
  EXPECT_TRUE(id + p == p);
  EXPECT_TRUE(p + id == p);
  EXPECT_TRUE(id - p == -p);
  EXPECT_TRUE(id == Point());
  EXPECT_FALSE(id == p);
  EXPECT_FALSE(p == id);
  EXPECT_FALSE(p == g);
  // (n-1)G + G is nG, which must be the identity.
  EXPECT_TRUE(g * sc(kNMinus1) + g == id);  // n*G

  Point acc;
  acc += p;
  acc += -p;
  EXPECT_TRUE(acc.is_identity());
  EXPECT_TRUE(Point::from_raw(*p.raw()) == p);
}

// Each point is built as e_i * base * G, so its discrete log is known. The expected multi-scalar
// sum can then be computed in scalar arithmetic alone and compared with one mul_generator call.
TEST(Secp256k1Point, MultiplicationIsAHomomorphism) {
  std::array<std::uint8_t, 32> seed{};
  seed[5] = 42;
  ChaCha8Rng rng(seed);
  std::vector<Scalar> ks;
  std::vector<Point> ps;
  Scalar expected_log;
  const Scalar base = Scalar::random(rng);
  for (int i = 0; i < 5; ++i) {
    Scalar k = Scalar::random(rng), e = Scalar::random(rng);
    ks.push_back(k);
    ps.push_back(Point::mul_generator(e * base));
    expected_log += k * e * base;
  }
  // sum k_i (e_i b G) == (sum k_i e_i b) G
  EXPECT_TRUE(Point::multi_mul_vartime(ks, ps) == Point::mul_generator(expected_log));
  EXPECT_TRUE(Point::multi_mul_vartime({}, {}).is_identity());
  // Scalar and point lists of different lengths (5 against 2) throw InternalError, while two empty
  // lists give the identity.
  EXPECT_THROW((void)Point::multi_mul_vartime(ks, std::span<const Point>(ps).first(2)), InternalError);

  const Scalar x = Scalar::random(rng), y = Scalar::random(rng);
  const Point g = Point::generator();
  EXPECT_TRUE((g * x) * y == Point::mul_generator(x * y));
  EXPECT_TRUE(g * x - g * y == Point::mul_generator(x - y));
  EXPECT_TRUE(x * g == g * x);
  // The constant-time product and the variable-time one agree, at the edges too.
  for (const Scalar& k : {x, Scalar::zero(), Scalar::one(), -Scalar::one()}) {
    for (const Point& p : {g * y, Point::identity(), g}) EXPECT_TRUE(p * k == p.mul_vartime(k));
  }
}

}  // namespace
}  // namespace lumenar::crypto

/*
 * Tests the Ed25519 scalar and point types (EdScalar, EdPoint) in three ways: against values
 * worked out with plain integer arithmetic, against RFC 8032 public keys, and against libsodium's
 * operations on encodings. Scalars are checked for strict versus reduced decoding, wide reduction,
 * identities around l - 1, and inversion. Points are checked for subgroup-only decoding, known
 * multiples, identity algebra, multiplication being a homomorphism, and variable-time paths
 * agreeing with constant-time ones. Seeded ChaCha8Rng instances keep the random inputs repeatable.
 * The helpers sc and pt decode hex and report a failed decode as a test failure instead of
 * stopping.
 */
#include "crypto/ed25519.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal.hpp"
#include "support/hex.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"

namespace lumenar::crypto {
namespace {

using test_support::hex;
using test_support::unhex;
// Decodes fixed-size hex test inputs.
template <std::size_t N>
std::array<std::uint8_t, N> arr(std::string_view text) {
  return test_support::unhex_array<N>(text);
}

// Unless a comment says otherwise, expected values below were computed with
// /usr/bin/python3 integer arithmetic (% l, pow(a, -1, l), and textbook
// affine Edwards addition with RFC 8032's decoding), independent of libsodium.

std::string hex(const EdScalar& s) { return hex(s.to_bytes().span()); }
std::string hex(const EdPoint& p) { return hex(p.to_bytes()); }

// On a refused value the expectation fails and the zero scalar is returned, so the test goes on.
EdScalar sc(std::string_view hex32) {
  auto s = EdScalar::from_bytes(arr<32>(hex32));
  EXPECT_TRUE(s.has_value()) << hex32;
  return s.value_or(EdScalar());
}

// As sc, falling back to the identity point on a refused encoding.
EdPoint pt(std::string_view hex32) {
  auto p = EdPoint::from_bytes(arr<32>(hex32));
  EXPECT_TRUE(p.has_value()) << hex32;
  return p.value_or(EdPoint());
}

// All little-endian.
constexpr std::string_view kL = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
// Differs from kL only in the first little-endian byte, ed becoming ec.
constexpr std::string_view kLMinus1 =
    "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
constexpr std::string_view kZero = "0000000000000000000000000000000000000000000000000000000000000000";
// sha512("ed a")[:32] and sha512("ed b")[:32] as little-endian numbers, % l.
constexpr std::string_view kA = "15d13e0eaf571d9441e4242e91bc1efcc27efea44d02277bc783fd235acec309";
constexpr std::string_view kB = "fb31b75bfa6c6ee410c28a8402e7d9eba57ed3879741d1c492f2e8475e77580e";

// The identity is the encoding of y = 1 with the sign bit clear.
constexpr std::string_view kIdentity =
    "0100000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view kBase = "5866666666666666666666666666666666666666666666666666666666666666";
constexpr std::string_view k2B = "c9a3f86aae465f0e56513864510f3997561fa2c9e85ea21dc2292309f3cd6022";
// Same bytes as kBase except the top bit, which flips the sign of x: -B has the same y as B.
constexpr std::string_view kMinusB =
    "58666666666666666666666666666666666666666666666666666666666666e6";
constexpr std::string_view kAB = "5a83484e7889a8c38f6aa7a7211e9568437fe381105af7c504cb44f630379aee";

TEST(Ed25519Scalar, StrictAndReducedDecoding) {
  struct Case {
    std::string_view in;
    bool strict_ok;
    std::string_view reduced;
  };
  // Strict decoding accepts only values below l and keeps the bytes as they are. Reduced decoding
  // takes any 32 bytes modulo l, so l becomes 0 and l + 5 becomes 5.
  const Case cases[] = {
      {kZero, true, kZero},
      {kLMinus1, true, kLMinus1},
      {kL, false, kZero},
      {"f2d3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false,
       "0500000000000000000000000000000000000000000000000000000000000000"},  // l + 5
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false,
       "1c95988d7431ecd670cf7d73f45befc6feffffffffffffffffffffffffffff0f"},  // 2^256 - 1
      // a value with only bit 255 set: libsodium's multiplication would drop it
      {"0000000000000000000000000000000000000000000000000000000000000080", false,
       // 2^255 % l
       "85344775474a7f9723b63a8be92ae76dffffffffffffffffffffffffffffff0f"},
  };
  for (const auto& c : cases) {
    auto bytes = arr<32>(c.in);
    auto strict = EdScalar::from_bytes(bytes);
    EXPECT_EQ(strict.has_value(), c.strict_ok) << c.in;
    if (strict) {
      // An accepted scalar must encode back to exactly its input.
      EXPECT_EQ(hex(*strict), c.in);
    }
    EXPECT_EQ(hex(EdScalar::from_bytes_reduced(bytes)), c.reduced) << c.in;
  }
  // from_u64 stores the value little-endian, so 0xfedcba9876543210 begins with the bytes 10 32 54
  // 76.
  EXPECT_EQ(hex(EdScalar::from_u64(0xfedcba9876543210u)),
            "1032547698badcfe000000000000000000000000000000000000000000000000");
  std::array<std::uint8_t, 32> out{};
  sc(kA).write_bytes(out);
  EXPECT_EQ(hex(out), kA);
}

// 64 little-endian bytes modulo l.
TEST(Ed25519Scalar, WideReduction) {
  struct Case {
    std::string in;
    std::string_view expected;
  };
  const Case cases[] = {
      // int.from_bytes(sha512(b"wide").digest(), "little") % l
      {"5818bcb570e1fe7ef4b9351d6f15e58a017dda875bdada7759f62601207f9cd9"
       "48774d33b8f3c2a08617120a422ed85c17bcadbb2929ceea66c545900ef73e67",
       "3ad1c20215fe4904c2a226fb6daab4328a6849c40a5dbb0000273798c322c70e"},
      // (2^512 - 1) % l
      {std::string(128, 'f'), "000f9c44e31106a447938568a71b0ed065bef517d273ecce3d9a307c1b419903"},
      {std::string(kL) + std::string(kZero), kZero},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(EdScalar::from_wide_bytes_reduced(arr<64>(c.in))), c.expected) << c.in;
  }
}

TEST(Ed25519Scalar, ArithmeticAgainstIntegerReference) {
  const EdScalar a = sc(kA), b = sc(kB), zero, one = EdScalar::one(), l1 = sc(kLMinus1);
  EXPECT_EQ(hex(a + b), "232f000d8f6179207c09b80fb5a919d368fdd12ce543f83f5a76e66bb8451c08");
  EXPECT_EQ(hex(a - b), "07737d0fcf4dc10707bf914c6dcf23251d002b1db6c055b6349114dcfb566b0b");
  EXPECT_EQ(hex(a * b), "ff98ec0e0bda58d1aceb73002251512a64689ba71896bdccfa068a73323bd305");
  EXPECT_EQ(hex(-a), "d802b74e6b0bf5c394b8d2744d3dc0183d81015bb2fdd884387c02dca5313c06");

  struct Case {
    EdScalar got;
    EdScalar want;
    const char* what;
  };
  // Edge cases around 0 and l - 1: l - 1 is -1, so (l - 1) + 1 wraps to 0 and (l - 1) squared is
  // 1.
  const Case cases[] = {
      {zero + a, a, "0 + a"},       {l1 + one, zero, "(l-1) + 1"}, {a + (-a), zero, "a + -a"},
      {zero - one, l1, "0 - 1"},    {a - a, zero, "a - a"},        {zero * a, zero, "0 * a"},
      {l1 * l1, one, "(l-1)^2"},    {-zero, zero, "-0"},           {-l1, one, "-(l-1)"},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.got == c.want) << c.what << ": " << hex(c.got);

  // Compound assignment must agree with the binary operators: ((a + b) - a) * a equals b * a.
  EdScalar acc = a;
  acc += b;
  acc -= a;
  acc *= a;
  EXPECT_TRUE(acc == b * a);
  EXPECT_FALSE(a == b);
}

TEST(Ed25519Scalar, Inverse) {
  EXPECT_EQ(hex(sc(kA).invert()), "f6ce4df48d32645f812bff9b55372e11ccdf2d0b8770a144c12a7bf80310a90a");
  EXPECT_TRUE(EdScalar::one().invert() == EdScalar::one());
  // l - 1 is -1 and (-1)(-1) = 1, so it is its own inverse. Zero has no inverse and comes back as
  // zero.
  EXPECT_TRUE(sc(kLMinus1).invert() == sc(kLMinus1));
  EXPECT_TRUE(EdScalar::zero().invert().is_zero());
  for (int i = 0; i < 8; ++i) {
    EdScalar x = EdScalar::random();
    // A zero draw is skipped, since zero has no inverse.
    if (x.is_zero()) continue;
    EXPECT_TRUE(x * x.invert() == EdScalar::one());
  }
}

TEST(Ed25519Scalar, RandomIsReducedAndSeeded) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 9;
  // Two generators with the same seed must give the same scalars in the same order.
  ChaCha8Rng r1(seed), r2(seed);
  bool high_nibble_seen = false;
  for (int i = 0; i < 64; ++i) {
    EdScalar x = EdScalar::random(r1), y = EdScalar::random(r2);
    EXPECT_TRUE(x == y);
    auto bytes = x.to_bytes();
    EXPECT_TRUE(EdScalar::from_bytes(bytes.span()).has_value());
    // Top bytes of 0x08 or more (l's top byte is 0x10) show that draws reach the upper part of the
    // range, not only small values.
    high_nibble_seen |= bytes[31] >= 0x08;  // the top bits are used too
  }
  EXPECT_TRUE(high_nibble_seen);
  // Two draws from the OS source are expected to differ.
  EXPECT_FALSE(EdScalar::random() == EdScalar::random());
}

// RFC 8032 section 7.1, tests 1 to 3: public key = clamp(SHA-512(seed)[:32]) * B.
TEST(Ed25519Point, Rfc8032PublicKeys) {
  struct Case {
    std::string_view seed;
    std::string_view public_key;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
  };
  for (const auto& c : cases) {
    auto seed = unhex(c.seed);
    auto digest = sha512(seed);
    std::array<std::uint8_t, 32> clamped;
    std::copy_n(digest.begin(), 32, clamped.begin());
    // RFC 8032 clamping: clear the low three bits, clear bit 255 and set bit 254.
    clamped[0] &= 248;
    clamped[31] &= 127;
    clamped[31] |= 64;
    // The clamped value can be above l, so it is reduced rather than strictly decoded.
    EdScalar s = EdScalar::from_bytes_reduced(clamped);
    EXPECT_EQ(hex(EdPoint::mul_base(s)), c.public_key);
    // The fixed-base and variable-base products must give the same key.
    EXPECT_EQ(hex(EdPoint::base() * s), c.public_key);
    EXPECT_TRUE(EdPoint::from_bytes(arr<32>(c.public_key)).has_value());
  }
}

TEST(Ed25519Point, DecodingAcceptsOnlyTheSubgroup) {
  struct Case {
    std::string_view in;
    bool ok;
    const char* what;
  };
  const Case cases[] = {
      {kIdentity, true, "identity"},
      {kBase, true, "base point"},
      {k2B, true, "2B"},
      {kMinusB, true, "-B"},
      {kAB, true, "aB"},
      {"0000000000000000000000000000000000000000000000000000000000000000", false, "order 4"},
      {"0000000000000000000000000000000000000000000000000000000000000080", false, "order 4"},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, "order 2"},
      {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", false, "order 8"},
      {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", false, "order 8"},
      {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", false, "order 8"},
      {"98519eadf35b995233b51b5cd23e9cc5a28b639b5a4af0ec903cb960d81b7819", false,
       "B + order-8 point"},
      {"0100000000000000000000000000000000000000000000000000000000000080", false,
       "identity with the sign bit"},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false,
       "identity as y = p + 1"},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, "y = p"},
      {"0200000000000000000000000000000000000000000000000000000000000000", false,
       "y = 2, not on the curve"},
      {"0300000000000000000000000000000000000000000000000000000000000000", false,
       "y = 3, on the curve, outside the subgroup"},
  };
  // Accepted encodings must re-encode to the same bytes, which also confirms that they are
  // canonical.
  for (const auto& c : cases) {
    auto p = EdPoint::from_bytes(arr<32>(c.in));
    ASSERT_EQ(p.has_value(), c.ok) << c.what;
    if (p) {
      EXPECT_EQ(hex(*p), c.in) << c.what;
    }
  }
}

TEST(Ed25519Point, KnownMultiplesAndIdentityAlgebra) {
  const EdPoint id = EdPoint::identity(), b = EdPoint::base();
  const EdPoint p = pt(kAB);
  const EdScalar a = sc(kA);
  EXPECT_EQ(hex(EdPoint()), kIdentity);
  EXPECT_EQ(hex(b), kBase);
  EXPECT_EQ(hex(b + b), k2B);
  EXPECT_EQ(hex(-b), kMinusB);
  // (l - 1) B is -B, which gives the same encoding as negating B.
  EXPECT_EQ(hex(b * sc(kLMinus1)), kMinusB);
  EXPECT_EQ(hex(EdPoint::mul_base(a)), kAB);
  EXPECT_EQ(hex(b * a), kAB);

  EXPECT_TRUE(id.is_identity());
  EXPECT_FALSE(p.is_identity());
  EXPECT_TRUE((p + (-p)).is_identity());
  EXPECT_TRUE((p - p).is_identity());
  EXPECT_TRUE((p * EdScalar::zero()).is_identity());
  EXPECT_TRUE((id * a).is_identity());
  EXPECT_TRUE(EdPoint::mul_base(EdScalar::zero()).is_identity());
  EXPECT_TRUE((-id).is_identity());
  EXPECT_TRUE(id + p == p);
  EXPECT_TRUE(p + id == p);
  EXPECT_TRUE(id - p == -p);
  // (l - 1) B + B is l B, the identity.
  EXPECT_TRUE(b * sc(kLMinus1) + b == id);  // l*B
  EXPECT_FALSE(p == b);

  // A default-constructed point is the identity, so it works as an accumulator.
  EdPoint acc;
  acc += p;
  acc += -p;
  EXPECT_TRUE(acc.is_identity());
}

TEST(Ed25519Point, MultiplicationIsAHomomorphism) {
  std::array<std::uint8_t, 32> seed{};
  seed[3] = 1;
  ChaCha8Rng rng(seed);
  std::vector<EdScalar> ks;
  std::vector<EdPoint> ps;
  EdScalar expected_log;
  const EdScalar base = EdScalar::random(rng);
  for (int i = 0; i < 5; ++i) {
    EdScalar k = EdScalar::random(rng), e = EdScalar::random(rng);
    ks.push_back(k);
    ps.push_back(EdPoint::mul_base(e * base));
    // Each point is (e * base) B, so the sum of the k_i times these points must equal (the sum of
    // k_i * e_i * base) B.
    expected_log += k * e * base;
  }
  EXPECT_TRUE(EdPoint::multi_mul(ks, ps) == EdPoint::mul_base(expected_log));
  EXPECT_TRUE(EdPoint::multi_mul({}, {}).is_identity());
  // Scalar and point lists of different lengths are refused with InternalError.
  EXPECT_THROW((void)EdPoint::multi_mul(ks, std::span<const EdPoint>(ps).first(2)),
               InternalError);

  const EdScalar x = EdScalar::random(rng), y = EdScalar::random(rng);
  const EdPoint b = EdPoint::base();
  EXPECT_TRUE((b * x) * y == EdPoint::mul_base(x * y));
  EXPECT_TRUE(b * x - b * y == EdPoint::mul_base(x - y));
  EXPECT_TRUE(b * x + b * y == EdPoint::mul_base(x + y));
  // Every result stays decodable: it is in the subgroup and canonical.
  EXPECT_TRUE(EdPoint::from_bytes((b * x - b * y).to_bytes()).has_value());
}

// The decoded group layer against libsodium, an independent implementation
// of the same operations on encodings: base and variable-base products,
// sums, differences, and the variable-time paths against the constant-time
// ones, over scalars of every size and the edge values.
TEST(Ed25519Point, AgreesWithLibsodium) {
  // libsodium must be initialised before its functions are called here.
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 42;
  ChaCha8Rng rng(seed);
  // Fixed edge scalars (1, 2, 16, 2^32 - 1, l - 1 and -8) come before the 40 random ones.
  std::vector<EdScalar> scalars = {EdScalar::one(), EdScalar::from_u64(2), EdScalar::from_u64(16),
                                   EdScalar::from_u64(0xFFFFFFFF), sc(kLMinus1), -EdScalar::from_u64(8)};
  for (int i = 0; i < 40; ++i) scalars.push_back(EdScalar::random(rng));
  std::vector<EdPoint> points;
  for (const EdScalar& k : scalars) {
    const auto kb = k.to_bytes();
    std::array<std::uint8_t, 32> expected{};
    // The noclamp variant multiplies by the scalar exactly as given, which is what mul_base does.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(expected.data(), kb.data()), 0);
    const EdPoint p = EdPoint::mul_base(k);
    EXPECT_EQ(p.to_bytes(), expected);
    points.push_back(p);
  }
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const auto a = points[i].to_bytes();
    const auto b = points[i + 1].to_bytes();
    // (i * 7) % size picks a scalar unrelated to the pair of points; with 46 scalars, i = 1 uses
    // scalar 7.
    const auto k = scalars[(i * 7) % scalars.size()].to_bytes();
    std::array<std::uint8_t, 32> sum{}, diff{}, product{};
    ASSERT_EQ(crypto_core_ed25519_add(sum.data(), a.data(), b.data()), 0);
    ASSERT_EQ(crypto_core_ed25519_sub(diff.data(), a.data(), b.data()), 0);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(product.data(), k.data(), b.data()), 0);
    EXPECT_EQ((points[i] + points[i + 1]).to_bytes(), sum);
    EXPECT_EQ((points[i] - points[i + 1]).to_bytes(), diff);
    EXPECT_EQ((points[i + 1] * scalars[(i * 7) % scalars.size()]).to_bytes(), product);
    // a B + k P, variable time, against the two constant-time products.
    const EdPoint both = EdPoint::mul_base_add_vartime(scalars[i], scalars[(i * 7) % scalars.size()], points[i + 1]);
    EXPECT_EQ(both, EdPoint::mul_base(scalars[i]) + points[i + 1] * scalars[(i * 7) % scalars.size()]);
    std::array<std::uint8_t, 32> both_plus{};
    const auto both_bytes = both.to_bytes();
    ASSERT_EQ(crypto_core_ed25519_add(both_plus.data(), both_bytes.data(), a.data()), 0);
    EXPECT_EQ((both + points[i]).to_bytes(), both_plus);
    // A product from libsodium must decode and re-encode unchanged.
    EXPECT_EQ(EdPoint::from_bytes(product)->to_bytes(), product);
  }
  for (std::size_t n : {0U, 1U, 2U, 7U, 40U}) {
    const std::span<const EdScalar> ks(scalars.data(), n);
    // The points start at index 3, so the largest count, 40, reads points 3 to 42 of the 46.
    const std::span<const EdPoint> ps(points.data() + 3, n);
    EXPECT_EQ(EdPoint::multi_mul_vartime(ks, ps), EdPoint::multi_mul(ks, ps)) << n;
    // A result goes on into further sums (all of its coordinates are set).
    EXPECT_EQ((EdPoint::multi_mul_vartime(ks, ps) + points[1]).to_bytes(),
              (EdPoint::multi_mul(ks, ps) + points[1]).to_bytes());
  }
  // Zero scalars and identity points anywhere in the products.
  const std::vector<EdScalar> zs = {EdScalar::zero(), scalars[7], EdScalar::zero()};
  const std::vector<EdPoint> ids = {points[5], EdPoint(), EdPoint()};
  EXPECT_TRUE(EdPoint::multi_mul_vartime(zs, ids).is_identity());
  EXPECT_TRUE(EdPoint::mul_base_add_vartime(EdScalar::zero(), EdScalar::zero(), points[2]).is_identity());
  // With an identity point, a B + k P is just a B, which is points[3].
  EXPECT_EQ(EdPoint::mul_base_add_vartime(scalars[3], scalars[4], EdPoint()), points[3]);
  EXPECT_THROW((void)EdPoint::multi_mul_vartime(zs, std::span<const EdPoint>(ids).first(2)), InternalError);
}

// Decoding decides as libsodium's strict check does (which refuses the
// identity, accepted here): random strings, subgroup points with their sign
// bit flipped or y pushed past p, and subgroup points plus each small-order
// point.
TEST(Ed25519Point, DecodingAgreesWithLibsodiumsStrictCheck) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 7;
  ChaCha8Rng rng(seed);
  std::vector<std::array<std::uint8_t, 32>> inputs;
  for (int i = 0; i < 3000; ++i) {
    std::array<std::uint8_t, 32> b{};
    rng.fill(b);
    inputs.push_back(b);
  }
  // The all-zero encoding is y = 0, the order-4 point used in the decoding cases above.
  const std::array<std::uint8_t, 32> order_four{};  // (1, 0)... y = 0, x = sqrt(-1)
  for (int i = 0; i < 200; ++i) {
    auto b = EdPoint::mul_base(EdScalar::random(rng)).to_bytes();
    inputs.push_back(b);
    // Flipping the top bit gives the same y with the other x.
    b[31] ^= 0x80;
    inputs.push_back(b);
    std::array<std::uint8_t, 32> sum{};
    auto good = EdPoint::mul_base(EdScalar::random(rng)).to_bytes();
    // A sum is added only when libsodium accepts the inputs; these sums lie outside the subgroup.
    if (crypto_core_ed25519_add(sum.data(), good.data(), order_four.data()) == 0) inputs.push_back(sum);
  }
  for (std::uint8_t low = 0; low < 40; ++low) {
    std::array<std::uint8_t, 32> b;
    b.fill(0xFF);
    // The first byte takes 40 values starting at 0xDA and the rest stay 0xFF with top byte 0x7F,
    // so y falls just below, at and above p. Each is tried again with the sign bit set.
    b[0] = static_cast<std::uint8_t>(0xDA + low);  // y around p
    b[31] = 0x7F;
    inputs.push_back(b);
    b[31] = 0xFF;
    inputs.push_back(b);
  }
  int accepted = 0;
  for (const auto& b : inputs) {
    // libsodium's check refuses the identity, which is accepted here, so it is allowed separately.
    const bool identity = b == EdPoint().to_bytes();
    const bool expected = identity || crypto_core_ed25519_is_valid_point(b.data()) == 1;
    const auto got = EdPoint::from_bytes(b);
    ASSERT_EQ(got.has_value(), expected) << hex(std::vector<std::uint8_t>(b.begin(), b.end()));
    if (got) {
      ++accepted;
      EXPECT_EQ(got->to_bytes(), b);
    }
  }
  // At least the 200 plain subgroup products should be accepted, so the loop really did test
  // accepted inputs.
  EXPECT_GT(accepted, 200);
}

}  // namespace
}  // namespace lumenar::crypto

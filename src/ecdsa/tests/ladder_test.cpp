// The x-only ladder and the curve test of the base OT, against RFC 7748,
// libsodium's X25519 and an independent affine reference.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "crypto/random.hpp"
#include "crypto/x25519.hpp"
#include "ecdsa/base_ot.hpp"

namespace lumenar::ecdsa::ot {
namespace {

// Parses the string two hex digits at a time, so byte i of the result is the i-th pair as written.
// The u values and outputs in the tables are therefore little-endian, while scalars passed
// straight to montgomery_ladder are read big-endian: the "scalar 1" row, written as 00…01, gives u
// back unchanged.
std::array<std::uint8_t, 32> h32(const std::string& hex) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// X25519 as the ladder sees it: the clamped little-endian scalar, bytes reversed.
std::array<std::uint8_t, 32> clamped_be(std::array<std::uint8_t, 32> le) {
  // Clearing the three low bits makes the scalar a multiple of 8, since 248 is 0xF8; for example,
  // a low byte 0xa5 becomes 0xa0.
  le[0] &= 248;
  // Bit 255 is cleared and bit 254 is set on the next line, so every clamped scalar lies in
  // [2^254, 2^255).
  le[31] &= 127;
  le[31] |= 64;
  std::array<std::uint8_t, 32> be;
  // The reversal puts the most significant byte le[31] first, which is the order the ladder takes
  // its scalar in; u is passed on unreversed.
  for (std::size_t i = 0; i < 32; ++i) be[i] = le[31 - i];
  return be;
}

// The RFC vectors give scalar, u and output as little-endian byte strings, so only the scalar goes
// through clamped_be. montgomery_ladder applies no clamping of its own, as the unclamped table
// below relies on.
TEST(Ladder, Rfc7748Vectors) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  // RFC 7748, section 5.2.
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(montgomery_ladder(clamped_be(h32(c.scalar)), h32(c.u)), h32(c.out)) << c.scalar;
  }
  // The iterated form: k, u = X25519(k, u), k.
  std::array<std::uint8_t, 32> k = h32("0900000000000000000000000000000000000000000000000000000000000000");
  // u starts equal to k, both the little-endian value 9, as the iterated RFC test requires.
  std::array<std::uint8_t, 32> u = k;
  for (int i = 1; i <= 1000; ++i) {
    // next holds the result so that u can take the old k before k is overwritten; assigning k
    // first would feed the new value into u and break the sequence.
    const auto next = montgomery_ladder(clamped_be(k), u);
    u = k;
    k = next;
    // After one iteration k must equal the first published checkpoint; the assertion after the
    // loop checks the one for 1000 iterations.
    if (i == 1) {
      EXPECT_EQ(k, h32("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
    }
  }
  EXPECT_EQ(k, h32("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
}

TEST(Ladder, AgreesWithLibsodiumOnClampedScalars) {
  // A fixed seed (first byte 0x25, the rest zero) makes the 200 scalar/u pairs the same on every
  // run, so the index printed with a failure reproduces it.
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 0x25;
  crypto::ChaCha8Rng rng(seed);
  for (int i = 0; i < 200; ++i) {
    std::array<std::uint8_t, 32> k;
    std::array<std::uint8_t, 32> u;
    rng.fill(k);
    rng.fill(u);
    // k goes to crypto::x25519 raw but reaches the ladder through clamped_be, so the two agree
    // only if x25519 clamps k the same way itself. u is random in all 256 bits, so both must also
    // treat its top bit alike.
    const auto expected = crypto::x25519(k, u);
    const auto got = montgomery_ladder(clamped_be(k), u);
    // ASSERT stops at the first mismatch, and the streamed i names the failing pair.
    ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << i;
  }
}

// Unclamped scalars on the curve, the twist and degenerate inputs. Made with
// /usr/bin/python3 by an affine Montgomery-curve double-and-add with
// y-coordinates (B y^2 = x^3 + A x^2 + x, B = 1 on the curve, 2 on the
// twist), independent of any ladder; the identity reads as u = 0.
TEST(Ladder, UnclampedCurveAndTwistVectors) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  // These scalars are big-endian and unclamped, so their low bits and bits 254 and 255 vary
  // freely. The base-6 rows use a point that converts to Edwards form and the base-3 rows one that
  // does not, matching the checks further down.
  const Case cases[] = {
    {"3be934dbba827eaf619f6be5170861799eac130feb4fd40ece1e2b1a81a442fe",  // base 6
     "0600000000000000000000000000000000000000000000000000000000000000",
     "abbce844c7e8986522359252cb58a4afce4ff112406de1ac3c5b121bb9a6f14d"},
    {"0d8cc8e0d28301a8a6cc54921c298b499dc46904dc083d6ee128b20552616bd5",  // base 6
     "0600000000000000000000000000000000000000000000000000000000000000",
     "62973ebef0ebd158b72215fe828f2d8b067a2a99df77d0d938564207d232657c"},
    {"49b7f5aac2a94ed2d110c8d8726fe01d5c69652f3563799d3797d6f4eb962e75",  // base 6
     "0600000000000000000000000000000000000000000000000000000000000000",
     "c047427951e2822535c39fb2ed6c4172c25c0e44530fe1e1f622c80c425efb2e"},
    {"008cf990ce1e3615eec788da26ae31113dce5b7422a133a2c060734c949ccaff",  // base 3
     "0300000000000000000000000000000000000000000000000000000000000000",
     "01e2997add567007d483be0981a624e02f17c961a8dc0fda5e0a86acaf744a69"},
    {"4c41f1fa65e3bb71606475b270383eb25a71974cd86ae43d485c6d7d28d13dfb",  // base 3
     "0300000000000000000000000000000000000000000000000000000000000000",
     "d0d6e053e7047c42cd09617d2334b38291eacd5bbfb379f7bc432f1370803a3d"},
    {"0b06e70e3c69aafb6473bfe6c93ad4267f86a29722fb853010d2e236109790c7",  // base 3
     "0300000000000000000000000000000000000000000000000000000000000000",
     "7eba2a70165b91e2a17420cbeaf969054386e3d3ef885786caf52cc03a9adb7a"},
    {"141cb3989a8ce6d4b708f940e37f01d4d1e5b35c3497b6fb8ad2153521301357",  // curve
     "f37c2b1d45496fee293233bcd8c72b2bdb4b6ab6e3c563f827d4dae68b5e4822",
     "80aa86e7db902d6b9e189364d5658e54d80f396b9d293ef5a509b3b0e0f2337a"},
    {"538bd2ed09fd04ed8885a3837e8550d069ac43a4d747787af4697eed84e0fc8f",  // curve
     "766f498ef7c18774b15227bceb70353e112cbf2f7152feceefe6f661058e4d5d",
     "aa8e401066e565fccbdf98f30a34e3b2b07cc0524707a6a4327f4c65a553d21c"},
    {"17313178e7e04fbe41f847e7d96e619b16a6a7f70db4eb1be2de22992f3e2c11",  // curve
     "cff31ea4593fa56ab904d25da2b902a2b86ab23ccb5a17d90198d8f95f44f85f",
     "0e0651d6db60c1042d4a79f41f00039e55722439ca61cb9c21ab0a48e20a950d"},
    {"6a510852857a1883808c653156dbe6af4efbc96e5d52bcd28c4611645bf22c14",  // twist
     "a3407ab6484e1c0cfe9bf9aed9cc17b8741371be2a0bb908a5aa33e4fd82cb03",
     "831730f4fb010299290ac4cc2a940cd028e5a47e19022093393c679fa27dad68"},
    {"156107f13862d358f7ebfdab2e64e264b91d5daf9cb80ecd528989208c4c67f2",  // twist
     "8bb4a335784e214c4c608fde55e09dfd7680b26b19d91825daffecfa8fc5ae75",
     "9c8828cf162843b5fecab16127747441e9b22870bf236d236498b436468ab576"},
    {"715e1f5a9759023190dbc962f22d2974adbbdda8a987e636c5aa34c1c28ab158",  // twist
     "a0007422a4c9efc7f5699cb08d17a035d5d7fc95eedd4b69b47afceea3b3f56e",
     "de230b7ad97197b2717785c6d18066440e75464f719d3835aff648258e7a3e51"},
    {"690685e994f409e28658d54cd0657c6fe312484225fd4a20fd76e201ca489296",  // twist, bit 255 set
     "03a079bef7eb41eb1c7a198ac75b78f821599508a05d356c6c67c386d351a0c5",
     "8745adeb99f0a9cfabf96bb8b8a5043f224c8588da2d2fe4dedc87bcf8661c7b"},
    {"16e327793e6c2ed876ec094a93913f72681f17130b3865e7e250922024ab2fd7",  // u = p + 5
     "f2ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "58e51182cf9a0e1a8db20ab7b5994693b8266a1a92b64f5f5260b62f29166f52"},
    {"0da1ff218fd8d22a46dbedfa29c629669e1cf97ca1e717d41b79adaac0dc6358",  // u = p
     "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "0000000000000000000000000000000000000000000000000000000000000000"},
    {"21beed77fa7f3856629feba1858f8868f60cf1970b46b4ce0570cceb03f673a3",  // u = 0
     "0000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000"},
    {"05edd8226770788e5d0ca18527d6bf726a95fe0cdea6ed40c7c753ba7f9db7f2",  // u = 1
     "0100000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000"},
    {"69efded98fe6e04f44ae88c6affd62f14f05493d5dafa202e95856a36eb97d18",  // u = -1
     "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "0000000000000000000000000000000000000000000000000000000000000000"},
    {"0000000000000000000000000000000000000000000000000000000000000000",  // scalar 0
     "0600000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000"},
    {"0000000000000000000000000000000000000000000000000000000000000001",  // scalar 1
     "579ca9d322aa0c236b9634e8ea212a0b0ba4749758a3dde58c4bb51a8eeeec06",
     "579ca9d322aa0c236b9634e8ea212a0b0ba4749758a3dde58c4bb51a8eeeec06"},
    {"ff53103ec07c90c079eff63a11e12a271f8def3c962eb10d59784abd8a6c6818",  // bit 255 of the scalar set
     "b22a9a44b43fdff6ef9e5f982c6df8f28460e9c3064bdbdf4bbede8b3c086445",
     "dec013ad95f507a38f84fc15f6645eae74f32ea4f152214dcf29536a1641d46d"},
  };
  // Each case feeds the raw scalar, not clamped_be. The degenerate rows expect the all-zero output
  // for scalar 0 and for u = 0, 1, p and -1, and expect scalar 1 to return u byte for byte.
  for (const auto& c : cases) {
    EXPECT_EQ(montgomery_ladder(h32(c.scalar), h32(c.u)), h32(c.out)) << c.scalar << " " << c.u;
  }
}

// Same generator: u = -1 never converts; otherwise u converts when
// (y^2 - 1) / (d y^2 + 1) is a square for y = (u - 1) / (u + 1), bit 255 ignored.
TEST(Ladder, ConvertsToEdwardsOnlyOnTheCurve) {
  // u is read little-endian, and converts is the expected result of converts_to_edwards_vartime.
  struct Case {
    const char* u;
    bool converts;
  };
  // The value -1 (ec…) appears twice, once with bit 255 clear (…7f) and once with it set (…ff),
  // and both expect false, so the top bit does not change the answer. p and p + 1 (ed…7f, ee…7f)
  // expect true, like the rows for 0 and 1.
  const Case cases[] = {
    {"0600000000000000000000000000000000000000000000000000000000000000", true},
    {"0300000000000000000000000000000000000000000000000000000000000000", false},
    {"0900000000000000000000000000000000000000000000000000000000000000", true},
    {"0000000000000000000000000000000000000000000000000000000000000000", true},
    {"0100000000000000000000000000000000000000000000000000000000000000", true},
    {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
    {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
    {"93b8e64315fa5172a4d9f4e74b8d1a1c1a396fbf61913d58a8407af849bc5069", true},
    {"f267ea05c725dac3e70cc0ec6ef74df06ce817f01f5425bbfd2b54e4c49aac1f", true},
    {"96607a184ff7e153d4ce5d840de169b728bc3c54b02333493d9c2ab1eeeb083b", true},
    {"c16890304300abb8e316d70344692de90b5cac70626b3eb339e79e59382b4c52", false},
    {"4847df7613ed0a8aa4edaab21ff18056dd31e57492524de7bc9943a420791154", false},
    {"473be660a32c86012d7b807b1ca7ab372bac0450171e10c8722cdc0486b91c2c", false},
    {"969c04088d248d3627f31f5e2994b9d60e08446854841460ed1decd63b1c6a4c", true},
    {"52ad746a8f8ffbca1f9512556c8117f6d82483f9e3c0ef042312e1f355f479b4", false},
    {"886e0efe369dc8acaa50ce837945f70ca2f62e2c0437edcff5dab8313898b934", true},
    {"fa5d67441c8bc8f76119379b473eea898a449b30eee3e1052eb0069c49c2ae05", false},
  };
  // Only the boolean result is compared; the streamed hex names the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(converts_to_edwards_vartime(h32(c.u)), c.converts) << c.u;
  }
}

TEST(Ladder, BasePointsLieOnTheirCurves) {
  // Brace initialisation sets byte 0 and zeroes the rest, giving the little-endian u values 6 and
  // 3.
  std::array<std::uint8_t, 32> six{6};
  std::array<std::uint8_t, 32> three{3};
  // 6 converts and 3 does not, the same split as the base-6 and base-3 rows of the unclamped
  // table.
  EXPECT_TRUE(converts_to_edwards_vartime(six));
  EXPECT_FALSE(converts_to_edwards_vartime(three));
  // Multiples stay on their curve: the twist is closed under the ladder too.
  std::array<std::uint8_t, 32> k{};
  // k is a big-endian scalar with top byte 0x31 and low byte 0x5b, left unclamped, so
  // montgomery_ladder uses it as is.
  k[31] = 0x5b;
  k[0] = 0x31;
  // The convertibility of k·6 and k·3 must equal that of 6 and 3 themselves.
  EXPECT_TRUE(converts_to_edwards_vartime(montgomery_ladder(k, six)));
  EXPECT_FALSE(converts_to_edwards_vartime(montgomery_ladder(k, three)));
}

}  // namespace
}  // namespace lumenar::ecdsa::ot

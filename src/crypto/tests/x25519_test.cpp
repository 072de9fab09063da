// X25519 against RFC 7748.
#include "crypto/x25519.hpp"

#include "test_util.hpp"

namespace lumenar::crypto {
namespace {

using testing::hex;
using testing::unhex_array;

// Each case passes a raw 32-byte scalar and u-coordinate to x25519 and compares the hex of its
// output with the expected value; the second case checks that a set top bit of u leaves the result
// unchanged.
TEST(X25519Test, Rfc7748ScalarMultiplication) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      // Section 5.2.
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // Bit 255 of this u is set and must be ignored.
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(x25519(unhex_array<32>(c.scalar), unhex_array<32>(c.u)).span()), c.out);
  }
}

// Checks both halves of the exchange: x25519_base gives each public key, and each secret times the
// other party's public key must yield the same shared value.
TEST(X25519Test, Rfc7748DiffieHellman) {
  // Section 6.1.
  const auto alice = unhex_array<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = unhex_array<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const auto alice_pub = x25519_base(alice);
  const auto bob_pub = x25519_base(bob);
  EXPECT_EQ(hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex(x25519(alice, bob_pub).span()), shared);
  EXPECT_EQ(hex(x25519(bob, alice_pub).span()), shared);
}

// The twelve encodings x25519_is_low_order must flag, in the same order as the table in
// x25519.cpp: the first seven have bit 255 clear, the last five have it set.
const char* const kLowOrder[12] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "cdeb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
    "4c9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",
    "d9ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "daffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "dbffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

TEST(X25519Test, LowOrderPointsGiveTheAllZeroSecret) {
  // The first seven are points of order 1, 2, 4 or 8 on the curve or its
  // twist; X25519 ignores bit 255, so they stay low order with it set.
  const auto scalar = unhex_array<32>("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  // Only the first seven entries go through this loop, each as listed and with its high bit forced
  // on, 14 inputs in all; x25519 masks a refused product to zero, so is_zero must hold.
  for (int i = 0; i < 7; ++i) {
    for (std::uint8_t high : {0x00, 0x80}) {
      auto u = unhex_array<32>(kLowOrder[i]);
      u[31] |= high;
      SCOPED_TRACE(hex(u));
      EXPECT_TRUE(x25519(scalar, u).is_zero());
    }
  }
}

TEST(X25519Test, LowOrderListIsExactlyTheTwelveEncodings) {
  // x25519_is_low_order compares all 32 bytes exactly, so every listed entry must match and any
  // single flipped bit must not.
  for (const char* bad : kLowOrder) EXPECT_TRUE(x25519_is_low_order(unhex_array<32>(bad))) << bad;
  // Other bits flipped, bit 255 among them, leave the list.
  for (const char* bad : kLowOrder) {
    // Four flips per entry, 48 cases: the lowest bit of byte 1, bit 6 of byte 30, bit 255, and bit
    // 4 of byte 16.
    for (auto [index, mask] : {std::pair{1, 0x01}, std::pair{30, 0x40}, std::pair{31, 0x80}, std::pair{16, 0x10}}) {
      auto near = unhex_array<32>(bad);
      near[index] ^= static_cast<std::uint8_t>(mask);
      EXPECT_FALSE(x25519_is_low_order(near)) << hex(near);
    }
  }
  // An ordinary encoding outside the list must also come back false.
  EXPECT_FALSE(x25519_is_low_order(
      unhex_array<32>("0900000000000000000000000000000000000000000000000000000000000000")));
}

}  // namespace
}  // namespace lumenar::crypto

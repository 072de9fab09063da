// GF(2^128) of the OT extension: the carry-less instruction and the portable
// code against each other and against a bit-by-bit reference.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "../ote/gf128.hpp"
#include "crypto/random.hpp"

namespace lumenar::ecdsa::ote::detail {
namespace {

// Shift-and-add over the 128 bits of b, reducing by x^128 = x^7 + x^2 + x + 1.
Gf128 mul_bitwise(Gf128 a, Gf128 b) {
  Gf128 acc;
  for (int i = 0; i < 128; ++i) {
    const std::uint64_t bit = i < 64 ? (b.lo >> i) & 1 : (b.hi >> (i - 64)) & 1;
    if (bit) acc ^= a;
    const std::uint64_t carry = a.hi >> 63;
    a.hi = (a.hi << 1) | (a.lo >> 63);
    a.lo = (a.lo << 1) ^ (carry ? 0x87 : 0);
  }
  return acc;
}

crypto::ChaCha8Rng test_rng() {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 128;
  return crypto::ChaCha8Rng(seed);
}

TEST(Gf128, ImplementationsAgreeWithTheBitwiseReference) {
  auto rng = test_rng();
  std::array<Gf128, 6> edge = {Gf128{0, 0}, Gf128{1, 0}, Gf128{0, 1ull << 63}, Gf128{~0ull, ~0ull},
                               Gf128{0x87, 0}, Gf128{1ull << 63, 1ull << 63}};
  auto check = [](Gf128 a, Gf128 b) {
    const Gf128 want = mul_bitwise(a, b);
    EXPECT_EQ(gf128_mul_portable(a, b), want);
    EXPECT_EQ(gf128_mul(a, b), want);
    if (gf128_has_clmul()) {
      EXPECT_EQ(gf128_mul_clmul(a, b), want);
    }
  };
  for (const auto& a : edge) {
    for (const auto& b : edge) check(a, b);
  }
  for (int i = 0; i < 2000; ++i) {
    const Gf128 a{rng.next_u64(), rng.next_u64()};
    const Gf128 b{rng.next_u64(), rng.next_u64()};
    check(a, b);
  }
}

TEST(Gf128, LittleEndianBitOrderAndModulus) {
  // x^127 * x = x^128 = x^7 + x^2 + x + 1; GHASH's reflected order would differ.
  EXPECT_EQ(gf128_mul_portable(Gf128{0, 1ull << 63}, Gf128{2, 0}), (Gf128{0x87, 0}));
  // Byte 0 holds x^0 .. x^7.
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0x02;
  bytes[15] = 0x80;
  const Gf128 v = gf128_load(bytes);
  EXPECT_EQ(v, (Gf128{2, 1ull << 63}));
  std::array<std::uint8_t, 16> back{};
  gf128_store(back, v);
  EXPECT_EQ(back, bytes);
  // 1 is the identity, so the tweak of row 0, sigma * 1, is sigma.
  const Gf128 sigma{0x0123456789abcdefull, 0xfedcba9876543210ull};
  EXPECT_EQ(gf128_mul(sigma, Gf128{1, 0}), sigma);
}

TEST(Gf128, MultiplicationIsADistributiveCommutativeRing) {
  auto rng = test_rng();
  for (int i = 0; i < 200; ++i) {
    const Gf128 a{rng.next_u64(), rng.next_u64()};
    const Gf128 b{rng.next_u64(), rng.next_u64()};
    const Gf128 c{rng.next_u64(), rng.next_u64()};
    Gf128 bc = b;
    bc ^= c;
    Gf128 sum = gf128_mul(a, b);
    sum ^= gf128_mul(a, c);
    EXPECT_EQ(gf128_mul(a, bc), sum);
    EXPECT_EQ(gf128_mul(a, b), gf128_mul(b, a));
    EXPECT_EQ(gf128_mul(gf128_mul(a, b), c), gf128_mul(a, gf128_mul(b, c)));
  }
}

}  // namespace
}  // namespace lumenar::ecdsa::ote::detail

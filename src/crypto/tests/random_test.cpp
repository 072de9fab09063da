// The ChaCha8 generator and the block function under it.
#include "crypto/random.hpp"

#include <algorithm>

#include "../chacha_core.hpp"
#include "crypto/aead.hpp"
#include "test_util.hpp"

namespace lumenar::crypto {
namespace {

using testing::hex;
using testing::unhex_array;

std::vector<std::uint8_t> words_le(const std::uint32_t* words, std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(words[i] >> (8 * b)));
  return out;
}

TEST(ChaCha8RngTest, KeyStreamMatchesPublishedChaCha8Vectors) {
  // draft-strombergson-chacha-test-vectors, 8 rounds, 256-bit key, zero IV:
  // TC1 (zero key) and TC2 (lowest key bit set), two blocks each.
  struct Case {
    const char* key;
    const char* stream;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
       "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42"
       "d2aefa0deaa5c151bf0adb6c01f2a5adc0fd581259f9a2aadcf20f8fd566a26b"
       "5032ec38bbc5da98ee0c6f568b872a65a08abf251deb21bb4b56e5d8821e68aa"},
      {"0100000000000000000000000000000000000000000000000000000000000000",
       "cf5ee9a0494aa9613e05d5ed725b804b12f4a465ee635acc3a311de8740489ea"
       "289d04f43c7518db56eb4433e498a1238cd8464d3763ddbb9222ee3bd8fae3c8"
       "b4355a7d93dd8867089ee643558b95754efa2bd1a8a1e2d75bcdb32015542638"
       "291941feb49965587c4fdfe219cf0ec132a6cd4dc067392e67982fe53278c0b4"},
  };
  for (const auto& c : cases) {
    ChaCha8Rng rng(unhex_array<32>(c.key));
    std::vector<std::uint8_t> out(128);
    rng.fill(out);
    EXPECT_EQ(hex(out), c.stream);
  }
}

TEST(ChaChaCoreTest, TwentyRoundsMatchLibsodiumAcrossLanesAndCounterCarry) {
  // With the block counter below 2^32 and its high word in the first nonce
  // word, the original layout is the IETF one that chacha20_xor computes.
  const auto key_bytes =
      unhex_array<32>("c46ec1b18ce8a878725a37e780dfb7351f68ed2e194c79fbc6aebee1a667975d");
  std::uint32_t key[8];
  for (int i = 0; i < 8; ++i)
    key[i] = static_cast<std::uint32_t>(key_bytes[4 * i]) | key_bytes[4 * i + 1] << 8 |
             key_bytes[4 * i + 2] << 16 | static_cast<std::uint32_t>(key_bytes[4 * i + 3]) << 24;
  const std::uint64_t nonce = 0x2182'68cf'd531'da1aULL;
  const std::uint64_t counters[] = {0, 5, 0xffff'fffeULL, 0x1'2345'6789ULL};
  for (std::uint64_t counter : counters) {
    SCOPED_TRACE(counter);
    std::uint32_t words[64];
    detail::chacha_blocks4<20>(key, counter, nonce, words);
    const auto got = words_le(words, 64);
    for (int b = 0; b < 4; ++b) {
      const std::uint64_t block = counter + static_cast<std::uint64_t>(b);
      std::array<std::uint8_t, 12> ietf_nonce{};
      for (int i = 0; i < 4; ++i) ietf_nonce[i] = static_cast<std::uint8_t>(block >> (32 + 8 * i));
      for (int i = 0; i < 8; ++i) ietf_nonce[4 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
      std::vector<std::uint8_t> expected(64, 0);
      chacha20_xor(key_bytes, ietf_nonce, static_cast<std::uint32_t>(block), expected);
      EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 64 * b, got.begin() + 64 * (b + 1)), expected)
          << "block " << b;
    }
  }
}

TEST(ChaCha8RngTest, WordsAreHandedOutInOrderWhateverTheCallMix) {
  const auto seed = unhex_array<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  ChaCha8Rng reference(seed);
  std::vector<std::uint8_t> stream(4 * 300);  // crosses several four-block refills
  reference.fill(stream);
  auto word = [&](std::size_t i) {
    return static_cast<std::uint32_t>(stream[4 * i]) | static_cast<std::uint32_t>(stream[4 * i + 1]) << 8 |
           static_cast<std::uint32_t>(stream[4 * i + 2]) << 16 |
           static_cast<std::uint32_t>(stream[4 * i + 3]) << 24;
  };

  ChaCha8Rng rng(seed);
  std::size_t w = 0;
  EXPECT_EQ(rng.next_u32(), word(w++));
  // A 64-bit draw takes two words, low first, also across a refill.
  while (w < 63) EXPECT_EQ(rng.next_u32(), word(w++));
  EXPECT_EQ(rng.next_u64(), std::uint64_t{word(64)} << 32 | word(63));
  w = 65;
  // Three bytes use up a whole word; the next draw starts on a fresh one.
  std::array<std::uint8_t, 3> three;
  rng.fill(three);
  EXPECT_EQ(three[0], stream[4 * w]);
  EXPECT_EQ(three[2], stream[4 * w + 2]);
  ++w;
  std::vector<std::uint8_t> longer(4 * 100);
  rng.fill(longer);
  EXPECT_TRUE(std::equal(longer.begin(), longer.end(), stream.begin() + 4 * w));
  w += 100;

  // Moving keeps the position; the moved-from generator is not reused.
  ChaCha8Rng moved(std::move(rng));
  EXPECT_EQ(moved.next_u32(), word(w++));
  ChaCha8Rng assigned(unhex_array<32>("ff00000000000000000000000000000000000000000000000000000000000000"));
  assigned = std::move(moved);
  EXPECT_EQ(assigned.next_u32(), word(w++));
}

TEST(OsRandomTest, FillsLongAndEmptyBuffers) {
  std::vector<std::uint8_t> a(100000, 0), b(100000, 0);
  os_random(a);
  os_random(b);
  os_random({});
  EXPECT_NE(a, b);
  // Every byte value shows up in 100 kB of uniform bytes (a miss is below 2^-500).
  std::array<bool, 256> seen{};
  for (auto x : a) seen[x] = true;
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));
  auto rng_a = ChaCha8Rng::from_os();
  auto rng_b = ChaCha8Rng::from_os();
  EXPECT_NE(rng_a.next_u64(), rng_b.next_u64());
}

}  // namespace
}  // namespace lumenar::crypto

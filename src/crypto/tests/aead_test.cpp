// ChaCha20-Poly1305 and ChaCha20 against RFC 8439.
#include "crypto/aead.hpp"

#include "test_util.hpp"

namespace lumenar::crypto {
namespace {

using testing::bytes_of;
using testing::hex;
using testing::unhex;
using testing::unhex_array;

// Plaintext used by both RFC 8439 vectors below.
const std::string_view kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

// Key, nonce, associated data and the expected hex ciphertext and tag for the sunscreen plaintext.
// Each test builds its own copy.
struct AeadVector {
  std::array<std::uint8_t, 32> key = unhex_array<32>(
      "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  std::array<std::uint8_t, 12> nonce = unhex_array<12>("070000004041424344454647");
  std::vector<std::uint8_t> ad = unhex("50515253c0c1c2c3c4c5c6c7");
  std::string ciphertext =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
      "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
      "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116";
  std::string tag = "1ae10b594f09e26a7e902ecbd0600691";
};

TEST(AeadTest, Rfc8439SealAndOpen) {
  const AeadVector v;  // section 2.8.2
  auto data = bytes_of(kSunscreen);
  std::array<std::uint8_t, 16> tag;
  aead_seal(v.key, v.nonce, v.ad, data, tag);
  EXPECT_EQ(hex(data), v.ciphertext);
  EXPECT_EQ(hex(tag), v.tag);

  // Opening decrypts in place, so `data` must return to the plaintext.
  ASSERT_TRUE(aead_open(v.key, v.nonce, v.ad, data, tag));
  EXPECT_EQ(data, bytes_of(kSunscreen));
}

TEST(AeadTest, AnyChangeIsRefusedAndLeavesTheBufferAlone) {
  const AeadVector v;
  struct Case {
    const char* name;
    // Bit positions count from bit 0 of byte 0. For example, nonce bit 95 is the top bit of the
    // nonce's last byte.
    std::size_t tag_bit, data_bit, ad_bit, nonce_bit;  // SIZE_MAX: untouched
  };
  constexpr std::size_t kNone = SIZE_MAX;
  const Case cases[] = {
      {"tag first bit", 0, kNone, kNone, kNone},
      {"tag last bit", 127, kNone, kNone, kNone},
      {"ciphertext bit", kNone, 9, kNone, kNone},
      {"associated data bit", kNone, kNone, 3, kNone},
      {"nonce bit", kNone, kNone, kNone, 95},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = unhex(v.ciphertext);
    auto tag = unhex_array<16>(v.tag);
    auto ad = v.ad;
    auto nonce = v.nonce;
    auto flip = [](auto& bytes, std::size_t bit) {
      // Flips bit bit % 8 of byte bit / 8, and touches nothing when given kNone.
      if (bit != kNone) bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    };
    flip(tag, c.tag_bit);
    flip(data, c.data_bit);
    flip(ad, c.ad_bit);
    flip(nonce, c.nonce_bit);
    // A refused open must not have decrypted or otherwise written into the buffer.
    const auto before = data;
    EXPECT_FALSE(aead_open(v.key, nonce, ad, data, tag));
    EXPECT_EQ(data, before);
  }
  // Above the size opened on the stack the same holds.
  std::vector<std::uint8_t> big(70000, 0x5a);
  std::array<std::uint8_t, 16> tag;
  aead_seal(v.key, v.nonce, {}, big, tag);
  tag[15] ^= 0x80;
  const auto sealed = big;
  EXPECT_FALSE(aead_open(v.key, v.nonce, {}, big, tag));
  EXPECT_EQ(big, sealed);
  // Restoring the flipped tag bit shows that the refusal came from the tag alone.
  tag[15] ^= 0x80;
  ASSERT_TRUE(aead_open(v.key, v.nonce, {}, big, tag));
  EXPECT_EQ(big, std::vector<std::uint8_t>(70000, 0x5a));
}

TEST(AeadTest, EmptyMessageStillAuthenticatesTheAssociatedData) {
  const AeadVector v;
  std::array<std::uint8_t, 16> tag;
  aead_seal(v.key, v.nonce, v.ad, {}, tag);
  EXPECT_TRUE(aead_open(v.key, v.nonce, v.ad, {}, tag));
  // The tag covers the associated data even when there is no ciphertext, so dropping the
  // associated data must fail.
  EXPECT_FALSE(aead_open(v.key, v.nonce, {}, {}, tag));
}

TEST(ChaCha20Test, Rfc8439KeyStream) {
  // Section 2.4.2: counter 1.
  const auto key = unhex_array<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // Nonce from that section of the RFC; the block counter starts at 1, as passed below.
  const auto nonce = unhex_array<12>("000000000000004a00000000");
  auto data = bytes_of(kSunscreen);
  chacha20_xor(key, nonce, 1, data);
  EXPECT_EQ(hex(data),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
            "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
            "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
            "5af90bbf74a35be6b40b8eedf2785e42874d");
  // XOR with the same key stream a second time brings back the plaintext.
  chacha20_xor(key, nonce, 1, data);
  EXPECT_EQ(data, bytes_of(kSunscreen));
}

}  // namespace
}  // namespace lumenar::crypto

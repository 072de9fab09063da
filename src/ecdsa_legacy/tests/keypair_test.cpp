// The 103-byte key pair record, read and shown the same way for the current
// and the legacy generation.
#include <gtest/gtest.h>

#include <string>

#include "crypto/hex.hpp"
#include "ecdsa/keypair.hpp"
#include "ecdsa_legacy/keypair.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa_legacy {
namespace {

// Secret 5, the secp256k1 base point (SEC 2), chain code 07..07, party 1, 2 of 3.
const std::string kSecret = std::string(62, '0') + "05";
// The test asserts that decoding this yields crypto::Point::generator(), so the record must carry
// the base point in its 33-byte compressed form.
const std::string kBasePoint = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string kChainCode = [] {
  std::string s;
  for (int i = 0; i < 32; ++i) s += "07";
  return s;
}();
// Party id 1, threshold 2 and party count 3, each as a little-endian 16-bit field. That makes 32 +
// 33 + 32 + 6 = 103 record bytes, or 206 hex characters.
const std::string kCounts = "010002000300";
const std::string kRecord = kSecret + kBasePoint + kChainCode + kCounts;

// Unwraps with value(), so this is only for counts the test knows are accepted, here 2 and 3.
mpc::NumberOfParties parties(std::uint16_t n) { return mpc::NumberOfParties::create(n).value(); }

// Gives each key pair type the labels its debug form prints. Only the secret field's name differs
// between the two generations.
template <class K>
struct Names;
template <>
struct Names<ecdsa::KeyPair> {
  static constexpr const char* type = "KeyPair";
  static constexpr const char* secret = "secret_share";
};
template <>
struct Names<LegacyKeyPair> {
  static constexpr const char* type = "LegacyKeyPair";
  static constexpr const char* secret = "secret";
};

template <class K>
class KeyPairRecordTest : public ::testing::Test {};
using KeyPairTypes = ::testing::Types<ecdsa::KeyPair, LegacyKeyPair>;
TYPED_TEST_SUITE(KeyPairRecordTest, KeyPairTypes);

Result<std::vector<std::uint8_t>, crypto::HexError> bytes_of(const std::string& hex) { return crypto::from_hex(hex); }

TYPED_TEST(KeyPairRecordTest, RecordRoundTripAndDebugForm) {
  const auto bytes = bytes_of(kRecord).value();
  ASSERT_EQ(bytes.size(), TypeParam::kRecordSize);
  auto key = pellam::decode<TypeParam>(bytes, pellam::Budget::Limited);
  ASSERT_TRUE(key.ok()) << key.error().to_string();
  EXPECT_EQ(key->public_key, crypto::Point::generator());
  EXPECT_EQ(key->party_id, mpc::PartyId(1));
  EXPECT_EQ(key->threshold, parties(2));
  EXPECT_EQ(key->party_count, parties(3));

  // The re-encoding must match kRecord byte for byte, so decoding loses nothing and the field
  // order is fixed.
  const auto again = pellam::encode_secret(*key).value();
  EXPECT_EQ(crypto::to_hex(again), kRecord);

  std::string out;
  DebugWriter w(out);
  // The secret must show as <redacted>, while public_key and chain_code print as quoted hex.
  w.value(*key);
  EXPECT_EQ(out, std::string(Names<TypeParam>::type) + " { " + Names<TypeParam>::secret +
                     ": <redacted>, public_key: \"" + kBasePoint + "\", chain_code: \"" + kChainCode +
                     "\", party_id: PartyId(1), threshold: NumberOfParties(2), party_count: NumberOfParties(3) }");
}

TYPED_TEST(KeyPairRecordTest, BadRecordsAreRefused) {
  // Each bad record must fail with exactly the given error text, and decoding checks the point
  // before the counts. The short case is 102 bytes.
  const struct {
    std::string hex;
    std::string text;
  } cases[] = {
      // No compressed form stands for the point at infinity.
      {kSecret + std::string(66, '0') + kChainCode + kCounts, "Invalid Compressed AffinePoint"},
      // Party id 0.
      {kSecret + kBasePoint + kChainCode + "000002000300", "Zero value in a NonZero type"},
      // One byte short.
      {kRecord.substr(0, kRecord.size() - 2), "Out of bounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto bytes = bytes_of(c.hex).value();
    auto key = pellam::decode<TypeParam>(bytes, pellam::Budget::Limited);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().to_string(), c.text);
  }
}

// The record fields sit where a stored share puts them: A = received hashes
// 0..2047, computed hashes 2048..4095, trees of 129 bytes from 4096, digest
// 12352; B = leaves tree by tree from 0, digest 8192.
TEST(MultiplierRecord, FieldsSitAtTheStoredOffsets) {
  // Each tree is four 32-byte leaves plus one punctured-index byte (129 bytes), so index 63's byte
  // sits at 4096 + 63·129 + 128 = 12351, just before the digest.
  MultiplierRecordA a;
  a.received_pprf_hash(63)[31] = 1;
  a.computed_pprf_hash(1)[0] = 2;
  a.leaf(2, 3)[5] = 3;
  a.set_punctured_index(63, 2);
  a.setup_digest()[0] = 4;
  const auto ab = a.bytes();
  EXPECT_EQ(ab[2047], 1);
  EXPECT_EQ(ab[2048 + 32], 2);
  EXPECT_EQ(ab[4096 + 2 * 129 + 3 * 32 + 5], 3);
  EXPECT_EQ(ab[4096 + 63 * 129 + 128], 2);
  EXPECT_EQ(ab[12352], 4);
  // punctured_tree(2) views the same bytes that leaf(2, 3) wrote.
  EXPECT_EQ(a.punctured_tree(2)[3 * 32 + 5], 3);
  EXPECT_EQ(a.punctured_index(63), 2);

  // In B, trees have no index byte and take 128 bytes each. So leaf(63, 3)[31] lands at 63·128 +
  // 96 + 31 = 8191, the last byte before the digest.
  MultiplierRecordB b;
  b.leaf(1, 2)[0] = 5;
  b.leaf(63, 3)[31] = 6;
  b.setup_digest()[31] = 7;
  const auto bb = b.bytes();
  EXPECT_EQ(bb[128 + 64], 5);
  EXPECT_EQ(bb[8191], 6);
  EXPECT_EQ(bb[8223], 7);
}

}  // namespace
}  // namespace lumenar::ecdsa_legacy

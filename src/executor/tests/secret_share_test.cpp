// Stored key shares: byte layouts written out by hand from the format
// description, round trips, upgrades, every refusal, and random mutations.
//
// Independent values used below:
// - secp256k1 G and 2G in SEC1 (the curve's published generator; checked
//   with Python's cryptography, ec.derive_private_key(1 and 2, SECP256K1())).
// - Ed25519 base point B = 5866..66 (RFC 8032).
// - X25519 key pairs of RFC 7748 section 6.1 (Alice and Bob).
// - The format-0 chain codes, made with b3sum:
//     b3sum --derive-key "ECDSA SecretShareV1->V2 chaincode" <65 bytes of G uncompressed>
//     b3sum --derive-key "Ed25519 SecretShareV1->V2 chaincode" <32 bytes of B>
#include "executor/secret_share.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crypto/hex.hpp"

namespace lumenar::executor {
namespace {

// ---- Building blocks, as hex ----

const std::string kScalarOne = "0000000000000000000000000000000000000000000000000000000000000001";
// Scalar one in little-endian byte order, as the Ed25519 fields store it; kScalarOne above is the
// same value big-endian, as the secp256k1 fields store it.
const std::string kScalarOneLe = "0100000000000000000000000000000000000000000000000000000000000000";
// The secp256k1 group order n, big-endian; the Ed25519 order l, little-endian.
const std::string kSecpOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// Each order is the smallest out-of-range scalar for its curve. Compact formats refuse it with the
// Invalid Scalar text; fixed-width formats refuse it with the fixed-width record text.
const std::string kEdOrderLe = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

// SEC1 compressed form, 33 bytes: the prefix byte 02 marks an even y, and the 32-byte x follows.
const std::string kG = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// Uncompressed SEC1 form, 65 bytes: prefix 04, then x, then y. uncompressed_public_key must return
// this, and format 0 may store it under a length of 65.
const std::string kGUncompressed =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
const std::string kTwoG = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
// x = 5 is not the x-coordinate of any secp256k1 point.
const std::string kNotOnCurve = "020000000000000000000000000000000000000000000000000000000000000005";
// 33 zero bytes placed in the compressed-point field. It is refused with the same compressed-point
// text as an x that is off the curve.
const std::string kIdentity33 = std::string(66, '0');

// The Ed25519 base point, 32 bytes, used as the group public key of every Ed25519 share here.
const std::string kB = "5866666666666666666666666666666666666666666666666666666666666666";
// y = -1: the point of order 2.
const std::string kEdOrderTwo = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";

// The first byte differs from the rest, so a chain code read or written in reverse byte order
// would not compare equal.
const std::string kChain = std::string(64, '1').replace(0, 2, "c0");  // c0 11 11 .. 11
// The chain codes that format-0 shares get on upgrade. Tests swap them in for kChain in formats 1
// to 3 so that those shares must convert to the same key pair as format 0.
const std::string kEcdsaV1Chain = "ff293b212fab49e5adb6c1dfa949f334521a9351d3f8b68972d397cf4d773464";
const std::string kEdV1Chain = "0593f8e84099a0b03553f1fa579ae070499adfacd76b480ccb571070e5813d36";

// The transport key pair stored in each share is Alice's secret; the party map holds only public
// keys, Alice's under id 1 and Bob's under id 2.
const std::string kAliceSecret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
const std::string kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const std::string kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
// 32 zero bytes are refused both as a transport secret and as a map public key.
const std::string kZero32 = std::string(64, '0');

// Party ids and the other 16-bit fields are little-endian, so 0100 is 1 and 0200 is 2.
const std::string kId1 = "0100", kId2 = "0200", kId3 = "0300";
// 64-bit little-endian 2, the entry count of a fixed-width map.
const std::string kU64Two = "0200000000000000";
// 64-bit little-endian 0x21 = 33, the length prefix of the formats 0 and 1 public key.
const std::string kLen33 = "2100000000000000";

// Alice is party 1, Bob party 2; threshold 2 of 2.
const std::string kEntries = kId1 + kAlicePublic + kId2 + kBobPublic;
// Compact map: one count byte, then entries of a 2-byte id and a 32-byte key, 34 bytes each,
// sorted by id.
const std::string kCompactMap = "02" + kEntries;
// The same entries behind an 8-byte count; the round-trip test shows this form may arrive
// unsorted.
const std::string kFixedMap = kU64Two + kEntries;
// Threshold and count are both 2, so these same six bytes are valid under either scheme's order.
const std::string kIds = kId1 + kId2 + kId2;  // (party id, threshold, count) or (id, count, threshold)

// ---- The valid shares, byte for byte ----

const std::string kEcdsaKeyPair = kScalarOne + kG + kChain + kIds;  // 103 bytes
// Format tag 3 as a 4-byte little-endian word, then the key pair, the transport secret and the
// compact map: 4 + 103 + 32 + 69 = 208 bytes.
const std::string kEcdsa3 = "03000000" + kEcdsaKeyPair + kAliceSecret + kCompactMap;
// Format 2 adds one byte after the key pair. 00 here yields a share with no multiplier maps, while
// the tests that put 01 there follow it with a map record.
const std::string kEcdsa2 = "02000000" + kEcdsaKeyPair + "00" + kAliceSecret + kCompactMap;
// Format 1 stores the key behind a 64-bit length and uses the fixed-width map: 4 + 32 + 8 + 33 +
// 32 + 6 + 32 + 76 = 223 bytes.
const std::string kEcdsa1 = "01000000" + kScalarOne + kLen33 + kG + kChain + kIds + kAliceSecret + kFixedMap;
// Format 0 has no chain code, so the ids follow the key directly. The chain code is derived when
// the share is converted.
const std::string kEcdsa0 = "00000000" + kScalarOne + kLen33 + kG + kIds + kAliceSecret + kFixedMap;

// Ed25519 key part: group point, chain code, little-endian secret scalar, then (id, count,
// threshold): 32 + 32 + 32 + 6 = 102 bytes.
const std::string kEdKey = kB + kChain + kScalarOneLe + kIds;
const std::string kEd2 = "02000000" + kEdKey + kAliceSecret + kCompactMap;
// Format 1 differs from format 2 only in using the fixed-width map.
const std::string kEd1 = "01000000" + kEdKey + kAliceSecret + kFixedMap;
// Format 0 drops the chain code, so the scalar follows the point directly.
const std::string kEd0 = "00000000" + kB + kScalarOneLe + kIds + kAliceSecret + kFixedMap;

// One variant byte 00. Then a secp256k1 part with its id triple between scalar and point and no
// chain code, the whole Ed25519 key part, the transport secret and a compact map: 1 + 32 + 6 + 33
// + 102 + 32 + 69 = 275 bytes.
const std::string kExportable = "00" + kScalarOne + kIds + kG + kEdKey + kAliceSecret + kCompactMap;

std::string hex_of(std::span<const std::uint8_t> bytes) { return crypto::to_hex(bytes); }
// Copies the encoder's output character by character so it can be compared with the hex constants.
std::string text(const ShareText& t) { return std::string(t.begin(), t.end()); }

// Concatenates n copies of a two-digit hex byte, giving n bytes of that value.
std::string repeat(const std::string& hex_byte, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += hex_byte;
  return out;
}

// Replaces the hex digits of `what` (which must occur exactly once) by `with`.
std::string replace_once(std::string s, const std::string& what, const std::string& with) {
  // The search works on hex text, so `what` is matched as characters. The second search starts one
  // past the first hit, so an overlapping repeat also fails the uniqueness check.
  const auto at = s.find(what);
  // EXPECT rather than ASSERT records the missing or repeated pattern, with the pattern text, and
  // lets the test go on.
  EXPECT_NE(at, std::string::npos) << what;
  EXPECT_EQ(s.find(what, at + 1), std::string::npos) << what;
  return s.replace(at, what.size(), with);
}

// Works for any of the three decoders' result types. An unexpected success prints as <accepted>,
// so a refusal case that passes shows up plainly in the mismatch output.
template <class R>
std::string error_text(const R& r) {
  return r.ok() ? std::string("<accepted>") : r.error().to_string();
}

// ---- Sizes and fields ----

TEST(SecretShareLayout, HandWrittenSharesHaveTheDocumentedSizes) {
  // Each size is written as fixed bytes plus two 34-byte map entries, doubled for hex. For format
  // 3: 4 + 103 + 32 + 1 = 140, plus 68 for the entries, 208 bytes, 416 hex digits.
  EXPECT_EQ(kEcdsa3.size(), 2u * (140 + 34 * 2));
  EXPECT_EQ(kEcdsa2.size(), 2u * (141 + 34 * 2));
  EXPECT_EQ(kEcdsa1.size(), 2u * (155 + 34 * 2));
  EXPECT_EQ(kEcdsa0.size(), 2u * (123 + 34 * 2));
  EXPECT_EQ(kEd2.size(), 2u * 207);
  EXPECT_EQ(kEd1.size(), 2u * (146 + 34 * 2));
  EXPECT_EQ(kEd0.size(), 2u * (114 + 34 * 2));
  EXPECT_EQ(kExportable.size(), 2u * 275);
}

TEST(SecretShareLayout, EcdsaFormat3FieldsAndCommonParts) {
  auto share = decode_ecdsa_secret_share(kEcdsa3);
  ASSERT_TRUE(share.ok()) << error_text(share);
  EXPECT_EQ(share->format(), 3u);
  // The key is a variant indexed by format number, so std::get<3> holds only for a format-3 share.
  const auto& k = std::get<3>(share->key);
  EXPECT_TRUE(k.secret_share == crypto::Scalar::one());
  EXPECT_EQ(hex_of(k.public_key.to_compressed()), kG);
  EXPECT_EQ(hex_of(k.chain_code), kChain);
  EXPECT_EQ(k.party_id.value(), 1);
  EXPECT_EQ(k.threshold.value(), 2);
  EXPECT_EQ(k.party_count.value(), 2);
  EXPECT_EQ(hex_of(share->transport_keypair.public_key().k), kAlicePublic);
  ASSERT_EQ(share->partyid_pubkey_map.size(), 2u);
  EXPECT_EQ(hex_of(share->partyid_pubkey_map.get(mpc::PartyId(2))->bytes), kBobPublic);
  // The compressed G stored in the share comes back as its 65-byte uncompressed form.
  EXPECT_EQ(hex_of(uncompressed_public_key(*share)), kGUncompressed);
}

TEST(SecretShareLayout, ThreeU16FieldsKeepTheirOrderPerScheme) {
  // Threshold 1 of 2: ECDSA writes (id, threshold, count), Ed25519 (id, count, threshold).
  const std::string ecdsa = replace_once(kEcdsa3, kChain + kIds, kChain + kId1 + kId1 + kId2);
  auto e = decode_ecdsa_secret_share(ecdsa);
  ASSERT_TRUE(e.ok()) << error_text(e);
  EXPECT_EQ(e->threshold().value(), 1);
  EXPECT_EQ(e->party_count().value(), 2);

  // Here the anchor is the little-endian scalar. The bytes (1, 2, 1) read as count 2 and threshold
  // 1 only under the Ed25519 order.
  const std::string ed = replace_once(kEd2, kScalarOneLe + kIds, kScalarOneLe + kId1 + kId2 + kId1);
  auto d = decode_ed25519_secret_share(ed);
  ASSERT_TRUE(d.ok()) << error_text(d);
  EXPECT_EQ(d->threshold().value(), 1);
  EXPECT_EQ(d->party_count().value(), 2);

  // The exportable share holds one triple of each kind.
  const std::string x = replace_once(kExportable, kScalarOne + kIds + kG, kScalarOne + kId1 + kId1 + kId2 + kG);
  auto xs = decode_exportable_secret_share(replace_once(x, kScalarOneLe + kIds, kScalarOneLe + kId1 + kId2 + kId1));
  ASSERT_TRUE(xs.ok()) << error_text(xs);
  EXPECT_EQ(xs->key_share.threshold.value(), 1);
  EXPECT_EQ(xs->key_share.party_count.value(), 2);
  EXPECT_EQ(xs->key_share.key_share.threshold.value(), 1);
  EXPECT_EQ(xs->key_share.key_share.party_count.value(), 2);
}

// ---- Round trips ----

struct RoundTrip {
  // Label passed to SCOPED_TRACE so a failure names its case.
  const char* name;
  std::string written;  // the canonical text
  std::string accepted;  // another text of the same share, or empty
};

TEST(SecretShareRoundTrip, EveryFormatReadsAndWritesTheSameBytes) {
  // A format-2 share with multiplier maps present: tag 01, a record of 01, id 2 and 12384 bytes,
  // then 01, id 2 and 8224 bytes. The round trip shows the maps are kept byte for byte.
  const std::string legacy_with_maps = "02000000" + kEcdsaKeyPair + "01" + "01" + kId2 +
                                       repeat("a5", 12384) + "01" + kId2 + repeat("5a", 8224) + kAliceSecret +
                                       kCompactMap;
  // The writer's text must equal `written`. An `accepted` text must decode to an equal share and
  // be written back in the canonical form.
  const std::vector<RoundTrip> ecdsa = {
      {"ecdsa 3", kEcdsa3, ""},
      {"ecdsa 2", kEcdsa2, ""},
      {"ecdsa 2 with multiplier maps", legacy_with_maps, ""},
      // Fixed-width maps may come in any order; the writer sorts them.
      {"ecdsa 1", kEcdsa1, replace_once(kEcdsa1, kEntries, kId2 + kBobPublic + kId1 + kAlicePublic)},
      // A 65-byte uncompressed key is read; the writer compresses it.
      {"ecdsa 0", kEcdsa0, replace_once(kEcdsa0, kLen33 + kG, "4100000000000000" + kGUncompressed)},
  };
  for (const auto& c : ecdsa) {
    SCOPED_TRACE(c.name);
    auto share = decode_ecdsa_secret_share(c.written);
    ASSERT_TRUE(share.ok()) << error_text(share);
    EXPECT_EQ(text(encode_ecdsa_key_share(*share)), c.written);
    // An empty `accepted` means the case has only its canonical text.
    if (!c.accepted.empty()) {
      auto other = decode_ecdsa_secret_share(c.accepted);
      ASSERT_TRUE(other.ok()) << error_text(other);
      EXPECT_TRUE(*other == *share);
      EXPECT_EQ(text(encode_ecdsa_key_share(*other)), c.written);
    }
  }

  // Ed25519 formats 0 to 2 have no alternate text and are each written back in their own format.
  for (const auto& t : {kEd2, kEd1, kEd0}) {
    auto share = decode_ed25519_secret_share(t);
    ASSERT_TRUE(share.ok()) << error_text(share);
    EXPECT_EQ(text(encode_ed25519_key_share(*share)), t);
  }

  // The exportable share has a single layout, so one canonical text is checked.
  auto x = decode_exportable_secret_share(kExportable);
  ASSERT_TRUE(x.ok()) << error_text(x);
  EXPECT_EQ(text(encode_exportable_key_share(*x)), kExportable);
}

TEST(SecretShareRoundTrip, UpperCaseHexIsReadAndLowerCaseWritten) {
  std::string upper = kEcdsa3;
  // The cast through unsigned char keeps std::toupper's argument in its defined range.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto share = decode_ecdsa_secret_share(upper);
  ASSERT_TRUE(share.ok()) << error_text(share);
  EXPECT_EQ(text(encode_ecdsa_key_share(*share)), kEcdsa3);
}

TEST(SecretShareRoundTrip, FixedWidthMapKeepsTheLastOfARepeatedId) {
  // A 32-byte key different from Alice's and Bob's: one byte 09 followed by 31 zero bytes.
  const std::string other = repeat("09", 1) + repeat("00", 31);
  // Id 1 appears twice, first with the other key, then with Alice's. The count becomes 3 while
  // only two ids are distinct.
  const std::string entries = kId2 + kBobPublic + kId1 + other + kId1 + kAlicePublic;
  auto share = decode_ecdsa_secret_share(replace_once(kEcdsa1, kU64Two + kEntries, "0300000000000000" + entries));
  ASSERT_TRUE(share.ok()) << error_text(share);
  // The later entry for id 1 replaces the earlier one, leaving two entries. Writing then sorts
  // them and reproduces kEcdsa1 exactly, which also shows Alice's key won.
  EXPECT_EQ(share->partyid_pubkey_map.size(), 2u);
  EXPECT_EQ(text(encode_ecdsa_key_share(*share)), kEcdsa1);
}

// Once the map is read, any remaining bytes are not examined, even a single stray byte after a
// format-0 share.
TEST(SecretShareRoundTrip, BytesAfterTheLastEntryAreIgnored) {
  EXPECT_TRUE(decode_ecdsa_secret_share(kEcdsa3 + "deadbeef").ok());
  EXPECT_TRUE(decode_ecdsa_secret_share(kEcdsa0 + "00").ok());
  EXPECT_TRUE(decode_ed25519_secret_share(kEd2 + "ff").ok());
  EXPECT_TRUE(decode_exportable_secret_share(kExportable + "01").ok());
}

// ---- Upgrades and conversions ----

TEST(SecretShareUpgrade, EcdsaFormatsConvertToTheSameKeyPair) {
  auto v0 = decode_ecdsa_secret_share(kEcdsa0);
  ASSERT_TRUE(v0.ok());
  // A format-0 key has no chain code; the upgrade derives one from the share, and it must equal
  // the precomputed value.
  const auto upgraded = ecdsa_share_v1_to_v2_chaincode(std::get<0>(v0->key));
  EXPECT_EQ(hex_of(upgraded.chain_code), kEcdsaV1Chain);

  // convert_share_to_keypair applies the same derivation to format 0 and keeps the scalar, G and
  // the ids unchanged.
  const auto from_v0 = convert_share_to_keypair(*v0);
  EXPECT_EQ(hex_of(from_v0.chain_code), kEcdsaV1Chain);
  EXPECT_TRUE(from_v0.secret_share == crypto::Scalar::one());
  EXPECT_EQ(hex_of(from_v0.public_key.to_compressed()), kG);
  EXPECT_EQ(from_v0.party_id.value(), 1);
  EXPECT_EQ(from_v0.threshold.value(), 2);
  EXPECT_EQ(from_v0.party_count.value(), 2);

  // Format 1, 2 and 3 shares that carry the derived chain code give the same pair.
  for (const auto& t : {kEcdsa1, kEcdsa2, kEcdsa3}) {
    // With the derived chain code stored explicitly, newer formats must give a key pair equal in
    // every field to the upgraded format 0.
    auto s = decode_ecdsa_secret_share(replace_once(t, kChain, kEcdsaV1Chain));
    ASSERT_TRUE(s.ok()) << error_text(s);
    // The first eight hex digits are the format tag, which identifies the failing case.
    EXPECT_TRUE(convert_share_to_keypair(*s) == from_v0) << t.substr(0, 8);
  }
  // Another party of the same key (Bob, id 2) derives the same chain code.
  const std::string bob0 = "00000000" + repeat("00", 31) + "02" + kLen33 + kG + kId2 + kId2 + kId2 +
                           "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb" + kFixedMap;
  auto bob = decode_ecdsa_secret_share(bob0);
  ASSERT_TRUE(bob.ok()) << error_text(bob);
  // Bob's scalar, id and transport secret all differ from Alice's, yet the chain code matches. The
  // derivation therefore depends only on data the parties share.
  EXPECT_EQ(convert_share_to_keypair(*bob).chain_code, from_v0.chain_code);
}

TEST(SecretShareUpgrade, LegacyConversionRefusesOnlyFormat3) {
  auto v3 = decode_ecdsa_secret_share(kEcdsa3);
  ASSERT_TRUE(v3.ok());
  // Only format 3 has no legacy key pair, so the result is empty.
  EXPECT_FALSE(convert_share_to_legacy_keypair(*v3).has_value());

  // All three ECDSA fixtures share the scalar, key, chain code and ids, so the format-3 conversion
  // serves as the expected value for formats 1 and 2.
  const auto expected = convert_share_to_keypair(*v3);
  for (const auto& t : {kEcdsa1, kEcdsa2}) {
    auto s = decode_ecdsa_secret_share(t);
    ASSERT_TRUE(s.ok());
    const auto legacy = convert_share_to_legacy_keypair(*s);
    ASSERT_TRUE(legacy.has_value());
    EXPECT_TRUE(legacy->secret == expected.secret_share);
    EXPECT_TRUE(legacy->public_key == expected.public_key);
    EXPECT_EQ(legacy->chain_code, expected.chain_code);
    EXPECT_EQ(legacy->party_id, expected.party_id);
    EXPECT_EQ(legacy->threshold, expected.threshold);
    EXPECT_EQ(legacy->party_count, expected.party_count);
  }
  auto v0 = decode_ecdsa_secret_share(kEcdsa0);
  ASSERT_TRUE(v0.ok());
  // Format 0 converts to a legacy pair too, with the chain code derived as in the upgrade test.
  EXPECT_EQ(hex_of(convert_share_to_legacy_keypair(*v0)->chain_code), kEcdsaV1Chain);
}

TEST(SecretShareUpgrade, MultiplierMapsDoNotChangeTheKeyPair) {
  // Unlike the round-trip share, the second record here is the single byte 00. The one map_a entry
  // must still leave the key pair equal to the share without maps.
  const std::string with_maps = "02000000" + kEcdsaKeyPair + "01" + "01" + kId2 + repeat("a5", 12384) + "00" +
                                kAliceSecret + kCompactMap;
  auto a = decode_ecdsa_secret_share(with_maps);
  auto b = decode_ecdsa_secret_share(kEcdsa2);
  ASSERT_TRUE(a.ok()) << error_text(a);
  ASSERT_TRUE(b.ok());
  // Presence of the maps is checked first, so the equality below cannot pass only because the maps
  // were dropped.
  ASSERT_TRUE(std::get<2>(a->key).multiplier_maps.has_value());
  EXPECT_EQ(std::get<2>(a->key).multiplier_maps->map_a.size(), 1u);
  EXPECT_TRUE(convert_share_to_keypair(*a) == convert_share_to_keypair(*b));
}

TEST(SecretShareUpgrade, Ed25519FormatsConvertToTheSameFrostShare) {
  auto v0 = decode_ed25519_secret_share(kEd0);
  ASSERT_TRUE(v0.ok()) << error_text(v0);
  // The Ed25519 upgrade derives the chain code for format 0 and keeps the base point as group key
  // and one as the secret scalar.
  const auto from_v0 = ed25519_share_v1_to_v2_chaincode(*v0);
  EXPECT_EQ(hex_of(from_v0.chain_code), kEdV1Chain);
  EXPECT_EQ(hex_of(from_v0.group_public_key.to_bytes()), kB);
  EXPECT_TRUE(from_v0.secret_share == crypto::EdScalar::one());
  // As for ECDSA, formats 1 and 2 with the derived chain code stored must upgrade to a result
  // equal to format 0's.
  for (const auto& t : {kEd1, kEd2}) {
    auto s = decode_ed25519_secret_share(replace_once(t, kChain, kEdV1Chain));
    ASSERT_TRUE(s.ok()) << error_text(s);
    EXPECT_TRUE(ed25519_share_v1_to_v2_chaincode(*s) == from_v0);
  }
}

TEST(SecretShareUpgrade, DerivationFollowsBip32) {
  // BIP32 test vector 2: m and m/0. A one-party share of m holds m's key.
  const std::string m_key = "4b03d6fc340455b363f51020ad3ecca4f0850280cf436c70c727923f6db46c3e";
  const std::string m_pub = "03cbcaa9c98c877a26977d00825c956a238e8dddfbd322cce4f74b0b5bd6ace4a7";
  const std::string m_chain = "60499f801b896d83179a4374aeb7822aaeaceaa0db1f85ee3e904c4defbd9689";
  // Format 3 with threshold 1 of 1 and a one-entry compact map holding only Alice. The share's
  // scalar is then the whole key, so derivation must match the published values for m/0.
  const std::string one_of_one =
      "03000000" + m_key + m_pub + m_chain + kId1 + kId1 + kId1 + kAliceSecret + "01" + kId1 + kAlicePublic;
  auto share = decode_ecdsa_secret_share(one_of_one);
  ASSERT_TRUE(share.ok()) << error_text(share);

  // Index 0 is below 0x80000000, so it is a non-hardened step, which needs only the public key and
  // chain code of the parent.
  const std::uint32_t child_path[] = {0};
  const auto child = derive_share_keypair(*share, child_path);
  ASSERT_TRUE(child.has_value());
  SecretArray<32> child_key;
  // The child scalar is written as 32 big-endian bytes into a SecretArray buffer before it is
  // compared as hex.
  child->key_pair.secret_share.write_bytes(child_key.span());
  EXPECT_EQ(hex_of(child_key.span()), "abe74a98f6c7eabee0428f53798f0ab8aa1bd37873999041703c742f15ac7e1e");
  EXPECT_EQ(hex_of(child->key_pair.chain_code), "f0909affaa7ee7abe5dd4e100598d4dc53cd709d5a5c2cac40e7412f232f7c9c");
  EXPECT_EQ(hex_of(child->key_pair.public_key.to_compressed()),
            "02fc9e5af0ac8d9b3cecfe2a888e2117ba3d089d8585886c9c826b6b22a98d12ea");
  // The fingerprint identifies the parent m; depth 1 and child number 0 follow from the single
  // step.
  EXPECT_EQ(hex_of(child->parent_fingerprint), "bd16bee5");
  EXPECT_EQ(child->child_number, 0u);
  EXPECT_EQ(child->depth, 1);
  EXPECT_EQ(child->key_pair.party_id.value(), 1);

  // An empty path yields the share's own key pair at depth 0.
  const auto same = derive_share_keypair(*share, {});
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->key_pair == convert_share_to_keypair(*share));
  EXPECT_EQ(same->depth, 0);

  // The first step is non-hardened, but 0x80000000 marks a hardened index. The whole derivation is
  // refused rather than a partial result returned.
  const std::uint32_t hardened[] = {1, 0x80000000u};
  EXPECT_FALSE(derive_share_keypair(*share, hardened).has_value());
}

// ---- Refusals ----

enum class Scheme { Ecdsa, Ed25519, Exportable };

// One refusal case: a label, the decoder to use, the hex text, and the full expected error text.
struct Refusal {
  const char* name;
  Scheme scheme;
  std::string text;
  std::string expected;
};

// Routes one text to the chosen decoder and returns its error text, or <accepted>.
std::string decode_error(Scheme scheme, const std::string& t) {
  switch (scheme) {
    case Scheme::Ecdsa: return error_text(decode_ecdsa_secret_share(t));
    case Scheme::Ed25519: return error_text(decode_ed25519_secret_share(t));
    case Scheme::Exportable: return error_text(decode_exportable_secret_share(t));
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

// A compact map of 8193 distinct parties, Alice at id 1.
std::string huge_compact_map() {
  // fd is followed by a 2-byte little-endian count: 01 20 reads as 0x2001 = 8193. Alice's entry
  // comes first at id 1.
  std::string out = "fd0120" + kId1 + kAlicePublic;
  for (std::uint32_t id = 2; id <= 8193; ++id) {
    // The id as two little-endian bytes, so ids stay in ascending order.
    const std::string le = hex_of(std::vector<std::uint8_t>{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)});
    // Each key begins with its own id bytes and ends in 30 bytes of 42, so no two keys are equal
    // and the only rule broken is the party count.
    out += le + le + repeat("42", 30);
  }
  return out;
}

TEST(SecretShareRefusal, EveryRuleWithItsText) {
  const std::string oob = "Invalid secret share: Out of bounds";
  const std::string hex = "Invalid hex encoding";
  const std::string fixed = "Invalid secret share: Fixed-width record decoding failed";
  const std::string discriminant = "Invalid secret share: Invalid discriminant";
  const std::string parties = "Invalid secret share: Invalid number of parties";
  const std::string zero = "Invalid secret share: Zero value in a NonZero type";
  const std::string private_key = "Invalid secret share: Invalid private key";
  const std::string point = "Invalid secret share: Invalid Compressed AffinePoint";
  const std::string edpoint = "Invalid secret share: Invalid EdwardsPoint";
  const std::string scalar = "Invalid secret share: Invalid Scalar";
  const std::string unsorted = "Invalid secret share: Collection is not sorted";
  const std::string pubkey = "Invalid secret share: Invalid public key";
  const std::string varint = "Invalid secret share: Invalid varint encoding";
  const std::string above = "Invalid secret share: Threshold is greater than the number of parties";
  const std::string too_many = "Invalid secret share: Too many parties in the party map";
  const std::string missing = "Invalid secret share: Own party id is missing from the party map";
  const std::string mismatch = "Invalid secret share: Own transport key does not match the party map";
  const std::string elsewhere = "Invalid secret share: Own transport key is listed under another party id";
  const std::string repeated = "Invalid secret share: A transport key is listed under two party ids";

  // Short aliases keep each case on one line.
  const auto E = Scheme::Ecdsa;
  const auto D = Scheme::Ed25519;
  const auto X = Scheme::Exportable;
  // Both entries are valid, but id 2 comes before id 1.
  const std::string descending = "02" + kId2 + kBobPublic + kId1 + kAlicePublic;
  // Fixed-width formats report nearly every field error as the single fixed-width record text,
  // where compact formats name the field. Zero thresholds and counts in formats 0 and 1 are also
  // folded into that text, but too-large ones (8193, 9000 = 0x2328, 65535) give the party-number
  // text. The transport secret is read outside the record: truncation there is out of bounds, and
  // a zero secret gives the private-key text in every format. The last group decodes each field
  // but breaks cross-field rules: threshold versus count, presence of the share's own id, and
  // transport keys repeated between ids.
  const std::vector<Refusal> cases = {
      // Text and framing, every scheme.
      {"empty", E, "", oob},
      {"fewer than 4 bytes", E, "030000", oob},
      {"odd length", E, kEcdsa3.substr(1), hex},
      {"not a hex digit", E, "0g000000", hex},
      {"format 4", E, "04000000", discriminant},
      {"ed25519 empty", D, "", oob},
      {"ed25519 odd length", D, "020", hex},
      {"ed25519 format 3", D, replace_once(kEd2, "02000000" + kB, "03000000" + kB), discriminant},
      {"exportable empty", X, "", oob},
      {"exportable odd length", X, kExportable + "0", hex},
      {"exportable variant 1", X, "01" + kExportable.substr(2), discriminant},
      {"exportable long tag", X, "fc00" + kExportable.substr(2), varint},

      // ECDSA compact formats.
      {"3 truncated in the key pair", E, kEcdsa3.substr(0, 2 * 60), oob},
      {"3 truncated in the transport secret", E, kEcdsa3.substr(0, 2 * 120), oob},
      {"3 truncated in the map", E, kEcdsa3.substr(0, kEcdsa3.size() - 2), oob},
      {"3 secret share n", E, replace_once(kEcdsa3, kScalarOne, kSecpOrder), scalar},
      {"3 key not on the curve", E, replace_once(kEcdsa3, kG, kNotOnCurve), point},
      {"3 key at infinity", E, replace_once(kEcdsa3, kG, kIdentity33), point},
      {"3 party id 0", E, replace_once(kEcdsa3, kChain + kIds, kChain + "0000" + kId2 + kId2), zero},
      {"3 threshold 0", E, replace_once(kEcdsa3, kChain + kIds, kChain + kId1 + "0000" + kId2), parties},
      {"3 party count 8193", E, replace_once(kEcdsa3, kChain + kIds, kChain + kId1 + kId2 + "0120"), parties},
      {"3 zero transport secret", E, replace_once(kEcdsa3, kAliceSecret, kZero32), private_key},
      {"3 map descending", E, replace_once(kEcdsa3, kCompactMap, descending), unsorted},
      {"3 map id 0", E, replace_once(kEcdsa3, kCompactMap, "02" + kId1 + kAlicePublic + "0000" + kBobPublic), zero},
      {"3 map low-order key", E, replace_once(kEcdsa3, kCompactMap, "02" + kId1 + kAlicePublic + kId2 + kZero32), pubkey},
      {"3 map count in a long form", E, replace_once(kEcdsa3, kCompactMap, "fc02" + kEntries), varint},
      {"3 map count 2^32-1", E, replace_once(kEcdsa3, kCompactMap, "ffffffffff" + kEntries), oob},
      {"2 multiplier tag 2", E, replace_once(kEcdsa2, kIds + "00", kIds + "02"), discriminant},
      {"2 multiplier record cut short", E, replace_once(kEcdsa2, kIds + "00", kIds + "0101" + kId2 + repeat("a5", 100)), oob},
      {"2 multiplier map descending", E,
       replace_once(kEcdsa2, kIds + "00", kIds + "0102" + kId2 + repeat("a5", 12384) + kId1 + repeat("a5", 12384) + "00"),
       unsorted},
      {"2 zero transport secret", E, replace_once(kEcdsa2, kAliceSecret, kZero32), private_key},

      // ECDSA fixed-width formats.
      {"1 party id 0", E, replace_once(kEcdsa1, kChain + kIds, kChain + "0000" + kId2 + kId2), fixed},
      {"0 party count 0", E, replace_once(kEcdsa0, kG + kIds, kG + kId1 + kId2 + "0000"), fixed},
      {"1 key not on the curve", E, replace_once(kEcdsa1, kG, kNotOnCurve), fixed},
      {"1 key length 33 with prefix 04", E, replace_once(kEcdsa1, kG, "04" + kG.substr(2)), fixed},
      {"1 key length 2^64-1", E, replace_once(kEcdsa1, kLen33, "ffffffffffffffff"), fixed},
      {"1 secret share n", E, replace_once(kEcdsa1, kScalarOne, kSecpOrder), fixed},
      {"1 truncated in the key part", E, kEcdsa1.substr(0, 2 * 50), fixed},
      {"0 truncated in the transport secret", E, kEcdsa0.substr(0, 2 * 90), oob},
      {"0 zero transport secret", E, replace_once(kEcdsa0, kAliceSecret, kZero32), private_key},
      {"0 map count 2^64-1", E, replace_once(kEcdsa0, kFixedMap, "ffffffffffffffff" + kEntries), fixed},
      {"0 map truncated", E, kEcdsa0.substr(0, kEcdsa0.size() - 2), fixed},
      {"0 map id 0", E, replace_once(kEcdsa0, kFixedMap, kU64Two + kId1 + kAlicePublic + "0000" + kBobPublic), fixed},
      {"1 map low-order key", E, replace_once(kEcdsa1, kFixedMap, kU64Two + kId1 + kAlicePublic + kId2 + kZero32), fixed},
      {"0 threshold 9000", E, replace_once(kEcdsa0, kG + kIds, kG + kId1 + "2823" + kId2), parties},
      {"1 party count 65535", E, replace_once(kEcdsa1, kChain + kIds, kChain + kId1 + kId2 + "ffff"), parties},

      // Ed25519.
      {"ed 2 key of order 2", D, replace_once(kEd2, kB, kEdOrderTwo), edpoint},
      {"ed 1 key of order 2", D, replace_once(kEd1, kB, kEdOrderTwo), fixed},
      {"ed 0 key of order 2", D, replace_once(kEd0, kB, kEdOrderTwo), fixed},
      {"ed 2 secret share l", D, replace_once(kEd2, kScalarOneLe, kEdOrderLe), scalar},
      {"ed 1 secret share l", D, replace_once(kEd1, kScalarOneLe, kEdOrderLe), fixed},
      {"ed 2 party count 0", D, replace_once(kEd2, kScalarOneLe + kIds, kScalarOneLe + kId1 + "0000" + kId2), parties},
      {"ed 2 threshold 8193", D, replace_once(kEd2, kScalarOneLe + kIds, kScalarOneLe + kId1 + kId2 + "0120"), parties},
      {"ed 2 party id 0", D, replace_once(kEd2, kScalarOneLe + kIds, kScalarOneLe + "0000" + kId2 + kId2), zero},
      {"ed 0 threshold 0", D, replace_once(kEd0, kScalarOneLe + kIds, kScalarOneLe + kId1 + kId2 + "0000"), fixed},
      {"ed 0 threshold 8193", D, replace_once(kEd0, kScalarOneLe + kIds, kScalarOneLe + kId1 + kId2 + "0120"), parties},
      {"ed 2 zero transport secret", D, replace_once(kEd2, kAliceSecret, kZero32), private_key},
      {"ed 1 zero transport secret", D, replace_once(kEd1, kAliceSecret, kZero32), private_key},
      {"ed 2 map descending", D, replace_once(kEd2, kCompactMap, descending), unsorted},
      {"ed 2 truncated", D, kEd2.substr(0, 2 * 110), oob},

      // Exportable.
      {"x secp share n", X, replace_once(kExportable, "00" + kScalarOne, "00" + kSecpOrder), scalar},
      {"x secp party id 0", X, replace_once(kExportable, kScalarOne + kIds, kScalarOne + "0000" + kId2 + kId2), zero},
      {"x secp threshold 0", X, replace_once(kExportable, kScalarOne + kIds, kScalarOne + kId1 + "0000" + kId2), parties},
      {"x secp point not on the curve", X, replace_once(kExportable, kG, kNotOnCurve), point},
      {"x ed key of order 2", X, replace_once(kExportable, kB, kEdOrderTwo), edpoint},
      {"x ed threshold 8193", X, replace_once(kExportable, kScalarOneLe + kIds, kScalarOneLe + kId1 + kId2 + "0120"), parties},
      {"x zero transport secret", X, replace_once(kExportable, kAliceSecret, kZero32), private_key},
      {"x map id 0", X, replace_once(kExportable, kCompactMap, "02" + kId1 + kAlicePublic + "0000" + kBobPublic), zero},
      {"x truncated", X, kExportable.substr(0, 2 * 200), oob},

      // Shares that decode but do not fit together.
      {"3 threshold above count", E, replace_once(kEcdsa3, kChain + kIds, kChain + kId1 + kId3 + kId2), above},
      {"1 threshold above count", E, replace_once(kEcdsa1, kChain + kIds, kChain + kId1 + kId3 + kId2), above},
      {"3 own id missing", E, replace_once(kEcdsa3, kChain + kIds, kChain + kId3 + kId2 + kId3), missing},
      {"0 own id missing", E, replace_once(kEcdsa0, kG + kIds, kG + kId3 + kId2 + kId3), missing},
      {"3 own key under id 2", E, replace_once(kEcdsa3, kChain + kIds, kChain + kId2 + kId2 + kId2), mismatch},
      {"2 own key under id 2", E, replace_once(kEcdsa2, kChain + kIds, kChain + kId2 + kId2 + kId2), mismatch},
      {"3 own key twice", E, replace_once(kEcdsa3, kCompactMap, "02" + kId1 + kAlicePublic + kId2 + kAlicePublic), elsewhere},
      {"1 own key twice", E, replace_once(kEcdsa1, kFixedMap, kU64Two + kId1 + kAlicePublic + kId2 + kAlicePublic), elsewhere},
      {"3 peer key twice", E,
       replace_once(kEcdsa3, kCompactMap, "03" + kEntries + kId3 + kBobPublic), repeated},
      {"ed 0 peer key twice", D,
       replace_once(kEd0, kFixedMap, "0300000000000000" + kId3 + kBobPublic + kEntries), repeated},
      {"3 map of 8193 parties", E, replace_once(kEcdsa3, kCompactMap, huge_compact_map()), too_many},
      {"ed 2 threshold above count", D, replace_once(kEd2, kScalarOneLe + kIds, kScalarOneLe + kId1 + kId2 + kId3), above},
      {"ed 0 own key under id 2", D, replace_once(kEd0, kScalarOneLe + kIds, kScalarOneLe + kId2 + kId2 + kId2), mismatch},
      {"ed 1 own id missing", D, replace_once(kEd1, kScalarOneLe + kIds, kScalarOneLe + kId3 + kId3 + kId2), missing},
      {"x secp threshold above count", X, replace_once(kExportable, kScalarOne + kIds, kScalarOne + kId1 + kId3 + kId2), above},
      {"x secp id differs", X, replace_once(kExportable, kScalarOne + kIds, kScalarOne + kId2 + kId2 + kId2), mismatch},
      {"x ed id differs", X, replace_once(kExportable, kScalarOneLe + kIds, kScalarOneLe + kId2 + kId2 + kId2), mismatch},
      {"x ed threshold above count", X, replace_once(kExportable, kScalarOneLe + kIds, kScalarOneLe + kId1 + kId2 + kId3), above},
  };
  // The whole error text is compared, so a refusal for the wrong reason fails just as an
  // acceptance does.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error(c.scheme, c.text), c.expected) << c.name;
  }
}

TEST(SecretShareRefusal, DebugFormsAndSource) {
  auto bad_hex = decode_ecdsa_secret_share("xy");
  ASSERT_FALSE(bad_hex.ok());
  // Errors compare by value, so a freshly built invalid_hex equals the one returned.
  EXPECT_TRUE(bad_hex.error() == SecretShareDecodeError::invalid_hex());
  EXPECT_EQ(bad_hex.error().debug_string(), "InvalidHex");
  // A hex error wraps no inner error, so it has no source.
  EXPECT_EQ(bad_hex.error().source(), nullptr);

  auto short_share = decode_ecdsa_secret_share("");
  ASSERT_FALSE(short_share.ok());
  // An invalid-share error wraps the underlying decoding error, which source() returns and which
  // prints alone as Out of bounds.
  EXPECT_TRUE(short_share.error() == SecretShareDecodeError::invalid_share(pellam::PellamError::out_of_bounds()));
  EXPECT_EQ(short_share.error().debug_string(), "InvalidShare(OutOfBounds)");
  ASSERT_NE(short_share.error().source(), nullptr);
  EXPECT_EQ(short_share.error().source()->to_string(), "Out of bounds");

  auto format4 = decode_ed25519_secret_share("04000000");
  ASSERT_FALSE(format4.ok());
  // A custom inner error shows its message quoted inside Custom(...).
  EXPECT_EQ(format4.error().debug_string(), "InvalidShare(Custom(\"Invalid discriminant\"))");
  // The pretty form puts each level on its own line, indents it by four spaces and ends each field
  // with a comma.
  EXPECT_EQ(format4.error().debug_string(true), "InvalidShare(\n    Custom(\n        \"Invalid discriminant\",\n    ),\n)");
}

TEST(SecretShareSecrecy, DebugFormsNeverShowSecretShares) {
  // A recognisable secret share: 0x1234...; it must appear in no debug form.
  const std::string secret = "12345678" + repeat("9a", 28);
  // Anchoring on kScalarOne + kG replaces only the ECDSA secret scalar. The value starts with
  // 12345678, which a leak would show in the output.
  auto share = decode_ecdsa_secret_share(replace_once(kEcdsa3, kScalarOne + kG, secret + kG));
  ASSERT_TRUE(share.ok()) << error_text(share);
  std::string out;
  DebugWriter w(out);
  // The format-3 key pair is written through DebugWriter on its own, the object that holds the
  // secret scalar.
  w.value(std::get<3>(share->key));
  EXPECT_EQ(out.find("12345678"), std::string::npos) << out;
  EXPECT_NE(out.find("<redacted>"), std::string::npos) << out;
  // The public key is not hidden and appears in the same lower-case compressed hex as kG.
  EXPECT_NE(out.find(kG), std::string::npos) << out;
}

// ---- Random mutations ----

TEST(SecretShareFuzz, MutatedSharesAreAcceptedOrRefusedNeverThrown) {
  // Seeds cover every shown layout, including the format-2 share with large multiplier maps.
  std::vector<std::vector<std::uint8_t>> seeds;
  const std::string legacy_with_maps = "02000000" + kEcdsaKeyPair + "01" + "01" + kId2 + repeat("a5", 12384) +
                                       "01" + kId2 + repeat("5a", 8224) + kAliceSecret + kCompactMap;
  for (const auto& t : {kEcdsa3, kEcdsa2, kEcdsa1, kEcdsa0, kEd2, kEd1, kEd0, kExportable, legacy_with_maps}) {
    seeds.push_back(*crypto::from_hex(t));
  }

  // A fixed seed makes every round reproducible, so a failing text can be replayed.
  std::mt19937_64 rng(20240611);
  // Returns a value in [0, n). For n = 0 the modulus becomes 1, so it returns 0 instead of
  // dividing by zero.
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % (n == 0 ? 1 : n)); };
  std::size_t accepted = 0;
  for (int round = 0; round < 6000; ++round) {
    std::vector<std::uint8_t> bytes = seeds[below(seeds.size())];
    // One to four edits per round, applied in sequence to one copy of a seed.
    const int edits = 1 + static_cast<int>(below(4));
    for (int e = 0; e < edits; ++e) {
      switch (below(6)) {
        case 0:
          // Flips one randomly chosen bit of one byte.
          if (!bytes.empty()) bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8));
          break;
        case 1:
          // Overwrites one byte with a random value.
          if (!bytes.empty()) bytes[below(bytes.size())] = static_cast<std::uint8_t>(rng());
          break;
        case 2:
          // Truncates to a random length from 0 up to the full size, so an empty text is possible.
          bytes.resize(below(bytes.size() + 1));
          break;
        case 3:
          // Inserts one random byte at any position, including the end.
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)),
                       static_cast<std::uint8_t>(rng()));
          break;
        case 4:
          // Removes one byte.
          if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size())));
          break;
        default:
          // Lengths and counts of all ones, where a 64-bit or compact count may sit.
          if (bytes.size() >= 8) {
            // The start lies in [0, size - 8], so all eight bytes written are in range.
            const std::size_t at = below(bytes.size() - 7);
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      0xFF);
          }
          break;
      }
    }
    // Each mutated text is tried with all three decoders, so one round may count up to three
    // acceptances.
    const std::string t = crypto::to_hex(bytes);
    // Every outcome must be an accepted share or an error value; any exception fails the round and
    // prints the text.
    ASSERT_NO_THROW({
      if (auto s = decode_ecdsa_secret_share(t); s.ok()) {
        ++accepted;
        // Whatever is accepted writes out and reads back as the same share.
        auto again = decode_ecdsa_secret_share(std::string_view(encode_ecdsa_key_share(*s)));
        ASSERT_TRUE(again.ok()) << error_text(again);
        EXPECT_TRUE(*again == *s);
        (void)convert_share_to_keypair(*s);
        (void)uncompressed_public_key(*s);
      }
      if (auto s = decode_ed25519_secret_share(t); s.ok()) {
        ++accepted;
        auto again = decode_ed25519_secret_share(std::string_view(encode_ed25519_key_share(*s)));
        ASSERT_TRUE(again.ok()) << error_text(again);
        EXPECT_TRUE(*again == *s);
        (void)ed25519_share_v1_to_v2_chaincode(*s);
      }
      if (auto s = decode_exportable_secret_share(t); s.ok()) {
        ++accepted;
        // An accepted exportable share must also survive a write and a read unchanged.
        auto again = decode_exportable_secret_share(std::string_view(encode_exportable_key_share(*s)));
        ASSERT_TRUE(again.ok()) << error_text(again);
        EXPECT_TRUE(*again == *s);
      }
    }) << t;
  }
  // Mutations that only touch ignored or free bytes keep some shares valid.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace lumenar::executor

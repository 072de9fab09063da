// Key utilities against published data: the BIP32 test vectors 1 and 2,
// the SEC2 generator, DER from python3-ecdsa and python3-cryptography, and
// BLAKE3 from b3sum.
#include "ecdsa/keys.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal.hpp"
#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "support/hex.hpp"

namespace lumenar::ecdsa {
namespace {

using crypto::Point;
using crypto::Scalar;
using test_support::hex;
using test_support::unhex;
using test_support::unhex_array;

// from_bytes refuses out-of-range values; the failure is recorded and a default Scalar is returned
// so that the test can go on.
Scalar scalar_of(std::string_view hex64) {
  auto s = Scalar::from_bytes(unhex_array<32>(hex64));
  if (!s) ADD_FAILURE() << "scalar out of range in test data";
  return s ? *s : Scalar();
}

// SEC2 secp256k1 generator x coordinate, big-endian hex.
constexpr std::string_view kGx = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr std::string_view kGy = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// Group order n; used below for keys and secrets that must be refused.
constexpr std::string_view kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// An extended public key as BIP32 writes it: version 04 88 B2 1E, depth,
// fingerprint, child number, chain code, compressed point.
ExtendedPublicKey parse_xpub(std::string_view text) {
  // The decoded size is checked again below, so a wrong length records a failure and gives a
  // default key.
  auto bytes = crypto::base58check_decode(text, 78);
  EXPECT_TRUE(bytes.ok() && bytes->size() == 78) << text;
  if (!bytes.ok() || bytes->size() != 78) return {};
  const auto& b = *bytes;
  // The first four bytes are the version, which must be the public-key version.
  EXPECT_EQ(hex(std::span(b).first(4)), "0488b21e");
  ExtendedPublicKey key;
  key.depth = b[4];
  std::copy_n(b.begin() + 5, 4, key.parent_fingerprint.begin());
  // Record layout: byte 4 depth, 5–8 parent fingerprint, 9–12 child number big-endian, 13–44 chain
  // code, 45–77 compressed point.
  key.child_number = static_cast<std::uint32_t>(b[9]) << 24 | static_cast<std::uint32_t>(b[10]) << 16 |
                     static_cast<std::uint32_t>(b[11]) << 8 | b[12];
  std::copy_n(b.begin() + 13, 32, key.chain_code.begin());
  auto point = Point::from_sec1(std::span(b).subspan(45, 33));
  EXPECT_TRUE(point.has_value()) << text;
  if (point) key.public_key = *point;
  return key;
}

// --- BIP32 test vectors 1 and 2 ---------------------------------------------

struct Bip32Node {
  std::string_view path;
  std::string_view xpub;
  std::string_view xprv;
};

// Built once on first use; each path is keyed "vector:path" so that the two vectors' masters do
// not clash.
const std::vector<Bip32Node>& bip32_nodes() {
  static const std::vector<Bip32Node> nodes = {
      // Vector 1, seed 000102030405060708090a0b0c0d0e0f.
      {"1:m",
       "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8",
       "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi"},
      {"1:m/0H",
       "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw",
       "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7"},
      {"1:m/0H/1",
       "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ",
       "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs"},
      {"1:m/0H/1/2H",
       "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5",
       "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM"},
      {"1:m/0H/1/2H/2",
       "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV",
       "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wDvUAKRHSC34sJ7in334"},
      {"1:m/0H/1/2H/2/1000000000",
       "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJodrTHy",
       "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZREPSL39UNdE3BBDu76"},
      // Vector 2, seed fffcf9f6...484542.
      {"2:m",
       "xpub661MyMwAqRbcFW31YEwpkMuc5THy2PSt5bDMsktWQcFF8syAmRUapSCGu8ED9W6oDMSgv6Zz8idoc4a6mr8BDzTJY47LJhkJ8UB7WEGuduB",
       "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U"},
      {"2:m/0",
       "xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpbZb7ap6r1D3tgFxHmwMkQTPH",
       "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt"},
      {"2:m/0/2147483647H",
       "xpub6ASAVgeehLbnwdqV6UKMHVzgqAG8Gr6riv3Fxxpj8ksbH9ebxaEyBLZ85ySDhKiLDBrQSARLq1uNRts8RuJiHjaDMBU4Zn9h8LZNnBC5y4a",
       "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsFawNzmjuHc2YmYRmagcEPdU9"},
      {"2:m/0/2147483647H/1",
       "xpub6DF8uhdarytz3FWdA8TvFSvvAh8dP3283MY7p2V4SeE2wyWmG5mg5EwVvmdMVCQcoNJxGoWaU9DCWh89LojfZ537wTfunKau47EL2dhHKon",
       "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHuWS6T8XA2ECKADdw4Ef"},
      {"2:m/0/2147483647H/1/2147483646H",
       "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaDMzQLcgJvLJuZZvRcEL",
       "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc"},
      {"2:m/0/2147483647H/1/2147483646H/2",
       "xpub6FnCn6nSzZAw5Tw7cgR9bi15UV96gLZhjDstkXXxvCLsUXBGXPdSnLFbdpq8p9HmGsApME5hQTZ3emM2rnY5agb9rXpVGyy3bdW6EEgAtqt",
       "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefMLEcBYJUuekgW4BYPJcr9E7j"},
  };
  return nodes;
}

const Bip32Node& node(std::string_view path) {
  for (const auto& n : bip32_nodes())
    if (n.path == path) return n;
  // An unknown path records a failure and returns the first node, so the caller still gets a
  // reference it can use.
  ADD_FAILURE() << "no such node " << path;
  return bip32_nodes().front();
}

// Every non-hardened stretch of the two vectors.
struct Bip32Step {
  std::string_view from;
  DerivationPath path;
  std::string_view to;
};
// Each step goes from a published node to a published descendant using only non-hardened indices;
// {2, 1000000000} spans two levels in one call.
const std::vector<Bip32Step> kBip32Steps = {
    {"1:m/0H", {1}, "1:m/0H/1"},
    {"1:m/0H/1/2H", {2}, "1:m/0H/1/2H/2"},
    {"1:m/0H/1/2H", {2, 1000000000}, "1:m/0H/1/2H/2/1000000000"},
    {"2:m", {0}, "2:m/0"},
    {"2:m/0/2147483647H", {1}, "2:m/0/2147483647H/1"},
    {"2:m/0/2147483647H/1/2147483646H", {2}, "2:m/0/2147483647H/1/2147483646H/2"},
};

TEST(Bip32Test, PublicDerivationMatchesPublishedChildren) {
  for (const auto& step : kBip32Steps) {
    SCOPED_TRACE(std::string(step.to));
    const ExtendedPublicKey parent = parse_xpub(node(step.from).xpub);
    // The result carries the child key and the tweak accumulated along the path.
    const auto derived = derive_along_path(parent, step.path);
    ASSERT_TRUE(derived.has_value());
    const ExtendedPublicKey expected = parse_xpub(node(step.to).xpub);
    EXPECT_EQ(hex(derived->key.public_key.to_compressed()), hex(expected.public_key.to_compressed()));
    EXPECT_EQ(hex(derived->key.chain_code), hex(expected.chain_code));
    EXPECT_EQ(hex(derived->key.parent_fingerprint), hex(expected.parent_fingerprint));
    EXPECT_EQ(derived->key.child_number, expected.child_number);
    EXPECT_EQ(derived->key.depth, expected.depth);
    // The tweak moves the parent key onto the child key.
    EXPECT_EQ(parent.public_key + Point::mul_generator(derived->tweak), expected.public_key);
  }
}

TEST(Bip32Test, PublishedXprvsRoundTripAndMatchTheirXpubs) {
  for (const auto& n : bip32_nodes()) {
    SCOPED_TRACE(std::string(n.path));
    // The text must decode, re-encode to the same text, and give the published xpub when made
    // public.
    auto xprv = decode_xprv(n.xprv);
    ASSERT_TRUE(xprv.ok()) << xprv.error().to_string();
    EXPECT_EQ(std::string_view(encode_xprv(*xprv)), n.xprv);
    EXPECT_EQ(to_extended_public_key(*xprv), parse_xpub(n.xpub));
  }
}

TEST(Bip32Test, PrivateDerivationMatchesPublishedChildren) {
  for (const auto& step : kBip32Steps) {
    SCOPED_TRACE(std::string(step.to));
    auto parent = decode_xprv(node(step.from).xprv);
    ASSERT_TRUE(parent.ok());
    // Private derivation along the same non-hardened steps must reach the published child xprv.
    const auto child = derive_private_along_path(*parent, step.path);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(std::string_view(encode_xprv(*child)), node(step.to).xprv);
  }
}

// --- derivation rules ---------------------------------------------------------

ExtendedPublicKey sample_key() { return parse_xpub(node("2:m").xpub); }

TEST(DeriveTest, EmptyPathGivesTheInputAndAZeroTweak) {
  const auto key = sample_key();
  const auto derived = derive_along_path(key, {});
  ASSERT_TRUE(derived.has_value());
  EXPECT_EQ(derived->key, key);
  EXPECT_TRUE(derived->tweak.is_zero());
}

TEST(DeriveTest, HardenedIndicesAreRefused) {
  const auto key = sample_key();
  // 0x7fffffff is the largest non-hardened index; indices with bit 31 set are refused by both
  // public and private derivation, even when they come after valid ones.
  EXPECT_TRUE(derive_along_path(key, DerivationPath{0x7fffffff}).has_value());
  for (const DerivationPath& path : {DerivationPath{0x80000000u}, DerivationPath{0xffffffffu},
                                     DerivationPath{0, 1, 0x80000000u}}) {
    EXPECT_FALSE(derive_along_path(key, path).has_value());
    auto xprv = decode_xprv(node("2:m").xprv);
    ASSERT_TRUE(xprv.ok());
    EXPECT_FALSE(derive_private_along_path(*xprv, path).has_value());
  }
}

TEST(DeriveTest, DepthStopsAt255) {
  const auto key = sample_key();
  // 255 steps of index 7 from the depth-0 master.
  const DerivationPath full(255, 7);
  const auto deepest = derive_along_path(key, full);
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ(deepest->key.depth, 255);
  EXPECT_EQ(deepest->key.child_number, 7u);
  // Depth is one byte, so a 256th step, or any step from depth 255, is refused.
  EXPECT_FALSE(derive_along_path(key, DerivationPath(256, 7)).has_value());
  EXPECT_FALSE(derive_along_path(deepest->key, DerivationPath{0}).has_value());
}

TEST(DeriveTest, StepwiseEqualsOneCall) {
  const auto key = sample_key();
  const auto a = derive_along_path(key, DerivationPath{5});
  ASSERT_TRUE(a.has_value());
  const auto ab_stepwise = derive_along_path(a->key, DerivationPath{9});
  const auto ab = derive_along_path(key, DerivationPath{5, 9});
  ASSERT_TRUE(ab_stepwise.has_value() && ab.has_value());
  EXPECT_EQ(ab_stepwise->key, ab->key);
  // A child's parent fingerprint is that of the intermediate public key.
  EXPECT_EQ(ab->key.parent_fingerprint, key_fingerprint(a->key.public_key));
  // Tweaks add along the path: the two-step tweak equals the first tweak plus the tweak of the
  // second step from the child.
  EXPECT_EQ(ab->tweak, a->tweak + ab_stepwise->tweak);
  EXPECT_FALSE(ab_stepwise->tweak == ab->tweak);
}

TEST(DeriveTest, KeyAtInfinityHasNoChildren) {
  ExtendedPublicKey key = sample_key();
  // The point at infinity has no child keys and derivation refuses it.
  key.public_key = Point::identity();
  EXPECT_FALSE(derive_along_path(key, DerivationPath{0}).has_value());
}

// --- extended private key text ------------------------------------------------

// The 78-byte record of vector 1's master key, as hex, for hand-made variants.
std::vector<std::uint8_t> master_record() {
  // On a decode failure 78 zero bytes are returned, so offsets used later stay in range.
  auto bytes = crypto::base58check_decode(node("1:m").xprv, 78);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::vector<std::uint8_t>(78);
}

std::string with_checksum(const std::vector<std::uint8_t>& payload) {
  return crypto::base58check_encode(payload);
}

// Overwrites bytes at `at` and recomputes the checksum, so only the field check under test can
// fail.
std::string record_with(std::size_t at, std::string_view hex_bytes) {
  auto record = master_record();
  const auto bytes = unhex(hex_bytes);
  std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
  return with_checksum(record);
}

struct DecodeFailure {
  std::string name;
  std::string text;
  std::string display;
  std::string debug;
};

std::vector<DecodeFailure> decode_failures() {
  const std::string good(node("1:m").xprv);
  std::string bad_char = good;
  // '0' is not in the base58 alphabet, so decoding stops at index 4.
  bad_char[4] = '0';
  std::string non_ascii = good;
  // Inserts a two-byte UTF-8 character at byte 10.
  non_ascii.insert(10, "\xc3\xa9");
  std::string bad_checksum = good;
  // Both 'i' and 'j' are base58 characters, so the text passes the character check and fails only
  // on the checksum.
  bad_checksum.back() = bad_checksum.back() == 'i' ? 'j' : 'i';
  const auto record = master_record();
  // 79 bytes overflow the 78-byte decode buffer and fail inside base58, while 77 get through
  // base58 and fail the length check.
  std::vector<std::uint8_t> longer = record;
  longer.push_back(0);
  const std::vector<std::uint8_t> shorter(record.begin(), record.end() - 1);
  // Display texts of base58 failures share this prefix; debug texts show the version in decimal,
  // display texts in hex.
  const std::string b58 = "Invalid base58 encoding: ";
  return {
      {"empty", "", b58 + "provided string is too small to contain a checksum", "Base58(NoChecksum)"},
      {"invalid character", bad_char, b58 + "provided string contained invalid character at byte 4",
       "Base58(InvalidCharacter { index: 4 })"},
      {"non-ascii", non_ascii,
       b58 + "provided string contained non-ascii character starting at byte 10",
       "Base58(NonAsciiCharacter { index: 10 })"},
      {"checksum", bad_checksum, b58 + "base58ck checksum does not match calculated checksum",
       "Base58(InvalidChecksum)"},
      {"79 bytes", with_checksum(longer),
       b58 + "buffer provided to decode base58 encoded string into was too small",
       "Base58(BufferTooSmall)"},
      {"77 bytes", with_checksum(shorter), "Invalid decoded xpriv length, expected 78 bytes, got 77",
       "WrongLength(77)"},
      {"no payload", with_checksum({}), "Invalid decoded xpriv length, expected 78 bytes, got 0",
       "WrongLength(0)"},
      {"xpub", std::string(node("1:m").xpub), "Invalid version: 488B21E, expected: 488ADE4",
       "WrongVersion(76067358)"},
      {"version + 1", record_with(0, "0488ade5"), "Invalid version: 488ADE5, expected: 488ADE4",
       "WrongVersion(76066277)"},
      {"small version", record_with(0, "00000001"), "Invalid version: 1, expected: 488ADE4",
       "WrongVersion(1)"},
      {"zero key", record_with(46, std::string(64, '0')), "The encoded private key is invalid",
       "InvalidKey"},
      {"key n", record_with(46, kOrder), "The encoded private key is invalid", "InvalidKey"},
      {"key all ones", record_with(46, std::string(64, 'f')), "The encoded private key is invalid",
       "InvalidKey"},
  };
}

// The private key field starts at byte 46, after byte 45; zero, n and all-ones keys are each
// outside 1..n-1.
TEST(XprvTest, EveryFailureWithItsTextAndNoSecretCharacters) {
  for (const auto& c : decode_failures()) {
    SCOPED_TRACE(c.name);
    auto r = decode_xprv(c.text);
    ASSERT_FALSE(r.ok());
    const XprvDecodeError& e = r.error();
    EXPECT_EQ(e.to_string(), c.display);
    EXPECT_EQ(e.debug_string(), c.debug);
    // Only the base58 failure has a source: the decoder's (redacted) error.
    if (e.kind() == XprvDecodeError::Kind::Base58) {
      ASSERT_NE(e.source(), nullptr);
      EXPECT_EQ("Invalid base58 encoding: " + e.source()->to_string(), c.display);
    } else {
      EXPECT_EQ(e.source(), nullptr);
    }
  }
}

TEST(XprvTest, MangledTextsFailCleanly) {
  // Hostile text: every mutation either decodes to a record that writes
  // back to the same text, or fails with a value. Nothing throws.
  std::mt19937 rng(1234);
  // Adds characters outside the alphabet, NUL and a non-ASCII byte; the length argument keeps the
  // embedded NUL.
  const std::string alphabet = std::string(crypto::kBase58Alphabet) + std::string("0OIl+/\x00\xff", 8);
  for (const auto& n : bip32_nodes()) {
    for (int round = 0; round < 200; ++round) {
      std::string text(n.xprv);
      const std::size_t at = rng() % text.size();
      // One random edit per round: replace, insert, delete, or truncate at the chosen place.
      switch (rng() % 4) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 2: text.erase(at, 1); break;
        default: text.resize(at); break;
      }
      auto r = decode_xprv(text);
      if (r.ok()) {
        // Any text that decodes must re-encode to exactly itself.
        EXPECT_EQ(std::string_view(encode_xprv(*r)), text);
      }
    }
  }
}

TEST(XprvTest, PrettyDebugOfTheNestedError) {
  std::string bad = std::string(node("1:m").xprv);
  // 'O' is outside base58, like '0', so this is the invalid-character error at index 4.
  bad[4] = 'O';
  auto r = decode_xprv(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().debug_string(true),
            "Base58(\n    InvalidCharacter {\n        index: 4,\n    },\n)");
}

TEST(XprvTest, FieldsAndTheUnexaminedByte45) {
  auto record = master_record();
  // Depth 0xfe and the hardened child number 0x80000001 are accepted as stored.
  record[4] = 0xfe;                                    // depth
  std::copy_n(unhex("a1b2c3d4").begin(), 4, record.begin() + 5);    // fingerprint
  std::copy_n(unhex("80000001").begin(), 4, record.begin() + 9);    // child number
  // Byte 45 is not read by the decoder, so a non-zero value there still decodes.
  record[45] = 0x5a;
  auto r = decode_xprv(with_checksum(record));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->depth, 0xfe);
  EXPECT_EQ(hex(r->parent_fingerprint), "a1b2c3d4");
  EXPECT_EQ(r->child_number, 0x80000001u);
  EXPECT_EQ(hex(r->chain_code.span()), hex(std::span(record).subspan(13, 32)));
  EXPECT_EQ(hex(r->key.to_bytes().span()), hex(std::span(record).subspan(46, 32)));
  // Written back, byte 45 is zero again.
  record[45] = 0;
  EXPECT_EQ(std::string_view(encode_xprv(*r)), with_checksum(record));
}

TEST(XprvTest, LargestKeyRoundTrips) {
  ExtendedPrivateKey key;
  // The largest allowed value in every field, so the text is as long as the encoding gets and must
  // fit kXprvMaxTextSize.
  key.key = -Scalar::one();  // n - 1
  key.depth = 255;
  key.child_number = 0xffffffff;
  key.parent_fingerprint = {0xff, 0xff, 0xff, 0xff};
  key.chain_code = SecretArray<32>(std::span<const std::uint8_t, 32>(unhex_array<32>(std::string(64, 'f'))));
  const auto text = encode_xprv(key);
  EXPECT_LE(text.size(), kXprvMaxTextSize);
  auto back = decode_xprv(std::string_view(text));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, key);
}

// --- points, DER, key pairs ---------------------------------------------------

TEST(PointFormTest, Sec1FormsOfTheGenerator) {
  const Point g = Point::generator();
  // G's y coordinate is even, giving prefix 02; -G has odd y, giving 03.
  EXPECT_EQ(hex(encode_point_compressed(g)), "02" + std::string(kGx));
  EXPECT_EQ(hex(encode_point_compressed(-g)), "03" + std::string(kGx));
  EXPECT_EQ(hex(encode_point_uncompressed(g)), "04" + std::string(kGx) + std::string(kGy));
  // The point at infinity has no SEC1 form, so both encoders throw InternalError.
  EXPECT_THROW((void)encode_point_compressed(Point::identity()), InternalError);
  EXPECT_THROW((void)encode_point_uncompressed(Point::identity()), InternalError);
}

TEST(DerTest, MatchesPythonEncoders) {
  // Expected bytes from ecdsa.util.sigencode_der(r, s, SECP256k1.order), equal
  // to cryptography's encode_dss_signature(r, s) for every row.
  struct Row {
    std::string_view r, s, der;
  };
  // DER integers are minimal and get a leading 00 when the top bit is set: 0x80 encodes as 02 02
  // 00 80 and 0x7f as 02 01 7f. In the fourth row six leading zero bytes are dropped, leaving 26
  // (0x1a) bytes that start with 01.
  const Row rows[] = {
      {"0000000000000000000000000000000000000000000000000000000000000001",
       "0000000000000000000000000000000000000000000000000000000000000001", "3006020101020101"},
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
       "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
       "3046022100fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140022100ffffffffffffff"
       "fffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"},
      {"0000000000000000000000000000000000000000000000000000000000000080",
       "000000000000000000000000000000000000000000000000000000000000007f", "30070202008002017f"},
      {"0000000000000100000000000000000000000000000000000000000000000005",
       "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "303e021a01000000000000000000000000000000000000000000000000050220"
       "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
      {"00ff00000000000000000000000000000000000000000000000000000000abcd",
       "8000000000000000000000000000000000000000000000000000000000000000",
       "3045022000ff00000000000000000000000000000000000000000000000000000000abcd022100800000000000"
       "0000000000000000000000000000000000000000000000000000"},
      {"3b78ce563f89a0ed9414f5aa28ad0d96d6795f9c63c9e5bd1b2e6f8a4f1d2c0e",
       "1b1c2a3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9",
       "304402203b78ce563f89a0ed9414f5aa28ad0d96d6795f9c63c9e5bd1b2e6f8a4f1d2c0e02201b1c2a3d4e5f6071"
       "8293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(hex(signature_to_der(scalar_of(row.r), scalar_of(row.s))), row.der);
  }
  // A zero r or s is refused by throwing rather than by being encoded.
  EXPECT_THROW((void)signature_to_der(Scalar::zero(), Scalar::one()), InternalError);
  EXPECT_THROW((void)signature_to_der(Scalar::one(), Scalar::zero()), InternalError);
}

TEST(KeyFromSecretTest, RangeAndOnePartySharing) {
  const ChainCode chain = unhex_array<32>(std::string(64, '1'));
  const std::string n_plus_one = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142";
  // Refused secrets: zero, n, n+1 and all ones; only 1..n-1 are keys.
  for (const std::string& refused : {std::string(64, '0'), std::string(kOrder), n_plus_one,
                                     std::string(64, 'f')}) {
    EXPECT_FALSE(key_from_secret(unhex_array<32>(refused), chain).has_value()) << refused;
  }
  // A secret of 1 gives G as the public key in a 1-of-1 sharing held by party 1.
  const auto one = key_from_secret(unhex_array<32>(std::string(63, '0') + "1"), chain);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->secret_share, Scalar::one());
  EXPECT_EQ(one->public_key, Point::generator());
  EXPECT_EQ(one->chain_code, chain);
  EXPECT_EQ(one->party_id.value(), 1);
  EXPECT_EQ(one->threshold.value(), 1);
  EXPECT_EQ(one->party_count.value(), 1);
  const auto top = key_from_secret(unhex_array<32>("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"), chain);
  ASSERT_TRUE(top.has_value());
  // n-1 is -1 mod n, so its public key is -G.
  EXPECT_EQ(top->public_key, -Point::generator());
}

TEST(KeyshareHashTest, MatchesB3sumAndSeesEveryField) {
  const ChainCode chain = unhex_array<32>(std::string(64, '1'));
  auto base = key_from_secret(unhex_array<32>(std::string(63, '0') + "1"), chain);
  ASSERT_TRUE(base.has_value());
  // b3sum --derive-key "KARVO ECDSA KEYSHARE HASH" over the record written by
  // hand: 00..01 | 02 Gx | 11 x 32 | 0100 0100 0100.
  EXPECT_EQ(hex(keyshare_hash(*base)), "3b9e0eacee11ee51eefda25dcdeee379f2b66e41a82da335c1f51fa7f1d776a2");

  // Unwraps create directly; only valid counts are passed.
  auto n = [](std::uint16_t v) { return *mpc::NumberOfParties::create(v); };
  KeyPair other = *base;
  other.party_id = mpc::PartyId(2);
  other.threshold = n(2);
  other.party_count = n(3);
  // The same with ids 0200 0200 0300.
  EXPECT_EQ(hex(keyshare_hash(other)), "4a8c806acfb8b6cfe07ecf58742ff693ae0e61c87983cde605a94ccb669456c9");

  // Each of the six copies changes a single field, and every change must change the hash.
  std::vector<KeyPair> changed(6, *base);
  changed[0].secret_share = Scalar::from_u64(2);
  changed[1].public_key = -base->public_key;
  changed[2].chain_code[31] ^= 1;
  changed[3].party_id = mpc::PartyId(3);
  changed[4].threshold = n(2);
  changed[5].party_count = n(2);
  for (const auto& kp : changed) EXPECT_NE(keyshare_hash(kp), keyshare_hash(*base));
}

}  // namespace
}  // namespace lumenar::ecdsa

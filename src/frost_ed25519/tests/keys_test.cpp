// The local FROST utilities: the prefixed hashes, child derivation's edge
// cases, import of RFC 8032 keys and raw scalars, extraction and the
// extended-key text.
#include "frost_ed25519/keys.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <thread>
#include <vector>

#include "crypto/base58.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "frost_ed25519/hashes.hpp"
#include "frost_harness.hpp"

namespace lumenar::frost_ed25519 {
namespace {

using crypto::EdPoint;
using crypto::EdScalar;
using mpc::PartyId;
using namespace testing;  // NOLINT

// Reads two hex digits per byte; a trailing odd digit is dropped, so "0a1" gives {0x0a}.
std::vector<std::uint8_t> unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}
// Bytes past the end of the text stay zero, so a 2-digit text gives one set byte and N - 1 zeros.
template <std::size_t N>
std::array<std::uint8_t, N> unhex_n(std::string_view text) {
  const auto v = unhex(text);
  std::array<std::uint8_t, N> out{};
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}
std::string hex(std::span<const std::uint8_t> bytes) { return crypto::to_hex(bytes); }

// Views the characters as bytes, without any terminator, so the hashed inputs below are exactly
// the concatenated text.
crypto::Bytes str(std::string_view s) {
  return crypto::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Each prefixed state is a SHA-512 already fed with the context string and its suffix, so hashing
// "x" on a copy equals one-shot hashing of prefix + "x".
TEST(FrostHashes, PrefixesIdentifiersAndReduction) {
  struct Case {
    const crypto::Sha512& state;
    const char* suffix;
  };
  const Case cases[] = {{frost_hash_rho(), "rho"}, {frost_hash_nonce(), "nonce"}, {frost_hash_msg(), "msg"},
                        {frost_hash_com(), "com"}, {frost_hash_coeff(), "coeff"}, {frost_hash_podl(), "PoDL"}};
  for (const auto& c : cases) {
    // The states are shared and come by const reference, so absorbing happens only on a copy; the
    // second check proves the shared one still holds just its prefix.
    crypto::Sha512 copy = c.state;
    copy.update(str("x"));
    EXPECT_EQ(copy.finalize(), crypto::sha512(str(std::string("FROST-ED25519-SHA512-v11") + c.suffix + "x")))
        << c.suffix;
    // The shared state itself is never absorbed into.
    EXPECT_EQ(c.state.finalize(), crypto::sha512(str(std::string("FROST-ED25519-SHA512-v11") + c.suffix)));
  }
  // Identifiers are 32 little-endian bytes: 258 is 0x0102, written as 02 01 followed by 30 zero
  // bytes.
  EXPECT_EQ(hex(identifier_bytes(PartyId(1))), "01" + std::string(62, '0'));
  EXPECT_EQ(hex(identifier_bytes(PartyId(258))), "0201" + std::string(60, '0'));
  // 2^512 - 1 mod l, from Python.
  std::array<std::uint8_t, 64> ones;
  ones.fill(0xFF);
  EXPECT_EQ(hex(EdScalar::from_wide_bytes_reduced(ones).to_bytes().span()),
            "000f9c44e31106a447938568a71b0ed065bef517d273ecce3d9a307c1b419903");
  // sha512_to_scalar finalizes the given state and reduces the 64-byte digest mod l, matching the
  // wide reduction of the one-shot digest of the bare prefix.
  crypto::Sha512 h = frost_hash_msg();
  EXPECT_EQ(sha512_to_scalar(h), EdScalar::from_wide_bytes_reduced(crypto::sha512(str("FROST-ED25519-SHA512-v11msg"))));

  // Two threads asking together see one state.
  const crypto::Sha512* seen[2] = {};
  std::thread a([&] { seen[0] = &frost_hash_com(); });
  std::thread b([&] { seen[1] = &frost_hash_com(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);

  // Nonces: H3(random || share), fresh each time.
  const auto shares = generate(1, 1);
  auto rng = crypto::ChaCha8Rng::from_os();
  EXPECT_NE(frost_nonce_generate(rng, shares[0]), frost_nonce_generate(rng, shares[0]));
}

// A fixed parent: the public point of scalar 12345 and the chain code 01..20.
Ed25519ExtendedPublicKey root() {
  return Ed25519ExtendedPublicKey{
      .public_key = EdPoint::mul_base(EdScalar::from_u64(12345)),
      .chain_code = unhex_n<32>("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20")};
}

TEST(FrostDerive, PathEdgeCases) {
  const Ed25519ExtendedPublicKey r = root();
  {
    // An empty path returns the parent unchanged with a zero tweak.
    const auto same = derive_child_key(r, {});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->key, r);
    EXPECT_TRUE(same->tweak.is_zero());
  }
  // 0x7FFFFFFF is the highest index accepted; any index with the top bit set fails the whole path,
  // even in the middle.
  const std::vector<std::uint32_t> max_index = {0x7FFFFFFFu};
  EXPECT_TRUE(derive_child_key(r, max_index).has_value());
  const std::vector<std::uint32_t> with_hardened = {1, 2, 0x80000000u, 3};
  EXPECT_FALSE(derive_child_key(r, with_hardened).has_value());

  // 255 steps reach depth 255; one more step makes derivation fail.
  std::vector<std::uint32_t> long_path(255, 7);
  const auto deep = derive_child_key(r, long_path);
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(deep->key.depth, 255);
  long_path.push_back(7);
  EXPECT_FALSE(derive_child_key(r, long_path).has_value());

  // [a, b] = [a] then [b]; the child is the parent plus tweak B; the
  // fingerprint is the last parent's, the child number the last index.
  const std::vector<std::uint32_t> ab = {44, 501}, a = {44}, b = {501};
  const auto both = derive_child_key(r, ab);
  const auto first = derive_child_key(r, a);
  ASSERT_TRUE(both && first);
  const auto second = derive_child_key(first->key, b);
  ASSERT_TRUE(second);
  EXPECT_EQ(both->key, second->key);
  // Tweaks add along the path, so the child's public key is the root plus the summed tweak times
  // the base point.
  EXPECT_EQ(both->tweak, first->tweak + second->tweak);
  EXPECT_EQ(both->key.public_key, r.public_key + EdPoint::mul_base(both->tweak));
  EXPECT_EQ(both->key.parent_fingerprint, ed25519_fingerprint(first->key.public_key));
  EXPECT_EQ(both->key.child_number, 501U);
  EXPECT_EQ(both->key.depth, 2);
  // The fingerprint is the first four bytes of RIPEMD-160(SHA-256(parent public key)).
  const auto fp = crypto::ripemd160(crypto::sha256(first->key.public_key.to_bytes()));
  EXPECT_TRUE(std::equal(fp.begin(), fp.begin() + 4, both->key.parent_fingerprint.begin()));
}

// Seed keys are expanded as RFC 8032 does, so the group key equals the vector's public key; every
// import becomes a 1-of-1 share held by party 1.
TEST(FrostImport, SeedsGiveTheirRfc8032KeysAndRawScalarsMustBeCanonical) {
  // RFC 8032 section 7.1, tests 1 to 3: secret key, public key.
  const std::pair<const char*, const char*> vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
  };
  // 32 bytes of 0xaa, carried into the share unchanged.
  const std::array<std::uint8_t, 32> chain = unhex_n<32>(std::string(64, 'a'));
  for (const auto& [seed, public_key] : vectors) {
    Ed25519PrivateKey key{.form = Ed25519PrivateKey::Form::Seed, .bytes = SecretArray<32>(unhex_n<32>(seed))};
    auto share = signing_key_from_private_key(key, chain);
    ASSERT_TRUE(share.ok());
    EXPECT_EQ(hex(share.value().group_public_key.to_bytes()), public_key);
    EXPECT_EQ(share.value().chain_code, chain);
    EXPECT_EQ(share.value().party_id, PartyId(1));
    EXPECT_EQ(share.value().threshold, count(1));
    EXPECT_EQ(share.value().party_count, count(1));
  }
  struct Raw {
    const char* scalar;
    bool ok;
  };
  // A raw scalar is accepted only below l and only when nonzero; l itself and zero fail.
  const Raw raws[] = {
      {"edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false},  // l
      {"ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", true},   // l - 1
      {"0000000000000000000000000000000000000000000000000000000000000000", false},
      {"0500000000000000000000000000000000000000000000000000000000000000", true},
  };
  for (const auto& r : raws) {
    Ed25519PrivateKey key{.form = Ed25519PrivateKey::Form::Raw, .bytes = SecretArray<32>(unhex_n<32>(r.scalar))};
    auto share = signing_key_from_private_key(key, chain);
    EXPECT_EQ(share.ok(), r.ok) << r.scalar;
    if (share.ok()) {
      // An accepted raw scalar is kept as given, so its bytes round-trip exactly.
      EXPECT_EQ(hex(share.value().secret_share.to_bytes().span()), r.scalar);
    }
  }
}

// For signers {1, 3} in a 2-of-3 key, the Lagrange-weighted shares add up to the secret, so its
// base-point multiple is the group key.
TEST(FrostExtract, WeightedSharesSumToTheKeyAndTheTextDecodes) {
  const auto shares = generate(2, 3);
  const auto signers = ids({1, 3});
  const EdScalar own = lagrange_coefficient(PartyId(1), signers) * shares[0].secret_share;
  const EdScalar other = lagrange_coefficient(PartyId(3), signers) * shares[2].secret_share;
  auto key = extract_private_key(shares[0], own, {ExtractionShare{PartyId(3), other}});
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(EdPoint::mul_base(key.value().key), shares[0].group_public_key);
  EXPECT_EQ(key.value().chain_code, shares[0].chain_code);
  EXPECT_EQ(key.value().depth, 0);

  // Sending party 1's own weighted value in place of party 3's gives a wrong sum, reported as an
  // invalid key.
  EXPECT_EQ(extract_private_key(shares[0], own, {ExtractionShare{PartyId(3), own}}).error().to_string(),
            "The private key is invalid");
  // A 2-of-3 key needs one share besides the own one; with none, only 1 is counted.
  EXPECT_EQ(extract_private_key(shares[0], own, {}).error().to_string(),
            "Invalid amount of secret shares for recovery, must provide at least 2 secret shares, found: 1");
  // Threshold 1: the own share alone.
  const auto single = generate(1, 2);
  // At threshold 1 the own share suffices, here party 2's.
  EXPECT_TRUE(extract_private_key(single[1], single[1].secret_share, {}).ok());

  Ed25519ExtendedPrivateKey one{.key = EdScalar::one(),
                                .chain_code = shares[0].chain_code,
                                .child_number = 0x01020304,
                                .parent_fingerprint = {9, 8, 7, 6},
                                .depth = 3};
  const SecretString text = encode_ed25519_xprv(one);
  // Base58 of the 82 bytes stays within 112 characters.
  EXPECT_LE(text.size(), 112U);
  const auto decoded = crypto::base58_decode(std::string_view(text.data(), text.size()));
  ASSERT_TRUE(decoded.ok());
  const auto& bytes = decoded.value();
  // Layout: 4 version bytes, depth, 4-byte parent fingerprint, big-endian child number, 32-byte
  // chain code at 13, a zero byte at 45, the 32-byte little-endian scalar at 46, and a 4-byte
  // checksum at 78.
  ASSERT_EQ(bytes.size(), 82U);
  EXPECT_EQ(hex(std::span(bytes).first(13)),
            "0420b900"
            "03"
            "09080706"
            "01020304");
  EXPECT_TRUE(std::equal(one.chain_code.begin(), one.chain_code.end(), bytes.begin() + 13));
  EXPECT_EQ(bytes[45], 0);
  EXPECT_EQ(hex(std::span(bytes).subspan(46, 32)), "01" + std::string(62, '0'));
  // The checksum is the first four bytes of SHA-256 applied twice to the first 78 bytes.
  const auto check = crypto::sha256(crypto::sha256(std::span(bytes).first(78)));
  EXPECT_TRUE(std::equal(check.begin(), check.begin() + 4, bytes.begin() + 78));
}

}  // namespace
}  // namespace lumenar::frost_ed25519

// FROST signing between in-process signers: every allowed signer set of
// several key shapes, each signature checked by libsodium's verifier; the
// wire forms; and the failures a cheating signer causes.
#include "frost_ed25519/sign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash.hpp"
#include "frost_ed25519/hashes.hpp"
#include "frost_ed25519/keys.hpp"
#include "frost_harness.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::frost_ed25519 {
namespace {

using crypto::EdPoint;
using crypto::EdScalar;
using mpc::PartyId;
using namespace testing;  // NOLINT
using Bytes = std::vector<std::uint8_t>;

// Byte i is seed * 7 + i mod 256, so seed and size together give distinct messages.
Bytes message_of(std::size_t size, std::uint8_t seed) {
  Bytes m(size);
  for (std::size_t i = 0; i < size; ++i) m[i] = static_cast<std::uint8_t>(seed * 7 + i);
  return m;
}

TEST(FrostSign, EveryAllowedSignerSetMakesOneStandardSignature) {
  struct Shape {
    std::uint16_t t, n;
  };
  // Each shape is run over every signer set the harness lists; each signer's output must be the
  // same signature, accepted by libsodium and by verify_ed25519.
  for (const Shape s : {Shape{1, 1}, Shape{2, 2}, Shape{2, 3}, Shape{3, 5}}) {
    const auto shares = generate(s.t, s.n);
    std::uint8_t round = 0;
    for (const auto& signers : signer_sets(s.t, s.n)) {
      SCOPED_TRACE(std::to_string(s.t) + "-of-" + std::to_string(s.n) + " signers " + std::to_string(signers.size()) +
                   " from " + std::to_string(signers.front().value()));
      // The empty message among them.
      const Bytes message = message_of(round % 3 == 0 ? 0 : 40 + round, round);
      ++round;
      auto results = sign_with(shares, signers, message);
      ASSERT_EQ(results.size(), signers.size());
      for (auto& r : results) {
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        EXPECT_EQ(r.value().to_bytes(), results[0].value().to_bytes());
      }
      EXPECT_TRUE(sodium_verifies(shares[0].group_public_key, message, results[0].value().to_bytes()));
      EXPECT_TRUE(verify_ed25519(shares[0].group_public_key, message, results[0].value()));
    }
  }
}

// Shares derived along one non-hardened path must sign for the key that public derivation gives
// from the group key and chain code.
TEST(FrostSign, SharesDerivedAlongAPathSignForTheDerivedKey) {
  const auto shares = generate(2, 3);
  const std::vector<std::uint32_t> path = {0, 7, 0x7FFFFFFF};
  std::vector<FrostKeyShare> derived;
  // The path has no hardened index, so each derivation yields a value and the dereference is
  // sound.
  for (const auto& s : shares) derived.push_back(*derive_key_share(s, path));
  const Ed25519ExtendedPublicKey root{.public_key = shares[0].group_public_key, .chain_code = shares[0].chain_code};
  const auto node = derive_child_key(root, path);
  ASSERT_TRUE(node.has_value());
  // Derivation keeps the party id and gives every share the child key and chain code.
  EXPECT_EQ(derived[2].group_public_key, node->key.public_key);
  EXPECT_EQ(derived[2].chain_code, node->key.chain_code);
  EXPECT_EQ(derived[2].party_id, PartyId(3));
  const Bytes message = message_of(12, 4);
  auto results = sign_with(derived, ids({1, 3}), message);
  ASSERT_TRUE(results[0].ok()) << results[0].error().to_string();
  EXPECT_TRUE(sodium_verifies(node->key.public_key, message, results[0].value().to_bytes()));
  const std::vector<std::uint32_t> hardened = {1, 0x80000000u};
  EXPECT_FALSE(derive_key_share(shares[0], hardened).has_value());
}

TEST(FrostSign, MessagesHaveTheirLayoutsAndEveryReceivedValueIsChecked) {
  // A commitment is D (32 bytes), E (32 bytes) and a 2-byte little-endian identifier; 258 becomes
  // 02 01.
  const SigningCommitment c{.hiding = EdPoint::base(), .binding = EdPoint(), .identifier = PartyId(258)};
  const Bytes wire = pellam::encode(c).value();
  ASSERT_EQ(wire.size(), 66U);
  EXPECT_EQ(wire[32], 0x01);  // the identity, accepted
  EXPECT_EQ(wire[64], 0x02);
  EXPECT_EQ(wire[65], 0x01);
  // A share is z (32 bytes) then R (32 bytes).
  const SignatureShare share{.response = EdScalar::from_u64(5), .group_commitment = EdPoint::base()};
  ASSERT_EQ(pellam::encode(share).value().size(), 64U);

  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;  // empty: decodes
  };
  Bytes small_order = wire;
  small_order[0] = 0xEC;  // (0, -1), of order 2
  std::fill(small_order.begin() + 1, small_order.begin() + 31, 0xFF);
  small_order[31] = 0x7F;
  // A trailing extra byte still decodes, while a missing byte fails with "Out of bounds".
  Bytes longer = wire;
  longer.push_back(9);
  Bytes zero_id = wire;
  zero_id[64] = zero_id[65] = 0;
  const std::vector<Case> cases = {
      {"as written", wire, ""},
      {"67 bytes", longer, ""},
      {"65 bytes", Bytes(wire.begin(), wire.end() - 1), "Out of bounds"},
      {"small-order D", small_order, "Invalid EdwardsPoint"},
      {"zero identifier", zero_id, "Zero value in a NonZero type"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto got = pellam::decode_message<SigningCommitment>(k.bytes);
    if (k.error.empty()) {
      ASSERT_TRUE(got.ok());
      EXPECT_TRUE(got.value().binding.is_identity());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().to_string(), k.error);
    }
  }
  // A z of all 0xFF bytes is not below l, so it is refused as a non-canonical scalar.
  Bytes big_z = pellam::encode(share).value();
  std::fill(big_z.begin(), big_z.begin() + 32, 0xFF);
  EXPECT_EQ(pellam::decode_message<SignatureShare>(big_z).error().to_string(), "Invalid Scalar");
}

TEST(FrostSign, BindingFactorsFollowTheDraftsHashes) {
  // H1 over H4(msg) || H5(list) || id, recomputed from SHA-512 one-shots.
  const std::vector<SigningCommitment> list = {
      {.hiding = EdPoint::base(), .binding = EdPoint::mul_base(EdScalar::from_u64(2)), .identifier = PartyId(1)},
      {.hiding = EdPoint(), .binding = EdPoint::mul_base(EdScalar::from_u64(3)), .identifier = PartyId(300)}};
  const Bytes message = {'h', 'i'};
  // Builds one byte string from several parts in order.
  auto concat = [](std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::string ctx = "FROST-ED25519-SHA512-v11";
  auto str = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  const auto msg_hash = crypto::sha512(concat({str(ctx + "msg"), message}));
  // The list hash covers the prefix, then each commitment's id, D and E in list order.
  Bytes com = concat({str(ctx + "com")});
  for (const auto& c : list) {
    const auto id = identifier_bytes(c.identifier);
    const auto d = c.hiding.to_bytes();
    const auto e = c.binding.to_bytes();
    com = concat({com, id, d, e});
  }
  const auto com_hash = crypto::sha512(com);
  // rho[i] is the binding factor of list[i]: H1 over the message hash, the list hash and that
  // signer's identifier.
  const auto rho = binding_factors(list, message);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto digest =
        crypto::sha512(concat({str(ctx + "rho"), msg_hash, com_hash, identifier_bytes(list[i].identifier)}));
    EXPECT_EQ(rho[i], EdScalar::from_wide_bytes_reduced(digest));
  }
}

TEST(FrostSign, CheatingSignerMakesTheSigningFail) {
  // Party 3 cheats towards party 1; SigningCommitment D 0..32, E 32..64, id
  // 64..66; SignatureShare z 0..32, R 32..64. All three parties sign.
  const auto shares = generate(2, 3);
  // The tamper filter is keyed on this session tag, along with sender, receiver and message count.
  const mpc::UcTag tag = mpc::root_uc_tag();
  struct Case {
    const char* name;
    int nth;
    Tamper::Change change;
    std::string text;
  };
  // nth 1 alters party 3's commitment to party 1, nth 2 its signature share, using the offsets
  // given above.
  const std::vector<Case> cases = {
      {"commitment naming another signer", 1, [](auto& p) { p[64] = 2; }, "Received malicious data from 3"},
      {"commitment naming its sender plus one", 1, [](auto& p) { p[64] = 4; }, "Received malicious data from 3"},
      {"other commitments to one party", 1,
       [](auto& p) {
         const auto b = EdPoint::base().to_bytes();
         std::copy(b.begin(), b.end(), p.begin());
       },
       "Created an invalid signature"},
      {"wrong response", 2, [](auto& p) { p[1] ^= 1; }, "Created an invalid signature"},
      {"wrong group commitment", 2,
       [](auto& p) {
         const auto b = EdPoint::base().to_bytes();
         std::copy(b.begin(), b.end(), p.begin() + 32);
       },
       "Created an invalid signature"},
      {"short share", 2, [](auto& p) { p.resize(63); }, "Communication Error: `Out of bounds`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tamper tamper(PartyId(3), PartyId(1), tag, c.nth, c.change);
    auto results = sign_with(shares, range(3), message_of(10, 1),
                             [&](PartyId f, PartyId t, mpc::Plaintext& b) { return tamper(f, t, b); }, {PartyId(1)});
    // applied() == 1 confirms the change hit exactly one message, so the failure comes from it.
    EXPECT_EQ(tamper.applied(), 1);
    ASSERT_FALSE(results[0].ok());
    // Party 1 reports the cheater by id where its commitment claims a wrong identifier; a bad
    // share or swapped D shows only as an invalid final signature.
    EXPECT_EQ(results[0].error().to_string(), c.text);
  }
}

TEST(FrostSign, AShareUnderAnotherIdThanTheSessionsFailsWithoutAThrow) {
  auto shares = generate(1, 1);
  // The share claims id 2 while the session has one party, 1; signing must end in an error result,
  // not an exception.
  shares[0].party_id = PartyId(2);  // the session knows this party as 1
  auto results = sign_with(shares, range(1), message_of(5, 2));
  ASSERT_EQ(results.size(), 1U);
  ASSERT_FALSE(results[0].ok());
  EXPECT_EQ(results[0].error().to_string(), "Created an invalid signature");
}

TEST(FrostSign, StrictVerificationRefusesSmallOrderAndForeignValues) {
  const auto shares = generate(1, 1);
  const Bytes message = message_of(5, 2);
  auto results = sign_with(shares, range(1), message);
  ASSERT_TRUE(results[0].ok());
  const Ed25519Signature good = results[0].value();
  const EdPoint key = shares[0].group_public_key;
  EXPECT_TRUE(verify_ed25519(key, message, good));
  // Another message, the identity as public key, the identity as R, or z plus one must each be
  // refused.
  EXPECT_FALSE(verify_ed25519(key, message_of(5, 3), good));
  EXPECT_FALSE(verify_ed25519(EdPoint(), message, good));
  EXPECT_FALSE(verify_ed25519(key, message, Ed25519Signature{.r = EdPoint(), .z = good.z}));
  EXPECT_FALSE(verify_ed25519(key, message, Ed25519Signature{.r = good.r, .z = good.z + EdScalar::one()}));

  // A nonce at infinity: with R the identity and z = k·a, where k is
  // SHA-512(R || A || message) mod l, the equation z·B = R + k·A holds, and
  // only the refusal of R itself keeps this from passing as a signature.
  Bytes input = {0x01};
  input.resize(32, 0x00);
  const auto a = key.to_bytes();
  input.insert(input.end(), a.begin(), a.end());
  input.insert(input.end(), message.begin(), message.end());
  const EdScalar k = EdScalar::from_wide_bytes_reduced(crypto::sha512(input));
  // In a 1-of-1 key the share is the whole secret a, so z = k·a satisfies z·B = k·A with R the
  // identity.
  const Ed25519Signature at_infinity{.r = EdPoint(), .z = k * shares[0].secret_share};
  ASSERT_TRUE(EdPoint::mul_base(at_infinity.z) == k * key);
  EXPECT_FALSE(verify_ed25519(key, message, at_infinity));
}

}  // namespace
}  // namespace lumenar::frost_ed25519

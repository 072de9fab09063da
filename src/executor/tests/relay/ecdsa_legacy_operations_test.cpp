// The legacy ECDSA generation (v1.1.0) through the local relay: a party
// announcing a version from v1.1.0 to v1.4.0 moves every party of the
// session onto it. Key generation, export, refresh, reshare and import give
// format-2 shares of the expected key (checked with libsecp256k1, apart from
// the engine's own arithmetic), which the current generation then uses;
// legacy keys sign among one to five parties, along a path or not, each
// signature checked with libsecp256k1 under the BIP32-derived key.
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keys.hpp"
#include "mpc_infra/lagrange.hpp"
#include "operation_harness.hpp"

namespace lumenar::executor {
namespace {

using namespace testing;
using Hash = std::array<std::uint8_t, 32>;
using ShareResult = Result<EcdsaSecretShare, Error>;
using ExportResult = Result<std::optional<ecdsa::ExtendedPrivateKey>, Error>;
using crypto::Scalar;

// A party given one of these announces that version; parties left with the default RunOptions
// announce the current version.
const RunOptions kV110{Version::v1_1_0()};
const RunOptions kV140{Version::v1_4_0()};

// SHA-256 of the text's raw bytes, giving the 32-byte digest the signing runs take.
Hash message_hash(std::string_view text) {
  return crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Index 2 of the key variant is the legacy key; a share of another format makes std::get throw
// std::bad_variant_access, so callers pass format-2 shares.
const ecdsa_legacy::LegacyKeyPair& legacy_of(const EcdsaSecretShare& share) {
  return std::get<2>(share.key).key_pair;
}

// A failed result is recorded as a test failure and dropped, so the output can be shorter than the
// input; callers that need every party check the size.
std::vector<EcdsaSecretShare> all_ok(std::vector<ShareResult> results) {
  std::vector<EcdsaSecretShare> out;
  for (auto& r : results) {
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    if (r.ok()) out.push_back(std::move(*r));
  }
  return out;
}

// The 65-byte key libsecp256k1 computes for a private key.
std::array<std::uint8_t, 65> libsecp256k1_public_key(const SecretArray<32>& secret) {
  // One context is created on the first call and kept for the rest of the run.
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey key;
  // libsecp256k1 returns 0 for a zero secret or one not below the group order.
  EXPECT_EQ(secp256k1_ec_pubkey_create(ctx, &key, secret.data()), 1);
  std::array<std::uint8_t, 65> out{};
  std::size_t len = out.size();
  // The uncompressed form is the 0x04 prefix plus x and y, 65 bytes, the layout
  // uncompressed_public_key is compared with.
  secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &key, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

// The secret behind the given format-2 shares.
Scalar interpolate(const std::vector<const EcdsaSecretShare*>& shares) {
  std::vector<mpc::PartyId> ids;
  for (const auto* s : shares) ids.push_back(legacy_of(*s).party_id);
  Scalar secret;
  for (const auto* s : shares) {
    const auto f = mpc::lagrange_fold(ids, legacy_of(*s).party_id, mpc::LagrangeFraction::one());
    secret += f.numerator * f.denominator.invert() * legacy_of(*s).secret;
  }
  return secret;
}

// Format-2 shares of one key: every party's group key and chain code, ids
// 1..n, the counts, no multiplier maps; the first and last t shares give the
// same secret, whose public key (by libsecp256k1) is the group key.
void expect_legacy_key(const std::vector<EcdsaSecretShare>& shares, std::uint16_t t) {
  // The ASSERT macros return from this void helper on the first failure, so later checks never
  // index an empty vector.
  ASSERT_FALSE(shares.empty());
  for (std::size_t i = 0; i < shares.size(); ++i) {
    ASSERT_EQ(shares[i].format(), 2u);
    EXPECT_FALSE(std::get<2>(shares[i].key).multiplier_maps.has_value());
    EXPECT_EQ(uncompressed_public_key(shares[i]), uncompressed_public_key(shares[0]));
    EXPECT_EQ(legacy_of(shares[i]).chain_code, legacy_of(shares[0]).chain_code);
    // Ids must run 1..n in vector order, so callers sort shares by party id first, as the reshare
    // test does.
    EXPECT_EQ(shares[i].party_id().value(), i + 1);
    EXPECT_EQ(shares[i].threshold().value(), t);
    // The count must equal the vector's size, so callers pass all n shares, never a subset.
    EXPECT_EQ(shares[i].party_count().value(), shares.size());
    // Every share lists every party's transport key, its own included.
    EXPECT_EQ(shares[i].partyid_pubkey_map.size(), shares.size());
    // The stored text reads back as the same share.
    auto back = decode_ecdsa_secret_share(std::string_view(encode_ecdsa_key_share(shares[i])));
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(*back == shares[i]);
  }
  // head holds the first t shares and tail the last t in reverse. For 2-of-3 these are parties
  // {1,2} and {3,2}, different sets that must still give one secret.
  std::vector<const EcdsaSecretShare*> head, tail;
  for (std::uint16_t i = 0; i < t; ++i) {
    head.push_back(&shares[i]);
    tail.push_back(&shares[shares.size() - 1 - i]);
  }
  const Scalar secret = interpolate(head);
  EXPECT_EQ(interpolate(tail), secret);
  // libsecp256k1 turns the reconstructed secret into a public key on its own, apart from the
  // engine's arithmetic.
  EXPECT_EQ(libsecp256k1_public_key(secret.to_bytes()), uncompressed_public_key(shares[0]));
}

// A t-of-n key made under v1.1.0: party `announcer` announces `options`.
std::vector<EcdsaSecretShare> legacy_keygen(std::uint16_t n, std::uint16_t t, std::size_t announcer,
                                            RunOptions options) {
  // Every party gets the same sorted keypairs' id list, so all agree on the membership.
  const auto keys = sorted_keypairs(n);
  const RoomArgs room = new_room(n);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    RoomArgs mine = room;
    // Just the announcer's copy of the room carries the version; the rest keep the room's default
    // options.
    if (i == announcer) mine.options = options;
    runs.push_back(run_ecdsa_keygen(mine, KeygenParams{n, t, keys[i], keygen_ids(keys)}));
  }
  // The parties run together; results come back in the order of `runs`, and failures are dropped
  // by all_ok.
  return all_ok(run_parties(std::move(runs)));
}

// Generated once on the first call and held in a function-local static, so the tests that use it
// share one 2-of-3 key and must not change it.
const std::vector<EcdsaSecretShare>& legacy_2_of_3() {
  static const std::vector<EcdsaSecretShare> shares = legacy_keygen(3, 2, 1, kV110);
  return shares;
}

// The room is sized to the given shares; just the first party announces `first`, v1.1.0 by
// default.
std::vector<ShareResult> refresh(const std::vector<const EcdsaSecretShare*>& shares, RunOptions first = kV110) {
  RoomArgs room = new_room(static_cast<std::uint16_t>(shares.size()));
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    RoomArgs mine = room;
    if (i == 0) mine.options = first;
    runs.push_back(run_ecdsa_refresh(mine, *shares[i]));
  }
  return run_parties(std::move(runs));
}

// `to` is a transport public key: the party holding it gets the extended key, the others an empty
// optional, as the export tests check.
std::vector<ExportResult> export_key(const std::vector<const EcdsaSecretShare*>& shares, const noise::PublicKey& to,
                                     RunOptions first) {
  RoomArgs room = new_room(static_cast<std::uint16_t>(shares.size()));
  std::vector<boost::asio::awaitable<ExportResult>> runs;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    RoomArgs mine = room;
    if (i == 0) mine.options = first;
    runs.push_back(run_ecdsa_extract(mine, ExportParams{shares[i], to}));
  }
  return run_parties(std::move(runs));
}

// The last signer announces `last` (the others the current version).
std::vector<Result<SignatureRecord, Error>> sign(const std::vector<const EcdsaSecretShare*>& signers, const Hash& hash,
                                                 const std::vector<std::uint32_t>& path = {}, RunOptions last = {}) {
  RoomArgs room = new_room(static_cast<std::uint16_t>(signers.size()));
  std::vector<boost::asio::awaitable<Result<SignatureRecord, Error>>> runs;
  for (std::size_t i = 0; i < signers.size(); ++i) {
    RoomArgs mine = room;
    if (i + 1 == signers.size()) mine.options = last;
    runs.push_back(run_ecdsa_sign(mine, SignParams{signers[i], hash, path}));
  }
  return run_parties(std::move(runs));
}

// libsecp256k1 accepts r || s as a signature of `hash` under `key` (65 bytes).
void expect_valid_signature(const Result<SignatureRecord, Error>& sig, const Hash& hash,
                            const std::array<std::uint8_t, 65>& key65) {
  ASSERT_TRUE(sig.ok()) << sig.error().to_string();
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey key;
  // The 65-byte uncompressed key must parse, or the verification below is meaningless.
  ASSERT_EQ(secp256k1_ec_pubkey_parse(ctx, &key, key65.data(), key65.size()), 1);
  secp256k1_ecdsa_signature compact;
  // The first 64 bytes of the record are the compact r || s, each 32 bytes big-endian.
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(ctx, &compact, sig->data()), 1);
  // libsecp256k1 accepts only the low-s form, so this also fails on a high s.
  EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &compact, hash.data(), &key), 1);
}

// The recovery byte (0..3) gives `key65` back from r || s, and s is low.
void expect_recovers(const SignatureRecord& sig, const Hash& hash, const std::array<std::uint8_t, 65>& key65) {
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  ASSERT_GE(sig.size(), 65u);
  // Byte 64 is the recovery id, which libsecp256k1 takes only in 0..3.
  ASSERT_LE(sig[64], 3);
  secp256k1_ecdsa_signature compact;
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(ctx, &compact, sig.data()), 1);
  // With a null output, normalize only reports: 1 means s was high, so 0 is required.
  EXPECT_EQ(secp256k1_ecdsa_signature_normalize(ctx, nullptr, &compact), 0) << "s is low";
  secp256k1_ecdsa_recoverable_signature recoverable;
  // The recovery id selects which candidate point r came from, so recovery must give back exactly
  // the signing key.
  ASSERT_EQ(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &recoverable, sig.data(), sig[64]), 1);
  secp256k1_pubkey recovered;
  ASSERT_EQ(secp256k1_ecdsa_recover(ctx, &recovered, &recoverable, hash.data()), 1);
  std::array<std::uint8_t, 65> out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &recovered, SECP256K1_EC_UNCOMPRESSED);
  EXPECT_EQ(out, key65);
}

// ---- Key generation and export ----

TEST(EcdsaLegacyOperationsRelay, KeygenUnderALegacyVersionGivesFormat2SharesOfOneKey) {
  SCOPED_TRACE("2-of-3, one party announcing v1.1.0");
  // Both traces stay active to the end of the test, so a failure in the second call shows both.
  expect_legacy_key(legacy_2_of_3(), 2);
  SCOPED_TRACE("3-of-5, the last party announcing v1.4.0");
  // Announcer index 4 is the last of the five parties.
  expect_legacy_key(legacy_keygen(5, 3, 4, kV140), 3);
}

TEST(EcdsaLegacyOperationsRelay, ExportUnderV110GivesTheKeyAtTheTargetOnly) {
  const auto& shares = legacy_2_of_3();
  const noise::PublicKey target = shares[2].transport_keypair.public_key();
  // Parties 1 and 3 export to party 3's transport key; results follow input order, so exported[0]
  // is party 1's and exported[1] party 3's.
  const auto exported = export_key({&shares[0], &shares[2]}, target, kV110);
  ASSERT_TRUE(exported[0].ok()) << exported[0].error().to_string();
  EXPECT_FALSE(exported[0]->has_value());
  ASSERT_TRUE(exported[1].ok()) << exported[1].error().to_string();
  ASSERT_TRUE(exported[1]->has_value());
  const ecdsa::ExtendedPrivateKey& xprv = **exported[1];
  // The key's public key must be the group key, checked by libsecp256k1.
  EXPECT_EQ(libsecp256k1_public_key(xprv.key.to_bytes()), uncompressed_public_key(shares[0]));
  EXPECT_TRUE(std::equal(xprv.chain_code.begin(), xprv.chain_code.end(), legacy_of(shares[0]).chain_code.begin()));
  // A master key: depth 0, child number 0 and an all-zero parent fingerprint.
  EXPECT_EQ(xprv.depth, 0);
  EXPECT_EQ(xprv.child_number, 0u);
  EXPECT_EQ(xprv.parent_fingerprint, ecdsa::Fingerprint{});
  // Parties 1 and 2, a different pair from the exporters, reconstruct the same exported secret.
  EXPECT_EQ(xprv.key, interpolate({&shares[0], &shares[1]}));
}

// ---- Refresh, reshare, import ----

TEST(EcdsaLegacyOperationsRelay, RefreshUnderV110KeepsTheKeyAndReplacesTransportKeys) {
  const auto& old = legacy_2_of_3();
  // A format-1 share of the same key converts too.
  EcdsaSecretShare format_1 = old[1];
  const auto& k = legacy_of(old[1]);
  // Variant index 1 holds the format-1 share, built from party 2's legacy fields; refresh must
  // accept it among format-2 shares.
  format_1.key = EcdsaSecretShare::Key(std::in_place_index<1>, ecdsa_share::SecretShareV2{k.secret, k.public_key,
                                                                                          k.chain_code, k.party_id,
                                                                                          k.threshold, k.party_count});
  // Refresh takes its default, party 1 announcing v1.1.0.
  const auto fresh = all_ok(refresh({&old[0], &format_1, &old[2]}));
  ASSERT_EQ(fresh.size(), 3u);
  expect_legacy_key(fresh, 2);
  EXPECT_EQ(uncompressed_public_key(fresh[0]), uncompressed_public_key(old[0]));
  EXPECT_EQ(legacy_of(fresh[0]).chain_code, legacy_of(old[0]).chain_code);
  for (std::size_t i = 0; i < 3; ++i) {
    // Each secret share and transport key must change while the group key and chain code stay, and
    // every party must end with the same new key map.
    EXPECT_NE(legacy_of(fresh[i]).secret, legacy_of(old[i]).secret);
    EXPECT_NE(fresh[i].transport_keypair.public_key(), old[i].transport_keypair.public_key());
    EXPECT_TRUE(fresh[i].partyid_pubkey_map == fresh[0].partyid_pubkey_map);
  }
}

TEST(EcdsaLegacyOperationsRelay, ReshareTwoOfThreeToThreeOfFourUnderV110) {
  const auto& old = legacy_2_of_3();
  const auto newcomers = sorted_keypairs(2);
  // Old parties 1 and 3 keep their shares; old party 2 takes no part, and two newcomers join.
  const KeygenIds ids{old[0].transport_keypair.public_key(), old[2].transport_keypair.public_key(),
                      newcomers[0].public_key(), newcomers[1].public_key()};
  // Session ids follow the transport keys' order.
  RoomArgs room = new_room(4);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  RoomArgs legacy_room = room;
  // Just the first newcomer announces v1.1.0; the other three use the room's default.
  legacy_room.options = kV110;
  // The 3 passed to each run is the new threshold.
  runs.push_back(run_ecdsa_reshare_remaining_party(room, 3, old[0], ids));
  runs.push_back(run_ecdsa_reshare_new_party(legacy_room, 3, newcomers[0], ids));
  runs.push_back(run_ecdsa_reshare_remaining_party(room, 3, old[2], ids));
  runs.push_back(run_ecdsa_reshare_new_party(room, 3, newcomers[1], ids));
  auto fresh = all_ok(run_parties(std::move(runs)));
  ASSERT_EQ(fresh.size(), 4u);
  // New party ids follow the transport keys' order, not the order of `runs`, so the results are
  // sorted before expect_legacy_key checks ids 1..4.
  std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.party_id() < b.party_id(); });
  expect_legacy_key(fresh, 3);
  EXPECT_EQ(uncompressed_public_key(fresh[0]), uncompressed_public_key(old[0]));
  EXPECT_EQ(legacy_of(fresh[0]).chain_code, legacy_of(old[0]).chain_code);
  // Any three new shares must reconstruct the same secret as two of the old ones.
  EXPECT_EQ(interpolate({&fresh[1], &fresh[2], &fresh[3]}), interpolate({&old[0], &old[1]}));
}

TEST(EcdsaLegacyOperationsRelay, ImportUnderV110SharesTheGivenKey) {
  const auto keys = sorted_keypairs(3);
  // BIP32 test vector 1's master key and chain code.
  const auto secret =
      crypto::from_hex_array<32>("e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35").value();
  const auto chain_code =
      crypto::from_hex_array<32>("873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508").value();
  struct Case {
    const char* name;
    std::optional<std::array<std::uint8_t, 32>> chain_code;
    std::size_t announcer;
  };
  for (const Case& c : {Case{"with a chain code, a recipient announcing", chain_code, 0},
                        Case{"without one, the importer announcing", std::nullopt, 1}}) {
    SCOPED_TRACE(c.name);
    RoomArgs room = new_room(3);
    // Each party gets its own copy of the room, so setting one entry makes just that party
    // announce.
    std::vector<RoomArgs> rooms(3, room);
    rooms[c.announcer].options = kV110;
    std::vector<boost::asio::awaitable<ShareResult>> runs;
    runs.push_back(run_ecdsa_import_recipient(rooms[0], 2, keys[0], keygen_ids(keys)));
    // The importer holds the secret and optional chain code; every run is given threshold 2.
    runs.push_back(run_ecdsa_import_importer(rooms[1], 2, SecretArray<32>(std::span<const std::uint8_t, 32>(secret)),
                                             c.chain_code, keys[1], keygen_ids(keys)));
    runs.push_back(run_ecdsa_import_recipient(rooms[2], 2, keys[2], keygen_ids(keys)));
    const auto shares = all_ok(run_parties(std::move(runs)));
    ASSERT_EQ(shares.size(), 3u);
    expect_legacy_key(shares, 2);
    // The group key must be the compressed public key of the imported secret.
    EXPECT_EQ(crypto::to_hex(legacy_of(shares[0]).public_key.to_compressed()),
              "0339a36013301597daef41fbe593a02cc513d0b55527ec2df1050e2e8ff49c85c2");
    // With no chain code given, the stored chain code must equal a default-constructed array.
    EXPECT_EQ(legacy_of(shares[0]).chain_code, c.chain_code.value_or(std::array<std::uint8_t, 32>{}));
    // Parties 1 and 3 together must give back the imported secret exactly.
    EXPECT_EQ(crypto::to_hex(interpolate({&shares[0], &shares[2]}).to_bytes().span()), crypto::to_hex(secret));
  }
}

// ---- Legacy shares in the current generation ----

TEST(EcdsaLegacyOperationsRelay, Format2SharesSignDeriveAndExportInTheCurrentGeneration) {
  const auto& shares = legacy_2_of_3();
  const Hash hash = message_hash("legacy share, current session");
  // No party announces a version here, so format-2 shares sign under the current generation.
  for (const auto& s : sign({&shares[0], &shares[1]}, hash)) expect_valid_signature(s, hash, uncompressed_public_key(shares[0]));

  // Derived along a path: the signature verifies under the child key that
  // BIP32 public derivation gives.
  const std::vector<std::uint32_t> path{7, 0x7FFFFFFF};
  // A root extended public key at depth 0 built from the stored chain code and group key.
  const ecdsa::ExtendedPublicKey root{legacy_of(shares[0]).chain_code, legacy_of(shares[0]).public_key, 0, {}, 0};
  const auto child = ecdsa::derive_along_path(root, path);
  ASSERT_TRUE(child.has_value());
  const auto child_key = child->key.public_key.to_uncompressed();
  ASSERT_TRUE(child_key.has_value());
  for (const auto& s : sign({&shares[1], &shares[2]}, hash, path)) expect_valid_signature(s, hash, *child_key);

  // A current-generation export to party 2's key, so exported[0], party 2's result, must hold the
  // key.
  const auto exported = export_key({&shares[1], &shares[2]}, shares[1].transport_keypair.public_key(), RunOptions{});
  ASSERT_TRUE(exported[0].ok()) << exported[0].error().to_string();
  ASSERT_TRUE(exported[0]->has_value());
  EXPECT_EQ(libsecp256k1_public_key((*exported[0])->key.to_bytes()), uncompressed_public_key(shares[0]));
}

// ---- Legacy signing ----

// The key a signature along `path` must verify under, by BIP32 public
// derivation of the stored group key.
std::array<std::uint8_t, 65> derived_key(const EcdsaSecretShare& share, const std::vector<std::uint32_t>& path) {
  // Every share of one key stores the same group key and chain code, so any signer's share gives
  // the same derived key.
  const ecdsa::ExtendedPublicKey root{legacy_of(share).chain_code, legacy_of(share).public_key, 0, {}, 0};
  const auto child = ecdsa::derive_along_path(root, path);
  EXPECT_TRUE(child.has_value());
  // value() throws if the derived point has no uncompressed form, ending the test.
  return child->key.public_key.to_uncompressed().value();
}

// The cases cover 1-of-1 and 1-of-3 keys signing alone and a 3-of-5 key made under v1.4.0, all
// signing with the last signer announcing v1.1.0.
TEST(EcdsaLegacyOperationsRelay, LegacyKeysSignUnderV110AmongOneToFiveParties) {
  const auto two_of_two = legacy_keygen(2, 2, 0, kV110);
  const auto& two_of_three = legacy_2_of_3();
  const auto three_of_five = legacy_keygen(5, 3, 4, kV140);
  const auto one_of_one = legacy_keygen(1, 1, 0, kV110);
  const auto one_of_three = legacy_keygen(3, 1, 2, kV110);
  struct Case {
    const char* name;
    std::vector<const EcdsaSecretShare*> signers;
  };
  const std::vector<Case> cases = {
      {"2-of-2", {&two_of_two[0], &two_of_two[1]}},
      {"2-of-3, parties 1 and 2", {&two_of_three[0], &two_of_three[1]}},
      {"2-of-3, parties 1 and 3", {&two_of_three[0], &two_of_three[2]}},
      {"2-of-3, parties 2 and 3", {&two_of_three[1], &two_of_three[2]}},
      {"3-of-5, parties 1, 2 and 3", {&three_of_five[0], &three_of_five[1], &three_of_five[2]}},
      {"3-of-5, parties 2, 4 and 5", {&three_of_five[1], &three_of_five[3], &three_of_five[4]}},
      {"1-of-1 alone", {&one_of_one[0]}},
      {"1-of-3, party 2 alone", {&one_of_three[1]}},
  };
  const std::vector<std::vector<std::uint32_t>> paths = {{}, {7, 0x7FFFFFFF}};
  for (const Case& c : cases) {
    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(c.name) + (path.empty() ? ", root key" : ", derived key"));
      // The hash includes the case name, so each case signs its own message, the same for both
      // paths.
      const Hash hash = message_hash(std::string("legacy signature by ") + c.name);
      const auto results = sign(c.signers, hash, path, kV110);
      const auto key = derived_key(*c.signers[0], path);
      for (const auto& r : results) {
        expect_valid_signature(r, hash, key);
        ASSERT_TRUE(r.ok());
        // Every signer must hold the same bytes, recovery byte included.
        EXPECT_EQ(*r, *results[0]) << "every signer holds the same signature";
        expect_recovers(*r, hash, key);
      }
    }
  }
}

// ---- What a legacy session refuses ----

constexpr std::string_view kAnyFailure = "<any failure>";

TEST(EcdsaLegacyOperationsRelay, LegacySessionsRefuseWhatTheyCannotRun) {
  // A current-generation key, whose shares the legacy sessions below must reject as too new.
  const EcdsaKey current = generate_ecdsa_key(3, 2);
  const auto& legacy = legacy_2_of_3();
  struct Case {
    std::string name;
    std::function<std::vector<std::string>()> run;
    std::vector<std::string_view> expected;
  };
  auto texts = [](const auto& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(outcome_text(r));
    return out;
  };
  // Every party reports this text, so each case expects one copy per participant.
  const std::string too_new = "The secret share is too new for this version";
  const std::vector<Case> cases = {
      {"refresh of format-3 shares under v1.1.0",
       [&] { return texts(refresh({&current.shares[0], &current.shares[1], &current.shares[2]})); },
       {too_new, too_new, too_new}},
      {"export of format-3 shares under v1.1.0",
       [&] {
         return texts(export_key({&current.shares[0], &current.shares[1]}, current.keypairs[0].public_key(), kV110));
       },
       {too_new, too_new}},
      {"keygen with a v1.0.3 party",
       [&] {
         const auto keys = sorted_keypairs(2);
         RoomArgs room = new_room(2);
         RoomArgs old = room;
         // The second party announces v1.0.3; both parties must report it as deprecated.
         old.options = RunOptions{Version::v1_0_3()};
         std::vector<boost::asio::awaitable<ShareResult>> runs;
         runs.push_back(run_ecdsa_keygen(room, KeygenParams{2, 2, keys[0], keygen_ids(keys)}));
         runs.push_back(run_ecdsa_keygen(old, KeygenParams{2, 2, keys[1], keygen_ids(keys)}));
         return texts(run_parties(std::move(runs)));
       },
       {"Another party uses a deprecated version: v1.0.3", "Another party uses a deprecated version: v1.0.3"}},
      {"keygen with the threshold above the party count",
       [&] {
         const auto keys = sorted_keypairs(2);
         RoomArgs room = new_room(2);
         room.options = kV110;
         std::vector<boost::asio::awaitable<ShareResult>> runs;
         // Threshold 3 with two parties; both report the executor's refusal.
         for (const auto& k : keys) runs.push_back(run_ecdsa_keygen(room, KeygenParams{2, 3, k, keygen_ids(keys)}));
         return texts(run_parties(std::move(runs)));
       },
       {"Executor Failed: `The threshold Is bigger than the number of parties`",
        "Executor Failed: `The threshold Is bigger than the number of parties`"}},
      {"keygen and import with threshold 0, refused before the room is joined",
       [&] {
         const auto keys = sorted_keypairs(2);
         RoomArgs room = new_room(2);
         room.options = kV110;
         std::vector<boost::asio::awaitable<ShareResult>> runs;
         // Threshold 0 is refused for both keygen and import with the same party-count text.
         runs.push_back(run_ecdsa_keygen(room, KeygenParams{2, 0, keys[0], keygen_ids(keys)}));
         runs.push_back(run_ecdsa_import_recipient(room, 0, keys[1], keygen_ids(keys)));
         return texts(run_parties(std::move(runs)));
       },
       {"invalid number of parties: 0 (must be between 1..=8192)",
        "invalid number of parties: 0 (must be between 1..=8192)"}},
      {"export by more parties than the threshold",
       [&] {
         // All three parties of the 2-of-3 key try to export; each reports that it expected 2
         // participants and got 3.
         return texts(export_key({&legacy[0], &legacy[1], &legacy[2]}, legacy[0].transport_keypair.public_key(),
                                 kV110));
       },
       {"Executor Failed: `Expected 2 participants, but received 3`",
        "Executor Failed: `Expected 2 participants, but received 3`",
        "Executor Failed: `Expected 2 participants, but received 3`"}},
      {"signing with format-3 shares under v1.1.0",
       [&] {
         return texts(sign({&current.shares[0], &current.shares[2]}, message_hash("s"), {}, kV110));
       },
       {too_new, too_new}},
      {"signing a hash that is zero modulo n under v1.1.0",
       [&] {
         // An all-zero hash is zero modulo the group order; both signers report the same signing
         // failure.
         return texts(sign({&legacy[0], &legacy[1]}, Hash{}, {}, kV110));
       },
       {"Executor Failed: `Unknown error in signing`", "Executor Failed: `Unknown error in signing`"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.run();
    // The counts must match before the loop indexes both vectors by i.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // A party whose expected text is kAnyFailure is counted but its text is not compared.
      if (c.expected[i] != kAnyFailure) {
        EXPECT_EQ(got[i], c.expected[i]) << "party " << i;
      }
    }
  }
}

}  // namespace
}  // namespace lumenar::executor

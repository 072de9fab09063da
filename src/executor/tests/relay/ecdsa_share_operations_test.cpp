// Refresh, reshare and import as operation runs through the local relay:
// the new shares sign for the same key (checked with libsecp256k1), old and
// new shares never meet in one session, an imported BIP32 key comes back
// whole, the local checks that refuse a run before any connection, and how
// sessions with a legacy peer or a stranger in the room fail for every role
// that cannot go on.
#include <secp256k1.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/base58.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keys.hpp"
#include "../../ecdsa/share_handlers.hpp"
#include "operation_harness.hpp"

namespace lumenar::executor {
namespace {

using namespace testing;
using Hash = std::array<std::uint8_t, 32>;
using ShareResult = Result<EcdsaSecretShare, Error>;
using crypto::Point;

Hash message_hash(std::string_view text) {
  return crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

const ecdsa::KeyPair& key_pair_of(const EcdsaSecretShare& share) { return std::get<3>(share.key); }

std::string public_key_text(const EcdsaSecretShare& share) { return crypto::to_hex(uncompressed_public_key(share)); }

std::vector<EcdsaSecretShare> all_ok(std::vector<ShareResult> results) {
  std::vector<EcdsaSecretShare> out;
  for (auto& r : results) {
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    if (r.ok()) out.push_back(std::move(*r));
  }
  return out;
}

// Signs `hash` with the given shares, each party in the same room.
std::vector<Result<SignatureRecord, Error>> sign(const std::vector<const EcdsaSecretShare*>& signers, const Hash& hash,
                                                 SessionConfig config = {}) {
  RoomArgs room = new_room(static_cast<std::uint16_t>(signers.size()), config);
  std::vector<boost::asio::awaitable<Result<SignatureRecord, Error>>> runs;
  for (const auto* share : signers) runs.push_back(run_ecdsa_sign(room, SignParams{share, hash, {}}));
  return run_parties(std::move(runs));
}

// libsecp256k1 accepts r || s as a signature of `hash` under the share's key.
void expect_valid_signature(const Result<SignatureRecord, Error>& sig, const Hash& hash,
                            const EcdsaSecretShare& share) {
  ASSERT_TRUE(sig.ok()) << sig.error().to_string();
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  const auto serialized = uncompressed_public_key(share);
  secp256k1_pubkey key;
  ASSERT_EQ(secp256k1_ec_pubkey_parse(ctx, &key, serialized.data(), serialized.size()), 1);
  secp256k1_ecdsa_signature compact;
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(ctx, &compact, sig->data()), 1);
  EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &compact, hash.data(), &key), 1);
}

std::vector<ShareResult> refresh(const std::vector<EcdsaSecretShare>& shares) {
  RoomArgs room = new_room(static_cast<std::uint16_t>(shares.size()));
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  for (const auto& share : shares) runs.push_back(run_ecdsa_refresh(room, share));
  return run_parties(std::move(runs));
}

// A stored share in format 1, as an older engine wrote it.
EcdsaSecretShare as_format_1(const EcdsaSecretShare& share) {
  const ecdsa::KeyPair& k = key_pair_of(share);
  EcdsaSecretShare out = share;
  out.key = EcdsaSecretShare::Key(std::in_place_index<1>, ecdsa_share::SecretShareV2{k.secret_share, k.public_key,
                                                                                     k.chain_code, k.party_id,
                                                                                     k.threshold, k.party_count});
  return out;
}

TEST(EcdsaShareOperationsRelay, RefreshedSharesSignForTheSameKey) {
  const EcdsaKey key = generate_ecdsa_key(3, 2);
  std::vector<EcdsaSecretShare> old = key.shares;
  old[1] = as_format_1(old[1]);
  const auto fresh = all_ok(refresh(old));
  ASSERT_EQ(fresh.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fresh[i].format(), 3u);
    EXPECT_EQ(public_key_text(fresh[i]), public_key_text(key.shares[0]));
    EXPECT_EQ(key_pair_of(fresh[i]).chain_code, key_pair_of(key.shares[0]).chain_code);
    EXPECT_NE(fresh[i].transport_keypair.public_key(), key.keypairs[i].public_key());
    EXPECT_TRUE(fresh[i].partyid_pubkey_map == fresh[0].partyid_pubkey_map);
  }
  const Hash hash = message_hash("after refresh");
  const auto sigs = sign({&fresh[0], &fresh[2]}, hash);
  for (const auto& s : sigs) expect_valid_signature(s, hash, fresh[0]);
}

TEST(EcdsaShareOperationsRelay, OldAndNewSharesNeverMeetInOneSession) {
  const EcdsaKey key = generate_ecdsa_key(3, 2);
  const auto fresh = all_ok(refresh(key.shares));
  ASSERT_EQ(fresh.size(), 3u);
  // Each side looks for the other under the key its own share lists.
  const auto sigs = sign({&key.shares[0], &fresh[1]}, message_hash("mixed"), short_limits(std::chrono::seconds(5)));
  for (const auto& s : sigs) EXPECT_FALSE(s.ok());
}

TEST(EcdsaShareOperationsRelay, ReshareTwoOfThreeToThreeOfFour) {
  const EcdsaKey key = generate_ecdsa_key(3, 2);
  // Old parties 1 and 3 stay; two new parties join.
  const auto newcomers = sorted_keypairs(2);
  KeygenIds ids{key.keypairs[0].public_key(), key.keypairs[2].public_key(), newcomers[0].public_key(),
                newcomers[1].public_key()};
  RoomArgs room = new_room(4);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  runs.push_back(run_ecdsa_reshare_remaining_party(room, 3, key.shares[0], ids));
  runs.push_back(run_ecdsa_reshare_new_party(room, 3, newcomers[0], ids));
  runs.push_back(run_ecdsa_reshare_remaining_party(room, 3, key.shares[2], ids));
  runs.push_back(run_ecdsa_reshare_new_party(room, 3, newcomers[1], ids));
  const auto fresh = all_ok(run_parties(std::move(runs)));
  ASSERT_EQ(fresh.size(), 4u);
  for (const auto& share : fresh) {
    EXPECT_EQ(share.format(), 3u);
    EXPECT_EQ(public_key_text(share), public_key_text(key.shares[0]));
    EXPECT_EQ(key_pair_of(share).chain_code, key_pair_of(key.shares[0]).chain_code);
    EXPECT_EQ(share.threshold().value(), 3);
    EXPECT_EQ(share.party_count().value(), 4);
  }
  // Three of the new set sign for the old key: one old holder, both newcomers.
  const Hash hash = message_hash("after reshare");
  const auto sigs = sign({&fresh[1], &fresh[2], &fresh[3]}, hash);
  for (const auto& s : sigs) expect_valid_signature(s, hash, fresh[0]);
}

// BIP32 test vector 1: master key, chain code, public key and xprv.
constexpr std::string_view kVectorKey = "e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35";
constexpr std::string_view kVectorChainCode = "873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508";
constexpr std::string_view kVectorPublicKey = "0339a36013301597daef41fbe593a02cc513d0b55527ec2df1050e2e8ff49c85c2";
constexpr std::string_view kVectorXprv =
    "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";

TEST(EcdsaShareOperationsRelay, ImportedKeyIsSharedAndExportsWhole) {
  const auto keys = sorted_keypairs(3);
  const auto secret = crypto::from_hex_array<32>(kVectorKey).value();
  const auto chain_code = crypto::from_hex_array<32>(kVectorChainCode).value();
  RoomArgs room = new_room(3);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  runs.push_back(run_ecdsa_import_recipient(room, 2, keys[0], keygen_ids(keys)));
  runs.push_back(run_ecdsa_import_importer(room, 2, SecretArray<32>(std::span<const std::uint8_t, 32>(secret)),
                                           chain_code, keys[1], keygen_ids(keys)));
  runs.push_back(run_ecdsa_import_recipient(room, 2, keys[2], KeygenIds{keys[0].public_key(), keys[1].public_key()}));
  const auto shares = all_ok(run_parties(std::move(runs)));
  ASSERT_EQ(shares.size(), 3u);
  for (const auto& share : shares) {
    EXPECT_EQ(share.format(), 3u);
    EXPECT_EQ(crypto::to_hex(key_pair_of(share).public_key.to_compressed()), kVectorPublicKey);
    EXPECT_EQ(key_pair_of(share).chain_code, chain_code);
  }
  // Exported by two of them to the first (under its new transport key), the key is the vector's.
  RoomArgs export_room = new_room(2);
  std::vector<boost::asio::awaitable<Result<std::optional<ecdsa::ExtendedPrivateKey>, Error>>> exports;
  for (const auto* share : {&shares[0], &shares[2]}) {
    exports.push_back(run_ecdsa_extract(export_room, ExportParams{share, shares[0].transport_keypair.public_key()}));
  }
  auto exported = run_parties(std::move(exports));
  ASSERT_TRUE(exported[0].ok()) << exported[0].error().to_string();
  ASSERT_TRUE(exported[0]->has_value());
  EXPECT_EQ(std::string(ecdsa::encode_xprv(**exported[0])), kVectorXprv);
}

// ---- Session-hash inputs ----
//
// The peer opens its session with the session layer directly, writes the
// operation's hash inputs out byte by byte as listed for the operation and
// runs the operation's handler itself; it completes its handshakes with the
// runs only if they absorb exactly these bytes.

TEST(EcdsaShareOperationsRelay, APeerHashingTheListedInputsMeetsEveryRun) {
  const EcdsaKey key = generate_ecdsa_key(3, 2);

  // Refresh: 04 || x || y of the group key, then "ECDSA REFRESH".
  {
    const EcdsaSecretShare& share = key.shares[2];
    std::vector<noise::PublicKey> session_keys;
    for (const auto& pair : key.keypairs) session_keys.push_back(pair.public_key());
    RoomArgs room = new_room(3);
    std::vector<boost::asio::awaitable<ShareResult>> runs;
    runs.push_back(run_ecdsa_refresh(room, key.shares[0]));
    runs.push_back(run_ecdsa_refresh(room, key.shares[1]));
    runs.push_back(hand_built_peer<EcdsaSecretShare>(
        open_session_key_share(room.server, room.room, share.transport_keypair, session_map(share), "ecdsa_refresh",
                               3, 2, room.config),
        bytes_of({uncompressed_public_key(share), text_bytes("ECDSA REFRESH")}),
        [pair = key_pair_of(share), session_keys](mpc::Executor root) {
          return ecdsa_refresh_latest(std::move(root), pair, session_keys);
        }));
    const auto fresh = all_ok(run_parties(std::move(runs)));
    ASSERT_EQ(fresh.size(), 3u);
    for (const auto& s : fresh) EXPECT_EQ(public_key_text(s), public_key_text(key.shares[0]));
  }

  // Reshare: the stage name "ECDSA RESHARE" alone, whatever the role; the
  // peer is a new party next to two holders.
  {
    const auto newcomer = noise::generate_keypair();
    const KeygenIds ids{key.keypairs[0].public_key(), key.keypairs[1].public_key(), newcomer.public_key()};
    const std::vector<noise::PublicKey> id_list(ids.begin(), ids.end());
    RoomArgs room = new_room(3);
    std::vector<boost::asio::awaitable<ShareResult>> runs;
    runs.push_back(run_ecdsa_reshare_remaining_party(room, 2, key.shares[0], ids));
    runs.push_back(run_ecdsa_reshare_remaining_party(room, 2, key.shares[1], ids));
    runs.push_back(hand_built_peer<EcdsaSecretShare>(
        open_session_party_set(room.server, room.room, newcomer, id_list, "ecdsa_reshare", 3, 2, room.config),
        bytes_of({text_bytes("ECDSA RESHARE")}), [id_list](mpc::Executor root) {
          return ecdsa_reshare_new_party_latest(std::move(root), count(2), id_list);
        }));
    const auto fresh = all_ok(run_parties(std::move(runs)));
    ASSERT_EQ(fresh.size(), 3u);
    for (const auto& s : fresh) EXPECT_EQ(public_key_text(s), public_key_text(key.shares[0]));
  }

  // Import: the stage name "ECDSA Full Private Key Import" alone; neither
  // the key nor the chain code is hashed. The peer is the importer.
  {
    const auto keys = sorted_keypairs(3);
    const std::vector<noise::PublicKey> id_list{keys[0].public_key(), keys[1].public_key(), keys[2].public_key()};
    const auto secret = crypto::from_hex_array<32>(kVectorKey).value();
    const auto chain_code = crypto::from_hex_array<32>(kVectorChainCode).value();
    RoomArgs room = new_room(3);
    std::vector<boost::asio::awaitable<ShareResult>> runs;
    runs.push_back(run_ecdsa_import_recipient(room, 2, keys[0], keygen_ids(keys)));
    runs.push_back(run_ecdsa_import_recipient(room, 2, keys[2], keygen_ids(keys)));
    runs.push_back(hand_built_peer<EcdsaSecretShare>(
        open_session_party_set(room.server, room.room, keys[1], id_list, "ecdsa_import", 3, 2, room.config),
        bytes_of({text_bytes("ECDSA Full Private Key Import")}),
        [key = SecretArray<32>(std::span<const std::uint8_t, 32>(secret)), chain_code, id_list](mpc::Executor root) {
          return ecdsa_import_importer_latest(std::move(root), count(2), key, chain_code, id_list);
        }));
    const auto shares = all_ok(run_parties(std::move(runs)));
    ASSERT_EQ(shares.size(), 3u);
    for (const auto& s : shares) {
      EXPECT_EQ(crypto::to_hex(key_pair_of(s).public_key.to_compressed()), kVectorPublicKey);
      EXPECT_EQ(key_pair_of(s).chain_code, chain_code);
    }
  }
}

// A relay nobody listens on: a run that gets past its local checks fails
// with a connection error instead.
RoomArgs unreachable_room() {
  return RoomArgs{*relay::RoomServer::from_host("127.0.0.1:9"), relay::RoomUuid{},
                  short_limits(std::chrono::milliseconds(200)), {}};
}

TEST(EcdsaShareOperationsRelay, LocalChecksFailBeforeConnecting) {
  const EcdsaKey key = generate_ecdsa_key(3, 2);
  const auto stranger = noise::generate_keypair();
  const std::string own_text = crypto::base58_encode(key.keypairs[0].public_key().k);
  KeygenIds many;
  while (many.size() < 8192) many.insert(noise::generate_keypair().public_key());
  const KeygenIds two_old{key.keypairs[0].public_key(), stranger.public_key()};

  std::vector<boost::asio::awaitable<ShareResult>> runs;
  runs.push_back(run_ecdsa_reshare_new_party(unreachable_room(), 2, key.keypairs[0], {}));
  runs.push_back(run_ecdsa_reshare_remaining_party(unreachable_room(), 2, key.shares[0], {}));
  runs.push_back(run_ecdsa_reshare_remaining_party(unreachable_room(), 2, key.shares[0], two_old));
  runs.push_back(run_ecdsa_reshare_remaining_party(unreachable_room(), 0, key.shares[0], keygen_ids(key.keypairs)));
  runs.push_back(run_ecdsa_import_recipient(unreachable_room(), 2, stranger, many));  // 8193 with its own
  runs.push_back(run_ecdsa_import_importer(unreachable_room(), 8193, SecretArray<32>(), std::nullopt, stranger, {}));
  const auto results = run_parties(std::move(runs));
  const std::vector<std::string> expected{
      "Current party missing in remaining parties, transport key: `" + own_text + "`",
      "invalid number of parties: 0 (must be between 1..=8192)",
      "Insufficient number of remaining parties for reshare: `1`, need at least `2`",
      "invalid number of parties: 0 (must be between 1..=8192)",
      "invalid number of parties: 8193 (must be between 1..=8192)",
      "invalid number of parties: 8193 (must be between 1..=8192)",
  };
  ASSERT_EQ(results.size(), expected.size());
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(outcome_text(results[i]), expected[i]) << "run " << i;
}

// ---- Failed sessions ----
//
// Every party of a case joins one room with short limits; each case lists
// what every party ends with.

constexpr std::string_view kAnyFailure = "<any failure>";
constexpr std::string_view kMismatch = "Mismatch between the public keys of the server and the ones provided";

// One party's run, in the room it is given.
using PartyRun = std::function<boost::asio::awaitable<ShareResult>(RoomArgs)>;

PartyRun refresh_by(const EcdsaSecretShare& share) {
  return [&share](RoomArgs room) { return run_ecdsa_refresh(std::move(room), share); };
}
PartyRun reshare_remaining(const EcdsaSecretShare& share, std::uint16_t t, KeygenIds ids) {
  return [&share, t, ids](RoomArgs room) { return run_ecdsa_reshare_remaining_party(std::move(room), t, share, ids); };
}
PartyRun reshare_new(const noise::TransportKeypair& own, std::uint16_t t, KeygenIds ids) {
  return [own, t, ids](RoomArgs room) { return run_ecdsa_reshare_new_party(std::move(room), t, own, ids); };
}
PartyRun import_recipient(const noise::TransportKeypair& own, std::uint16_t t, KeygenIds ids) {
  return [own, t, ids](RoomArgs room) { return run_ecdsa_import_recipient(std::move(room), t, own, ids); };
}
// Imports the BIP32 vector's key with its chain code.
PartyRun import_importer(const noise::TransportKeypair& own, std::uint16_t t, KeygenIds ids) {
  return [own, t, ids](RoomArgs room) {
    const auto secret = crypto::from_hex_array<32>(kVectorKey).value();
    return run_ecdsa_import_importer(std::move(room), t, SecretArray<32>(std::span<const std::uint8_t, 32>(secret)),
                                     crypto::from_hex_array<32>(kVectorChainCode).value(), own, ids);
  };
}

// Runs the parties side by side in one fresh room, party i with options[i]
// when given, and returns what each ends with.
std::vector<std::string> run_in_one_room(const std::vector<PartyRun>& parties,
                                         const std::vector<RunOptions>& options = {}) {
  RoomArgs room = new_room(static_cast<std::uint16_t>(parties.size()),
                           short_limits(std::chrono::seconds(5), std::chrono::seconds(30)));
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  for (std::size_t i = 0; i < parties.size(); ++i) {
    RoomArgs mine = room;
    if (i < options.size()) mine.options = options[i];
    runs.push_back(parties[i](std::move(mine)));
  }
  std::vector<std::string> out;
  for (const auto& r : run_parties(std::move(runs))) out.push_back(outcome_text(r));
  return out;
}

void expect_outcomes(const std::vector<std::string>& got, const std::vector<std::string_view>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NE(got[i], "ok") << "party " << i;
    if (expected[i] != kAnyFailure) {
      EXPECT_EQ(got[i], expected[i]) << "party " << i;
    }
  }
}

// A session whose parties agree on v1.1.0 to v1.4.0 runs the legacy
// generation, whichever party announced it: a holder of a format-3 share
// refuses it before sending anything, and a new party is left without them.
TEST(EcdsaShareOperationsRelay, APeerAnnouncingALegacyVersionStopsEveryHolderOfAFormat3Share) {
  const EcdsaKey key = generate_ecdsa_key(3, 2);
  const std::vector<PartyRun> refresh = {refresh_by(key.shares[0]), refresh_by(key.shares[1]),
                                         refresh_by(key.shares[2])};
  // Holders 1 and 3 stay, one newcomer joins.
  const auto newcomer = noise::generate_keypair();
  const KeygenIds reshare_ids{key.keypairs[0].public_key(), key.keypairs[2].public_key(), newcomer.public_key()};
  const std::vector<PartyRun> reshare = {reshare_remaining(key.shares[0], 2, reshare_ids),
                                         reshare_new(newcomer, 2, reshare_ids),
                                         reshare_remaining(key.shares[2], 2, reshare_ids)};
  constexpr std::string_view kTooNew = "The secret share is too new for this version";
  struct Case {
    std::string name;
    const std::vector<PartyRun>* parties;
    std::size_t announcer;  // the party announcing `version`
    Version version;
    std::vector<std::string_view> expected;
  };
  const std::vector<Case> cases = {
      {"refresh, a holder announcing v1.1.0", &refresh, 1, Version::v1_1_0(), {kTooNew, kTooNew, kTooNew}},
      {"reshare, the new party announcing v1.2.0", &reshare, 1, Version::v1_2_0(), {kTooNew, kAnyFailure, kTooNew}},
      {"reshare, a remaining party announcing v1.4.0", &reshare, 2, Version::v1_4_0(),
       {kTooNew, kAnyFailure, kTooNew}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RunOptions> options(c.parties->size());
    options[c.announcer].announced = c.version;
    expect_outcomes(run_in_one_room(*c.parties, options), c.expected);
  }
}

// A client whose transport key is not among the session's keys, in place of
// a party or next to all of them: every party of the session refuses the
// room before any handshake. What the stranger itself ends with is left open.
TEST(EcdsaShareOperationsRelay, AStrangerInTheRoomFailsEveryHonestParty) {
  const EcdsaKey key = generate_ecdsa_key(3, 2);
  // Holder 3's share under a transport key that no other holder lists.
  EcdsaSecretShare claimed = key.shares[2];
  claimed.transport_keypair = noise::generate_keypair();
  claimed.partyid_pubkey_map.insert(claimed.party_id(),
                                    pellam::X25519PublicKey{claimed.transport_keypair.public_key().k});
  const auto stranger = noise::generate_keypair();
  auto and_stranger = [&](KeygenIds ids) {
    ids.insert(stranger.public_key());
    return ids;
  };
  const auto newcomer = noise::generate_keypair();
  const KeygenIds reshare_ids{key.keypairs[0].public_key(), key.keypairs[2].public_key(), newcomer.public_key()};
  const auto keys = sorted_keypairs(3);
  const KeygenIds import_ids = keygen_ids(keys);

  struct Case {
    std::string name;
    std::vector<PartyRun> parties;
    std::vector<std::string_view> expected;
  };
  const std::vector<Case> cases = {
      {"refresh, holder 3's share under another key in place of holder 3",
       {refresh_by(key.shares[0]), refresh_by(key.shares[1]), refresh_by(claimed)},
       {kMismatch, kMismatch, kAnyFailure}},
      {"refresh, the same share next to all three holders",
       {refresh_by(key.shares[0]), refresh_by(key.shares[1]), refresh_by(key.shares[2]), refresh_by(claimed)},
       {kMismatch, kMismatch, kMismatch, kAnyFailure}},
      {"reshare, a stranger in place of the new party",
       {reshare_remaining(key.shares[0], 2, reshare_ids), reshare_remaining(key.shares[2], 2, reshare_ids),
        reshare_new(stranger, 2, {key.keypairs[0].public_key(), key.keypairs[2].public_key(), stranger.public_key()})},
       {kMismatch, kMismatch, kAnyFailure}},
      {"reshare, a stranger next to every party",
       {reshare_remaining(key.shares[0], 2, reshare_ids), reshare_new(newcomer, 2, reshare_ids),
        reshare_remaining(key.shares[2], 2, reshare_ids), reshare_new(stranger, 2, and_stranger(reshare_ids))},
       {kMismatch, kMismatch, kMismatch, kAnyFailure}},
      {"import, a stranger in place of the importer",
       {import_recipient(keys[0], 2, import_ids),
        import_importer(stranger, 2, {keys[0].public_key(), keys[2].public_key()}),
        import_recipient(keys[2], 2, import_ids)},
       {kMismatch, kAnyFailure, kMismatch}},
      {"import, a stranger recipient next to every party",
       {import_recipient(keys[0], 2, import_ids), import_importer(keys[1], 2, import_ids),
        import_recipient(keys[2], 2, import_ids), import_recipient(stranger, 2, and_stranger(import_ids))},
       {kMismatch, kMismatch, kMismatch, kAnyFailure}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcomes(run_in_one_room(c.parties), c.expected);
  }
}

}  // namespace
}  // namespace lumenar::executor

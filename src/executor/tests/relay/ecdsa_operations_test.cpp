// ECDSA key generation, signing and export as operation runs through the
// local relay: what every party ends with (checked with libsecp256k1 and the
// key utilities), the session-hash inputs (a peer that writes them out by
// hand must meet the runs), and how sessions fail.
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/extract.hpp"
#include "ecdsa/keygen.hpp"
#include "ecdsa/keys.hpp"
#include "ecdsa/sign/sign.hpp"
#include "operation_harness.hpp"

namespace lumenar::executor {
namespace {

using namespace testing;
using Hash = std::array<std::uint8_t, 32>;
using crypto::Point;
using crypto::Scalar;
using ExportResult = Result<std::optional<ecdsa::ExtendedPrivateKey>, Error>;

// Hashes the raw bytes of the text with SHA-256. The signing tests pass each case's trace name as
// the text, so every signer set signs a different message.
Hash message_hash(std::string_view text) {
  return crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Generated once per binary, through the relay.
const EcdsaKey& key_2_of_3() {
  // A function-local static is built on first use and then shared by every test in the binary, so
  // keygen runs once per binary. It is const, and no test may change it. The three shares belong
  // to party ids 1 to 3, and keypairs[i] is the transport keypair of party i + 1.
  static const EcdsaKey key = generate_ecdsa_key(3, 2);
  return key;
}
const EcdsaKey& key_3_of_5() {
  // This is the second shared key, five shares with threshold 3, and it is built the same lazy
  // way.
  static const EcdsaKey key = generate_ecdsa_key(5, 3);
  return key;
}

// std::get<3> reads the share's variant alternative at index 3. It throws std::bad_variant_access
// if the share holds any other alternative.
const ecdsa::KeyPair& key_pair_of(const EcdsaSecretShare& share) { return std::get<3>(share.key); }

// A relay nobody listens on: a run that reaches for it fails with a
// connection error, never with the error of a local check.
RoomArgs unreachable_room() {
  // The 200 ms limits make a run that does try to connect fail quickly. A run that instead returns
  // a local-check text shows it stopped before any connection.
  const auto limits = short_limits(std::chrono::milliseconds(200));
  return RoomArgs{*relay::RoomServer::from_host("127.0.0.1:9"), relay::RoomUuid{}, limits, {}};
}

// Runs one signing per entry of `signers` in a room sized to their count. Signer ids are 1-based,
// so id k uses shares[k - 1]. Hashes cycle by position: one hash goes to everyone, while {"one",
// "two"} gives the first signer "one" and the second "two". Only the first options.size() signers
// get their own RunOptions; the others keep the room's.
std::vector<Result<SignatureRecord, Error>> sign(const EcdsaKey& key, const std::vector<std::uint16_t>& signers,
                                                 const std::vector<Hash>& hashes,
                                                 const std::vector<std::uint32_t>& path = {},
                                                 const std::vector<RunOptions>& options = {}) {
  RoomArgs room = new_room(static_cast<std::uint16_t>(signers.size()));
  std::vector<boost::asio::awaitable<Result<SignatureRecord, Error>>> runs;
  for (std::size_t i = 0; i < signers.size(); ++i) {
    // Each party gets its own copy of the room, so one party's options never reach the next.
    RoomArgs mine = room;
    if (i < options.size()) mine.options = options[i];
    runs.push_back(run_ecdsa_sign(mine, SignParams{&key.shares[signers[i] - 1], hashes[i % hashes.size()], path}));
  }
  // Callers index the results by position, matching them to `signers`.
  return run_parties(std::move(runs));
}

// Mirrors `sign` for export. Targets cycle the same way, so a single target is shared by every
// party, and two targets alternate between parties.
std::vector<ExportResult> export_key(const EcdsaKey& key, const std::vector<std::uint16_t>& parties,
                                     const std::vector<noise::PublicKey>& targets,
                                     const std::vector<RunOptions>& options = {}) {
  RoomArgs room = new_room(static_cast<std::uint16_t>(parties.size()));
  std::vector<boost::asio::awaitable<ExportResult>> runs;
  for (std::size_t i = 0; i < parties.size(); ++i) {
    RoomArgs mine = room;
    if (i < options.size()) mine.options = options[i];
    runs.push_back(run_ecdsa_extract(mine, ExportParams{&key.shares[parties[i] - 1], targets[i % targets.size()]}));
  }
  return run_parties(std::move(runs));
}

// r || s || v || DER against libsecp256k1: a valid low-s signature of `hash`
// under `key`, the DER form of the same (r, s), and v recovering `key`.
void expect_signature_of(const SignatureRecord& sig, const Hash& hash, const Point& key) {
  // The record is r || s (64 bytes), then v (1 byte), then the DER form from byte 65 on. It must
  // therefore be longer than 65 bytes.
  ASSERT_GT(sig.size(), 65u);
  const secp256k1_context* ctx = crypto::secp256k1_ctx();
  secp256k1_ecdsa_signature compact;
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(ctx, &compact, sig.data()), 1);
  // normalize returns 1 only when it would have to flip a high s. A nullptr output just asks the
  // question without writing anything.
  EXPECT_EQ(secp256k1_ecdsa_signature_normalize(ctx, nullptr, &compact), 0) << "s is low";
  ASSERT_NE(key.raw(), nullptr);
  EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &compact, hash.data(), key.raw()), 1);

  secp256k1_ecdsa_signature der;
  // The DER tail is parsed and serialized back to compact form. It must equal the first 64 bytes,
  // so both encodings carry the same (r, s).
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_der(ctx, &der, sig.data() + 65, sig.size() - 65), 1);
  std::array<std::uint8_t, 64> back{};
  secp256k1_ecdsa_signature_serialize_compact(ctx, back.data(), &der);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), sig.begin()));

  // libsecp256k1 accepts recovery ids 0 to 3 only.
  ASSERT_LE(sig[64], 3);
  secp256k1_ecdsa_recoverable_signature recoverable;
  ASSERT_EQ(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &recoverable, sig.data(), sig[64]), 1);
  secp256k1_pubkey recovered;
  ASSERT_EQ(secp256k1_ecdsa_recover(ctx, &recovered, &recoverable, hash.data()), 1);
  // The public key recovered from hash and v must be exactly the key that was passed in.
  EXPECT_EQ(Point::from_raw(recovered), key);
}

// ---- Key generation ----

TEST(EcdsaOperationsRelay, KeygenGivesEveryPartyAFormat3ShareOfOneKey) {
  for (const EcdsaKey* key : {&key_2_of_3(), &key_3_of_5()}) {
    const auto n = static_cast<std::uint16_t>(key->shares.size());
    // The threshold is read from share 0, and the loop then checks that every share carries the
    // same value.
    const std::uint16_t t = key->shares[0].threshold().value();
    SCOPED_TRACE(std::to_string(t) + "-of-" + std::to_string(n));
    const Point group_key = key->shares[0].public_key();
    std::vector<Point> public_shares;
    for (std::uint16_t i = 0; i < n; ++i) {
      const EcdsaSecretShare& share = key->shares[i];
      ASSERT_EQ(share.format(), 3u);
      EXPECT_EQ(share.public_key(), group_key);
      // Party ids are 1-based, so the share at index i belongs to party i + 1.
      EXPECT_EQ(share.party_id().value(), i + 1);
      EXPECT_EQ(share.threshold().value(), t);
      EXPECT_EQ(share.party_count().value(), n);
      EXPECT_EQ(key_pair_of(share).chain_code, key_pair_of(key->shares[0]).chain_code);
      // The transport secret given, and every party's key under its own id.
      EXPECT_TRUE(std::ranges::equal(share.transport_keypair.secret(), key->keypairs[i].secret()));
      ASSERT_EQ(share.partyid_pubkey_map.size(), n);
      for (std::uint16_t j = 0; j < n; ++j) {
        // Each share's map must list every party's transport public key under that party's id,
        // with id j + 1 mapping to keypairs[j].
        const auto* listed = share.partyid_pubkey_map.get(mpc::PartyId(j + 1));
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->bytes, key->keypairs[j].public_key().k);
      }
      // What is stored reads back as the same share.
      auto decoded = decode_ecdsa_secret_share(std::string_view(encode_ecdsa_key_share(share)));
      ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
      EXPECT_TRUE(*decoded == share);
      // Each public share is secret_share times G, so interpolation can be checked on points
      // without handling any secret.
      public_shares.push_back(Point::mul_generator(key_pair_of(share).secret_share));
    }
    // Every t consecutive shares interpolate the group key at zero.
    for (std::uint16_t first = 0; first + t <= n; ++first) {
      std::vector<mpc::PartyId> window;
      for (std::uint16_t j = first; j < first + t; ++j) window.push_back(mpc::PartyId(j + 1));
      Point sum;
      for (const auto id : window) {
        sum += public_shares[id.value() - 1] * ecdsa::lagrange_coefficient_at_zero(id, window);
      }
      EXPECT_EQ(sum, group_key) << "window from party " << first + 1;
    }
  }
}

// ---- Signing ----

TEST(EcdsaOperationsRelay, EverySignerSetSignsForTheGroupKey) {
  struct Case {
    const EcdsaKey* key;
    std::vector<std::uint16_t> signers;
  };
  // Every set of at least t of the n holders, for both keys.
  std::vector<Case> cases;
  for (const EcdsaKey* key : {&key_2_of_3(), &key_3_of_5()}) {
    const auto n = static_cast<std::uint16_t>(key->shares.size());
    const std::uint16_t t = key->shares[0].threshold().value();
    // Bit i of the mask stands for party i + 1, and masks 1 to 2^n - 1 cover every non-empty
    // subset. Only subsets of size at least t are kept.
    for (unsigned mask = 1; mask < (1u << n); ++mask) {
      std::vector<std::uint16_t> signers;
      for (std::uint16_t i = 0; i < n; ++i) {
        if (mask & (1u << i)) signers.push_back(static_cast<std::uint16_t>(i + 1));
      }
      if (signers.size() >= t) cases.push_back({key, std::move(signers)});
    }
  }
  // For 2-of-3 the sets are C(3,2) + C(3,3) = 4. For 3-of-5 they are C(5,3) + C(5,4) + C(5,5) = 10
  // + 5 + 1 = 16.
  ASSERT_EQ(cases.size(), 4u + 16u);
  for (const auto& c : cases) {
    std::string name = std::to_string(c.key->shares[0].threshold().value()) + "-of-" +
                       std::to_string(c.key->shares.size()) + " signers";
    for (auto id : c.signers) name.append(" ").append(std::to_string(id));
    SCOPED_TRACE(name);
    const Hash hash = message_hash(name);
    const auto results = sign(*c.key, c.signers, {hash});
    for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error().to_string();
    // Only the first record is checked against libsecp256k1. Every other party's record must then
    // match it byte for byte.
    expect_signature_of(*results[0], hash, c.key->shares[0].public_key());
    for (const auto& r : results) EXPECT_EQ(*r, *results[0]) << "every signer ends with the same record";
  }
}

TEST(EcdsaOperationsRelay, SigningAlongAPathSignsForTheChildKey) {
  const EcdsaKey& key = key_2_of_3();
  // Every index is below 2^31, so none is hardened. 0x7fffffff is the largest non-hardened index;
  // the local-check test shows 0x80000000 refused.
  const std::vector<std::uint32_t> path = {0, 7, 0x7fffffff};
  // The root is built from share 0's chain code and the group key, with its remaining fields zero
  // or empty. The path is then derived from this root.
  const ecdsa::ExtendedPublicKey root{key_pair_of(key.shares[0]).chain_code, key.shares[0].public_key(), 0, {}, 0};
  const auto child = ecdsa::derive_along_path(root, path);
  ASSERT_TRUE(child.has_value());
  // If the child key equalled the group key, the signature check below could not tell derived
  // signing from plain signing.
  ASSERT_NE(child->key.public_key, key.shares[0].public_key());

  const Hash hash = message_hash("signed by a child key");
  // The signers are listed as {3, 1}, out of id order, and the path is passed to each run.
  const auto results = sign(key, {3, 1}, {hash}, path);
  for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error().to_string();
  expect_signature_of(*results[0], hash, child->key.public_key);
  EXPECT_EQ(*results[1], *results[0]);
}

// ---- Export ----

TEST(EcdsaOperationsRelay, ExportGivesTheTargetTheWholeKeyAndOthersNothing) {
  struct Case {
    const EcdsaKey* key;
    std::vector<std::uint16_t> parties;
    std::uint16_t target;
  };
  // The target is one of the exporting parties, placed either first or last in the list.
  const std::vector<Case> cases = {
      {&key_2_of_3(), {1, 3}, 1},
      {&key_2_of_3(), {2, 3}, 3},
      {&key_3_of_5(), {2, 4, 5}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("target " + std::to_string(c.target));
    const EcdsaSecretShare& target_share = c.key->shares[c.target - 1];
    // A single target key is given, so every party is handed the same target's transport public
    // key.
    const auto results = export_key(*c.key, c.parties, {c.key->keypairs[c.target - 1].public_key()});
    for (std::size_t i = 0; i < c.parties.size(); ++i) {
      ASSERT_TRUE(results[i].ok()) << results[i].error().to_string();
      // Every party succeeds, but only the party whose id equals the target receives a key.
      EXPECT_EQ(results[i]->has_value(), c.parties[i] == c.target) << "party " << c.parties[i];
      if (!results[i]->has_value()) continue;
      const ecdsa::ExtendedPrivateKey& xprv = **results[i];
      // The exported scalar times G must equal the group public key, so the target holds the whole
      // secret and not just its share.
      EXPECT_EQ(Point::mul_generator(xprv.key), target_share.public_key());
      EXPECT_TRUE(std::ranges::equal(xprv.chain_code.span(), key_pair_of(target_share).chain_code));
      // Depth 0, child number 0 and an empty parent fingerprint mark the exported key as a
      // root-level key.
      EXPECT_EQ(xprv.depth, 0);
      EXPECT_EQ(xprv.child_number, 0u);
      EXPECT_EQ(xprv.parent_fingerprint, ecdsa::Fingerprint{});
      // The text the export hands out reads back as the same key.
      auto decoded = ecdsa::decode_xprv(ecdsa::encode_xprv(xprv));
      ASSERT_TRUE(decoded.ok());
      EXPECT_TRUE(*decoded == xprv);
    }
  }
}

// ---- Local checks: before any connection ----

TEST(EcdsaOperationsRelay, LocalChecksFailBeforeConnecting) {
  const EcdsaKey& key = key_2_of_3();
  std::vector<std::string> got;
  {
    std::vector<boost::asio::awaitable<Result<SignatureRecord, Error>>> runs;
    // 0x80000000 is 2^31, the first hardened index, and it shows up in the text as `0/2147483648`.
    // The second run's 4294967295 is 2^32 - 1, also hardened.
    runs.push_back(run_ecdsa_sign(unreachable_room(), SignParams{&key.shares[0], message_hash("x"), {0, 0x80000000u}}));
    runs.push_back(run_ecdsa_sign(unreachable_room(), SignParams{&key.shares[0], message_hash("x"), {4294967295u}}));
    for (const auto& r : run_parties(std::move(runs))) got.push_back(outcome_text(r));
  }
  {
    noise::PublicKey stranger;
    // The all-0x11 key is in no share's map, so export refuses it as a target.
    stranger.k.fill(0x11);
    std::vector<boost::asio::awaitable<ExportResult>> runs;
    runs.push_back(run_ecdsa_extract(unreachable_room(), ExportParams{&key.shares[0], stranger}));
    for (const auto& r : run_parties(std::move(runs))) got.push_back(outcome_text(r));
  }
  {
    std::vector<boost::asio::awaitable<Result<EcdsaSecretShare, Error>>> runs;
    // Party counts 0 and 8193 fall just outside 1..=8192.
    runs.push_back(run_ecdsa_keygen(unreachable_room(), KeygenParams{3, 0, key.keypairs[0], keygen_ids(key.keypairs)}));
    runs.push_back(
        run_ecdsa_keygen(unreachable_room(), KeygenParams{3, 8193, key.keypairs[0], keygen_ids(key.keypairs)}));
    for (const auto& r : run_parties(std::move(runs))) got.push_back(outcome_text(r));
  }
  // The expected texts follow the order in which `got` was filled: two signs, one export, then two
  // keygens.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "The derivation path contains an invalid derivation: `0/2147483648`",
                     "The derivation path contains an invalid derivation: `4294967295`",
                     // base58 of 32 bytes 0x11 (Python's base58 package).
                     "The provided public key(`29d2S7vB453rNYFdR5Ycwt7y9haRT5fwVwL9zTmBhfV2`) doesn't exist in the "
                     "party list",
                     "invalid number of parties: 0 (must be between 1..=8192)",
                     "invalid number of parties: 8193 (must be between 1..=8192)",
                 }));
}

// ---- Session-hash inputs ----
//
// Each of these peers opens its session with the session layer directly and
// writes the operation's hash inputs out byte by byte as listed for the
// operation; it completes its handshakes with the run's parties only if the
// runs absorb exactly these bytes.

TEST(EcdsaOperationsRelay, APeerHashingTheListedInputsMeetsEveryRun) {
  namespace asio = boost::asio;
  const EcdsaKey& key = key_2_of_3();

  // Key generation: parties, n, t, then "ECDSA KEYGEN".
  {
    const auto pairs = sorted_keypairs(3);
    RoomArgs room = new_room(3);
    std::vector<asio::awaitable<Result<ecdsa::KeyPair, Error>>> runs;
    // Maps a keygen run onto its KeyPair so that the two runs and the hand-built peer share one
    // result type.
    auto as_key_pair = [](RoomArgs r, KeygenParams p) -> asio::awaitable<Result<ecdsa::KeyPair, Error>> {
      auto keygen = run_ecdsa_keygen(std::move(r), std::move(p));
      auto share = co_await std::move(keygen);
      if (!share) co_return Err(std::move(share).error());
      co_return key_pair_of(*share);
    };
    runs.push_back(as_key_pair(room, KeygenParams{3, 2, pairs[0], keygen_ids(pairs)}));
    runs.push_back(as_key_pair(room, KeygenParams{3, 2, pairs[1], keygen_ids(pairs)}));
    // The peer's list names only the two other parties' transport keys.
    std::vector<noise::PublicKey> ids = {pairs[0].public_key(), pairs[1].public_key()};
    // Party count 3 and threshold 2 go to the session opener. Only the stage name is written out
    // in the listed bytes.
    runs.push_back(hand_built_peer<ecdsa::KeyPair>(
        open_session_party_set(room.server, room.room, pairs[2], ids, "ecdsa_keygen", 3, 2, room.config),
        bytes_of({text_bytes("ECDSA KEYGEN")}),
        [](mpc::Executor root) -> asio::awaitable<Result<ecdsa::KeyPair, Error>> {
          // The dereferenced NumberOfParties is 2, the same t the two runs were given.
          auto keygen = ecdsa::ecdsa_keygen_latest(std::move(root), *mpc::NumberOfParties::create(2));
          auto key_pair = co_await std::move(keygen);
          // Protocol errors are wrapped as executor errors, so they print the way the runs' errors
          // do.
          if (!key_pair) co_return Err(Error(EngineError::executor(std::move(key_pair).error())));
          co_return std::move(*key_pair);
        }));
    const auto results = run_parties(std::move(runs));
    for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error().to_string();
    // Keygen succeeding at all three parties, with the peer ending on the same public key and
    // chain code, shows the hashes matched.
    EXPECT_EQ(results[2]->public_key, results[0]->public_key);
    EXPECT_EQ(results[2]->chain_code, results[0]->chain_code);
  }

  // Signing along a path: 04 || x || y of the child key, the message hash,
  // the words 64 and 2 (u64 little-endian), "ECDSA SIGNING". The peer's
  // child share is the share plus the path's tweak.
  {
    const std::vector<std::uint32_t> path = {1, 2};
    const auto& share = key.shares[1];
    const ecdsa::KeyPair& own = key_pair_of(share);
    const auto child =
        ecdsa::derive_along_path(ecdsa::ExtendedPublicKey{own.chain_code, own.public_key, 0, {}, 0}, path);
    ASSERT_TRUE(child.has_value());
    // The peer's child share is its own secret share plus the path's tweak, paired with the child
    // key and chain code. It keeps the party id, threshold and count.
    const ecdsa::KeyPair child_pair{own.secret_share + child->tweak, child->key.public_key, child->key.chain_code,
                                    own.party_id, own.threshold, own.party_count};
    const Hash hash = message_hash("hand-built signer");
    const auto child_key = *child->key.public_key.to_uncompressed();
    // 0x40 is 64. Both words are eight bytes, low byte first.
    const std::array<std::uint8_t, 8> sixty_four = {0x40, 0, 0, 0, 0, 0, 0, 0};
    const std::array<std::uint8_t, 8> two = {0x02, 0, 0, 0, 0, 0, 0, 0};

    RoomArgs room = new_room(2);
    std::vector<asio::awaitable<Result<SignatureRecord, Error>>> runs;
    // The run is given the path and derives its child share itself, while the peer starts from the
    // already-derived pair.
    runs.push_back(run_ecdsa_sign(room, SignParams{&key.shares[0], hash, path}));
    runs.push_back(hand_built_peer<SignatureRecord>(
        open_session_key_share(room.server, room.room, share.transport_keypair, session_map(share), "ecdsa_sign", 3, 2,
                               room.config),
        bytes_of({child_key, hash, sixty_four, two, text_bytes("ECDSA SIGNING")}),
        [child_pair, hash](mpc::Executor root) -> asio::awaitable<Result<SignatureRecord, Error>> {
          auto signing = ecdsa::ecdsa_sign_latest(std::move(root), child_pair, hash);
          auto sig = co_await std::move(signing);
          if (!sig) co_return Err(Error(EngineError::executor(std::move(sig).error())));
          co_return std::move(*sig);
        }));
    const auto results = run_parties(std::move(runs));
    for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error().to_string();
    // A valid signature under the child key shows both sides signed along the same path.
    expect_signature_of(*results[0], hash, child->key.public_key);
  }

  // Export: 04 || x || y of the group key, the target's transport key,
  // "ECDSA Full private-key extraction".
  {
    const auto& share = key.shares[2];
    // The target is party 1's transport key. The run holds shares[0] (party 1), so the run is the
    // target and the peer is not.
    const noise::PublicKey target = key.keypairs[0].public_key();
    const auto group_key = *share.public_key().to_uncompressed();
    RoomArgs room = new_room(2);
    std::vector<asio::awaitable<ExportResult>> runs;
    runs.push_back(run_ecdsa_extract(room, ExportParams{&key.shares[0], target}));
    runs.push_back(hand_built_peer<std::optional<ecdsa::ExtendedPrivateKey>>(
        open_session_key_share(room.server, room.room, share.transport_keypair, session_map(share), "ecdsa_extract",
                               3, 2, room.config),
        bytes_of({group_key, target.k, text_bytes("ECDSA Full private-key extraction")}),
        [pair = key_pair_of(share)](mpc::Executor root) -> asio::awaitable<ExportResult> {
          // PartyId(1) names the target for the protocol, matching the transport key hashed above.
          auto extract = ecdsa::ecdsa_extract_latest(std::move(root), pair, mpc::PartyId(1));
          auto got = co_await std::move(extract);
          // Not the target: nothing to hand on.
          ExportResult out{std::nullopt};
          if (!got) out = Err(Error(EngineError::executor(std::move(got).error())));
          co_return out;
        }));
    const auto results = run_parties(std::move(runs));
    for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_TRUE(results[0]->has_value());
    // The target run's exported scalar times G must give the group key.
    EXPECT_EQ(Point::mul_generator((*results[0])->key), share.public_key());
  }
}

// ---- Failed sessions ----

constexpr std::string_view kAnyFailure = "<any failure>";
constexpr std::string_view kMismatch = "Mismatch between the public keys of the server and the ones provided";
// The party answering the first handshake message is the one that finds
// it undecryptable (here always the later one); the other sees it leave.
constexpr std::string_view kDecryption = "End-to-end decryption failed\n";

// Turns each result into its outcome text, keeping the order of the runs.
template <class T>
std::vector<std::string> texts(const std::vector<Result<T, Error>>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(outcome_text(r));
  return out;
}

// The room is sized by room_size rather than by the number of parties, so a case can open a room
// for more parties than ever join.
std::vector<std::string> keygen_texts(std::uint16_t room_size, std::vector<KeygenParams> parties,
                                      SessionConfig config = {}, std::vector<RunOptions> options = {}) {
  RoomArgs room = new_room(room_size, config);
  std::vector<boost::asio::awaitable<Result<EcdsaSecretShare, Error>>> runs;
  for (std::size_t i = 0; i < parties.size(); ++i) {
    RoomArgs mine = room;
    if (i < options.size()) mine.options = options[i];
    runs.push_back(run_ecdsa_keygen(mine, std::move(parties[i])));
  }
  return texts(run_parties(std::move(runs)));
}

TEST(EcdsaOperationsRelay, SessionsThatCannotAgreeFailAtEveryParty) {
  const EcdsaKey& key = key_2_of_3();
  // The keygen helper falls back to the full id list when `with` is empty. A non-empty `with`
  // replaces the list.
  const auto pairs = sorted_keypairs(3);
  const auto ids = keygen_ids(pairs);
  auto keygen = [&](std::size_t i, std::uint16_t n, std::uint16_t t, KeygenIds with = {}) {
    return KeygenParams{n, t, pairs[i], with.empty() ? ids : with};
  };
  // A party run with these options announces v1.1.0.
  const RunOptions legacy{Version::v1_1_0()};
  // Same transport keys, another key: its shares hash another group key.
  const EcdsaKey other_key = generate_ecdsa_key(3, 2, key.keypairs);
  EcdsaKey mixed;
  mixed.keypairs = key.keypairs;
  // Pairs party 1's share of `key` with party 2's share of other_key. The transport keys line up,
  // while the group keys hashed into the session do not.
  mixed.shares = {key.shares[0], other_key.shares[1]};

  struct Case {
    std::string name;
    std::function<std::vector<std::string>()> run;
    std::vector<std::string_view> expected;  // each a prefix of the party's text
  };
  const std::vector<Case> cases = {
      {"a stranger in the keygen room",
       [&] {
         // The stranger's keypair is in neither honest party's list, and its own list names
         // parties 1 and 2.
         auto stranger = noise::generate_keypair();
         KeygenIds strangers_view = {pairs[0].public_key(), pairs[1].public_key()};
         return keygen_texts(3, {keygen(0, 3, 2), keygen(1, 3, 2),
                                 KeygenParams{3, 2, stranger, strangers_view}});
       },
       {kMismatch, kMismatch, kAnyFailure}},
      {"a stranger in the signing room",
       [&] {
         RoomArgs room = new_room(3);
         std::vector<boost::asio::awaitable<Result<SignatureRecord, Error>>> runs;
         const Hash hash = message_hash("stranger");
         runs.push_back(run_ecdsa_sign(room, SignParams{&key.shares[0], hash, {}}));
         runs.push_back(run_ecdsa_sign(room, SignParams{&key.shares[1], hash, {}}));
         // The third signer holds a share of the 3-of-5 key, whose transport key the two 2-of-3
         // holders do not list.
         runs.push_back(run_ecdsa_sign(room, SignParams{&key_3_of_5().shares[0], hash, {}}));
         return texts(run_parties(std::move(runs)));
       },
       {kMismatch, kMismatch, kMismatch}},
      {"a party that never comes",
       [&] {
         // The room expects three parties but only two join, so both wait until the 300 ms limit
         // runs out.
         return keygen_texts(3, {keygen(0, 3, 2), keygen(1, 3, 2)}, short_limits(std::chrono::milliseconds(300)));
       },
       {"The operation has timed out", "The operation has timed out"}},
      {"one keygen id too few",
       [&] {
         // Party 1 lists only party 2, so it counts 2 parties against n = 3. The expected text
         // shows this.
         return keygen_texts(3, {keygen(0, 3, 2, {pairs[1].public_key()}), keygen(1, 3, 2), keygen(2, 3, 2)});
       },
       {"Invalid number of parties: expected 3, got 2", kAnyFailure, kAnyFailure}},
      {"threshold above the party count",
       [&] {
         // Both parties ask for t = 3 with n = 2, each listing the other.
         return keygen_texts(2, {keygen(0, 2, 3, {pairs[1].public_key()}), keygen(1, 2, 3, {pairs[0].public_key()})});
       },
       {"Executor Failed: `", "Executor Failed: `"}},
      {"signers with different message hashes",
       [&] {
         // Two hashes cycle over two signers, so party 1 signs "one" and party 2 signs "two".
         return texts(sign(key, {1, 2}, {message_hash("one"), message_hash("two")}));
       },
       {kAnyFailure, kDecryption}},
      {"signers with different paths",
       [&] {
         RoomArgs room = new_room(2);
         std::vector<boost::asio::awaitable<Result<SignatureRecord, Error>>> runs;
         runs.push_back(run_ecdsa_sign(room, SignParams{&key.shares[0], message_hash("p"), {1}}));
         runs.push_back(run_ecdsa_sign(room, SignParams{&key.shares[1], message_hash("p"), {2}}));
         return texts(run_parties(std::move(runs)));
       },
       {kAnyFailure, kDecryption}},
      {"fewer signers than the threshold",
       [&] {
         // Two signers of the 3-of-5 key are fewer than its threshold of 3.
         return texts(sign(key_3_of_5(), {2, 5}, {message_hash("few")}));
       },
       {"Executor Failed: `Global check failed`", "Executor Failed: `Global check failed`"}},
      {"a share of another key",
       [&] {
         return texts(sign(mixed, {1, 2}, {message_hash("mixed")}));
       },
       {kAnyFailure, kDecryption}},
      {"export targets that differ",
       [&] {
         return texts(export_key(key, {1, 3}, {key.keypairs[0].public_key(), key.keypairs[2].public_key()}));
       },
       {kAnyFailure, kDecryption}},
      {"export by more parties than the threshold",
       [&] {
         // Three exporters for a key with threshold 2.
         return texts(export_key(key, {1, 2, 3}, {key.keypairs[1].public_key()}));
       },
       {"Executor Failed: `Expected 2 participants, but received 3`",
        "Executor Failed: `Expected 2 participants, but received 3`",
        "Executor Failed: `Expected 2 participants, but received 3`"}},
      {"keygen with a v1.1.0 party and the threshold above the party count",
       [&] {
         // Same inputs as the earlier case above, but the second party announces v1.1.0, and both
         // parties then report a different error text.
         return keygen_texts(2, {keygen(0, 2, 3, {pairs[1].public_key()}), keygen(1, 2, 3, {pairs[0].public_key()})},
                             {}, {{}, legacy});
       },
       {"Executor Failed: `The threshold Is bigger than the number of parties`",
        "Executor Failed: `The threshold Is bigger than the number of parties`"}},
      {"signing with a v1.4.0 party",
       [&] {
         // Only the first signer gets options, and it announces v1.4.0.
         return texts(sign(key, {1, 3}, {message_hash("v")}, {}, {RunOptions{Version::v1_4_0()}}));
       },
       {"The secret share is too new for this version", "The secret share is too new for this version"}},
      {"export with a v1.1.0 party",
       [&] {
         return texts(export_key(key, {2, 3}, {key.keypairs[1].public_key()}, {{}, legacy}));
       },
       {"The secret share is too new for this version", "The secret share is too new for this version"}},
      {"signing with a v1.0.3 party",
       [&] {
         // The first signer keeps the default options, and the second announces v1.0.3.
         return texts(sign(key, {1, 2}, {message_hash("v")}, {}, {{}, RunOptions{Version::v1_0_3()}}));
       },
       {"Another party uses a deprecated version: v1.0.3", "Another party uses a deprecated version: v1.0.3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.run();
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Every party must fail, whatever its text.
      EXPECT_NE(got[i], "ok") << "party " << i;
      if (c.expected[i] != kAnyFailure) {
        // rfind from position 0 only finds a match at the start, so this checks a prefix.
        // kAnyFailure entries skip the text check.
        EXPECT_EQ(got[i].rfind(c.expected[i], 0), 0u) << "party " << i << ": " << got[i];
      }
    }
  }
}

}  // namespace
}  // namespace lumenar::executor

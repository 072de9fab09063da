// Ed25519 key generation, signing, export, refresh and reshare as operation
// runs through the local relay: what every party ends with (signatures
// checked with libsodium's verifier, derived keys against the key
// utilities), and how sessions fail.
#include <sodium.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../run/transport_keys.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/hash.hpp"
#include "executor/ed25519_operations.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/keys.hpp"
#include "operation_harness.hpp"

namespace lumenar::executor {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;
using crypto::EdPoint;
using Extracted = std::optional<frost_ed25519::Ed25519ExtendedPrivateKey>;
using ShareResult = Result<Ed25519SecretShare, Error>;

// A key as the tests hold it after one keygen through the relay. Shares are appended in the order
// keygen returns its results, and the keygen test checks that share i has party id i+1, so the
// index rule in the field comments is asserted, not assumed.
struct EdKey {
  std::vector<noise::TransportKeypair> keypairs;  // index i: PartyId i+1
  std::vector<Ed25519SecretShare> shares;         // index i: PartyId i+1
};

// Opens one fresh room for n and starts one keygen run per key pair, each given every pair's id
// list, then runs them together. n and t are passed on unchecked, so a threshold no session can
// deal reaches every run and shows up as each run's own error.
std::vector<ShareResult> keygen(const std::vector<noise::TransportKeypair>& pairs, std::uint16_t n, std::uint16_t t) {
  const RoomArgs room = new_room(n);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  for (const auto& pair : pairs) runs.push_back(run_ed25519_keygen(room, KeygenParams{n, t, pair, keygen_ids(pairs)}));
  return run_parties(std::move(runs));
}

// Stops at the first failed run and throws with its error text. Because the helpers below call
// this from a static initializer, a failure surfaces as an exception from whichever test first
// asks for the key.
EdKey generate_key(std::uint16_t n, std::uint16_t t) {
  EdKey key;
  key.keypairs = sorted_keypairs(n);
  for (auto& r : keygen(key.keypairs, n, t)) {
    if (!r.ok()) throw std::runtime_error("key generation failed: " + r.error().to_string());
    key.shares.push_back(std::move(*r));
  }
  return key;
}

// Generated once per binary, through the relay.
const EdKey& key_2_of_3() {
  // A function-local static is built once, on first use, and its initialization is thread-safe.
  // Every later test sees these same shares, so tests only read them or work on copies. Changing
  // them in place would leak into other tests.
  static const EdKey key = generate_key(3, 2);
  return key;
}
const EdKey& key_3_of_5() {
  static const EdKey key = generate_key(5, 3);
  return key;
}

// Takes the alternative at index 2 of the share's key variant. std::get throws
// std::bad_variant_access when the share holds another alternative, so callers pass shares the
// tests expect to carry a FROST share with a chain code.
const frost_ed25519::FrostKeyShare& frost_of(const Ed25519SecretShare& share) { return std::get<2>(share.key); }

RoomArgs unreachable_room() {
  // 200 ms bounds any attempt to reach the room, so a run that got past its local checks would end
  // quickly with a session error instead of the local error the tests expect.
  const auto limits = short_limits(std::chrono::milliseconds(200));
  // The server address is one the tests never expect to reach, and the room id is
  // default-constructed. The tests using this room only pass when the run fails before connecting.
  return RoomArgs{*relay::RoomServer::from_host("127.0.0.1:9"), relay::RoomUuid{}, limits, {}};
}

bool sodium_verifies(const EdPoint& key, const Bytes& message, const Ed25519SignatureBytes& signature) {
  // sodium_init may be called repeatedly. If it fails, the check reports "does not verify", so a
  // test expecting a valid signature fails rather than passing silently.
  if (sodium_init() < 0) return false;
  const auto pk = key.to_bytes();
  // Detached verification of the 64-byte signature over the raw message bytes, under the 32-byte
  // encoding of the point. It returns 0 only for a valid signature. An empty message passes a size
  // of 0, which the signing test uses on purpose.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), pk.data()) == 0;
}

std::vector<Result<Ed25519SignatureBytes, Error>> sign(const std::vector<const Ed25519SecretShare*>& signers,
                                                       const std::vector<Bytes>& messages,
                                                       const std::vector<std::uint32_t>& path = {},
                                                       SessionConfig config = {}) {
  // The room is sized to the number of signers, so every run given here must join for the roster
  // to complete.
  RoomArgs room = new_room(static_cast<std::uint16_t>(signers.size()), config);
  std::vector<boost::asio::awaitable<Result<Ed25519SignatureBytes, Error>>> runs;
  for (std::size_t i = 0; i < signers.size(); ++i) {
    // Messages are picked round-robin: one message is shared by all signers, and two alternate
    // between them (signer 0 gets the first, signer 1 the second). The list must not be empty,
    // since the index takes a remainder by its size.
    runs.push_back(run_ed25519_sign(room, Ed25519SignParams{signers[i], messages[i % messages.size()], path}));
  }
  return run_parties(std::move(runs));
}

std::vector<const Ed25519SecretShare*> pick(const EdKey& key, const std::vector<std::uint16_t>& ids) {
  std::vector<const Ed25519SecretShare*> out;
  // Party ids are 1-based, so id k selects shares[k-1]. Ids must lie in 1..n. The pointers stay
  // valid only while the key they point into lives, which the static keys guarantee.
  for (auto id : ids) out.push_back(&key.shares[id - 1]);
  return out;
}

// Every party signed, with one signature that verifies under `key`.
void expect_one_signature(const std::vector<Result<Ed25519SignatureBytes, Error>>& got, const EdPoint& key,
                          const Bytes& message) {
  // An empty result list would make got[0] invalid. ASSERT stops the helper there instead.
  ASSERT_FALSE(got.empty());
  for (const auto& r : got) {
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // Every party must end with the same bytes. Comparing each to the first also compares the
    // first with itself, which is harmless.
    EXPECT_EQ(*r, *got[0]);
  }
  // Only the first signature is verified. The equality checks above carry that result over to
  // every party.
  EXPECT_TRUE(sodium_verifies(key, message, *got[0]));
}

// The shares of any `t` consecutive parties interpolate the group key.
void expect_sharing_of(const std::vector<Ed25519SecretShare>& shares, const EdPoint& group_key, std::uint16_t t) {
  // Windows start at 0, 1, ... while first + t <= n. For n = 3 and t = 2 they are parties {1,2}
  // and {2,3}. For n = 5 and t = 3 they are {1,2,3}, {2,3,4} and {3,4,5}. Non-consecutive sets are
  // not checked here; the signing tests cover those.
  const auto n = static_cast<std::uint16_t>(shares.size());
  for (std::uint16_t first = 0; first + t <= n; ++first) {
    std::vector<mpc::PartyId> window;
    for (std::uint16_t j = first; j < first + t; ++j) window.push_back(mpc::PartyId(j + 1));
    EdPoint sum;
    for (const auto id : window) {
      // Each share is weighted by its Lagrange coefficient over the window and lifted to a point.
      // The points are summed, so the secret itself is never rebuilt as a scalar. The sum equals
      // the group key only if the window's shares lie on one polynomial whose constant term is the
      // group secret.
      sum += EdPoint::mul_base(frost_ed25519::lagrange_coefficient(id, window) *
                               frost_of(shares[id.value() - 1]).secret_share);
    }
    // Reports the window's first party as a 1-based id, to match the party ids above.
    EXPECT_TRUE(sum == group_key) << "window from party " << first + 1;
  }
}

// ---- Key generation ----

TEST(Ed25519OperationsRelay, KeygenGivesEveryPartyAFormat2ShareOfOneKey) {
  // Both cached keys are checked the same way. The threshold and count are read back from the
  // shares rather than restated, and the per-share checks below then confirm every share agrees
  // with them.
  for (const EdKey* key : {&key_2_of_3(), &key_3_of_5()}) {
    const auto n = static_cast<std::uint16_t>(key->shares.size());
    const std::uint16_t t = key->shares[0].threshold().value();
    SCOPED_TRACE(std::to_string(t) + "-of-" + std::to_string(n));
    const EdPoint group_key = key->shares[0].public_key();
    for (std::uint16_t i = 0; i < n; ++i) {
      const Ed25519SecretShare& share = key->shares[i];
      ASSERT_EQ(share.format(), 2u);
      EXPECT_TRUE(share.public_key() == group_key);
      EXPECT_EQ(share.party_id().value(), i + 1);
      EXPECT_EQ(share.threshold().value(), t);
      EXPECT_EQ(share.party_count().value(), n);
      // All shares must carry the chain code of share 0, so a child derivation gives every holder
      // the same child key.
      EXPECT_EQ(frost_of(share).chain_code, frost_of(key->shares[0]).chain_code);
      // The share keeps the exact transport key pair that party joined keygen with. Secret bytes
      // are compared because the pair types expose them as a range.
      EXPECT_TRUE(std::ranges::equal(share.transport_keypair.secret(), key->keypairs[i].secret()));
      ASSERT_EQ(share.partyid_pubkey_map.size(), n);
      for (std::uint16_t j = 0; j < n; ++j) {
        // The map is keyed by 1-based party id and must list every party's transport public key,
        // including the party's own, in key-pair order.
        const auto* listed = share.partyid_pubkey_map.get(mpc::PartyId(j + 1));
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->bytes, key->keypairs[j].public_key().k);
      }
      // A round trip through the encoder and decoder must give back an equal share, format and
      // all.
      auto decoded = decode_ed25519_secret_share(std::string_view(encode_ed25519_key_share(share)));
      ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
      EXPECT_TRUE(*decoded == share);
    }
    expect_sharing_of(key->shares, group_key, t);
  }
}

TEST(Ed25519OperationsRelay, KeygenRefusesThresholdsNoSessionCanDeal) {
  // t above n is the key generation's error at every party, before it deals.
  const auto pairs = sorted_keypairs(2);
  // With t = 3 over n = 2 every run fails, and each error's text must contain the executor failure
  // wording. Only the text is checked here, not the kind.
  for (const auto& r : keygen(pairs, 2, 3)) {
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find("Executor Failed"), std::string::npos) << r.error().to_string();
  }
  // t of zero never reaches the relay.
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  // A single run against the unreachable room. Passing this check shows the zero threshold is
  // refused before any connection. The expected kind is the one the engine reports for it.
  runs.push_back(run_ed25519_keygen(unreachable_room(), KeygenParams{2, 0, pairs[0], keygen_ids(pairs)}));
  const auto local = run_parties(std::move(runs));
  ASSERT_FALSE(local[0].ok());
  EXPECT_EQ(local[0].error().inner().kind(), EngineError::NumberOfPartiesTooHigh);
}

// ---- Signing ----

TEST(Ed25519OperationsRelay, EveryAllowedSignerSetSignsForTheGroupKey) {
  const EdKey& key = key_2_of_3();
  const EdPoint group_key = key.shares[0].public_key();
  // Three two-party sets and the full set of the 2-of-3 key, so every allowed signer combination
  // is covered, including one larger than the threshold.
  const std::vector<std::vector<std::uint16_t>> sets = {{1, 2}, {1, 3}, {2, 3}, {1, 2, 3}};
  for (std::size_t i = 0; i < sets.size(); ++i) {
    SCOPED_TRACE("set " + std::to_string(i));
    // The empty message too: the hash goes from the key straight to the stage.
    const Bytes message = i == 0 ? Bytes{} : Bytes(40 + i, static_cast<std::uint8_t>(i));
    expect_one_signature(sign(pick(key, sets[i]), {message}), group_key, message);
  }
  const EdKey& bigger = key_3_of_5();
  const Bytes message{'h', 'i'};
  // A non-consecutive set {1,3,5} of the 3-of-5 key, which the consecutive windows in
  // expect_sharing_of never test.
  expect_one_signature(sign(pick(bigger, {1, 3, 5}), {message}), bigger.shares[0].public_key(), message);
}

TEST(Ed25519OperationsRelay, SigningAlongAPathSignsForTheChildKey) {
  const EdKey& key = key_2_of_3();
  // This path is accepted, while LocalChecksFailBeforeConnecting shows a path holding 0x80000000
  // being refused before connecting.
  const std::vector<std::uint32_t> path = {0, 7, 0x7fffffffu};
  const frost_ed25519::FrostKeyShare& any = frost_of(key.shares[0]);
  // The child is derived from public data only, the group key and chain code, so the expected
  // child key is computed without any secret share.
  const auto child = frost_ed25519::derive_child_key(
      frost_ed25519::Ed25519ExtendedPublicKey{any.group_public_key, any.chain_code}, path);
  ASSERT_TRUE(child.has_value());
  const Bytes message(100, 0x5a);
  const auto got = sign(pick(key, {2, 3}), {message}, path);
  expect_one_signature(got, child->key.public_key, message);
  // The same signature must fail under the parent key, showing the run really signed with the
  // derived child share and not the root share.
  EXPECT_FALSE(sodium_verifies(any.group_public_key, message, *got[0]));
}

TEST(Ed25519OperationsRelay, SignersThatDisagreeNeverSign) {
  const EdKey& key = key_2_of_3();
  // Five seconds bounds sessions that never complete their handshakes, so these runs end with an
  // error instead of hanging.
  const auto limits = short_limits(std::chrono::seconds(5));
  // Different messages, and a share of another key: the handshakes fail.
  for (const auto& r : sign(pick(key, {1, 2}), {Bytes{1}, Bytes{2}}, {}, limits)) EXPECT_FALSE(r.ok());
  // Party 1 of the 2-of-3 key beside party 2 of the 3-of-5 key. The two shares differ in group key
  // and party list.
  std::vector<const Ed25519SecretShare*> mixed = {&key.shares[0], &key_3_of_5().shares[1]};
  for (const auto& r : sign(mixed, {Bytes{1}}, {}, limits)) EXPECT_FALSE(r.ok());
}

TEST(Ed25519OperationsRelay, LocalChecksFailBeforeConnecting) {
  const EdKey& key = key_2_of_3();
  {
    std::vector<boost::asio::awaitable<Result<Ed25519SignatureBytes, Error>>> runs;
    // The path's second index is refused by the run itself with InvalidDerivationPath. The
    // unreachable room proves no connection was needed to reach that error.
    runs.push_back(run_ed25519_sign(unreachable_room(), Ed25519SignParams{&key.shares[0], {1}, {0, 0x80000000u}}));
    for (const auto& r : run_parties(std::move(runs))) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().inner().kind(), EngineError::InvalidDerivationPath);
    }
  }
  {
    // A fresh key pair that no party's map contains, so looking up the export target by transport
    // key finds nobody.
    const noise::PublicKey stranger = noise::generate_keypair().public_key();
    std::vector<boost::asio::awaitable<Result<Extracted, Error>>> runs;
    runs.push_back(run_ed25519_extract(unreachable_room(), Ed25519ExportParams{&key.shares[0], stranger}));
    for (const auto& r : run_parties(std::move(runs))) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().inner().kind(), EngineError::PartyNotFound);
    }
  }
}

// ---- Export ----

std::vector<Result<Extracted, Error>> export_key(const EdKey& key, const std::vector<std::uint16_t>& parties,
                                                 const noise::PublicKey& target) {
  // The room is sized to the parties given, not to the key's party count, so the run can see more
  // or fewer holders than the threshold.
  RoomArgs room = new_room(static_cast<std::uint16_t>(parties.size()));
  std::vector<boost::asio::awaitable<Result<Extracted, Error>>> runs;
  // ids are 1-based, as in pick, and every run names the same target by its transport public key.
  for (auto id : parties) runs.push_back(run_ed25519_extract(room, Ed25519ExportParams{&key.shares[id - 1], target}));
  return run_parties(std::move(runs));
}

TEST(Ed25519OperationsRelay, ExportGivesTheTargetTheWholeKeyAndOthersNothing) {
  const EdKey& key = key_3_of_5();
  // Holders 2, 4 and 5 at threshold 3, with the target being keypairs[3], that is party 4. Results
  // follow run order, so party 4's result sits at index 1.
  const auto got = export_key(key, {2, 4, 5}, key.keypairs[3].public_key());
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i].ok()) << got[i].error().to_string();
    // Every run succeeds, but only the target's result holds a key. The others end with an empty
    // optional.
    EXPECT_EQ(got[i]->has_value(), i == 1);
  }
  const auto& whole = *got[1].value();
  // The exported scalar times the base point must equal the group key, so the target holds the
  // whole secret, not its own share.
  EXPECT_TRUE(EdPoint::mul_base(whole.key) == key.shares[0].public_key());
  EXPECT_EQ(whole.chain_code, frost_of(key.shares[0]).chain_code);
  // The exported key is the root: depth 0 and child number 0, with the key's own chain code.
  EXPECT_EQ(whole.depth, 0);
  EXPECT_EQ(whole.child_number, 0u);
}

TEST(Ed25519OperationsRelay, ExportNeedsExactlyThresholdHoldersAndThePresentTarget) {
  const EdKey& key = key_2_of_3();
  // More holders than the threshold: every party, before any message.
  for (const auto& r : export_key(key, {1, 2, 3}, key.keypairs[0].public_key())) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Invalid number of parties: expected 2, got 3");
  }
  // A holder that is not in the room cannot be the target.
  for (const auto& r : export_key(key, {1, 2}, key.keypairs[2].public_key())) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().inner().kind(), EngineError::PartyNotFound);
  }
}

// ---- Refresh and reshare ----

// The same holder's share in format 0, which has no chain code.
Ed25519SecretShare as_format_0(const Ed25519SecretShare& share) {
  const frost_ed25519::FrostKeyShare& k = frost_of(share);
  // Rebuilds the share as a SecretShareV1 from the FROST fields: key, secret share, party id,
  // count and threshold. The chain code is dropped, and the transport key pair and party map are
  // kept.
  return Ed25519SecretShare{
      ed25519_share::SecretShareV1{k.group_public_key, k.secret_share, k.party_id, k.party_count, k.threshold},
      share.transport_keypair, share.partyid_pubkey_map};
}

TEST(Ed25519OperationsRelay, RefreshGivesNewSharesOfTheSameKeyThatNeverMixWithTheOld) {
  const EdKey& key = key_2_of_3();
  const EdPoint group_key = key.shares[0].public_key();
  struct Case {
    std::string name;
    std::vector<Ed25519SecretShare> shares;
    // Every new share in a case must carry this exact chain code.
    std::array<std::uint8_t, 32> chain_code;  // of every new share
  };
  std::vector<Ed25519SecretShare> format_0;
  // The format-0 copies keep each party's transport keys, so they join the same room as the
  // format-2 shares would.
  for (const auto& s : key.shares) format_0.push_back(as_format_0(s));
  const std::vector<Case> cases = {
      {"format 2 keeps its chain code", key.shares, frost_of(key.shares[0]).chain_code},
      {"format 0 takes the chain code derived from its key", format_0,
       crypto::blake3_derive_key("Ed25519 SecretShareV1->V2 chaincode", group_key.to_bytes())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh room per case. Reusing one room across cases would mix the two refreshes' parties.
    const RoomArgs room = new_room(3);
    std::vector<boost::asio::awaitable<ShareResult>> runs;
    for (const auto& s : c.shares) runs.push_back(run_ed25519_refresh(room, s));
    std::vector<Ed25519SecretShare> fresh;
    for (auto& r : run_parties(std::move(runs))) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      fresh.push_back(std::move(*r));
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(fresh[i].format(), 2u);
      EXPECT_TRUE(fresh[i].public_key() == group_key);
      EXPECT_EQ(frost_of(fresh[i]).chain_code, c.chain_code);
      // Each new secret share must differ from the same party's old one while the group key stays
      // the same. Both are indexed by the same i because results come back in run order, which is
      // party order.
      EXPECT_FALSE(frost_of(fresh[i]).secret_share == frost_of(key.shares[i]).secret_share);
      // A refresh also replaces each party's transport key pair, which is what keeps old and new
      // shares apart in the signing below.
      EXPECT_NE(fresh[i].transport_keypair.public_key(), key.keypairs[i].public_key());
      ASSERT_EQ(fresh[i].partyid_pubkey_map.size(), 3u);
    }
    // New shares interpolate the unchanged group key at the unchanged threshold 2.
    expect_sharing_of(fresh, group_key, 2);
    const Bytes message{9, 9, 9};
    // New shares of parties 1 and 3 sign under the same group key.
    expect_one_signature(sign({&fresh[0], &fresh[2]}, {message}), group_key, message);
    // An old share next to a new one: the transport keys no longer match.
    const auto limits = short_limits(std::chrono::seconds(5));
    // The old share of party 1 carries the old transport keys, while fresh[1] lists only new ones.
    // Neither can authenticate the other, so both runs fail within the five-second limit.
    for (const auto& r : sign({&c.shares[0], &fresh[1]}, {message}, {}, limits)) EXPECT_FALSE(r.ok());
  }
}

TEST(Ed25519OperationsRelay, ReshareMovesTheKeyToANewSetAndThreshold) {
  // 2-of-3 to 3-of-4: old parties 1 and 3 remain, two new parties join.
  const EdKey& key = key_2_of_3();
  // Two key pairs unknown to the 2-of-3 key. They join with no share.
  const auto newcomers = sorted_keypairs(2);
  // The new party list holds four transport keys: old holders 1 and 3 and the two newcomers. Old
  // holder 2 is left out and does not run.
  KeygenIds ids = {key.keypairs[0].public_key(), key.keypairs[2].public_key(), newcomers[0].public_key(),
                   newcomers[1].public_key()};
  const RoomArgs room = new_room(4);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  // The first argument is the new threshold, 3. Remaining holders bring their old shares, and
  // newcomers bring only a key pair.
  runs.push_back(run_ed25519_reshare_remaining_party(room, 3, key.shares[0], ids));
  runs.push_back(run_ed25519_reshare_remaining_party(room, 3, key.shares[2], ids));
  for (const auto& pair : newcomers) runs.push_back(run_ed25519_reshare_new_party(room, 3, pair, ids));
  std::vector<Ed25519SecretShare> fresh;
  for (auto& r : run_parties(std::move(runs))) {
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    fresh.push_back(std::move(*r));
  }
  const EdPoint group_key = key.shares[0].public_key();
  // Results come back in run order, which need not match new party ids. Sorting by id lets the
  // checks below expect ids 1 to 4 in turn.
  std::sort(fresh.begin(), fresh.end(),
            [](const auto& a, const auto& b) { return a.party_id().value() < b.party_id().value(); });
  for (std::uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fresh[i].party_id().value(), i + 1);
    EXPECT_EQ(fresh[i].format(), 2u);
    EXPECT_EQ(fresh[i].threshold().value(), 3);
    EXPECT_EQ(fresh[i].party_count().value(), 4);
    EXPECT_TRUE(fresh[i].public_key() == group_key);
    // The chain code of the old key carries over to every new share, newcomers included.
    EXPECT_EQ(frost_of(fresh[i]).chain_code, frost_of(key.shares[0]).chain_code);
  }
  expect_sharing_of(fresh, group_key, 3);
  const Bytes message{1, 2, 3, 4};
  // New parties 1, 2 and 4 make up the new threshold of 3, and must sign under the old group key.
  expect_one_signature(sign({&fresh[0], &fresh[1], &fresh[3]}, {message}), group_key, message);
}

TEST(Ed25519OperationsRelay, ReshareChecksItsPartySetBeforeConnecting) {
  const EdKey& key = key_2_of_3();
  const auto own = key.keypairs[0].public_key();
  const auto other = key.keypairs[1].public_key();
  const auto stranger = noise::generate_keypair().public_key();
  struct Case {
    std::string name;
    KeygenIds ids;
    std::uint16_t threshold;
    EngineError::Kind expected;
  };
  // Each case is refused locally by the run for holder 1, with the kind given. An empty list and a
  // list without the own key both count as the own party missing. A list with only one known
  // holder is too few for threshold 2.
  const std::vector<Case> cases = {
      {"own key missing", {other, stranger}, 2, EngineError::CurrentPartyMissingInRemainingParties},
      {"empty list", {}, 2, EngineError::CurrentPartyMissingInRemainingParties},
      {"too few holders", {own, stranger}, 2, EngineError::InsufficientRemainingParties},
      {"threshold above n", {own, other}, 3, EngineError::Executor},
      {"threshold zero", {own, other}, 0, EngineError::NumberOfPartiesTooHigh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<boost::asio::awaitable<ShareResult>> runs;
    // Every case runs alone against the unreachable room. A pass therefore means the check came
    // before any connection.
    runs.push_back(run_ed25519_reshare_remaining_party(unreachable_room(), c.threshold, key.shares[0], c.ids));
    const auto got = run_parties(std::move(runs));
    ASSERT_FALSE(got[0].ok());
    EXPECT_EQ(got[0].error().inner().kind(), c.expected) << got[0].error().to_string();
  }
  // A new party not in its own list.
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  // A fresh key pair whose list holds only holders 1 and 2, so the new party's own key is missing
  // from the list.
  runs.push_back(run_ed25519_reshare_new_party(unreachable_room(), 2, noise::generate_keypair(), {own, other}));
  const auto got = run_parties(std::move(runs));
  ASSERT_FALSE(got[0].ok());
  EXPECT_EQ(got[0].error().inner().kind(), EngineError::CurrentPartyMissingInRemainingParties);
}

TEST(Ed25519OperationsRelay, NewPartiesAloneHaveNoKeyToTake) {
  const auto pairs = sorted_keypairs(2);
  const RoomArgs room = new_room(2);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  // Two newcomers with no remaining holder. Nobody announces a key and chain code, so each ends
  // with the sync failure (as reshare_new_party_peer below does when it adopts nothing).
  for (const auto& p : pairs) runs.push_back(run_ed25519_reshare_new_party(room, 2, p, keygen_ids(pairs)));
  for (const auto& r : run_parties(std::move(runs))) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().inner().kind(), EngineError::PublicKeyAndChaincodeSyncFailed);
  }
}

}  // namespace
}  // namespace lumenar::executor

// ---- Import ----

namespace lumenar::executor {
namespace {

SecretArray<32> key_bytes(std::string_view hex) {
  // Reads 64 hex digits two at a time, high digit first, into bytes in order. Shorter text throws
  // from substr or stoi. Digits past the 64th are ignored.
  std::array<std::uint8_t, 32> raw{};
  for (std::size_t i = 0; i < 32; ++i)
    raw[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  // Wraps the bytes as a secret array. The plain local array is left on the stack.
  return SecretArray<32>(std::span<const std::uint8_t, 32>(raw));
}

// Lower-case hex, high nibble first: byte 0x5a becomes "5a". The output always has 64 characters
// for 32 bytes.
std::string hex_of(const std::array<std::uint8_t, 32>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The importer is party `importer` (by key order) of n; every party's result.
std::vector<ShareResult> import_key(std::string_view key_hex, bool is_raw, std::uint16_t n, std::uint16_t t,
                                    std::size_t importer, SessionConfig config = {}) {
  // Parties are the n sorted key pairs. The importer index counts into that order, so importer 1
  // of 3 is the middle key.
  const auto pairs = sorted_keypairs(n);
  const RoomArgs room = new_room(n, config);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // The own key may be left out of the list: the run adds it.
    KeygenIds ids = keygen_ids(pairs);
    // Odd-indexed parties drop their own key from their list. This covers both list forms in one
    // import, and the run must add the key back for them to agree.
    if (i % 2 == 1) ids.erase(pairs[i].public_key());
    if (i == importer) {
      // Only the importer gets the key bytes. is_raw selects whether they are read as a raw scalar
      // or as a seed.
      runs.push_back(run_ed25519_import_importer(room, t, key_bytes(key_hex), is_raw, pairs[i], ids));
    } else {
      runs.push_back(run_ed25519_import_recipient(room, t, pairs[i], ids));
    }
  }
  return run_parties(std::move(runs));
}

TEST(Ed25519OperationsRelay, ImportSharesAnRfc8032KeyOrARawScalarAmongEveryParty) {
  struct Case {
    std::string name;
    std::string key;
    bool is_raw;
    std::string public_key;
  };
  const std::vector<Case> cases = {
      // RFC 8032, section 7.1, tests 1 and 3.
      {"seed 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", false,
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"seed 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7", false,
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
      // The scalar 1: the base point.
      {"raw one", "0100000000000000000000000000000000000000000000000000000000000000", true,
       "5866666666666666666666666666666666666666666666666666666666666666"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Ed25519SecretShare> shares;
    // Three parties, threshold 2, with the middle party importing. Results come in key order.
    for (auto& r : import_key(c.key, c.is_raw, 3, 2, 1)) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      shares.push_back(std::move(*r));
    }
    for (std::uint16_t i = 0; i < 3; ++i) {
      EXPECT_EQ(shares[i].format(), 2u);
      EXPECT_EQ(shares[i].party_id().value(), i + 1);
      EXPECT_EQ(shares[i].threshold().value(), 2);
      // The public key is compared as lower-case hex against the expected text of the case.
      EXPECT_EQ(hex_of(shares[i].public_key().to_bytes()), c.public_key);
      // An import sets an all-zero chain code, whether the key was a seed or a raw scalar.
      EXPECT_EQ(frost_of(shares[i]).chain_code, (std::array<std::uint8_t, 32>{}));
    }
    expect_sharing_of(shares, shares[0].public_key(), 2);
    const Bytes message{'i', 'm', 'p'};
    // Parties 1 and 3 sign, so the importer's share is not needed, showing the key really was
    // spread among the parties.
    expect_one_signature(sign({&shares[0], &shares[2]}, {message}), shares[0].public_key(), message);
  }
}

TEST(Ed25519OperationsRelay, ImportRefusesAnUnusableRawKeyAtTheImporter) {
  // The recipient hears nothing after the importer has refused its key: it ends at its limit.
  const auto limits = short_limits(std::chrono::seconds(1), std::chrono::seconds(30));
  // Three raw scalars the importer must refuse: all-zero bytes, all-0xff bytes, and a third fixed
  // value. Each is refused at the importer with the same text.
  for (const std::string& key : {std::string(64, '0'), std::string(64, 'f'),
                                 std::string("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010")}) {
    SCOPED_TRACE(key.substr(0, 8));
    // Two parties, threshold 2, with party 0 importing. got[1] is the lone recipient.
    const auto got = import_key(key, true, 2, 2, 0, limits);
    ASSERT_FALSE(got[0].ok());
    EXPECT_EQ(got[0].error().to_string(), "Received an error from new_full_private_key");
    // The recipient hears nothing and ends with its session.
    EXPECT_FALSE(got[1].ok());
  }
}

TEST(Ed25519OperationsRelay, ASecondAnnouncerEndsTheImportAtEveryRecipient) {
  // Two parties each import a key of their own: whichever announcement a
  // recipient takes, the other announcer is seen and the import refused.
  const auto pairs = sorted_keypairs(3);
  const auto limits = short_limits(std::chrono::seconds(5));
  const RoomArgs room = new_room(3, limits);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  // Parties 0 and 1 both act as importers with different seeds. Only party 2 receives, and only
  // its result is checked.
  runs.push_back(
      run_ed25519_import_importer(room, 2, key_bytes(std::string(62, '1') + "01"), false, pairs[0], keygen_ids(pairs)));
  runs.push_back(
      run_ed25519_import_importer(room, 2, key_bytes(std::string(62, '2') + "02"), false, pairs[1], keygen_ids(pairs)));
  runs.push_back(run_ed25519_import_recipient(room, 2, pairs[2], keygen_ids(pairs)));
  const auto got = run_parties(std::move(runs));
  ASSERT_FALSE(got[2].ok());
  // The check is a substring of the recipient's error, so it holds whichever of the two
  // announcements the recipient read first.
  EXPECT_NE(got[2].error().to_string().find("both announced an imported key"), std::string::npos)
      << got[2].error().to_string();
}

}  // namespace
}  // namespace lumenar::executor

namespace lumenar::executor {
namespace {

TEST(Ed25519OperationsRelay, APartyThatNeverComesEndsTheSessionAtTheLimit) {
  // A room for 2 with one signer: the roster never completes.
  const EdKey& key = key_2_of_3();
  // The room expects 2 parties, but only one run is started. The 500 ms limit ends the wait for
  // the missing party.
  RoomArgs room = new_room(2, short_limits(std::chrono::milliseconds(500)));
  std::vector<boost::asio::awaitable<Result<Ed25519SignatureBytes, Error>>> runs;
  runs.push_back(run_ed25519_sign(room, Ed25519SignParams{&key.shares[0], {1}, {}}));
  const auto got = run_parties(std::move(runs));
  // Any error is accepted. The test checks only that the lone signer stops instead of waiting
  // forever.
  ASSERT_FALSE(got[0].ok());
}

TEST(Ed25519OperationsRelay, AStrangerInTheRoomMeetsNobody) {
  // Two holders and a party the share does not know, in a room for three.
  const EdKey& key = key_2_of_3();
  const auto limits = short_limits(std::chrono::seconds(2));
  RoomArgs room = new_room(3, limits);
  // Three fresh key pairs. Only the first joins, as a keygen party listing three keys that the
  // holders' maps do not contain.
  const auto stranger = sorted_keypairs(3);
  std::vector<boost::asio::awaitable<Result<Ed25519SignatureBytes, Error>>> runs;
  runs.push_back(run_ed25519_sign(room, Ed25519SignParams{&key.shares[0], {1}, {}}));
  runs.push_back(run_ed25519_sign(room, Ed25519SignParams{&key.shares[1], {1}, {}}));
  std::vector<boost::asio::awaitable<ShareResult>> others;
  // A separate copy of the room arguments for the stranger's run, which is built on this thread
  // while the signers run on another.
  const RoomArgs same = room;
  // The two signers run on their own thread so they and the stranger share the room at the same
  // time. get() below waits for that thread and returns its results.
  auto signers = std::async(std::launch::async, [&] { return run_parties(std::move(runs)); });
  others.push_back(run_ed25519_keygen(same, KeygenParams{3, 2, stranger[0], keygen_ids(stranger)}));
  // The stranger's keygen cannot meet the two holders, so it fails within the two-second limit.
  for (const auto& r : run_parties(std::move(others))) EXPECT_FALSE(r.ok());
  // The holders see a third party they cannot authenticate in a room for three, so both signing
  // runs fail as well.
  for (const auto& r : signers.get()) EXPECT_FALSE(r.ok());
}

// ---- Session-hash inputs and child labels ----
//
// Each peer opens its session with the session layer directly, writes the
// operation's hash inputs out byte by byte as listed for the operation, and
// runs its side of the protocol with the child labels written out as text.
// It completes its handshakes with the runs only if they absorb exactly
// these bytes, and it meets them on every instance only if they derive
// their tags from the same labels.

namespace asio = boost::asio;
using Key32 = std::array<std::uint8_t, 32>;
using KeyResult = Result<Key32, Error>;

// Both projections give the 32-byte compressed group key. Engine runs and hand-built peers can
// then be compared as plain byte arrays.
Key32 key_of_share(const Ed25519SecretShare& share) { return share.public_key().to_bytes(); }
Key32 key_of_frost(const frost_ed25519::FrostKeyShare& share) { return share.group_public_key.to_bytes(); }

asio::awaitable<KeyResult> own_key(asio::awaitable<ShareResult> run) {
  // Turns a run's share result into its group key bytes, so it can sit in one vector with
  // hand-built peers returning Key32.
  return projected<Key32>(std::move(run), key_of_share);
}

asio::awaitable<KeyResult> keygen_peer(mpc::Executor root, mpc::NumberOfParties t) {
  // The keygen on the peer's root executor. A failure is wrapped as an executor error, like the
  // engine's errors.
  auto keygen = frost_ed25519::ed25519_keygen_latest(std::move(root), t);
  auto share = co_await std::move(keygen);
  if (!share.ok()) co_return Err(Error(EngineError::executor(std::move(share).error())));
  co_return key_of_frost(*share);
}

asio::awaitable<Result<frost_ed25519::FrostKeyShare, frost_ed25519::FrostReshareRoundError>> refresh_resharing(
    mpc::Executor refresh, frost_ed25519::FrostKeyShare share) {
  // The resharing runs on the child labelled "reshare" of the refresh executor. Its tags must
  // match the engine's for the peer to take part.
  mpc::Executor reshare = mpc::child_executor(refresh, "reshare");
  // Every party in the session holds a share and keeps the same threshold. A refresh changes the
  // shares, never the holder set or t.
  std::vector<mpc::PartyId> holders(refresh.parties().begin(), refresh.parties().end());
  const mpc::NumberOfParties t = share.threshold;
  auto run = frost_ed25519::frost_reshare_two_rounds(std::move(reshare), std::move(share), std::move(holders), t);
  co_return co_await std::move(run);
}

asio::awaitable<KeyResult> refresh_peer(mpc::Executor root, frost_ed25519::FrostKeyShare share,
                                        std::vector<noise::PublicKey> session_keys) {
  // A coin toss over the root executor gives the tagged executor that every later step branches
  // from. The engine runs do the same toss, so a peer that skipped it would meet nobody.
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto tag = co_await std::move(toss);
  if (!tag.ok()) co_return Err(Error(EngineError::executor(std::move(tag).error())));
  // The resharing and the transport-key refresh run under two child labels of the same tag. The
  // labels are matched as written, case included.
  auto resharing = refresh_resharing(mpc::child_executor(*tag, "Ed25519 Refresh"), std::move(share));
  auto steps = transport_keys_beside(mpc::child_executor(*tag, "ED25519 transport key refresh"),
                                     std::move(session_keys), std::move(resharing));
  auto fresh = co_await std::move(steps);
  if (!fresh.ok()) co_return Err(std::move(fresh).error());
  // A refresh keeps the group key, so the peer returns the same bytes as the engine runs.
  co_return key_of_frost(*fresh);
}

// A party without a share: announces nothing and adopts the holders' key and
// chain code (compressed key, then chain code).
asio::awaitable<KeyResult> reshare_new_party_peer(mpc::Executor root, mpc::NumberOfParties t,
                                                  std::vector<noise::PublicKey> session_keys) {
  using Announcement = std::optional<std::array<std::uint8_t, 64>>;
  // A new party tosses the same coin as the holders before announcing.
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto tag = co_await std::move(toss);
  if (!tag.ok()) co_return Err(Error(EngineError::executor(std::move(tag).error())));
  // It broadcasts an empty announcement, the one a party without a share sends.
  if (auto sent = mpc::broadcast(*tag, Announcement()); !sent.ok()) {
    co_return Err(Error(EngineError::executor(std::move(sent).error())));
  }
  Announcement adopted;
  {
    auto stream = mpc::receive_from_others<Announcement>(*tag);
    // It reads one announcement from every other party. Any announcement holding a value is
    // adopted, so with several valued announcements the last one read wins. Checking that they
    // agree is left to the engine's holders.
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(Error(EngineError::executor(std::move(*item).error())));
      if (item->value().value) adopted = item->value().value;
    }
  }
  // Without any valued announcement there is no key to join. This error is what NewPartiesAlone
  // expects from the engine.
  if (!adopted) co_return Err(Error(EngineError(EngineError::PublicKeyAndChaincodeSyncFailed)));
  Key32 key{};
  Key32 chain_code{};
  // The 64 bytes split into the compressed key (bytes 0–31) and the chain code (bytes 32–63).
  std::copy_n(adopted->begin(), 32, key.begin());
  std::copy_n(adopted->begin() + 32, 32, chain_code.begin());
  auto resharing =
      frost_ed25519::frost_keygen_two_rounds(mpc::child_executor(*tag, "Ed25519 Reshare"), key, chain_code, t);
  auto steps = transport_keys_beside(mpc::child_executor(*tag, "Ed25519 transport key refresh"),
                                     std::move(session_keys), std::move(resharing));
  auto fresh = co_await std::move(steps);
  if (!fresh.ok()) co_return Err(std::move(fresh).error());
  co_return key_of_frost(*fresh);
}

// The importer: announces the key and chain code, then deals the whole
// secret as the only holder.
asio::awaitable<KeyResult> import_importer_peer(mpc::Executor root, mpc::NumberOfParties t,
                                                frost_ed25519::FrostKeyShare one_party,
                                                std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto tag = co_await std::move(toss);
  if (!tag.ok()) co_return Err(Error(EngineError::executor(std::move(tag).error())));
  {
    std::array<std::uint8_t, 64> announcement{};
    // The announcement packs the compressed group key into bytes 0–31 and the chain code into
    // bytes 32–63, the layout reshare_new_party_peer and the recipients read.
    const Key32 key = key_of_frost(one_party);
    std::copy(key.begin(), key.end(), announcement.begin());
    std::copy(one_party.chain_code.begin(), one_party.chain_code.end(), announcement.begin() + 32);
    const mpc::Executor broadcast = mpc::child_executor(*tag, "ED25519 Import broadcast");
    if (auto sent = mpc::broadcast(broadcast, announcement); !sent.ok()) {
      co_return Err(Error(EngineError::executor(std::move(sent).error())));
    }
  }
  // The importer is the only holder. Its one-party share has the whole secret, and the resharing
  // spreads it over every party in the session.
  std::vector<mpc::PartyId> holders{one_party.party_id};
  auto resharing = frost_ed25519::frost_reshare_two_rounds(
      mpc::child_executor(*tag, "ED25519 Import Reshare subroutine"), std::move(one_party), std::move(holders), t);
  // The transport-key refresh runs beside the resharing. The result is the importer's new share
  // under the imported key.
  auto steps = transport_keys_beside(mpc::child_executor(*tag, "ED25519 transport key refresh"),
                                     std::move(session_keys), std::move(resharing));
  auto fresh = co_await std::move(steps);
  if (!fresh.ok()) co_return Err(std::move(fresh).error());
  co_return key_of_frost(*fresh);
}

// A holder that is not the target: its weighted share to the target alone,
// with the sender's and the target's ids in front (68 bytes).
asio::awaitable<Result<Extracted, Error>> export_holder_peer(mpc::Executor root, frost_ed25519::FrostKeyShare share,
                                                             mpc::PartyId target) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto tag = co_await std::move(toss);
  if (!tag.ok()) co_return Err(Error(EngineError::executor(std::move(tag).error())));
  const mpc::Executor exec = mpc::child_executor(*tag, "ED25519 full private-key extraction");
  // The present parties are those in this session, here the two holders. The Lagrange weight is
  // taken over exactly that set.
  const std::vector<mpc::PartyId> present(exec.parties().begin(), exec.parties().end());
  const mpc::PartyId me = exec.party_id();
  // The message is the tuple of sender id, target id and the weighted share. The target adds the
  // weighted shares of the parties present to rebuild the secret.
  const std::tuple<mpc::PartyId, mpc::PartyId, crypto::EdScalar> message{
      me, target, frost_ed25519::lagrange_coefficient(me, present) * share.secret_share};
  if (auto sent = mpc::send_to_party(exec, target, message); !sent.ok()) {
    co_return Err(Error(EngineError::executor(std::move(sent).error())));
  }
  // A holder that is not the target ends with no key, as the engine's non-target runs do.
  co_return Extracted();
}

TEST(Ed25519OperationsRelay, APeerHashingTheListedInputsMeetsEveryRun) {
  const EdKey& key = key_2_of_3();
  const Key32 group_key = key.shares[0].public_key().to_bytes();
  std::vector<noise::PublicKey> holder_keys;
  for (const auto& pair : key.keypairs) holder_keys.push_back(pair.public_key());

  // Key generation: parties, n, t, then "ED25519 KEYGEN".
  {
    const auto pairs = sorted_keypairs(3);
    RoomArgs room = new_room(3);
    std::vector<asio::awaitable<KeyResult>> runs;
    // Two engine keygen runs for pairs 0 and 1. Each result is projected to its group key so all
    // three can be compared.
    for (int i = 0; i < 2; ++i) runs.push_back(own_key(run_ed25519_keygen(room, {3, 2, pairs[i], keygen_ids(pairs)})));
    runs.push_back(hand_built_peer<Key32>(
        open_session_party_set(room.server, room.room, pairs[2], {pairs[0].public_key(), pairs[1].public_key()},
                               "ed25519_keygen", 3, 2, room.config),
        bytes_of({text_bytes("ED25519 KEYGEN")}),
        [](mpc::Executor root) { return keygen_peer(std::move(root), count(2)); }));
    const auto results = run_parties(std::move(runs));
    for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error().to_string();
    // All three parties must end with the same group key. That happens only if the peer's hash
    // inputs and labels matched the engine runs'.
    for (const auto& r : results) EXPECT_EQ(*r, *results[0]);
  }

  // Signing along a path: the child key compressed, the message bytes as
  // they are, "ED25519 SIGNING".
  {
    const std::vector<std::uint32_t> path = {1, 2};
    const Bytes message{'h', 'a', 'n', 'd'};
    const Ed25519SecretShare& share = key.shares[1];
    // The peer derives its child share along the path itself and signs with it. The engine run
    // derives its own share from the same path.
    const auto child = frost_ed25519::derive_key_share(frost_of(share), path);
    ASSERT_TRUE(child.has_value());
    const Key32 child_key = key_of_frost(*child);
    // The path must change the key. Otherwise this block would not tell child-key hashing apart
    // from group-key hashing.
    ASSERT_NE(child_key, group_key);
    RoomArgs room = new_room(2);
    std::vector<asio::awaitable<Result<Ed25519SignatureBytes, Error>>> runs;
    runs.push_back(run_ed25519_sign(room, Ed25519SignParams{&key.shares[0], message, path}));
    // The peer is holder 2 of the 2-of-3 key, opening its session from its share's transport keys
    // and party map.
    runs.push_back(hand_built_peer<Ed25519SignatureBytes>(
        open_session_key_share(room.server, room.room, share.transport_keypair, session_map(share), "ed25519_sign", 3,
                               2, room.config),
        bytes_of({child_key, message, text_bytes("ED25519 SIGNING")}),
        [message, signer = *child](mpc::Executor root) { return frost_signer(std::move(root), message, signer); }));
    // The signature must verify under the child key, the one the peer absorbed into its hash.
    expect_one_signature(run_parties(std::move(runs)), child->group_public_key, message);
  }

  // Refresh: the group key compressed, then "ED25519 REFRESH".
  {
    const Ed25519SecretShare& share = key.shares[2];
    RoomArgs room = new_room(3);
    std::vector<asio::awaitable<KeyResult>> runs;
    // Holders 1 and 2 refresh through the engine. Holder 3 is the hand-built peer.
    for (int i = 0; i < 2; ++i) runs.push_back(own_key(run_ed25519_refresh(room, key.shares[i])));
    runs.push_back(hand_built_peer<Key32>(
        open_session_key_share(room.server, room.room, share.transport_keypair, session_map(share), "ed25519_refresh",
                               3, 2, room.config),
        bytes_of({group_key, text_bytes("ED25519 REFRESH")}), [own = frost_of(share), holder_keys](mpc::Executor root) {
          return refresh_peer(std::move(root), own, holder_keys);
        }));
    for (const auto& r : run_parties(std::move(runs))) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      // Every party, peer included, must still report the unchanged group key.
      EXPECT_EQ(*r, group_key);
    }
  }

  // Reshare: "ED25519 RESHARE" alone, whatever the role; the peer is a new
  // party next to two holders.
  {
    const auto newcomer = noise::generate_keypair();
    // Holders 1 and 2 remain, and the newcomer joins. The peer gets the same three keys as a list.
    const KeygenIds ids{key.keypairs[0].public_key(), key.keypairs[1].public_key(), newcomer.public_key()};
    const std::vector<noise::PublicKey> id_list(ids.begin(), ids.end());
    RoomArgs room = new_room(3);
    std::vector<asio::awaitable<KeyResult>> runs;
    for (int i = 0; i < 2; ++i)
      runs.push_back(own_key(run_ed25519_reshare_remaining_party(room, 2, key.shares[i], ids)));
    runs.push_back(hand_built_peer<Key32>(
        open_session_party_set(room.server, room.room, newcomer, id_list, "ed25519_reshare", 3, 2, room.config),
        bytes_of({text_bytes("ED25519 RESHARE")}),
        [id_list](mpc::Executor root) { return reshare_new_party_peer(std::move(root), count(2), id_list); }));
    for (const auto& r : run_parties(std::move(runs))) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      // The newcomer adopted the holders' announcement, so it must report the old group key too.
      EXPECT_EQ(*r, group_key);
    }
  }

  // Import: "ED25519 Full Private Key Import" alone; the key is not hashed.
  // The peer imports the seed of RFC 8032, section 7.1, test 1.
  {
    const auto pairs = sorted_keypairs(3);
    const std::vector<noise::PublicKey> id_list{pairs[0].public_key(), pairs[1].public_key(), pairs[2].public_key()};
    const auto seed = crypto::from_hex_array<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    ASSERT_TRUE(seed.ok());
    // The seed is turned into a one-party FROST share with an empty chain code. The peer then
    // imports it as the middle party.
    auto one_party = frost_ed25519::signing_key_from_private_key(
        frost_ed25519::Ed25519PrivateKey{frost_ed25519::Ed25519PrivateKey::Form::Seed, SecretArray<32>(*seed)}, {});
    ASSERT_TRUE(one_party.ok());
    RoomArgs room = new_room(3);
    std::vector<asio::awaitable<KeyResult>> runs;
    // The recipients are the first and last parties by key order.
    runs.push_back(own_key(run_ed25519_import_recipient(room, 2, pairs[0], keygen_ids(pairs))));
    runs.push_back(own_key(run_ed25519_import_recipient(room, 2, pairs[2], keygen_ids(pairs))));
    runs.push_back(hand_built_peer<Key32>(
        open_session_party_set(room.server, room.room, pairs[1], id_list, "ed25519_import", 3, 2, room.config),
        bytes_of({text_bytes("ED25519 Full Private Key Import")}), [one = *one_party, id_list](mpc::Executor root) {
          return import_importer_peer(std::move(root), count(2), one, id_list);
        }));
    for (const auto& r : run_parties(std::move(runs))) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      // Each party, importer included, must hold the public key of the imported seed.
      EXPECT_EQ(hex_of(*r), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    }
  }

  // Export: the group key compressed, the target's transport key,
  // "ED25519 Full private-key extraction". The peer is the other holder.
  {
    const Ed25519SecretShare& share = key.shares[2];
    // The target is holder 1. The peer is holder 3, so the present parties are 1 and 3, and each
    // weight is taken over that pair.
    const noise::PublicKey target = key.keypairs[0].public_key();
    RoomArgs room = new_room(2);
    std::vector<asio::awaitable<Result<Extracted, Error>>> runs;
    runs.push_back(run_ed25519_extract(room, Ed25519ExportParams{&key.shares[0], target}));
    runs.push_back(
        hand_built_peer<Extracted>(open_session_key_share(room.server, room.room, share.transport_keypair,
                                                          session_map(share), "ed25519_extract", 3, 2, room.config),
                                   bytes_of({group_key, target.k, text_bytes("ED25519 Full private-key extraction")}),
                                   [own = frost_of(share)](mpc::Executor root) {
                                     // PartyId(1) is the target's id within this session. The
                                     // hand-built sender names it directly instead of looking up
                                     // its transport key.
                                     return export_holder_peer(std::move(root), own, mpc::PartyId(1));
                                   }));
    const auto results = run_parties(std::move(runs));
    for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error().to_string();
    // Only the engine's run, the target, must hold a key. Its scalar times the base point must
    // equal the group key.
    ASSERT_TRUE(results[0]->has_value());
    EXPECT_TRUE(EdPoint::mul_base((*results[0])->key) == key.shares[0].public_key());
  }
}

}  // namespace
}  // namespace lumenar::executor

// ---- Handlers against peers that cannot or will not go on ----
//
// A hand-built peer opens its session with the session layer, absorbs the
// operation's hash inputs byte by byte and runs a handler of its own, so the
// engine's handler meets exactly the messages (or the silence) of the row.

namespace lumenar::executor {
namespace {

namespace asio = boost::asio;

RoomArgs limited_room(std::uint16_t n) {
  // Five seconds and thirty seconds bound the sessions, so a party left waiting by a misbehaving
  // peer ends with an error.
  return new_room(n, short_limits(std::chrono::seconds(5), std::chrono::seconds(30)));
}

// One transport key pair for a party new to the 2-of-3 key.
const noise::TransportKeypair& the_newcomer() {
  // Built once and shared by reshare_with and the posing case, so the newcomer's key in the id
  // list and its run's key pair always match.
  static const noise::TransportKeypair pair = noise::generate_keypair();
  return pair;
}

// `run`, with `owned` kept alive until it has ended.
template <class T, class Owned>
asio::awaitable<T> hold_while(std::shared_ptr<Owned> owned, asio::awaitable<T> run) {
  // Awaits the run first and only then drops the owner's reference, so whatever the run reads
  // through references stays alive until it completes.
  T out = co_await std::move(run);
  owned.reset();
  co_return out;
}

// Changes to a message made by hand: `bytes` written at `at`; the sender
// field (its first two bytes) set to `id`; the lowest bit of byte `at`
// flipped; `count` bytes appended; the last byte dropped.
using Craft = std::function<Bytes(Bytes)>;
Craft overwrite(std::size_t at, Bytes bytes) {
  // The bytes are copied over the message starting at offset at. The message must be at least at +
  // bytes.size() long, since nothing here checks the bounds.
  return [at, bytes](Bytes m) {
    std::copy(bytes.begin(), bytes.end(), m.begin() + static_cast<std::ptrdiff_t>(at));
    return m;
  };
}
// The sender field is a little-endian u16, so sender 3 is written as {3, 0}.
Craft with_sender(std::uint8_t id) { return overwrite(0, Bytes{id, 0}); }
Craft flip(std::size_t at) {
  return [at](Bytes m) {
    // Flips the lowest bit of byte at. The byte must exist.
    m[at] ^= 0x01;
    return m;
  };
}
Craft appended(std::size_t count) {
  return [count](Bytes m) {
    // The appended bytes are all 0xee. appended(5) makes the message five bytes longer.
    m.insert(m.end(), count, 0xee);
    return m;
  };
}
Craft one_byte_short() {
  return [](Bytes m) {
    // Drops the last byte. The message must not be empty.
    m.pop_back();
    return m;
  };
}

// In an export to holder 1, sends `payload` to it on the extraction tag in
// place of the extraction message.
asio::awaitable<Result<Extracted, Error>> send_on_extraction_tag(mpc::Executor root, Bytes payload) {
  // The same coin toss as the engine runs, so the raw send below lands on the tag the target reads
  // from.
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  const mpc::Executor extraction = mpc::child_executor(*fresh, "ED25519 full private-key extraction");
  // queue_send sends the plaintext bytes unchanged, so the target's decoder sees exactly the
  // crafted message, even one that the typed send could not produce.
  auto sent = extraction.queue_send(mpc::Plaintext(payload.begin(), payload.end()), mpc::PartyId(1));
  if (!sent.ok()) co_return Err(Error(EngineError::executor(std::move(sent).error())));
  co_return Extracted();
}

// Holders 1 (the target, the engine's run) and 2 (by hand) of the 2-of-3
// key export to holder 1; holder 2 sends `craft` of its true extraction
// message: sender 2 and recipient 1 (u16 little-endian), then its
// Lagrange-weighted share over {1, 2}.
std::vector<std::string> export_with_crafted_message(Craft craft) {
  const EdKey& key = key_2_of_3();
  const Ed25519SecretShare& peer = key.shares[1];
  const noise::PublicKey target = key.keypairs[0].public_key();
  const std::vector<mpc::PartyId> present = {mpc::PartyId(1), mpc::PartyId(2)};
  // The honest weighted share: holder 2's secret share times its Lagrange coefficient over {1, 2}.
  // With holder 1's weighted share it rebuilds the group secret.
  const auto weighted =
      (frost_ed25519::lagrange_coefficient(mpc::PartyId(2), present) * frost_of(peer).secret_share).to_bytes();
  // Sender 2 and recipient 1 as little-endian u16 values, then the 32-byte scalar, 36 bytes in
  // all. The craft functions work on offsets into this layout: bytes 0–1 are the sender, and byte
  // 4 starts the scalar.
  Bytes honest = {2, 0, 1, 0};
  honest.insert(honest.end(), weighted.begin(), weighted.end());

  const RoomArgs room = limited_room(2);
  std::vector<asio::awaitable<Result<Extracted, Error>>> runs;
  runs.push_back(run_ed25519_extract(room, Ed25519ExportParams{&key.shares[0], target}));
  runs.push_back(hand_built_peer<Extracted>(
      open_session_key_share(room.server, room.room, peer.transport_keypair, session_map(peer), "ed25519_extract", 3, 2,
                             room.config),
      bytes_of({peer.public_key().to_bytes(), target.k, text_bytes("ED25519 Full private-key extraction")}),
      [payload = craft(std::move(honest))](mpc::Executor root) {
        return send_on_extraction_tag(std::move(root), payload);
      }));
  // outcome_texts gives one text per party: index 0 is the target, index 1 the hand-built holder.
  return outcome_texts(run_parties(std::move(runs)));
}

// The reshare of the 2-of-3 key to holders 1 and 2 and one newcomer, at
// threshold 2, with each party's run as given: holders 1 and 2 remain unless
// `holder_2` runs otherwise, the newcomer joins unless `newcomer` does.
using ReshareRun = std::function<asio::awaitable<ShareResult>(const RoomArgs&, const KeygenIds&)>;
std::vector<std::string> reshare_with(ReshareRun holder_2, ReshareRun newcomer) {
  const EdKey& key = key_2_of_3();
  // The new list holds holders 1 and 2 and the shared newcomer. Holder 3 is left out.
  const KeygenIds ids = {key.keypairs[0].public_key(), key.keypairs[1].public_key(), the_newcomer().public_key()};
  const RoomArgs room = limited_room(3);
  std::vector<asio::awaitable<ShareResult>> runs;
  runs.push_back(run_ed25519_reshare_remaining_party(room, 2, key.shares[0], ids));
  // An empty function means the default: holder 2 remains with its true share.
  runs.push_back(holder_2 ? holder_2(room, ids) : run_ed25519_reshare_remaining_party(room, 2, key.shares[1], ids));
  // Likewise, an empty function lets the newcomer join with its own key pair.
  runs.push_back(newcomer ? newcomer(room, ids) : run_ed25519_reshare_new_party(room, 2, the_newcomer(), ids));
  return outcome_texts(run_parties(std::move(runs)));
}

// Holder 2 remaining with its share changed by `change`.
ReshareRun holder_2_with(std::function<void(frost_ed25519::FrostKeyShare&)> change) {
  return [change](const RoomArgs& room, const KeygenIds& ids) {
    // Owned by the run's frame: the run reads the share only once started.
    auto changed = std::make_shared<Ed25519SecretShare>(key_2_of_3().shares[1]);
    // The change is applied to the FROST share inside the copy, for example its chain code or
    // group key.
    change(std::get<2>(changed->key));
    // The run holds a reference to *changed. hold_while keeps the copy alive until the run ends.
    return hold_while(changed, run_ed25519_reshare_remaining_party(room, 2, *changed, ids));
  };
}

// An importer by hand: the engine importer's steps one after the other, with
// `announcement` broadcast in place of its 64 bytes.
asio::awaitable<ShareResult> import_by_hand(mpc::Executor root, frost_ed25519::FrostKeyShare one_party,
                                            Bytes announcement, std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  // The transport-key refresh runs to completion before the announcement, on the label the engine
  // uses.
  auto keys = run::refresh_transport_keys(mpc::child_executor(*fresh, "ED25519 transport key refresh"), session_keys);
  auto new_keys = co_await std::move(keys);
  if (!new_keys.ok()) co_return Err(Error(EngineError::executor(std::move(new_keys).error())));
  {
    const mpc::Executor broadcast = mpc::child_executor(*fresh, "ED25519 Import broadcast");
    // queue_broadcast sends the bytes as given, so a recipient reads whatever length the craft
    // produced.
    auto sent = broadcast.queue_broadcast(mpc::Plaintext(announcement.begin(), announcement.end()));
    if (!sent.ok()) co_return Err(Error(EngineError::executor(std::move(sent).error())));
  }
  // The threshold is fixed at 2, matching the recipients in import_with_crafted_announcement.
  const mpc::NumberOfParties threshold = mpc::NumberOfParties::create(2).value();
  std::vector<mpc::PartyId> holders = {one_party.party_id};
  auto resharing =
      frost_ed25519::frost_reshare_two_rounds(mpc::child_executor(*fresh, "ED25519 Import Reshare subroutine"),
                                              std::move(one_party), std::move(holders), threshold);
  auto reshared = co_await std::move(resharing);
  // The resharing error is boxed before being wrapped as an executor error. Either way the peer's
  // failure text comes out like the engine's.
  if (!reshared.ok()) co_return Err(Error(EngineError::executor(BoxedError(std::move(reshared).error()))));
  // The new share joins the reshared FROST share with the refreshed transport key pair and party
  // keys, like an engine import result.
  co_return Ed25519SecretShare{std::move(reshared).value(), std::move(new_keys->keypair),
                               std::move(new_keys->party_keys)};
}

// An import of RFC 8032's first test key into three parties at threshold 2,
// the importer (the middle party) by hand, announcing `craft` of the true
// announcement: the compressed key, then 32 zero bytes of chain code.
std::vector<std::string> import_with_crafted_announcement(Craft craft) {
  const auto pairs = sorted_keypairs(3);
  const std::vector<noise::PublicKey> id_list = {pairs[0].public_key(), pairs[1].public_key(), pairs[2].public_key()};
  frost_ed25519::Ed25519PrivateKey seed{frost_ed25519::Ed25519PrivateKey::Form::Seed,
                                        key_bytes("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")};
  // An all-zero chain code, the one the engine's import uses.
  auto one_party = frost_ed25519::signing_key_from_private_key(seed, std::array<std::uint8_t, 32>{});
  // If the key is refused, a one-element vector comes back. The caller's size check against three
  // expected texts then fails the case.
  if (!one_party.ok()) return {"the test key is refused"};
  const auto key = one_party->group_public_key.to_bytes();
  Bytes announcement(key.begin(), key.end());
  // The chain code half is 32 zero bytes, giving 64 bytes in all.
  announcement.resize(64, 0x00);

  const RoomArgs room = limited_room(3);
  std::vector<asio::awaitable<ShareResult>> runs;
  // The recipients are the first and last parties. The middle one is the hand-built importer.
  runs.push_back(run_ed25519_import_recipient(room, 2, pairs[0], keygen_ids(pairs)));
  runs.push_back(hand_built_peer<Ed25519SecretShare>(
      open_session_party_set(room.server, room.room, pairs[1], id_list, "ed25519_import", 3, 2, room.config),
      bytes_of({text_bytes("ED25519 Full Private Key Import")}),
      [one = std::move(one_party).value(), payload = craft(std::move(announcement)), id_list](mpc::Executor root) {
        return import_by_hand(std::move(root), one, payload, id_list);
      }));
  runs.push_back(run_ed25519_import_recipient(room, 2, pairs[2], keygen_ids(pairs)));
  auto results = run_parties(std::move(runs));
  std::vector<std::string> out;
  for (const auto& r : results) {
    // The recipients' key, so that "ok" also says which key they hold.
    out.push_back(r.ok() ? "ok " + hex_of(r->public_key().to_bytes()) : r.error().to_string());
  }
  return out;
}

TEST(Ed25519OperationsRelay, HandlersEndAtTheirChecksWithTheirError) {
  const EdKey& key = key_2_of_3();
  // Refresh needs all three holders of the 2-of-3 key. With two it fails with this text.
  const std::string missing_holder = "Invalid number of parties: expected 3, got 2";
  const std::string sync_failed = "Public key and chaincode synchronization failed";
  const std::string imported = "ok d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  struct Case {
    std::string name;
    std::function<std::vector<std::string>()> run;
    // Each expected entry is a prefix matched against that party's text. "" accepts any failure,
    // and "*" accepts anything.
    std::vector<std::string> expected;  // each a prefix of the party's text; "" any failure, "*" anything
  };
  const std::vector<Case> cases = {
      {"a refresh with a holder missing",
       [&] {
         // A room for 2 with holders 1 and 2 refreshing. Both refuse for the missing holder.
         const RoomArgs room = limited_room(2);
         std::vector<asio::awaitable<ShareResult>> runs;
         for (std::size_t i = 0; i < 2; ++i) runs.push_back(run_ed25519_refresh(room, key.shares[i]));
         return outcome_texts(run_parties(std::move(runs)));
       },
       {missing_holder, missing_holder}},
      {"a refresh with a holder missing stops before its coin toss",
       [&] {
         const RoomArgs room = limited_room(2);
         std::vector<asio::awaitable<ShareResult>> runs;
         runs.push_back(run_ed25519_refresh(room, key.shares[0]));
         // Holder 2 is a peer that joins with the right hash inputs and then stays silent. Holder
         // 1 must still fail with the holder-count text, and holder 2's own result may be any
         // failure.
         runs.push_back(
             silent_refresh_peer(room, key.shares[1], "ed25519_refresh",
                                 bytes_of({key.shares[1].public_key().to_bytes(), text_bytes("ED25519 REFRESH")})));
         return outcome_texts(run_parties(std::move(runs)));
       },
       {missing_holder, ""}},
      // The target's view of a holder's extraction message: decoding and
      // receiving failures come as the decoder's own text.
      {"an extraction message with trailing bytes",
       [] { return export_with_crafted_message(appended(5)); },
       {"ok", "ok"}},
      {"an extraction message one byte short",
       [] { return export_with_crafted_message(one_byte_short()); },
       {"Executor Failed: `Out of bounds`", "ok"}},
      {"an extraction message with a zero sender",
       [] { return export_with_crafted_message(with_sender(0)); },
       {"Executor Failed: `Zero value in a NonZero type`", "ok"}},
      {"an extraction message with a weighted share not below the group order",
       [] { return export_with_crafted_message(overwrite(4, Bytes(32, 0xff))); },
       {"Executor Failed: `Invalid Scalar`", "ok"}},
      {"an extraction message naming another sender",
       [] { return export_with_crafted_message(with_sender(3)); },
       {"Executor Failed: `Received malicious data from 2`", "ok"}},
      {"an extraction message with a wrong weighted share",
       [] { return export_with_crafted_message(flip(4)); },
       {"Executor Failed: `The private key is invalid`", "ok"}},
      // Resharing: every announcement with a value is the own one, and
      // exactly the other remaining holders announce one.
      {"a remaining holder announcing another chain code",
       [] { return reshare_with(holder_2_with([](auto& s) { s.chain_code[0] ^= 1; }), {}); },
       {sync_failed, sync_failed, sync_failed}},
      {"a remaining holder announcing another key",
       [] { return reshare_with(holder_2_with([](auto& s) { s.group_public_key = EdPoint::base(); }), {}); },
       {sync_failed, sync_failed, sync_failed}},
      {"a remaining holder announcing nothing",
       [&] {
         return reshare_with(
             [&](const RoomArgs& room, const KeygenIds& ids) {
               // Holder 2 joins as a new party with its own key pair and announces nothing. Holder
               // 1 reports the sync error, and the other two may fail any way.
               return run_ed25519_reshare_new_party(room, 2, key.keypairs[1], ids);
             },
             {});
       },
       {sync_failed, "", ""}},
      {"a newcomer announcing the key as if it held it",
       [&] {
         return reshare_with({}, [&](const RoomArgs& room, const KeygenIds& ids) {
           // Holder 3's share with the newcomer's transport key pair. The newcomer then announces
           // a key as a remaining holder, and all three parties refuse.
           auto posing = std::make_shared<Ed25519SecretShare>(key.shares[2]);
           posing->transport_keypair = the_newcomer();
           return hold_while(posing, run_ed25519_reshare_remaining_party(room, 2, *posing, ids));
         });
       },
       {sync_failed, sync_failed, sync_failed}},
      // Import: a recipient reads the first 64 bytes of the announcement.
      {"an import announcement with trailing bytes",
       [] { return import_with_crafted_announcement(appended(3)); },
       {imported, imported, imported}},
      {"an import announcement of 63 bytes",
       [] { return import_with_crafted_announcement(one_byte_short()); },
       {"Executor Failed: `Out of bounds`", "*", "Executor Failed: `Out of bounds`"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.run();
    // The counts must match before indexing. A case that returns one text because its key was
    // refused fails here.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (c.expected[i] == "*") continue;
      if (c.expected[i].empty()) {
        // Any text not starting with "ok" counts as a failure. A successful party's text always
        // starts with "ok".
        EXPECT_NE(got[i].substr(0, 2), "ok") << "party " << i;
        continue;
      }
      // Only the expected prefix is compared, so longer error texts and the key hex after "ok"
      // still match.
      EXPECT_EQ(got[i].substr(0, c.expected[i].size()), c.expected[i]) << "party " << i << ": " << got[i];
    }
  }
}

}  // namespace
}  // namespace lumenar::executor

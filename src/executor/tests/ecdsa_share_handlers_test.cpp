// The refresh, reshare and import handlers with every party in process:
// honest runs checked against the secret their shares interpolate to (and
// against libsecp256k1 and a BIP32 vector for the key), and peers that cheat
// in the transport-key step, the announcements and the resharing.
#include <gtest/gtest.h>
#include <secp256k1.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../mpc_infra/tests/session_harness.hpp"
#include "../ecdsa/share_handlers.hpp"
#include "../run/sub_tasks.hpp"
#include "../run/transport_keys.hpp"
#include "crypto/hex.hpp"
#include "ecdsa/keygen.hpp"
#include "ecdsa/keys.hpp"
#include "executor/secret_share.hpp"
#include "mpc_infra/join.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::executor {
namespace {

namespace asio = boost::asio;
using crypto::Point;
using crypto::Scalar;
using ecdsa::KeyPair;
using mpc::Executor;
using mpc::PartyId;
using run::join_both;
using run::refresh_transport_keys;
using ShareResult = Result<EcdsaSecretShare, Error>;
using Protocol = mpc::testing::Protocol<ShareResult>;

// Wraps a raw count for the handlers; every caller here passes a count that create accepts, and
// its result is unwrapped directly with value().
mpc::NumberOfParties count(std::uint16_t n) { return mpc::NumberOfParties::create(n).value(); }

// Collapses a result to one comparable string, "ok" on success and the error's own text otherwise,
// so one EXPECT_EQ can check either a success or a specific failure.
std::string text_of(const ShareResult& r) { return r.ok() ? std::string("ok") : r.error().to_string(); }

// Runs `protocol` for parties 1..=n over the plaintext in-process network.
std::vector<ShareResult> run_session(std::uint16_t n, const Protocol& protocol,
                             std::shared_ptr<mpc::InProcessNetwork> net = nullptr) {
  // Each run gets a fresh network unless the caller passes one, as ImportedKeyRange does so that
  // it can read sent_count after the run.
  if (!net) net = mpc::InProcessNetwork::create(n);
  auto outcomes = mpc::testing::run_plain_session<ShareResult>(n, protocol, net, {}, 2);
  // The tests read out[i] as the result of PartyId i+1.
  std::vector<ShareResult> out;
  for (auto& o : outcomes) {
    // Each party's event loop has to end cleanly; only the protocol's own result may carry the
    // failure a test is after.
    EXPECT_EQ(o.loop_text(), "ok");
    out.push_back(std::move(*o.protocol));
  }
  return out;
}

// ---- Independent checks ----

// prod_{j != i} j / (j - i), from the ids alone.
Scalar lagrange_at_zero(std::uint16_t i, const std::vector<std::uint16_t>& ids) {
  // Worked example for ids {1,2,3}: i=1 gives 6/2 = 3, i=2 gives 3/(-1) = -3, i=3 gives 2/2 = 1,
  // and these weights sum to 1, as weights at zero must.
  Scalar num = Scalar::one();
  Scalar den = Scalar::one();
  for (std::uint16_t j : ids) {
    // The own id is skipped; a repeated id in `ids` would put a zero factor into den, and the
    // subsets built below never repeat a party.
    if (j == i) continue;
    num *= Scalar::from_u64(j);
    den *= Scalar::from_u64(j) - Scalar::from_u64(i);
  }
  return num * den.invert();
}

// The secret the given key pairs interpolate to at zero.
Scalar interpolate(const std::vector<const KeyPair*>& pairs) {
  std::vector<std::uint16_t> ids;
  for (const auto* kp : pairs) ids.push_back(kp->party_id.value());
  Scalar sum = Scalar::zero();
  // Summing weight times share over threshold-many shares of one polynomial gives its value at
  // zero, which is the key's secret; shares of different polynomials give an unrelated scalar.
  for (const auto* kp : pairs) sum += lagrange_at_zero(kp->party_id.value(), ids) * kp->secret_share;
  return sum;
}

// libsecp256k1's compressed public key of a secret, or nullopt for an invalid one.
std::optional<std::array<std::uint8_t, 33>> library_public_key(const Scalar& secret) {
  // Created once on first call and kept for the whole process; only key creation and serialisation
  // use it.
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  std::array<std::uint8_t, 32> bytes{};
  secret.write_bytes(bytes);
  secp256k1_pubkey pub;
  // libsecp256k1 refuses a secret of zero or one not below the group order, so a bad interpolation
  // can show up as nullopt instead of a wrong key.
  if (secp256k1_ec_pubkey_create(ctx, &pub, bytes.data()) != 1) return std::nullopt;
  std::array<std::uint8_t, 33> out{};
  std::size_t len = out.size();
  // The compressed form fills all 33 bytes, so `out` needs no trimming by `len`.
  secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

// Every subset of `size` of the key pairs.
void for_each_subset(const std::vector<const KeyPair*>& all, std::size_t size,
                     const std::function<void(const std::vector<const KeyPair*>&)>& f) {
  std::vector<const KeyPair*> pick;
  // Recursion over increasing indices yields each subset once, in order; for three pairs and size
  // 2 it visits {0,1}, {0,2}, {1,2}.
  std::function<void(std::size_t)> go = [&](std::size_t from) {
    // Once the pick is full it is handed to `f` and this branch goes no deeper.
    if (pick.size() == size) return f(pick);
    for (std::size_t i = from; i < all.size(); ++i) {
      pick.push_back(all[i]);
      go(i + 1);
      pick.pop_back();
    }
  };
  go(0);
}

// Any `threshold` of the pairs give the secret of `public_key`, and fewer do not.
void expect_sharing_of(const std::vector<const KeyPair*>& pairs, std::size_t threshold,
                       const std::array<std::uint8_t, 33>& public_key) {
  // Every threshold-sized subset has to reproduce the key exactly.
  for_each_subset(pairs, threshold, [&](const auto& subset) {
    EXPECT_EQ(library_public_key(interpolate(subset)), public_key);
  });
  // With threshold 1 the only smaller subset is the empty one, which is skipped. With threshold 2
  // each single share is checked, and a lone id gets weight 1, so the share itself stands as the
  // secret.
  if (threshold > 1) {
    for_each_subset(pairs, threshold - 1, [&](const auto& subset) {
      // The result is compared as an optional, so nullopt from an invalid scalar also counts as
      // not matching the key.
      EXPECT_NE(library_public_key(interpolate(subset)), public_key);
    });
  }
}

// Sends exactly `bytes` (and the tag) to every other party.
void broadcast_raw(const Executor& exec, const std::vector<std::uint8_t>& bytes) {
  // Plaintext goes onto the wire as given, without typed encoding, so tests can send lengths and
  // discriminants that no honest encoder would produce.
  EXPECT_TRUE(exec.queue_broadcast(mpc::Plaintext(bytes.begin(), bytes.end())).ok());
}

// Index 3 of the key variant holds the KeyPair; generate_key builds every share with
// in_place_index<3>.
const KeyPair& key_of(const EcdsaSecretShare& share) { return std::get<3>(share.key); }

// The pointers point into `shares`, so that vector has to outlive the returned list.
std::vector<const KeyPair*> key_pairs_of(const std::vector<EcdsaSecretShare>& shares) {
  std::vector<const KeyPair*> out;
  for (const auto& s : shares) out.push_back(&key_of(s));
  return out;
}

// A new share must come back from its own text, so that it can be used at all.
void expect_readable(const EcdsaSecretShare& share) {
  // The round trip goes through the encoder and decoder used for stored shares, and equality
  // covers every field, not only the key pair.
  auto decoded = decode_ecdsa_secret_share(std::string_view(encode_ecdsa_key_share(share)));
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  EXPECT_TRUE(*decoded == share);
}

// ---- Stored keys ----

struct StoredKey {
  std::vector<EcdsaSecretShare> shares;  // index i: PartyId i+1
  // Index i holds the public transport key of PartyId i+1, the same key the shared map lists under
  // that id.
  std::vector<noise::PublicKey> transport_keys;
};

StoredKey generate_key(std::uint16_t n, std::uint16_t t) {
  // Every party runs the current key generation with threshold t.
  const mpc::testing::Protocol<Result<KeyPair, BoxedError>> keygen = [t](Executor root) {
    return ecdsa::ecdsa_keygen_latest(std::move(root), count(t));
  };
  auto net = mpc::InProcessNetwork::create(n);
  auto outcomes = mpc::testing::run_plain_session<Result<KeyPair, BoxedError>>(n, keygen, net);
  StoredKey key;
  std::vector<noise::TransportKeypair> transports;
  PartyPublicKeyMap map;
  // One fresh transport keypair per party. The map is filled once and copied into every share, so
  // all parties start with the same map.
  for (std::uint16_t i = 1; i <= n; ++i) {
    transports.push_back(noise::generate_keypair());
    map.insert(PartyId(i), pellam::X25519PublicKey{transports.back().public_key().k});
    key.transport_keys.push_back(transports.back().public_key());
  }
  for (std::uint16_t i = 0; i < n; ++i) {
    EXPECT_TRUE(outcomes[i].protocol->ok());
    // Each share pairs the party's key pair with its own transport keypair and the full map.
    key.shares.push_back(EcdsaSecretShare{EcdsaSecretShare::Key(std::in_place_index<3>, outcomes[i].protocol->value()),
                                          transports[i], map});
  }
  return key;
}

// ---- Waiting for both sub-tasks ----

asio::awaitable<Result<int, BoxedError>> fails_inside(std::chrono::milliseconds after) {
  // After the pause the task ends abnormally through fatal, and the test checks for that message
  // as the join's error.
  co_await mpc::testing::pause(after);
  fatal("Should never get here in this test");
}

asio::awaitable<Result<int, BoxedError>> waits_for_party_two(Executor exec, std::shared_ptr<bool> done) {
  // Waits on the "late" child for a byte from party 2, which arrives only after about 200 ms.
  auto receive = mpc::receive_from_parties<std::uint8_t>(exec, PartyId(2));
  auto got = co_await std::move(receive);
  *done = true;
  if (!got.ok()) co_return got.take_error();
  co_return int{got.value()};
}

// A task that ends in an internal error ends the wait at once, while its
// sibling still waits for the network; the sibling runs on to its end.
TEST(EcdsaShareHandlers, AnAbnormalSubTaskEndsTheWaitAtOnce) {
  // Shared ownership lets the sibling task set the flag after the joining coroutine has already
  // returned.
  auto sibling_done = std::make_shared<bool>(false);
  std::string seen;
  // Starts true, so the later EXPECT_FALSE can pass only if the flag was actually read as false
  // when the join ended.
  bool sibling_done_when_seen = true;
  const mpc::testing::Protocol<int> protocol = [&](Executor root) -> asio::awaitable<int> {
    return [](Executor r, std::shared_ptr<bool> done, std::string* text, bool* done_then) -> asio::awaitable<int> {
      // Party 2 sends on the same "late" label, so the sibling's receive is matched there.
      Executor late = mpc::child_executor(r, "late");
      if (r.party_id() == PartyId(2)) {
        // The delay keeps party 2's byte well behind the 1 ms failure of the first task.
        co_await mpc::testing::pause(std::chrono::milliseconds(200));
        (void)mpc::send_to_party(late, PartyId(1), std::uint8_t{7});
        co_return 0;
      }
      auto first = co_await mpc::spawn_on_current_runtime(fails_inside(std::chrono::milliseconds(1)));
      auto second = co_await mpc::spawn_on_current_runtime(waits_for_party_two(std::move(late), done));
      // The failing task is passed second, so the join ends on the first abnormal result, not
      // merely on the first argument.
      auto joining = join_both(std::move(second), std::move(first));
      auto joined = co_await std::move(joining);
      *done_then = *done;
      *text = joined.ok() ? "ok" : joined.error().to_string();
      co_return 0;
    }(std::move(root), sibling_done, &seen, &sibling_done_when_seen);
  };
  auto net = mpc::InProcessNetwork::create(2);
  auto outcomes = mpc::testing::run_plain_session<int>(2, protocol, net);
  EXPECT_EQ(seen, "task panicked with message \"Should never get here in this test\"");
  EXPECT_FALSE(sibling_done_when_seen);
  // By the end of the session the sibling did get party 2's byte and set the flag.
  EXPECT_TRUE(*sibling_done);
  EXPECT_EQ(outcomes[0].loop_text(), "ok");
}

// ---- Refresh ----

Protocol refresh_protocol(const StoredKey& key) {
  // `key` is captured by reference, so the StoredKey has to outlive the session. The share is
  // picked by party id minus one.
  return [&key](Executor root) {
    const auto& share = key.shares[root.party_id().value() - 1];
    // Each party passes every current transport key, indexed by party, along with its own
    // converted share.
    return ecdsa_refresh_latest(std::move(root), convert_share_to_keypair(share), key.transport_keys);
  };
}

TEST(EcdsaShareHandlers, RefreshKeepsTheKeyAndRenewsEveryShareAndTransportKey) {
  const StoredKey old = generate_key(3, 2);
  const auto results = run_session(3, refresh_protocol(old));
  std::vector<EcdsaSecretShare> fresh;
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << text_of(r);
    fresh.push_back(r.value());
  }
  // Party 1's old pair is the reference for the fields every party shares: the public key and the
  // chain code.
  const KeyPair& old_one = key_of(old.shares[0]);
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const KeyPair& k = key_of(fresh[i]);
    const KeyPair& before = key_of(old.shares[i]);
    EXPECT_EQ(k.public_key, old_one.public_key);
    EXPECT_EQ(k.chain_code, old_one.chain_code);
    EXPECT_EQ(k.party_id, before.party_id);
    EXPECT_EQ(k.threshold.value(), 2);
    EXPECT_EQ(k.party_count.value(), 3);
    // Every secret share changes while the party id, the threshold and the count stay the same.
    EXPECT_FALSE(k.secret_share == before.secret_share);
    // Each party's own transport key is replaced.
    EXPECT_NE(fresh[i].transport_keypair.public_key(), old.transport_keys[i]);
    // Every party holds the same new map, its own new key under its own id.
    EXPECT_EQ(fresh[i].partyid_pubkey_map.size(), 3u);
    EXPECT_TRUE(fresh[i].partyid_pubkey_map == fresh[0].partyid_pubkey_map);
    EXPECT_EQ(fresh[i].partyid_pubkey_map.get(k.party_id)->bytes, fresh[i].transport_keypair.public_key().k);
    expect_readable(fresh[i]);
  }
  const auto key = old_one.public_key.to_compressed();
  // Any two of the three fresh shares give back the old public key, and no single share does.
  expect_sharing_of(key_pairs_of(fresh), 2, key);
  // An old share and a new one no longer make up the key.
  const std::vector<const KeyPair*> mixed{&key_of(old.shares[0]), &key_of(fresh[1])};
  // Shares from the old and the new polynomials interpolate to some other secret.
  EXPECT_NE(library_public_key(interpolate(mixed)), key);
}

TEST(EcdsaShareHandlers, RefreshNeedsEveryPartyOfTheShare) {
  // A share of three parties refreshed by a session of two.
  const StoredKey old = generate_key(3, 2);
  // Only parties 1 and 2 run, using shares[0] and shares[1] of a three-party key.
  const auto results = run_session(2, refresh_protocol(old));
  for (const auto& r : results) EXPECT_EQ(text_of(r), "Invalid number of parties: expected 3, got 2");
}

// ---- A cheating peer in the transport-key step ----

enum class KeyCheat { Short, Zero, Longer, CopiesPartyOne, ReusesOldKey };

// Party 3 runs the resharing honestly and sends `cheat` as its new key.
asio::awaitable<ShareResult> cheating_refresh(Executor root, KeyPair key_pair, KeyCheat cheat, noise::PublicKey old_key) {
  // Tosses the same fresh tag as the honest handler, so the cheater's messages land on the labels
  // the honest parties read.
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  EXPECT_TRUE(fresh.ok());
  const Executor tag = std::move(fresh).value();
  // The same child labels the handler derives from the tag: kRefreshLabel for the resharing and
  // kTransportKeyRefreshLabel for the key step.
  Executor refresh = mpc::child_executor(tag, kRefreshLabel);
  Executor keys = mpc::child_executor(tag, kTransportKeyRefreshLabel);
  std::vector<PartyId> holders(refresh.parties().begin(), refresh.parties().end());
  const auto threshold = key_pair.threshold;
  // The resharing runs honestly in the background, so only the transport-key message differs from
  // an honest party's.
  auto resharing = mpc::spawn_on_current_runtime(ecdsa::keygen_inner_holder(
      mpc::child_executor(refresh, kRefreshReshareLabel), std::move(key_pair), std::move(holders), threshold));
  auto resharing_task = co_await std::move(resharing);

  // A freshly generated key supplies the bytes for the malformed cases.
  const auto fresh_key = noise::generate_keypair().public_key().k;
  switch (cheat) {
    // 31 bytes: the honest parties run out of input while decoding a 32-byte key.
    case KeyCheat::Short: {
      std::array<std::uint8_t, 31> bytes{};
      std::copy_n(fresh_key.begin(), 31, bytes.begin());
      (void)mpc::broadcast(keys, bytes);
      break;
    }
    // Thirty-two zero bytes decode to the right length but are refused as a public key.
    case KeyCheat::Zero:
      (void)mpc::broadcast(keys, std::array<std::uint8_t, 32>{});
      break;
    // A valid 32-byte key plus one extra byte; the expected result for this case is "ok".
    case KeyCheat::Longer: {
      std::array<std::uint8_t, 33> bytes{};
      std::copy(fresh_key.begin(), fresh_key.end(), bytes.begin());
      bytes[32] = 0xAA;
      (void)mpc::broadcast(keys, bytes);
      break;
    }
    // Waits for party 1's new key on the same label, then announces it as its own.
    case KeyCheat::CopiesPartyOne: {
      auto receive = mpc::receive_from_parties<std::array<std::uint8_t, 32>>(keys, PartyId(1));
      auto first = co_await std::move(receive);
      EXPECT_TRUE(first.ok());
      (void)mpc::broadcast(keys, first.value());
      break;
    }
    // `old_key` is party 1's current transport key, as the test passes it, and not party 3's.
    case KeyCheat::ReusesOldKey:
      (void)mpc::broadcast(keys, old_key.k);
      break;
  }
  // Waits for the background resharing to finish before returning, so the honest parties'
  // resharing is not left without party 3's part.
  auto joining = resharing_task.join();
  (void)co_await std::move(joining);
  // The cheater's own result is never checked; only the honest parties' results are.
  co_return Err(Error(EngineError::executor(BoxedError(mpc::InProcessError("cheater")))));
}

TEST(EcdsaShareHandlers, TransportKeysFromACheatingPeer) {
  // Each case pairs a cheat with the text both honest parties report.
  const struct {
    KeyCheat cheat;
    std::string honest;
  } cases[] = {
      {KeyCheat::Short, "Executor Failed: `Out of bounds`"},
      {KeyCheat::Zero, "Executor Failed: `Invalid public key`"},
      {KeyCheat::Longer, "ok"},
      {KeyCheat::CopiesPartyOne, "Executor Failed: `Parties 1 and 3 announced the same new transport key`"},
      {KeyCheat::ReusesOldKey,
       "Executor Failed: `Party 3 announced a transport key of the current session as its new key`"},
  };
  const StoredKey old = generate_key(3, 2);
  // The legacy generation's refresh runs the same step on the same wire.
  const Protocol legacy = [&old](Executor root) {
    // The legacy pair is built from the same fields of the stored key pair and run through the
    // v1.1.0 refresh with the same transport keys.
    const KeyPair& k = key_of(old.shares[root.party_id().value() - 1]);
    ecdsa_legacy::LegacyKeyPair key_pair{k.secret_share, k.public_key, k.chain_code, k.party_id, k.threshold,
                                         k.party_count};
    return ecdsa_refresh_v1_1_0(std::move(root), std::move(key_pair), old.transport_keys);
  };
  // Every cheat is replayed against both the current and the legacy refresh.
  for (const auto& run : {std::pair{"current", refresh_protocol(old)}, std::pair{"legacy", legacy}}) {
    // Named copies, not structured bindings: clang 14 cannot capture those in the lambda below.
    const char* const generation = run.first;
    const Protocol& honest = run.second;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(generation) + ": " + c.honest);
      const Protocol protocol = [&](Executor root) -> asio::awaitable<ShareResult> {
        // Parties 1 and 2 run the honest handler of this generation; party 3 cheats with its own
        // share.
        if (root.party_id() != PartyId(3)) return honest(std::move(root));
        return cheating_refresh(std::move(root), convert_share_to_keypair(old.shares[2]), c.cheat,
                                old.transport_keys[0]);
      };
      const auto results = run_session(3, protocol);
      EXPECT_EQ(text_of(results[0]), c.honest);
      EXPECT_EQ(text_of(results[1]), c.honest);
      // Only the longer key is accepted. The checks below confirm that party 3 got an entry and
      // that both honest parties built the same map.
      if (c.cheat == KeyCheat::Longer) {
        // The first 32 bytes are the key.
        const auto* listed = results[0].value().partyid_pubkey_map.get(PartyId(3));
        ASSERT_NE(listed, nullptr);
        EXPECT_TRUE(results[0].value().partyid_pubkey_map == results[1].value().partyid_pubkey_map);
        // The legacy refresh gives a share of format 2 and the current one gives format 3.
        EXPECT_EQ(results[0].value().format(), generation == std::string_view("legacy") ? 2u : 3u);
      }
    }
  }
}

// ---- Reshare ----

// The new session's parties: who they are in it and what they bring.
struct ReshareParty {
  // Pointer to the party's old share; null marks a party that joins without one.
  const EcdsaSecretShare* share = nullptr;  // none: a new party
  // The old ids of the holders that stay, as each holder lists them.
  std::vector<PartyId> remaining_ids;       // holders only
};

Protocol reshare_protocol(const std::vector<ReshareParty>& parties, std::uint16_t new_threshold,
                          std::vector<noise::PublicKey> session_keys) {
  // `parties` is captured by reference and has to outlive the session; the threshold and the keys
  // are copied.
  return [&parties, new_threshold, session_keys](Executor root) {
    // Looked up by new party id, so entry i describes PartyId i+1 of the new session.
    const ReshareParty& p = parties[root.party_id().value() - 1];
    // A new party brings no share and learns the key from the holders.
    if (p.share == nullptr) return ecdsa_reshare_new_party_latest(std::move(root), count(new_threshold), session_keys);
    return ecdsa_reshare_remaining_party_latest(std::move(root), convert_share_to_keypair(*p.share), p.remaining_ids,
                                                count(new_threshold), session_keys);
  };
}

TEST(EcdsaShareHandlers, ReshareTwoOfThreeToThreeOfFour) {
  // The two holders list the same old ids in different orders, {1,3} and {3,1}, and the run is
  // still expected to succeed.
  const StoredKey old = generate_key(3, 2);
  // Old parties 1 and 3 stay, as new parties 2 and 4; new parties 1 and 3 join.
  const std::vector<ReshareParty> parties{
      {nullptr, {}},
      {&old.shares[0], {PartyId(1), PartyId(3)}},
      {nullptr, {}},
      {&old.shares[2], {PartyId(3), PartyId(1)}},
  };
  // Four parties, new threshold 3, with the old session's transport keys.
  const auto results = run_session(4, reshare_protocol(parties, 3, old.transport_keys));
  std::vector<EcdsaSecretShare> fresh;
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << text_of(r);
    fresh.push_back(r.value());
  }
  const KeyPair& before = key_of(old.shares[0]);
  for (std::uint16_t i = 0; i < 4; ++i) {
    const KeyPair& k = key_of(fresh[i]);
    EXPECT_EQ(k.public_key, before.public_key);
    EXPECT_EQ(k.chain_code, before.chain_code);
    // New ids run 1 to 4 regardless of old ids, so old party 3 now holds id 4.
    EXPECT_EQ(k.party_id, PartyId(i + 1));
    EXPECT_EQ(k.threshold.value(), 3);
    EXPECT_EQ(k.party_count.value(), 4);
    EXPECT_EQ(fresh[i].partyid_pubkey_map.size(), 4u);
    expect_readable(fresh[i]);
  }
  // Any three of the four new shares give the old key, and no two of them do.
  expect_sharing_of(key_pairs_of(fresh), 3, before.public_key.to_compressed());
}

TEST(EcdsaShareHandlers, ReshareHoldersOfAnotherKeyFailTheSynchronisation) {
  const StoredKey a = generate_key(3, 2);
  // A second, unrelated key; party 3 brings its share of this key to the reshare of key `a`.
  const StoredKey b = generate_key(2, 1);
  const std::vector<ReshareParty> parties{
      {&a.shares[0], {PartyId(1), PartyId(2)}},
      {&a.shares[1], {PartyId(1), PartyId(2)}},
      {&b.shares[0], {PartyId(1)}},
      {nullptr, {}},
  };
  const auto results = run_session(4, reshare_protocol(parties, 2, a.transport_keys));
  // Every party reports the same failure, including new party 4, which holds no share.
  for (const auto& r : results) EXPECT_EQ(text_of(r), "Public key and chaincode synchronization failed");
}

// Holders count the present announcements: exactly one from every other
// remaining holder. A lone holder expects none; a party outside the holder
// list that announces, even the right pair, is one too many.
TEST(EcdsaShareHandlers, ReshareHoldersCountThePresentAnnouncements) {
  // 1-of-2 to 2-of-2: old party 1 is the only holder, next to one new party.
  {
    const StoredKey old = generate_key(2, 1);
    const std::vector<ReshareParty> parties{{&old.shares[0], {PartyId(1)}}, {nullptr, {}}};
    // The lone holder lists only itself, so it expects no announcement from anyone else.
    const auto results = run_session(2, reshare_protocol(parties, 2, old.transport_keys));
    std::vector<EcdsaSecretShare> fresh;
    for (const auto& r : results) {
      ASSERT_TRUE(r.ok()) << text_of(r);
      fresh.push_back(r.value());
    }
    // Both new shares together give the old key, and neither share alone does.
    expect_sharing_of(key_pairs_of(fresh), 2, key_of(old.shares[0]).public_key.to_compressed());
  }
  // Holders 1 and 2 of a 2-of-3 key; party 3 holds share 3 but announces it
  // without being on their list.
  {
    const StoredKey old = generate_key(3, 2);
    const KeyPair& third = key_of(old.shares[2]);
    // An announcement that is present and 65 bytes long: chain code in bytes 0 to 31, compressed
    // key in 32 to 64. It is taken from share 3, so the pair itself is correct.
    ReshareAnnouncement pair = std::array<std::uint8_t, 65>{};
    std::copy(third.chain_code.begin(), third.chain_code.end(), pair->begin());
    const auto compressed = third.public_key.to_compressed();
    std::copy(compressed.begin(), compressed.end(), pair->begin() + 32);
    const std::vector<ReshareParty> holders{{&old.shares[0], {PartyId(1), PartyId(2)}},
                                            {&old.shares[1], {PartyId(1), PartyId(2)}}};
    // The honest table has entries only for parties 1 and 2; party 3 is always routed to the
    // scripted announcer and never indexes it.
    const Protocol honest = reshare_protocol(holders, 2, old.transport_keys);
    const Protocol protocol = [&](Executor root) -> asio::awaitable<ShareResult> {
      if (root.party_id() != PartyId(3)) return honest(std::move(root));
      return [](Executor r, ReshareAnnouncement announced) -> asio::awaitable<ShareResult> {
        auto toss = mpc::generate_uc_tag(std::move(r));
        auto fresh = co_await std::move(toss);
        EXPECT_TRUE(fresh.ok());
        // Broadcast on the tossed tag itself, where the holders expect announcements, even though
        // party 3 is not on their list.
        EXPECT_TRUE(mpc::broadcast(*fresh, announced).ok());
        co_return Err(Error(EngineError::executor(BoxedError(mpc::InProcessError("announcer")))));
      }(std::move(root), pair);
    };
    const auto results = run_session(3, protocol);
    EXPECT_EQ(text_of(results[0]), "Public key and chaincode synchronization failed");
    // Both holders refuse the run because of the unexpected announcement, even though the pair
    // matches the key.
    EXPECT_EQ(text_of(results[1]), "Public key and chaincode synchronization failed");
  }
}

// Party 1 announces `announcement` as a holder and stops; party 2 is a new party.
TEST(EcdsaShareHandlers, ReshareAnnouncementsAreCheckedOnReceipt) {
  const struct {
    std::vector<std::uint8_t> announcement;
    std::string new_party;
  } cases[] = {
      // Present, the key's prefix 0x05: not a point.
      {[] {
         // 66 bytes: v[0] = 1 marks the announcement present, 32 bytes of chain code follow, and
         // v[33] is the first byte of the compressed key, set to 0x05.
         std::vector<std::uint8_t> v(66, 0x11);
         v[0] = 1;
         v[33] = 0x05;
         return v;
       }(),
       "Executor Failed: `Invalid Compressed AffinePoint`"},
      {std::vector<std::uint8_t>(40, 0x01), "Executor Failed: `Out of bounds`"},
      {std::vector<std::uint8_t>{2}, "Executor Failed: `Invalid discriminant`"},
      // Only new parties: nothing to adopt.
      {std::vector<std::uint8_t>{0}, "Public key and chaincode synchronization failed"},
  };
  // Each case is a fresh two-party session, scripted party 1 against new party 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.new_party);
    const Protocol protocol = [&](Executor root) -> asio::awaitable<ShareResult> {
      // The new party gets threshold 1 and no session keys.
      if (root.party_id() == PartyId(2)) return ecdsa_reshare_new_party_latest(std::move(root), count(1), {});
      return [](Executor r, std::vector<std::uint8_t> bytes) -> asio::awaitable<ShareResult> {
        auto toss = mpc::generate_uc_tag(std::move(r));
        auto fresh = co_await std::move(toss);
        EXPECT_TRUE(fresh.ok());
        // Raw bytes, so the encoding itself is what gets tested.
        broadcast_raw(*fresh, bytes);
        co_return Err(Error(EngineError(EngineError::PublicKeyAndChaincodeSyncFailed)));
      }(std::move(root), c.announcement);
    };
    const auto results = run_session(2, protocol);
    // Only the new party's reading of the bytes is checked.
    EXPECT_EQ(text_of(results[1]), c.new_party);
  }
}

// ---- Import ----

// BIP32 test vector 1: the master key, its chain code and public key.
constexpr std::string_view kVectorKey = "e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35";
constexpr std::string_view kVectorChainCode = "873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508";
constexpr std::string_view kVectorPublicKey = "0339a36013301597daef41fbe593a02cc513d0b55527ec2df1050e2e8ff49c85c2";

// Parses 64 hex digits into 32 secret bytes; a malformed text is flagged through EXPECT_TRUE.
SecretArray<32> secret_from_hex(std::string_view hex) {
  auto bytes = crypto::from_hex_array<32>(hex);
  EXPECT_TRUE(bytes.ok());
  return SecretArray<32>(std::span<const std::uint8_t, 32>(*bytes));
}

Protocol import_protocol(PartyId importer, std::uint16_t threshold, std::string_view key,
                         std::optional<std::array<std::uint8_t, 32>> chain_code) {
  // Captured by copy; `key` is a string_view, so the text it views has to outlive the session, as
  // kVectorKey and the case strings do.
  return [=](Executor root) {
    if (root.party_id() == importer) {
      // Only the importer holds the key; every other party runs the recipient handler.
      return ecdsa_import_importer_latest(std::move(root), count(threshold), secret_from_hex(key), chain_code, {});
    }
    return ecdsa_import_recipient_latest(std::move(root), count(threshold), {});
  };
}

TEST(EcdsaShareHandlers, ImportSharesAKnownKeyAmongThreeParties) {
  const auto chain_code = crypto::from_hex_array<32>(kVectorChainCode).value();
  // Party 2 imports the vector key into a 2-of-3 sharing.
  const auto results = run_session(3, import_protocol(PartyId(2), 2, kVectorKey, chain_code));
  std::vector<EcdsaSecretShare> shares;
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << text_of(r);
    shares.push_back(r.value());
  }
  const auto expected_key = crypto::from_hex_array<33>(kVectorPublicKey).value();
  const Scalar secret = *Scalar::from_bytes(secret_from_hex(kVectorKey).span());
  // Checks the vector itself first: libsecp256k1 derives the stated public key from the stated
  // secret.
  ASSERT_EQ(library_public_key(secret), expected_key);
  for (std::uint16_t i = 0; i < 3; ++i) {
    const KeyPair& k = key_of(shares[i]);
    EXPECT_EQ(k.public_key.to_compressed(), expected_key);
    EXPECT_EQ(k.chain_code, chain_code);
    EXPECT_EQ(k.party_id, PartyId(i + 1));
    EXPECT_EQ(k.threshold.value(), 2);
    EXPECT_EQ(k.party_count.value(), 3);
    EXPECT_EQ(shares[i].partyid_pubkey_map.size(), 3u);
    expect_readable(shares[i]);
  }
  expect_sharing_of(key_pairs_of(shares), 2, expected_key);
  // Stronger than matching public keys: every pair of shares interpolates to the imported scalar
  // itself.
  for_each_subset(key_pairs_of(shares), 2, [&](const auto& subset) { EXPECT_TRUE(interpolate(subset) == secret); });
}

TEST(EcdsaShareHandlers, ImportedKeyRange) {
  // The importer alone: the key is checked before anything is sent.
  const std::string q = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const struct {
    std::string key;
    bool accepted;
  } cases[] = {
      {std::string(64, '0'), false},
      {q, false},
      {std::string(64, 'f'), false},
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140", true},
      {std::string(63, '0') + "1", true},
  };
  // The key texts run from zero, through the value named q and all f digits, to the value just
  // below q and to one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // A network of its own for each case, so sent_count counts only this run.
    auto net = mpc::InProcessNetwork::create(1);
    const auto results = run_session(1, import_protocol(PartyId(1), 1, c.key, std::nullopt), net);
    if (!c.accepted) {
      // A refused key stops the importer before anything is sent, which the zero send count
      // confirms.
      EXPECT_EQ(text_of(results[0]), "Received an error from new_full_private_key");
      EXPECT_EQ(net->sent_count(), 0u);
      continue;
    }
    ASSERT_TRUE(results[0].ok()) << text_of(results[0]);
    const KeyPair& k = key_of(results[0].value());
    // Threshold 1: the share is the key itself; no chain code given: zeros.
    EXPECT_TRUE(k.secret_share == *Scalar::from_bytes(secret_from_hex(c.key).span()));
    EXPECT_EQ(k.chain_code, (std::array<std::uint8_t, 32>{}));
    EXPECT_EQ(library_public_key(k.secret_share), k.public_key.to_compressed());
  }
  // Key 1 gives the generator (SEC 2).
  auto one = run_session(1, import_protocol(PartyId(1), 1, std::string(63, '0') + "1", std::nullopt));
  // The uncompressed form, 0x04 followed by x and y, checks both coordinates of the resulting
  // point.
  EXPECT_EQ(crypto::to_hex(ecdsa::encode_point_uncompressed(key_of(one[0].value()).public_key)),
            "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
            "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
}

TEST(EcdsaShareHandlers, ImportResharingFailuresReportTheProtocolError) {
  // Threshold above the party count: every party's key generation refuses.
  const auto results = run_session(2, import_protocol(PartyId(1), 3, kVectorKey, std::nullopt));
  // Threshold 3 with only two parties fails in every party's key generation.
  for (const auto& r : results) {
    EXPECT_EQ(text_of(r), "Executor Failed: `The threshold Is bigger than the number of parties`");
    // The current import reports this failure as an executor error.
    EXPECT_EQ(r.error().inner().kind(), EngineError::Executor);
  }
}

TEST(EcdsaShareHandlers, LegacyImportReportsAFailedResharingAsItsTask) {
  // The legacy import with the same impossible threshold.
  const Protocol protocol = [](Executor root) {
    if (root.party_id() == PartyId(1)) {
      return ecdsa_import_importer_v1_1_0(std::move(root), count(3), secret_from_hex(kVectorKey), std::nullopt, {});
    }
    return ecdsa_import_recipient_v1_1_0(std::move(root), count(3), {});
  };
  const auto results = run_session(2, protocol);
  for (const auto& r : results) {
    EXPECT_EQ(text_of(r), "Failed joining a task: `The threshold Is bigger than the number of parties`");
    // The legacy import wraps the same failure as a failed join of its task.
    EXPECT_EQ(r.error().inner().kind(), EngineError::JoinFailed);
  }
}

// A scripted importer (party 1) that announces `announcement` as raw bytes
// and, when the recipient can accept it, deals the vector key.
asio::awaitable<ShareResult> scripted_importer(Executor root, std::vector<std::uint8_t> announcement, bool deal) {
  // Follows the handler's order: toss the tag, run the transport-key step alongside, announce,
  // then deal.
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  EXPECT_TRUE(fresh.ok());
  const Executor tag = std::move(fresh).value();
  // Spawned so that the step runs while the announcement is sent; the recipient needs party 1's
  // part of it. No current keys are passed.
  auto spawn = mpc::spawn_on_current_runtime(
      refresh_transport_keys(mpc::child_executor(tag, kTransportKeyRefreshLabel), {}));
  auto keys = co_await std::move(spawn);
  // Raw bytes on the import broadcast label, so malformed lengths and prefixes reach the recipient
  // unchanged.
  broadcast_raw(mpc::child_executor(tag, kImportBroadcastLabel), announcement);
  if (deal) {
    // A zero chain code. As the only holder, party 1 deals the vector key into a sharing with
    // threshold 2.
    auto one = ecdsa::key_from_secret(secret_from_hex(kVectorKey).span(), ecdsa::ChainCode{});
    auto dealing = ecdsa::keygen_inner_holder(mpc::child_executor(tag, kImportReshareLabel), *one,
                                              std::vector<PartyId>{PartyId(1)}, count(2));
    auto dealt = co_await std::move(dealing);
    EXPECT_TRUE(dealt.ok());
  }
  // Joins the background transport-key step before returning, so the recipient's step can finish.
  auto joining = keys.join();
  (void)co_await std::move(joining);
  co_return Err(Error(EngineError::executor(BoxedError(mpc::InProcessError("scripted")))));
}

TEST(EcdsaShareHandlers, ImportAnnouncementIsCheckedOnReceipt) {
  const auto key = crypto::from_hex_array<33>(kVectorPublicKey).value();
  // A valid announcement is the 33-byte compressed key followed by 32 zero bytes of chain code, 65
  // bytes in all.
  std::vector<std::uint8_t> valid(key.begin(), key.end());
  valid.resize(65, 0);
  const struct {
    std::vector<std::uint8_t> announcement;
    bool deal;
    std::string recipient;
  } cases[] = {
      {std::vector<std::uint8_t>(valid.begin(), valid.begin() + 64), false, "Executor Failed: `Out of bounds`"},
      {[&] {
         auto v = valid;
         v[0] = 0x05;
         return v;
       }(),
       false, "Executor Failed: `Invalid Compressed AffinePoint`"},
      // All zeros: the "identity" of the point encoding, never a key.
      {std::vector<std::uint8_t>(65, 0), false, "Executor Failed: `Invalid Compressed AffinePoint`"},
      {[&] {
         auto v = valid;
         v.push_back(0xEE);
         return v;
       }(),
       true, "ok"},
  };
  // Cases: 64 bytes, one short; a key prefix of 0x05; all zeros; and 66 bytes, where the extra
  // trailing byte is accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipient);
    const Protocol protocol = [&](Executor root) -> asio::awaitable<ShareResult> {
      if (root.party_id() == PartyId(1)) return scripted_importer(std::move(root), c.announcement, c.deal);
      return ecdsa_import_recipient_latest(std::move(root), count(2), {});
    };
    const auto results = run_session(2, protocol);
    // Only the recipient's result is checked; the importer's own result is never looked at.
    EXPECT_EQ(text_of(results[1]), c.recipient);
    if (results[1].ok()) {
      // When accepted, the recipient holds a share of the vector's public key.
      EXPECT_EQ(key_of(results[1].value()).public_key.to_compressed(), key);
    }
  }
}

// A party posing as the importer: party 3 knows only the real key P (from
// the importer's announcement; here from the vector) and announces P + c·G
// to party 2 before the importer's announcement reaches it, then deals c
// instead of zero. The key generation then yields P + c·G, just what party 2
// adopted; only the real importer's later announcement gives it away.
constexpr std::string_view kGoLabel = "test: importer may announce";

asio::awaitable<ShareResult> slow_importer(Executor root, ImportAnnouncement announced) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  const Executor tag = std::move(fresh).value();
  auto spawn = mpc::spawn_on_current_runtime(
      refresh_transport_keys(mpc::child_executor(tag, kTransportKeyRefreshLabel), {}));
  auto keys = co_await std::move(spawn);
  Executor wait = mpc::child_executor(tag, kGoLabel);
  // Blocks until party 3 sends the go byte, so party 3's fake announcement reaches party 2 first.
  auto go = mpc::receive_from_parties<std::uint8_t>(wait, PartyId(3));
  (void)co_await std::move(go);
  (void)mpc::broadcast(mpc::child_executor(tag, kImportBroadcastLabel), announced);
  auto one = ecdsa::key_from_secret(secret_from_hex(kVectorKey).span(), ecdsa::ChainCode{});
  // Deals the vector key with threshold 2 as the sole holder, as the real importer would.
  auto dealing = ecdsa::keygen_inner_holder(mpc::child_executor(tag, kImportReshareLabel), *one,
                                            std::vector<PartyId>{PartyId(1)}, count(2));
  (void)co_await std::move(dealing);
  auto joining = keys.join();
  (void)co_await std::move(joining);
  co_return Err(Error(EngineError::executor(BoxedError(mpc::InProcessError("importer")))));
}

asio::awaitable<ShareResult> posing_importer(Executor root, ImportAnnouncement announced, Scalar dealt) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  const Executor tag = std::move(fresh).value();
  auto spawn = mpc::spawn_on_current_runtime(
      refresh_transport_keys(mpc::child_executor(tag, kTransportKeyRefreshLabel), {}));
  // Runs the transport-key step like the real importer, so party 2 sees nothing unusual in that
  // step.
  auto keys = co_await std::move(spawn);
  (void)mpc::send_to_party(mpc::child_executor(tag, kImportBroadcastLabel), PartyId(2), announced);
  (void)mpc::send_to_party(mpc::child_executor(tag, kGoLabel), PartyId(1), std::uint8_t{1});
  // The poser sends the fake only to party 2, then releases party 1 on kGoLabel.
  const Executor reshare = mpc::child_executor(tag, kImportReshareLabel);
  // Takes part in the key generation under the import resharing label with c as its contribution,
  // so the result becomes P + c·G.
  auto dealing = ecdsa::keygen_protocol(mpc::child_executor(reshare, ecdsa::kKeygenInnerLabel), dealt, count(2));
  (void)co_await std::move(dealing);
  auto joining = keys.join();
  (void)co_await std::move(joining);
  co_return Err(Error(EngineError::executor(BoxedError(mpc::InProcessError("poser")))));
}

ImportAnnouncement announcement_of(const Point& key) {
  // Bytes 0 to 32 hold the compressed key; the rest stay zero.
  ImportAnnouncement out{};  // the chain code: zeros
  const auto compressed = key.to_compressed();
  std::copy(compressed.begin(), compressed.end(), out.begin());
  return out;
}

TEST(EcdsaShareHandlers, ImportRecipientRefusesASecondAnnouncer) {
  // Any nonzero offset would serve; this fixes one for the test.
  const Scalar c = Scalar::from_u64(424242);
  const Point real = Point::from_compressed(crypto::from_hex_array<33>(kVectorPublicKey).value()).value();
  // The fake announcement's key differs from the real key by c·G.
  const ImportAnnouncement fake = announcement_of(real + Point::mul_generator(c));
  const ImportAnnouncement genuine = announcement_of(real);
  // Both the current and the legacy recipient are run in the same scenario.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy recipient" : "current recipient");
    const Protocol protocol = [&](Executor root) -> asio::awaitable<ShareResult> {
      if (root.party_id() == PartyId(1)) return slow_importer(std::move(root), genuine);
      if (root.party_id() == PartyId(2)) {
        if (legacy) return ecdsa_import_recipient_v1_1_0(std::move(root), count(2), {});
        return ecdsa_import_recipient_latest(std::move(root), count(2), {});
      }
      // Party 3 poses as the importer with the fake key and contributes c.
      return posing_importer(std::move(root), fake, c);
    };
    const auto results = run_session(3, protocol);
    // Party 3 is named first because its announcement arrived first. The recipient refuses once
    // party 1 announces as well.
    EXPECT_EQ(text_of(results[1]), "Executor Failed: `Parties 3 and 1 both announced an imported key`");
  }
}

TEST(EcdsaShareHandlers, ImportRecipientAloneHasNoImporter) {
  // A one-party session whose importer id is 2, so party 1 is a recipient with no other party that
  // could import.
  const auto results = run_session(1, import_protocol(PartyId(2), 1, kVectorKey, std::nullopt));
  EXPECT_EQ(text_of(results[0]), "Executor Failed: `No other party can announce an imported key`");
}

}  // namespace
}  // namespace lumenar::executor

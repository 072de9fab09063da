// The Ed25519 scheme object through the engine and the local relay: every
// room operation, results checked with libsodium's verifier and against the
// engine's own derivation and export.
#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "relay_process.hpp"
#include "wrapper/ed25519.hpp"
#include "wrapper_support.hpp"

namespace lumenar::wrapper {
namespace {

using relay::testing::RelayEnvironment;
using namespace test_support;
using Shares = std::vector<Result<Ed25519::KeyShareResult, KarvoError>>;

// Every awaitable is spawned on one io_context and run together, so all parties of a room make
// progress side by side instead of one party waiting alone. Results come back in the order of
// `ops`, not the order in which they finished. `get()` rethrows anything a coroutine threw.
template <class T>
std::vector<T> run_all(std::vector<boost::asio::awaitable<T>> ops) {
  boost::asio::io_context io;
  std::vector<std::future<std::optional<T>>> futures;
  for (auto& op : ops)
    futures.push_back(boost::asio::co_spawn(io, optional_of(std::move(op)), boost::asio::use_future));
  io.run();
  std::vector<T> out;
  for (auto& f : futures) out.push_back(std::move(*f.get()));
  return out;
}

// `sodium_init` returns 0 or 1 on success and -1 on failure, so any failure there counts as not
// verified. `crypto_sign_verify_detached` returns 0 only for a valid signature over exactly these
// message bytes.
bool verifies(const Ed25519::Key& key, const std::vector<std::uint8_t>& message, const Ed25519::Signature& sig) {
  return sodium_init() >= 0 &&
         crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key.bytes.data()) == 0;
}

// Each phase below gets a fresh room whose size is the number of parties that will join it.
TEST(WrapperEd25519Engine, EveryRoomOperationThroughTheLocalRelay) {
  auto& relay = RelayEnvironment::relay();
  const Ed25519 ed(relay.host());
  const SecretText api_key(relay.api_key().begin(), relay.api_key().end());
  auto new_room = [&](std::uint16_t n) {
    auto room = run(ed.create_room(n, api_key));
    EXPECT_TRUE(room.ok()) << text_of(room);
    return *room;
  };
  std::vector<std::pair<KeygenId, KeygenPrivateKey>> parties;
  // Five identities: the first three take part in key generation, and the fourth and fifth join
  // only at the reshare.
  for (int i = 0; i < 5; ++i) parties.push_back(*Ed25519::init_keygen());
  const std::vector<KeygenId> three = {parties[0].first, parties[1].first, parties[2].first};

  // Key generation, 2 of 3.
  std::string room = new_room(3);
  std::vector<boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>>> ops;
  // Every party must be given the same ordered list of identities, `three`, and the same size 3
  // and threshold 2.
  for (int i = 0; i < 3; ++i) ops.push_back(ed.keygen(room, 3, 2, parties[i].second, three));
  Shares keys = run_all(std::move(ops));
  for (const auto& k : keys) {
    ASSERT_TRUE(k.ok()) << text_of(k);
    // All parties must report the same group key, taken from party 0 as the reference.
    EXPECT_EQ(k->first, keys[0]->first);
  }
  const Ed25519::Key group = keys[0]->first;

  // Signing along a path, an empty message; the derived key verifies.
  const std::vector<std::uint32_t> path = {3, 0};
  // The child key is derived from party 0's share alone, without a room. A signature made along
  // `path` must verify against this child, not against `group`.
  const auto child = Ed25519::derive_pubkey(keys[0]->second, path);
  ASSERT_TRUE(child.ok()) << text_of(child);
  // A room of 2, the threshold, in which parties 1 and 3 sign, so any two of the three shares are
  // enough.
  room = new_room(2);
  std::vector<boost::asio::awaitable<Result<Ed25519::Signature, KarvoError>>> signs;
  signs.push_back(ed.sign(room, keys[0]->second, {}, path));
  signs.push_back(ed.sign(room, keys[2]->second, {}, path));
  auto sigs = run_all(std::move(signs));
  ASSERT_TRUE(sigs[0].ok()) << text_of(sigs[0]);
  ASSERT_TRUE(sigs[1].ok()) << text_of(sigs[1]);
  // Both signers end with the identical signature bytes.
  EXPECT_EQ(*sigs[0], *sigs[1]);
  EXPECT_TRUE(verifies(*child, {}, *sigs[0]));

  // Export to party 2: a key text there, nothing at party 1.
  room = new_room(2);
  std::vector<boost::asio::awaitable<Result<std::optional<SecretText>, KarvoError>>> exports;
  // Both calls name the second party as recipient, so only its result, index 1, holds the key
  // text.
  exports.push_back(ed.export_full_private_key(room, keys[0]->second, parties[1].first));
  exports.push_back(ed.export_full_private_key(room, keys[1]->second, parties[1].first));
  auto exported = run_all(std::move(exports));
  ASSERT_TRUE(exported[0].ok()) << text_of(exported[0]);
  ASSERT_TRUE(exported[1].ok()) << text_of(exported[1]);
  EXPECT_FALSE(exported[0]->has_value());
  ASSERT_TRUE(exported[1]->has_value());
  EXPECT_GT(exported[1]->value().size(), 100u);

  // Refresh, then reshare to 3 of 4: parties 1 and 3 remain, 4 and 5 join.
  room = new_room(3);
  ops.clear();
  // A refresh needs all three holders, and it must leave the group key unchanged.
  for (int i = 0; i < 3; ++i) ops.push_back(ed.refresh(room, keys[i]->second));
  Shares fresh = run_all(std::move(ops));
  for (const auto& k : fresh) {
    ASSERT_TRUE(k.ok()) << text_of(k);
    EXPECT_EQ(k->first, group);
  }
  // The refreshed shares carry new identities.
  std::vector<KeygenId> four = {*Ed25519::export_id(fresh[0]->second), *Ed25519::export_id(fresh[2]->second),
                                parties[3].first, parties[4].first};
  // Two refreshed identities and two fresh ones form the new list. The refreshed id must differ
  // from the one it replaces.
  EXPECT_NE(four[0], parties[0].first);
  room = new_room(4);
  ops.clear();
  // The threshold 3 and the list `four` must match across the two remaining holders and the two
  // newcomers.
  ops.push_back(ed.reshare_remaining_party(room, 3, fresh[0]->second, four));
  ops.push_back(ed.reshare_remaining_party(room, 3, fresh[2]->second, four));
  ops.push_back(ed.reshare_new_party(room, 3, parties[3].second, four));
  ops.push_back(ed.reshare_new_party(room, 3, parties[4].second, four));
  Shares reshared = run_all(std::move(ops));
  for (const auto& k : reshared) {
    ASSERT_TRUE(k.ok()) << text_of(k);
    EXPECT_EQ(k->first, group);
  }
  room = new_room(3);
  signs.clear();
  const std::vector<std::uint8_t> message = {'o', 'k'};
  // Three of the four reshared holders sign with an empty path, so the signature verifies against
  // the group key itself.
  for (int i : {0, 2, 3}) signs.push_back(ed.sign(room, reshared[i]->second, message, {}));
  sigs = run_all(std::move(signs));
  for (const auto& s : sigs) ASSERT_TRUE(s.ok()) << text_of(s);
  EXPECT_TRUE(verifies(group, message, *sigs[0]));

  // Import of the raw scalar 1 by party 1: the base point is the key.
  SecretArray<32> one;
  one[0] = 1;
  room = new_room(3);
  ops.clear();
  // Party 1 supplies the scalar and parties 2 and 3 only receive, all using threshold 2 and the
  // same identity list.
  ops.push_back(ed.import_private_key_importer(room, 2, one, parties[0].second, three, true));
  ops.push_back(ed.import_private_key_recipient(room, 2, parties[1].second, three));
  ops.push_back(ed.import_private_key_recipient(room, 2, parties[2].second, three));
  Shares imported = run_all(std::move(ops));
  Ed25519::Key base;
  base.bytes[0] = 0x58;
  for (std::size_t i = 1; i < 32; ++i) base.bytes[i] = 0x66;
  // Every party, importer included, must end with the same expected key.
  for (const auto& k : imported) {
    ASSERT_TRUE(k.ok()) << text_of(k);
    EXPECT_EQ(k->first, base);
  }
}

}  // namespace
}  // namespace lumenar::wrapper

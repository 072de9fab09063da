// The encrypted transport: party numbering and prologue, Noise KK handshakes
// over the in-process relay, and whole sessions on top of them.
#include "mpc_infra/encrypted_transport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/base58.hpp"
#include "crypto/random.hpp"
#include "session_harness.hpp"

namespace lumenar::mpc {
namespace {

using namespace testing;  // NOLINT

// The key bytes are random apart from the first. The tests depend on keys made with first bytes 1,
// 2 and 3 sorting in that order.
noise::PublicKey key_with_first_byte(std::uint8_t first) {
  noise::PublicKey k;
  crypto::os_random(k.k);
  k.k[0] = first;
  return k;
}

// Joins byte strings in the order given, for building expected hash inputs.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes bytes_of(const noise::PublicKey& k) { return Bytes(k.k.begin(), k.k.end()); }

// From keys, parties are numbered 1, 2, 3 in sorted key order whatever the input order is. The
// prologue hashes all ids, two bytes each, followed by all keys.
TEST(EncryptedTransportTest, PartiesAndPrologue) {
  const auto k1 = key_with_first_byte(1), k2 = key_with_first_byte(2), k3 = key_with_first_byte(3);
  // The material is 6 bytes of ids followed by the three keys in sorted order.
  const Bytes material = concat({{1, 0, 2, 0, 3, 0}, bytes_of(k1), bytes_of(k2), bytes_of(k3)});
  const auto expected = crypto::blake3_derive_key("KARVO Noise_KK prologue V0", material);
  // The third ordering lists k2 twice and still yields three parties, so repeated keys merge into
  // one party.
  for (const auto& order : {std::vector{k3, k1, k2}, std::vector{k1, k2, k3}, std::vector{k2, k3, k1, k2}}) {
    auto parties = noise_parties_from_keys(order);
    ASSERT_TRUE(parties.ok());
    EXPECT_EQ(parties->ids, (std::vector<PartyId>{PartyId(1), PartyId(2), PartyId(3)}));
    EXPECT_EQ(parties->keys, (std::vector<noise::PublicKey>{k1, k2, k3}));
    EXPECT_EQ(parties->prologue(), expected);
  }

  // A stored map: ids follow the keys' order.
  PartyMap<noise::PublicKey> map;
  // From a map, the map's ids are kept but listed in key order. k1 sorts first and carries id 2,
  // so the ids read {2, 1}, and the prologue starts 02 00 01 00 and then has k1 and k2.
  map.insert(PartyId(1), k2);
  map.insert(PartyId(2), k1);
  auto from_map = noise_parties_from_map(map);
  ASSERT_TRUE(from_map.ok());
  EXPECT_EQ(from_map->ids, (std::vector<PartyId>{PartyId(2), PartyId(1)}));
  EXPECT_EQ(from_map->prologue(), crypto::blake3_derive_key("KARVO Noise_KK prologue V0",
                                                            concat({{2, 0, 1, 0}, bytes_of(k1), bytes_of(k2)})));
  EXPECT_EQ(display_base58_key(k1.k), crypto::base58_encode(k1.k));
  // A fixed input pins the encoding to a value computed independently of this code.
  std::array<std::uint8_t, 32> counting;
  for (std::size_t i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(display_base58_key(counting), "1thX6LZfHDZZKUs92febYZhYRcXddmzfzF2NvTkPNE");  // Python base58
}

// After sorting, pairs[1] holds the middle key, so its own id is 2. It gets one handshake state
// for each of the two other parties.
TEST(EncryptedTransportTest, StatesRolesAndClientMaps) {
  std::vector<noise::TransportKeypair> pairs{noise::generate_keypair(), noise::generate_keypair(),
                                             noise::generate_keypair()};
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.public_key() < b.public_key(); });
  const std::vector<noise::PublicKey> keys{pairs[0].public_key(), pairs[1].public_key(), pairs[2].public_key()};
  auto parties = noise_parties_from_keys(keys);
  ASSERT_TRUE(parties.ok());
  auto setup = init_noise_states(*parties, pairs[1]);
  ASSERT_TRUE(setup.ok());
  EXPECT_EQ(setup->my_party_id, PartyId(2));
  ASSERT_EQ(setup->noise_states.size(), 2u);
  EXPECT_FALSE(setup->noise_states.get(PartyId(1))->is_initiator());  // the smaller key initiates
  EXPECT_TRUE(setup->noise_states.get(PartyId(3))->is_initiator());

  const ClientId c5 = *ClientId::from_u16(5), c6 = *ClientId::from_u16(6), c7 = *ClientId::from_u16(7);
  // The roster ties clients 5, 6 and 7 to the keys of parties 3, 2 and 1. Mapping from client 6's
  // side leaves out client 6 in both directions, so there are two entries and no entry for party
  // 2.
  RoomRoster roster{{c5, keys[2].k}, {c6, keys[1].k}, {c7, keys[0].k}};
  auto maps = map_parties_to_clients(roster, c6, setup->ids, setup->keys);
  ASSERT_TRUE(maps.ok());
  EXPECT_EQ(maps->client_to_party.size(), 2u);
  EXPECT_EQ(maps->client_to_party.at(c5), PartyId(3));
  EXPECT_EQ(maps->client_to_party.at(c7), PartyId(1));
  EXPECT_EQ(*maps->party_to_client.get(PartyId(3)), c5);
  EXPECT_EQ(maps->party_to_client.get(PartyId(2)), nullptr);
}

// Both rows fail at init_noise_states. In the first, the party set holds only the other key. In
// the second, a map lists the own key under ids 1 and 3.
TEST(EncryptedTransportTest, SetUpErrors) {
  const auto own = noise::generate_keypair();
  const auto other = key_with_first_byte(9);
  struct Row {
    const char* name;
    Result<NoiseSetup, SessionSetupError> (*run)(const noise::TransportKeypair&, const noise::PublicKey&);
    const char* text;
    const char* debug;
  };
  const Row rows[] = {
      {"own key missing",
       [](const noise::TransportKeypair& o, const noise::PublicKey& k) {
         std::vector<noise::PublicKey> keys{k};
         return init_noise_states(*noise_parties_from_keys(keys), o);
       },
       "The own transport public key is not among the session's parties", "OwnKeyMissing"},
      {"own key twice in a stored map",
       [](const noise::TransportKeypair& o, const noise::PublicKey& k) {
         PartyMap<noise::PublicKey> map;
         map.insert(PartyId(1), o.public_key());
         map.insert(PartyId(2), k);
         // Unlike building from a key list, building from a map keeps both entries for the same
         // key, and init_noise_states then reports the duplicate.
         map.insert(PartyId(3), o.public_key());
         return init_noise_states(*noise_parties_from_map(map), o);
       },
       "The own transport public key occurs more than once among the session's parties", "OwnKeyDuplicated"},
  };
  for (const auto& row : rows) {
    auto r = row.run(own, other);
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error().to_string(), row.text);
    EXPECT_EQ(r.error().debug_string(), row.debug);
  }

  // 8193 keys are kept distinct by writing i into their first two bytes, and map ids run from 1 to
  // 8193. Both ways of building parties refuse this count. Dropping one key gives 8192, the limit,
  // which is accepted.
  std::vector<noise::PublicKey> many(8193);
  PartyMap<noise::PublicKey> big_map;
  for (std::size_t i = 0; i < many.size(); ++i) {
    many[i].k[0] = static_cast<std::uint8_t>(i);
    many[i].k[1] = static_cast<std::uint8_t>(i >> 8);
    big_map.insert(PartyId(static_cast<std::uint16_t>(i + 1)), many[i]);
  }
  auto too_many = noise_parties_from_keys(many);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().to_string(), "Too many parties: 8193, at most 8192");
  EXPECT_EQ(too_many.error().debug_string(), "TooManyParties(8193)");
  EXPECT_FALSE(noise_parties_from_map(big_map).ok());
  many.pop_back();
  EXPECT_TRUE(noise_parties_from_keys(many).ok());

  // A roster key that is none of the parties'.
  std::vector<noise::PublicKey> keys{own.public_key(), other};
  // The roster's second key has first byte 4 and belongs to no party, while the parties hold the
  // own key and `other`. Mapping clients therefore fails.
  auto parties = noise_parties_from_keys(keys);
  RoomRoster roster{{*ClientId::from_u16(1), own.public_key().k}, {*ClientId::from_u16(2), key_with_first_byte(4).k}};
  auto maps = map_parties_to_clients(roster, *ClientId::from_u16(1), parties->ids, parties->keys);
  ASSERT_FALSE(maps.ok());
  EXPECT_EQ(maps.error().to_string(), "Mismatch between the public keys of the server and the ones provided");
}

// ---- Sessions over the in-process relay ----

struct Member {
  // The keypair determines the party id through key order, and client is its relay address.
  noise::TransportKeypair keys;
  ClientId client;
};

// n parties, sorted by key: members[0] has the smallest key (PartyId 1).
std::vector<Member> make_members(std::uint16_t n) {
  // Ids are 100 + (i·7) mod n; for n = 5 that gives 100, 102, 104, 101, 103. For n ≤ 3 the clients
  // follow key order.
  std::vector<noise::TransportKeypair> pairs;
  for (std::uint16_t i = 0; i < n; ++i) pairs.push_back(noise::generate_keypair());
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.public_key() < b.public_key(); });
  std::vector<Member> out;
  // ClientIds in an order unrelated to the PartyIds.
  for (std::uint16_t i = 0; i < n; ++i) out.push_back(Member{pairs[i], *ClientId::from_u16(100 + (i * 7) % n)});
  return out;
}

// Maps each client to its public key bytes, as the relay room would report them.
RoomRoster roster_of(const std::vector<Member>& members) {
  RoomRoster roster;
  for (const auto& m : members) roster.emplace(m.client, m.keys.public_key().k);
  return roster;
}

// handshake stays "not run" unless the party coroutine sets it. early_after_handshake counts the
// transport messages held back during the handshake.
template <class R>
struct EncryptedOutcome : Outcome<R> {
  std::string handshake = "not run";
  std::size_t early_after_handshake = 0;
};

// keys points into the caller's Member, so the members vector must outlive the session.
// on_handshake_failure is optional.
struct PartySetup {
  std::shared_ptr<RelayLink> link;
  ClientId client;
  RoomRoster roster;
  NoiseParties parties;
  const noise::TransportKeypair* keys;
  std::function<void(const std::string&)> on_handshake_failure;
};

template <class R>
asio::awaitable<void> run_encrypted_party(PartySetup party, const Protocol<R>* protocol, EncryptedOutcome<R>* out) {
  // Any failure to create the transport or to complete the handshake ends this party early. Its
  // protocol and loop results then stay empty, and only `handshake` holds the error.
  auto transport = EncryptedTransport::create(party.link, party.client, party.roster, party.parties, *party.keys);
  if (!transport.ok()) {
    out->handshake = transport.error().to_string();
    co_return;
  }
  auto shaken = co_await noise_handshake_all(**transport);
  if (!shaken.ok()) {
    out->handshake = shaken.error().to_string() + " | " + shaken.error().debug_string();
    if (party.on_handshake_failure) party.on_handshake_failure(out->handshake);
    co_return;
  }
  out->handshake = "ok";
  // Read right after the handshake, this shows how many transport messages arrived before it
  // finished and were kept.
  out->early_after_handshake = (*transport)->early_message_count();
  ExecutorConfig config = ExecutorConfig::for_session(*transport, party.parties.ids.size());
  auto root = build_executor(config, root_uc_tag(), party.parties.ids);
  // The executor loop starts before the protocol so that the protocol's sends and receives are
  // served. Joining it afterwards records the loop's own result separately from the protocol's.
  auto loop = co_await executor_task(std::move(config));
  out->protocol.emplace(co_await (*protocol)(std::move(*root)));
  out->loop.emplace(co_await loop.join());
}

template <class R>
std::vector<EncryptedOutcome<R>> run_encrypted_session(
    const std::vector<Member>& members, const std::shared_ptr<InProcessRelay>& relay, const Protocol<R>& protocol,
    unsigned threads = 1, std::function<NoiseParties(std::size_t)> parties_of = {},
    std::function<void(std::size_t, const std::string&)> on_handshake_failure = {},
    std::function<asio::awaitable<void>()> helper = {}) {
  // Every party runs on its own strand of one io_context. With threads > 1, the strands can run in
  // parallel.
  asio::io_context io;
  std::vector<EncryptedOutcome<R>> outcomes(members.size());
  const RoomRoster roster = roster_of(members);
  std::vector<noise::PublicKey> keys;
  for (const auto& m : members) keys.push_back(m.keys.public_key());
  std::vector<std::shared_ptr<RelayLink>> links;
  // Every member connects to the relay before any coroutine is spawned, so no early message goes
  // to an unconnected client.
  for (const auto& m : members) links.push_back(relay->connect(m.client));
  // Spawned first, so on one thread it runs before any party does.
  if (helper) asio::co_spawn(asio::make_strand(io), helper(), rethrow);
  for (std::size_t i = 0; i < members.size(); ++i) {
    // By default each party derives the party set from the same sorted key list; parties_of can
    // give party i a different view.
    PartySetup party{links[i], members[i].client, roster,
                   parties_of ? parties_of(i) : *noise_parties_from_keys(keys), &members[i].keys, {}};
    // The index is captured by value, so the shared failure callback learns which party failed.
    if (on_handshake_failure) party.on_handshake_failure = [=](const std::string& e) { on_handshake_failure(i, e); };
    asio::co_spawn(asio::make_strand(io), run_encrypted_party<R>(std::move(party), &protocol, &outcomes[i]), rethrow);
  }
  // The outcomes vector is never resized after this point, so the pointers handed to the party
  // coroutines stay valid until run_io returns.
  run_io(io, threads);
  return outcomes;
}

// Each party broadcasts its own id as a 16-bit value. It then lists every peer whose received
// value equals that peer's id, so party 1 of 3 returns "2 3 ".
const Protocol<std::string> kBroadcastIds = [](Executor exec) -> asio::awaitable<std::string> {
  if (auto r = broadcast(exec, exec.party_id().value()); !r.ok()) co_return r.error().to_string();
  auto map = co_await collect_party_map(receive_from_others<std::uint16_t>(exec));
  if (!map.ok()) co_return map.error().to_string();
  std::string out;
  for (const auto& [id, v] : *map) out += (id.value() == v ? id.to_string() : "wrong") + " ";
  co_return out;
};

// For 1, 2, 3 and 5 parties, the test checks that handshakes succeed, that one broadcast round
// delivers correct values, and that each link is closed exactly once. It also checks the size and
// order of every relayed message per pair.
TEST(EncryptedTransportTest, HandshakesAndABroadcastRound) {
  for (std::uint16_t n : {1, 2, 3, 5}) {
    const auto members = make_members(n);
    auto relay = InProcessRelay::create();
    std::mutex mutex;
    std::vector<std::tuple<ClientId, ClientId, std::size_t>> routed;
    // The filter takes a lock because with 5 parties two threads run the relay at once.
    relay->set_filter([&](ClientId from, ClientId to, Bytes& payload) {
      std::lock_guard lock(mutex);
      routed.emplace_back(from, to, payload.size());
      return FilterAction::Deliver;
    });
    auto outcomes = run_encrypted_session<std::string>(members, relay, kBroadcastIds, n > 3 ? 2 : 1);
    for (std::size_t i = 0; i < n; ++i) {
      std::string expected;
      for (std::uint16_t p = 1; p <= n; ++p) {
        if (p != i + 1) expected += std::to_string(p) + " ";
      }
      EXPECT_EQ(outcomes[i].handshake, "ok") << n;
      EXPECT_EQ(*outcomes[i].protocol, expected) << n << " party " << i + 1;
      EXPECT_EQ(outcomes[i].loop_text(), "ok") << n;
      EXPECT_EQ(relay->close_count(members[i].client), 1u);
    }
    // Per pair: the smaller key's message 1, the other's message 2 (48 bytes
    // each), then one transport message each way: the 2-byte value, the
    // 32-byte tag and the 16-byte Noise tag.
    EXPECT_EQ(routed.size(), static_cast<std::size_t>(n) * (n - 1) * 2) << n;
    // The routed list is in relay order. Index a < b means a has the smaller key, so the first
    // entry of each pair is a's message 1 and the second is b's reply.
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b) {
        std::vector<std::tuple<ClientId, ClientId, std::size_t>> between;
        for (const auto& r : routed) {
          const auto [from, to, size] = r;
          if ((from == members[a].client && to == members[b].client) ||
              (from == members[b].client && to == members[a].client)) {
            between.push_back(r);
          }
        }
        ASSERT_EQ(between.size(), 4u);
        EXPECT_EQ(between[0], std::make_tuple(members[a].client, members[b].client, std::size_t{48}));
        EXPECT_EQ(between[1], std::make_tuple(members[b].client, members[a].client, std::size_t{48}));
        for (std::size_t k = 2; k < 4; ++k) EXPECT_EQ(std::get<2>(between[k]), 50u);
      }
    }
  }
}

// A hand-built initiator sends message 1 carrying 10 payload bytes. The responder's message 2 must
// be 48 + 10 = 58 bytes, and the initiator must reach transport mode on reading it.
TEST(EncryptedTransportTest, ResponderAnswersWithTheLengthItReceived) {
  const auto members = make_members(2);
  auto relay = InProcessRelay::create();
  // Both ends are connected before message 1 is injected, so the injected message has a connected
  // receiver.
  auto responder_link = relay->connect(members[1].client);
  auto initiator_link = relay->connect(members[0].client);
  std::vector<noise::PublicKey> keys{members[0].keys.public_key(), members[1].keys.public_key()};
  auto parties = noise_parties_from_keys(keys);
  const auto prologue = parties->prologue();
  // The initiator's side by hand: a message 1 carrying 10 bytes of payload.
  noise::NoiseState initiator(prologue, members[0].keys, keys[1], noise::Role::Initiator);
  // The buffer length sets the payload: kHandshakeMessageSize bytes of handshake followed by 10
  // zero bytes.
  Bytes message1(noise::kHandshakeMessageSize + 10, 0);
  ASSERT_TRUE(initiator.write_message(message1, {}).ok());
  relay->inject(members[1].client, members[0].client, message1);

  asio::io_context io;
  std::string result;
  auto transport = EncryptedTransport::create(responder_link, members[1].client, roster_of(members), *parties,
                                              members[1].keys);
  ASSERT_TRUE(transport.ok());
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto shaken = co_await noise_handshake_all(**transport);
        result = shaken.ok() ? "ok" : shaken.error().to_string();
        // The responder's reply is read from the initiator's own link. An empty value means the
        // stream ended, and the result then stays at the handshake text.
        auto reply = co_await initiator_link->receive();
        if (!reply.ok() || !reply->has_value()) co_return;
        Bytes message2 = (*reply)->payload;
        result += " " + std::to_string(message2.size());
        result += initiator.read_message(message2, {}).ok() && initiator.is_transport() ? " read" : " unread";
      },
      rethrow);
  io.run();
  EXPECT_EQ(result, "ok 58 read");
}

TEST(EncryptedTransportTest, TransportMessagesDuringTheHandshakeAreKept) {
  // A < B < C. C finishes first and sends two transport messages to A while
  // A still waits for B's message 2; A decrypts them after its handshake.
  const auto members = make_members(3);
  // make_members sorts by key, so a, b and c are also parties 1, 2 and 3.
  const ClientId a = members[0].client, b = members[1].client, c = members[2].client;
  auto relay = InProcessRelay::create();
  std::mutex mutex;
  std::vector<Bytes> held;
  bool released = false;
  int c_to_a = 0;
  // The filter holds back b's messages to a, such as b's message 2, until release runs. It also
  // counts c's messages to a that are longer than a handshake message, which are transport
  // messages.
  relay->set_filter([&](ClientId from, ClientId to, Bytes& payload) {
    std::lock_guard lock(mutex);
    if (from == b && to == a && !released) {
      held.push_back(payload);
      return FilterAction::Drop;
    }
    if (from == c && to == a && payload.size() > noise::kHandshakeMessageSize) ++c_to_a;
    return FilterAction::Deliver;
  });
  // The helper polls every millisecond until c has sent a both of its transport messages. It then
  // lets later b-to-a traffic pass and injects the held messages.
  auto release = [&]() -> asio::awaitable<void> {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (c_to_a == 2) {
          released = true;
          break;
        }
      }
      co_await pause(std::chrono::milliseconds(1));
    }
    for (auto& m : held) relay->inject(a, b, m);
  };
  // Each party broadcasts its id on the root executor and sends id·10 to each peer on a child
  // executor. So a gets two transport messages from c before its handshake with b completes.
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    const std::uint16_t me = exec.party_id().value();
    Executor second = child_executor(exec, "second");
    if (auto r = broadcast(exec, me); !r.ok()) co_return r.error().to_string();
    for (PartyId p : exec.parties()) {
      if (p == exec.party_id()) continue;
      if (auto r = send_to_party(second, p, static_cast<std::uint16_t>(me * 10)); !r.ok()) co_return "send failed";
    }
    auto first = co_await collect_party_map(receive_from_others<std::uint16_t>(exec));
    auto then = co_await collect_party_map(receive_from_others<std::uint16_t>(second));
    if (!first.ok() || !then.ok()) co_return "receive failed";
    std::string out;
    for (const auto& [id, v] : *first) out += std::to_string(v) + " ";
    for (const auto& [id, v] : *then) out += std::to_string(v) + " ";
    co_return out;
  };
  auto outcomes = run_encrypted_session<std::string>(members, relay, protocol, 1, {}, {}, release);
  // Both of c's early messages are held back and then delivered, giving "2 3 20 30".
  EXPECT_EQ(outcomes[0].early_after_handshake, 2u);
  EXPECT_EQ(*outcomes[0].protocol, "2 3 20 30 ");
  EXPECT_EQ(*outcomes[1].protocol, "1 3 10 30 ");
  EXPECT_EQ(*outcomes[2].protocol, "1 2 10 20 ");
  for (const auto& o : outcomes) EXPECT_EQ(o.loop_text(), "ok");
}

// One bit of party 1's first transport message is flipped on the way. Party 2 fails to decrypt it,
// and that error ends its loop. Party 2's protocol then sees the closed channel, while party 1
// still receives "2 " and ends cleanly.
TEST(EncryptedTransportTest, TamperedTransportMessageEndsTheSession) {
  const auto members = make_members(2);
  auto relay = InProcessRelay::create();
  std::mutex mutex;
  bool tampered = false;
  relay->set_filter([&](ClientId from, ClientId, Bytes& payload) {
    std::lock_guard lock(mutex);
    if (from == members[0].client && payload.size() > noise::kHandshakeMessageSize && !tampered) {
      payload[3] ^= 0x01;
      tampered = true;
    }
    return FilterAction::Deliver;
  });
  auto outcomes = run_encrypted_session<std::string>(members, relay, kBroadcastIds);
  EXPECT_EQ(*outcomes[0].protocol, "2 ");
  EXPECT_EQ(outcomes[0].loop_text(), "ok");
  EXPECT_EQ(*outcomes[1].protocol, "The manager channel was closed");
  EXPECT_EQ(outcomes[1].loop_text(), "Failed to decrypt message");
  ASSERT_NE(outcomes[1].loop_error(), nullptr);
  EXPECT_EQ(outcomes[1].loop_error()->debug_string(), "CommunicationError(DecryptionError(DecryptionError))");
  EXPECT_EQ(relay->close_count(members[1].client), 0u);  // dropped without a close
}

TEST(EncryptedTransportTest, AStaleHandshakeMessageFailsInTheRunLoop) {
  const auto members = make_members(2);
  auto relay = InProcessRelay::create();
  std::mutex mutex;
  Bytes message1;
  relay->set_filter([&](ClientId from, ClientId, Bytes& payload) {
    std::lock_guard lock(mutex);
    // Party 1 has the smaller key, so its first relayed message is its handshake message 1.
    if (from == members[0].client && message1.empty()) message1 = payload;
    return FilterAction::Deliver;
  });
  const Protocol<std::string> protocol = [&](Executor exec) -> asio::awaitable<std::string> {
    if (exec.party_id() == PartyId(1)) co_return "done";
    Bytes again;
    {
      std::lock_guard lock(mutex);
      again = message1;
    }
    // The copied handshake message is replayed to party 2 after its handshake, as if from party 1.
    // Read as a transport message, it fails to decrypt.
    relay->inject(members[1].client, members[0].client, again);
    auto r = co_await receive_from_parties<std::uint8_t>(exec, PartyId(1));
    co_return r.ok() ? "received" : r.error().to_string();
  };
  auto outcomes = run_encrypted_session<std::string>(members, relay, protocol);
  // Party 1 returns at once, but its loop still ends "ok"; only party 2's loop fails.
  EXPECT_EQ(*outcomes[1].protocol, "The manager channel was closed");
  EXPECT_EQ(outcomes[1].loop_text(), "Failed to decrypt message");
  EXPECT_EQ(outcomes[0].loop_text(), "ok");
}

// Both parties hold the same two keys but number them differently. The ids are hashed into the
// prologue, so the responder cannot decrypt message 1.
TEST(EncryptedTransportTest, DifferentViewsOfThePartySetFailTheHandshake) {
  const auto members = make_members(2);
  auto relay = InProcessRelay::create();
  // Party 2 numbers the same keys differently, so its prologue differs.
  auto parties_of = [&](std::size_t i) {
    PartyMap<noise::PublicKey> map;
    // Party index 1 assigns ids 5 and 6 while index 0 assigns 1 and 2.
    map.insert(PartyId(i == 1 ? 5 : 1), members[0].keys.public_key());
    map.insert(PartyId(i == 1 ? 6 : 2), members[1].keys.public_key());
    return *noise_parties_from_map(map);
  };
  // The initiator would wait for ever; its relay stream ends once the responder failed.
  auto on_failure = [&](std::size_t i, const std::string&) {
    // Ending party 0's stream turns its endless wait into a SocketClosed receive error.
    if (i == 1) relay->end_stream(members[0].client);
  };
  auto outcomes = run_encrypted_session<std::string>(members, relay, kBroadcastIds, 1, parties_of, on_failure);
  EXPECT_EQ(outcomes[1].handshake,
            "The noise protocol failed: `Unsuccesful decryption.` | NoiseError(DecryptionError)");
  EXPECT_EQ(outcomes[0].handshake,
            "Error while receiving: `Socket closed too early` | CommunicationError(Receive(SocketClosed))");
}

// A 48-byte message from client 9, who is not in the roster, reaches party 0 during its handshake.
// The handshake must fail with UnknownClient.
TEST(EncryptedTransportTest, MessageFromAnUnknownClientDuringTheHandshake) {
  const auto members = make_members(2);
  auto relay = InProcessRelay::create();
  auto on_failure = [&](std::size_t i, const std::string&) {
    if (i == 0) relay->end_stream(members[1].client);
  };
  std::atomic<bool> injected{false};
  auto helper = [&]() -> asio::awaitable<void> {
    // The helper is spawned before the parties, so this injection happens before either handshake
    // starts.
    relay->inject(members[0].client, *ClientId::from_u16(9), Bytes(48, 1));
    injected = true;
    co_return;
  };
  auto outcomes = run_encrypted_session<std::string>(members, relay, kBroadcastIds, 1, {}, on_failure, helper);
  // This confirms that the helper ran, so the failure really came from the injected message.
  ASSERT_TRUE(injected);
  EXPECT_EQ(outcomes[0].handshake,
            "Error while receiving: `The client ClientId(9) is unknown` | "
            "CommunicationError(Receive(UnknownClient(ClientId(9))))");
}

TEST(EncryptedTransportTest, HandshakeBufferLimit) {
  // B lies between A and C: it waits for A's message 1 while C's messages
  // (48 bytes each) are early. A buffer of 2 messages, or of 100 bytes,
  // takes two of them; a third ends the handshake.
  const auto members = make_members(3);
  std::vector<noise::PublicKey> keys;
  for (const auto& m : members) keys.push_back(m.keys.public_key());
  auto parties = noise_parties_from_keys(keys);
  struct Row {
    std::size_t messages, bytes, early;
  };
  // messages is the early-message cap, bytes the early-byte cap, and early the number of c's
  // messages injected. Two 48-byte messages take 96 bytes, within 100, while three take 144. When
  // the buffer holds, the handshake goes on to a's invalid message 1 and fails decryption. When it
  // overflows, the handshake fails on the buffer limit first.
  for (const Row row : {Row{2, 1 << 20, 2}, Row{2, 1 << 20, 3}, Row{1024, 100, 2}, Row{1024, 100, 3}}) {
    const std::size_t early = row.early;
    auto relay = InProcessRelay::create();
    std::vector<std::shared_ptr<RelayLink>> links;
    for (const auto& m : members) links.push_back(relay->connect(m.client));
    auto setup = init_noise_states(*parties, members[1].keys);
    auto maps = map_parties_to_clients(roster_of(members), members[1].client, setup->ids, setup->keys);
    // The constructor is used directly so each row can set both buffer limits; create() picks its
    // own limits, as checked below.
    auto transport = std::make_shared<EncryptedTransport>(links[1], setup->my_party_id, members[1].client,
                                                          std::move(setup->noise_states), std::move(*maps), row.messages,
                                                          row.bytes);
    // c's messages are injected before a's, so b has to buffer them while it waits for a's message
    // 1.
    for (std::size_t i = 0; i < early; ++i) relay->inject(members[1].client, members[2].client, Bytes(48, 7));
    relay->inject(members[1].client, members[0].client, Bytes(48, 9));  // not a valid message 1
    asio::io_context io;
    std::string result;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto shaken = co_await noise_handshake_all(*transport);
          result = shaken.ok() ? "ok" : shaken.error().debug_string();
        },
        rethrow);
    io.run();
    EXPECT_EQ(result, early == 2 ? "NoiseError(DecryptionError)" : "CommunicationError(Receive(TooManyUnexpectedMessages))")
        << row.messages << " " << row.bytes << " " << early;
  }
  // The session's transport sizes the buffer by the party count.
  auto relay = InProcessRelay::create();
  auto created = EncryptedTransport::create(relay->connect(members[1].client), members[1].client, roster_of(members),
                                            *parties, members[1].keys);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ((*created)->max_early_messages(), 1024u);
  EXPECT_EQ((*created)->max_early_bytes(), held_bytes_limit(3));
}

TEST(EncryptedTransportTest, TransportReceiveFailures) {
  const ClientId me = *ClientId::from_u16(1), known = *ClientId::from_u16(2), stranger = *ClientId::from_u16(3);
  struct Row {
    const char* name;
    std::function<void(InProcessRelay&)> feed;
    const char* text;
    const char* debug;
  };
  // Each row makes receive fail differently. Client 2 maps to party 7, which has no handshake
  // state, while client 3 is not in the maps at all.
  const Row rows[] = {
      {"party without a state", [&](InProcessRelay& r) { r.inject(me, known, Bytes(40, 1)); },
       "Failed to encrypt message, unknown party: 7", "UnknownPartyId(PartyId(7))"},
      {"unknown client", [&](InProcessRelay& r) { r.inject(me, stranger, Bytes(40, 1)); },
       "Error while receiving: `The client ClientId(3) is unknown`",
       "InnerError(Receive(UnknownClient(ClientId(3))))"},
      {"end of stream", [&](InProcessRelay& r) { r.end_stream(me); },
       "Error while receiving: `Socket closed too early`", "InnerError(Receive(SocketClosed))"},
      {"link failure", [&](InProcessRelay& r) { r.inject_error(me, RelayIoError::receive(InProcessError("boom"))); },
       "Error while receiving: `boom`", "InnerError(Receive(InProcessError(\"boom\")))"},
  };
  // Each row gets a fresh relay and a fresh transport, so nothing is carried over from one row to
  // the next.
  for (const auto& row : rows) {
    auto relay = InProcessRelay::create();
    auto link = relay->connect(me);
    ClientMaps maps;
    maps.client_to_party.emplace(known, PartyId(7));
    maps.party_to_client.insert(PartyId(7), known);
    // The empty state map means even the known client's party has no state.
    EncryptedTransport transport(link, PartyId(1), me, {}, std::move(maps), 1024);
    row.feed(*relay);
    asio::io_context io;
    std::string text, debug;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto r = co_await transport.receive();
          if (!r.ok()) {
            text = r.error().to_string();
            debug = r.error().debug_string();
          }
        },
        rethrow);
    io.run();
    EXPECT_EQ(text, row.text) << row.name;
    EXPECT_EQ(debug, row.debug) << row.name;
  }
}

TEST(EncryptedTransportTest, TheLargestMessageFitsOneRelayMessage) {
  const auto members = make_members(2);
  auto relay = InProcessRelay::create();
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    if (exec.party_id() == PartyId(2)) {
      auto got = co_await receive_from_parties<Bytes>(exec, PartyId(1));
      co_return got.ok() ? std::to_string(got->size()) : got.error().to_string();
    }
    // Bytes encode with a 4-byte length, so kMaxPayloadSize − 4 is the largest value that fits.
    // One byte more is refused.
    const Bytes largest(kMaxPayloadSize - 4);  // 4-byte length, then the bytes
    // The refused send must not disturb the session: the next send still arrives and both loops
    // end "ok".
    auto refused = send_to_party(exec, PartyId(2), Bytes(kMaxPayloadSize - 3));
    auto sent = send_to_party(exec, PartyId(2), largest);
    co_return std::string(refused.ok() ? "sent" : "refused") + " " + (sent.ok() ? "sent" : "refused");
  };
  auto outcomes = run_encrypted_session<std::string>(members, relay, protocol);
  EXPECT_EQ(*outcomes[0].protocol, "refused sent");
  EXPECT_EQ(*outcomes[1].protocol, std::to_string(kMaxPayloadSize - 4));
  for (const auto& o : outcomes) EXPECT_EQ(o.loop_text(), "ok");

  // The transport refuses a larger plaintext by itself, without sending.
  auto link = relay->connect(*ClientId::from_u16(77));
  // This standalone transport has no states and no client maps. The size check alone produces the
  // error, before party 2 is looked up.
  EncryptedTransport transport(link, PartyId(1), *ClientId::from_u16(77), {}, {}, 1024);
  asio::io_context io;
  std::string text;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await transport.send(PartyId(2), Plaintext(kMaxPlaintextSize + 1));
        text = r.ok() ? "sent" : r.error().to_string();
      },
      rethrow);
  io.run();
  EXPECT_EQ(text, "Message too large: 4194280 bytes, at most 4194279 bytes fit one relay message");
}

}  // namespace
}  // namespace lumenar::mpc

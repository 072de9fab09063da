// Hostile peers, by table, for every scheme: one party of a session through
// the local relay misbehaves with its own outgoing messages. It is a party,
// so it rewrites its plaintexts before they are encrypted (and, for the rows
// below the encryption, its relay payloads). It stops, floods unregistered
// tags or its own instance, sends an oversized message, sends a message for
// another instance, replays a message of an earlier session, sends a value
// out of range, sends a message twice, or changes one bit of a message. The
// party the message went to ends with the row's error, every other honest
// party with it or with the end its leaving causes, within the session's
// (shortened) time limits; the message layer's limits bound what a flood can
// make a party hold; nothing crashes (an internal error escaping a party
// fails the test), and no party reports a wrong key as its result.
//
// A scheme is one Scheme (how its parties open a session and run their
// protocol) and one table of expected outcomes over the shared rows. Where
// the exchange lives inside an engine operation (export, reshare, import),
// the honest parties run the operation itself, each in its role, and the
// hostile party is a peer built by hand from the operation's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include "../../run/transport_keys.hpp"
#include "crypto/hex.hpp"
#include "ecdsa/extract.hpp"
#include "ecdsa/keygen.hpp"
#include "ecdsa/sign/sign.hpp"
#include "ecdsa_legacy/keygen.hpp"
#include "ecdsa_legacy/sign.hpp"
#include "executor/ed25519_operations.hpp"
#include "executor/exportable_operations.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/exportable.hpp"
#include "frost_ed25519/keys.hpp"
#include "frost_ed25519/sign.hpp"
#include "mpc_infra/in_process.hpp"
#include "operation_harness.hpp"
#include "party_threads.hpp"

namespace lumenar::executor {
namespace {

namespace asio = boost::asio;
using namespace party_threads;  // NOLINT
using mpc::PartyId;
using mpc::Plaintext;
using Bytes = std::vector<std::uint8_t>;
using Outcome = Result<Bytes, Error>;

// ---- The hostile party's transport ----

enum class Act {
  Honest,         // sends what its protocol sends (and records it)
  Stops,          // sends nothing from its message `at` on
  FloodTags,      // after message `at`, one message for each of 300 unregistered tags
  FloodOneTag,    // after message `at`, 600 messages for one unregistered tag
  FloodInstance,  // message `at` 1100 times more, to its own (registered) instance
  Oversized,      // message `at` padded to the largest plaintext a relay message carries
  OtherInstance,  // message `at` with another instance's tag
  Replay,         // message `at` of an earlier session in place of this one's
  OutOfRange,     // message `at` with its first 33 payload bytes set to 0xff
  Twice,          // message `at` sent twice
  Tamper,         // message `at` with the low bit of its payload byte `offset` flipped
  // On the relay link, below the encryption (`at` counts routed payloads):
  FloodHandshake,  // 1100 junk payloads to a peer in place of its first handshake message
  Garbage,         // a junk payload to the peer of routed payload `at` (after the handshakes)
};

const char* name_of(Act a) {
  switch (a) {
    case Act::Honest:
      return "honest";
    case Act::Stops:
      return "stops";
    case Act::FloodTags:
      return "floods with unregistered tags";
    case Act::FloodOneTag:
      return "floods one unregistered tag";
    case Act::FloodInstance:
      return "floods its instance";
    case Act::Oversized:
      return "sends an oversized message";
    case Act::OtherInstance:
      return "sends for another instance";
    case Act::Replay:
      return "replays an earlier session";
    case Act::OutOfRange:
      return "sends a value out of range";
    case Act::Twice:
      return "sends a message twice";
    case Act::Tamper:
      return "changes one bit of a message";
    case Act::FloodHandshake:
      return "floods junk into the handshakes";
    case Act::Garbage:
      return "sends a payload that is no Noise message";
  }
  return "?";
}

struct Plan {
  Act act = Act::Honest;
  std::size_t at = 0;               // index of the hostile party's own sends, version exchange included
  std::size_t offset = 0;           // the payload byte a Tamper changes
  std::vector<Plaintext> recorded;  // this session's sends (Honest), or an earlier one's (Replay)
  // Where message `at` went (a PartyId; 0 until it is sent): set by the
  // hostile party's thread, read by the honest parties' as they end.
  std::atomic<std::uint16_t> target{0};
};

mpc::UcTag numbered_tag(std::uint32_t i) {
  mpc::UcTag tag;
  tag.fill(0xa5);
  for (int b = 0; b < 4; ++b) tag[b] = static_cast<std::uint8_t>(i >> (8 * b));
  return tag;
}

Plaintext with_tag(std::span<const std::uint8_t> payload, const mpc::UcTag& tag) {
  Plaintext out(payload.begin(), payload.end());
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

// Wraps the hostile party's encrypted transport: what its protocol sends
// passes through the plan first.
class HostileTransport final : public mpc::SessionTransport {
 public:
  HostileTransport(std::shared_ptr<mpc::SessionTransport> inner, std::shared_ptr<Plan> plan)
      : inner_(std::move(inner)), plan_(std::move(plan)) {}

  PartyId my_party_id() const noexcept override { return inner_->my_party_id(); }
  asio::awaitable<Result<mpc::IncomingMessage, BoxedError>> receive() override {
    auto receiving = inner_->receive();
    co_return co_await std::move(receiving);
  }
  asio::awaitable<Result<void, BoxedError>> close() override {
    auto closing = inner_->close();
    co_return co_await std::move(closing);
  }

  asio::awaitable<Result<void, BoxedError>> send(PartyId to, Plaintext plaintext) override {
    const std::size_t i = sent_++;
    Plan& p = *plan_;
    if (p.act == Act::Honest) p.recorded.push_back(plaintext);
    if (i == p.at) p.target.store(to.value());
    if (p.act == Act::Stops && i >= p.at) co_return Result<void, BoxedError>{};
    if (p.act == Act::Honest || i != p.at) co_return co_await forward(to, std::move(plaintext));

    const std::span<const std::uint8_t> payload(plaintext.data(), plaintext.size() - mpc::kUcTagSize);
    mpc::UcTag tag;
    std::copy(plaintext.end() - mpc::kUcTagSize, plaintext.end(), tag.begin());
    switch (p.act) {
      case Act::FloodTags:
      case Act::FloodOneTag:
      case Act::FloodInstance: {
        auto first = co_await forward(to, plaintext);
        if (!first.ok()) co_return first;
        // Enough copies of its own message to pass the channel, the early
        // buffer and, once the instance is done, the parking limit together.
        const std::uint32_t copies = p.act == Act::FloodTags ? 300 : p.act == Act::FloodOneTag ? 600 : 1100;
        for (std::uint32_t c = 0; c < copies; ++c) {
          Plaintext extra = p.act == Act::FloodInstance
                                ? plaintext
                                : with_tag(payload, numbered_tag(p.act == Act::FloodTags ? c : 0));
          // A send fails once the peer's session has ended on the flood.
          auto sent = co_await forward(to, std::move(extra));
          if (!sent.ok()) break;
        }
        co_return Result<void, BoxedError>{};
      }
      case Act::Oversized: {
        Plaintext big(payload.begin(), payload.end());
        big.resize(mpc::kMaxPlaintextSize - mpc::kUcTagSize, 0x5a);
        big.insert(big.end(), tag.begin(), tag.end());
        co_return co_await forward(to, std::move(big));
      }
      case Act::OtherInstance: {
        mpc::UcTag other = tag;
        other[31] ^= 0x01;
        co_return co_await forward(to, with_tag(payload, other));
      }
      case Act::Replay: {
        if (i >= p.recorded.size()) co_return co_await forward(to, std::move(plaintext));
        co_return co_await forward(to, p.recorded[i]);
      }
      case Act::OutOfRange: {
        Plaintext bad(plaintext);
        std::fill_n(bad.begin(), std::min<std::size_t>(33, payload.size()), 0xff);
        co_return co_await forward(to, std::move(bad));
      }
      case Act::Twice: {
        auto first = co_await forward(to, plaintext);
        if (!first.ok()) co_return first;
        co_return co_await forward(to, std::move(plaintext));
      }
      case Act::Tamper: {
        Plaintext changed(plaintext);
        if (p.offset < payload.size()) changed[p.offset] ^= 0x01;
        co_return co_await forward(to, std::move(changed));
      }
      case Act::Honest:
      case Act::Stops:
      case Act::FloodHandshake:
      case Act::Garbage:
        break;
    }
    co_return co_await forward(to, std::move(plaintext));
  }

 private:
  asio::awaitable<Result<void, BoxedError>> forward(PartyId to, Plaintext plaintext) {
    auto sending = inner_->send(to, std::move(plaintext));
    co_return co_await std::move(sending);
  }

  std::shared_ptr<mpc::SessionTransport> inner_;
  std::shared_ptr<Plan> plan_;
  std::size_t sent_ = 0;
};

bool on_link(Act a) { return a == Act::FloodHandshake || a == Act::Garbage; }

// Wraps the hostile party's relay link for the acts below the encryption.
class HostileLink final : public mpc::RelayLink {
 public:
  HostileLink(std::shared_ptr<mpc::RelayLink> inner, std::shared_ptr<Plan> plan)
      : inner_(std::move(inner)), plan_(std::move(plan)) {}

  asio::awaitable<Result<std::optional<mpc::RoutedPayload>, mpc::RelayIoError>> receive() override {
    auto receiving = inner_->receive();
    co_return co_await std::move(receiving);
  }
  asio::awaitable<Result<void, mpc::RelayIoError>> close() override {
    auto closing = inner_->close();
    co_return co_await std::move(closing);
  }
  asio::awaitable<Result<void, mpc::RelayIoError>> send(mpc::ClientId to, std::vector<std::uint8_t> payload) override {
    const std::size_t i = sent_++;
    const Plan& p = *plan_;
    if (p.act == Act::FloodHandshake && i == 0) {
      for (int c = 0; c < 1100; ++c) {
        auto junk = forward(to, std::vector<std::uint8_t>(48, static_cast<std::uint8_t>(c)));
        if (!(co_await std::move(junk)).ok()) break;
      }
    }
    if (p.act == Act::Garbage && i == p.at) {
      auto junk = forward(to, std::vector<std::uint8_t>(64, 0x42));
      auto sent = co_await std::move(junk);
      if (!sent.ok()) co_return sent;
    }
    auto sending = forward(to, std::move(payload));
    co_return co_await std::move(sending);
  }

 private:
  asio::awaitable<Result<void, mpc::RelayIoError>> forward(mpc::ClientId to, std::vector<std::uint8_t> payload) {
    auto sending = inner_->send(to, std::move(payload));
    co_return co_await std::move(sending);
  }

  std::shared_ptr<mpc::RelayLink> inner_;
  std::shared_ptr<Plan> plan_;
  std::size_t sent_ = 0;
};

// The hostile party's session: the engine's run with its transport wrapped
// (what run_with_handlers does, with the version exchange at its own version).
asio::awaitable<Outcome> run_hostile(Result<RoomHandshake, Error> opened, Bytes prologue, Handler<Bytes> handler,
                                     std::shared_ptr<Plan> plan, Version version) {
  if (!opened) co_return Err(std::move(opened).error());
  if (on_link(plan->act)) opened->connection = std::make_shared<HostileLink>(opened->connection, plan);
  opened->noise_parties.prologue_hasher.update(prologue);
  auto building = build_executor(std::move(*opened));
  auto built = co_await std::move(building);
  if (!built) co_return Err(Error(engine_error_from_relay(std::move(built).error())));
  built->config.transport = std::make_shared<HostileTransport>(built->config.transport, std::move(plan));
  std::optional<mpc::Executor> root(std::move(built->root));
  auto spawn = mpc::executor_task(std::move(built->config));
  LoopHandle loop = co_await std::move(spawn);
  std::optional<Outcome> out;
  {
    mpc::Executor channel = version_channel(*root);
    auto exchange = exchange_versions(std::move(channel), version);
    auto agreed = co_await std::move(exchange);
    if (!agreed) {
      out.emplace(std::move(agreed).take_error());
    } else {
      mpc::Executor handed = std::move(*root);
      root.reset();
      auto run = handler(std::move(handed));
      out.emplace(co_await std::move(run));
    }
  }
  root.reset();
  auto joined = co_await loop.join();
  co_return combine_with_loop(std::move(*out), std::move(joined));
}

// An honest party's session (what run_opened does), at the scheme's version.
asio::awaitable<Outcome> run_honest(Result<RoomHandshake, Error> opened, Bytes prologue, Handler<Bytes> handler,
                                    Version version) {
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<Bytes> registry(std::move(*opened));
  registry.extend_prologue(prologue);
  registry.options.announced = version;
  registry.register_version_handler(version, std::move(handler));
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

// ---- Schemes ----

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// How party `index` (0-based) of a session opens it.
using Opening =
    std::function<asio::awaitable<Result<RoomHandshake, Error>>(relay::RoomUuid, std::size_t index, SessionConfig)>;

// How a scheme's parties run one session: party `index` (0-based) of the
// session, its keys and its handler; keygens open by party set, signings by
// a stored share's map.
struct Scheme {
  std::string name;
  std::uint16_t parties;                                     // in the session
  std::function<Handler<Bytes>(std::size_t index)> handler;  // the protocol of each party
  Opening open = {};
  Version version = kOwnVersion;  // announced by every party, and the one its handler runs under
  // What a session absorbs after its opening; the hostile party's, and every
  // party's when the scheme has no `operation`.
  Bytes prologue = text_bytes("PARTY THREADS");
  // When set, honest party `index` runs this engine operation in the room
  // (its own session, hash inputs and handler, in its role) in place of
  // `open` and `handler`, which then make the hostile party alone.
  std::function<asio::awaitable<Outcome>(RoomArgs, std::size_t index)> operation = {};
};

mpc::NumberOfParties count(std::uint16_t v) { return mpc::NumberOfParties::create(v).value(); }

template <class E>
Outcome failed(E e) {
  return Err(executor_error(BoxedError(std::move(e))));
}

// A key made in process: in-process parties run `keygen` (PartyIds 1..n).
template <class K>
std::vector<K> in_process_keys(std::uint16_t n,
                               std::function<asio::awaitable<Result<K, BoxedError>>(mpc::Executor)> keygen) {
  auto net = mpc::InProcessNetwork::create(n);
  std::vector<PartyId> all;
  for (std::uint16_t i = 1; i <= n; ++i) all.emplace_back(i);
  std::vector<PartyTask<Result<K, BoxedError>>> tasks;
  for (PartyId p : all) {
    tasks.push_back(
        [net, all, p, keygen] { return in_process_party<Result<K, BoxedError>>(net->transport(p), all, keygen); });
  }
  std::vector<K> out;
  for (auto& o : run_on_own_threads(std::move(tasks))) {
    if (o.error) std::rethrow_exception(o.error);
    if (!o.value->ok()) throw std::runtime_error(o.value->error().to_string());
    out.push_back(std::move(*o.value).value());
  }
  return out;
}

// Party i+1 of a stored 2-of-3 share known by `holders[i]`.
mpc::PartyMap<noise::PublicKey> session_map(const std::vector<noise::TransportKeypair>& holders) {
  mpc::PartyMap<noise::PublicKey> map;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    map.insert(PartyId(static_cast<std::uint16_t>(i + 1)), holders[i].public_key());
  }
  return map;
}

// The holders of a stored 2-of-3 share present in the room, under `operation`.
Opening share_opening(std::vector<noise::TransportKeypair> holders, std::string operation) {
  return [holders, operation](relay::RoomUuid room, std::size_t index, SessionConfig config) {
    return open_session_key_share(relay_server(), room, holders[index], session_map(holders), operation, 3, 2, config);
  };
}

// Parties given by their keys (all of them, in the order of their ids), under `operation`.
Opening party_set_opening(std::vector<noise::TransportKeypair> pairs, std::string operation, std::uint16_t t) {
  return [pairs, operation, t](relay::RoomUuid room, std::size_t index, SessionConfig config) {
    return open_session_party_set(relay_server(), room, pairs[index], public_keys(pairs), operation,
                                  static_cast<std::uint16_t>(pairs.size()), t, config);
  };
}

// Keygens: three parties by their transport keys, threshold 2.
Scheme keygen_scheme(std::string name, std::function<Handler<Bytes>(std::size_t)> handler) {
  Scheme s{std::move(name), 3, std::move(handler)};
  s.open = party_set_opening(sorted_keypairs(3), "party_threads", 2);
  return s;
}

// Signings: holders 1 and 2 of a 2-of-3 key, by the share's party map.
Scheme signing_scheme(std::string name, std::function<Handler<Bytes>(std::size_t)> handler) {
  Scheme s{std::move(name), 2, std::move(handler)};
  s.open = share_opening(sorted_keypairs(3), "party_threads");
  return s;
}

Scheme ecdsa_keygen() {
  return keygen_scheme("ECDSA keygen", [](std::size_t) -> Handler<Bytes> {
    return [](mpc::Executor root) -> asio::awaitable<Outcome> {
      auto run = ecdsa::ecdsa_keygen_latest(std::move(root), count(2));
      auto got = co_await std::move(run);
      if (!got) co_return Err(executor_error(std::move(got).error()));
      co_return Bytes{1};
    };
  });
}

const std::vector<ecdsa::KeyPair>& ecdsa_keys() {
  static const auto keys = in_process_keys<ecdsa::KeyPair>(
      3, [](mpc::Executor root) { return ecdsa::ecdsa_keygen_latest(std::move(root), count(2)); });
  return keys;
}

const std::vector<frost_ed25519::FrostKeyShare>& frost_keys() {
  static const auto keys = in_process_keys<frost_ed25519::FrostKeyShare>(
      3, [](mpc::Executor root) { return frost_ed25519::ed25519_keygen_latest(std::move(root), count(2)); });
  return keys;
}

Scheme ecdsa_sign() {
  return signing_scheme("ECDSA sign", [](std::size_t index) -> Handler<Bytes> {
    const ecdsa::KeyPair key = ecdsa_keys()[index];
    return [key](mpc::Executor root) -> asio::awaitable<Outcome> {
      ecdsa::MessageHash hash{};
      hash.fill(7);
      auto run = ecdsa::ecdsa_sign_latest(std::move(root), key, hash);
      auto got = co_await std::move(run);
      if (!got) co_return Err(executor_error(std::move(got).error()));
      co_return std::move(got).value();
    };
  });
}

// Every holder of the 2-of-3 key refreshes it.
Scheme ecdsa_refresh() {
  Scheme s = keygen_scheme("ECDSA refresh", [](std::size_t index) -> Handler<Bytes> {
    const ecdsa::KeyPair key = ecdsa_keys()[index];
    return [key](mpc::Executor root) -> asio::awaitable<Outcome> {
      std::vector<PartyId> holders = {PartyId(1), PartyId(2), PartyId(3)};
      auto run = ecdsa::keygen_inner_holder(std::move(root), key, std::move(holders), count(2));
      auto got = co_await std::move(run);
      if (!got) co_return failed(std::move(got).error());
      co_return Bytes{1};
    };
  });
  return s;
}

// Holders 1 and 2 export the key to holder 1; the hostile party is holder 2.
Scheme ecdsa_export() {
  return signing_scheme("ECDSA export", [](std::size_t index) -> Handler<Bytes> {
    const ecdsa::KeyPair key = ecdsa_keys()[index];
    return [key](mpc::Executor root) -> asio::awaitable<Outcome> {
      auto run = ecdsa::ecdsa_extract_latest(std::move(root), key, PartyId(1));
      auto got = co_await std::move(run);
      if (!got) co_return Err(executor_error(std::move(got).error()));
      co_return Bytes{1};
    };
  });
}

// Every holder of the 2-of-3 key reshares it to the same three, threshold 2.
Scheme frost_refresh() {
  return keygen_scheme("FROST refresh", [](std::size_t index) -> Handler<Bytes> {
    const frost_ed25519::FrostKeyShare key = frost_keys()[index];
    return [key](mpc::Executor root) -> asio::awaitable<Outcome> {
      std::vector<PartyId> holders = {PartyId(1), PartyId(2), PartyId(3)};
      auto run = frost_ed25519::frost_reshare_two_rounds(std::move(root), key, std::move(holders), count(2));
      auto got = co_await std::move(run);
      if (!got) co_return failed(std::move(got).error());
      co_return Bytes{1};
    };
  });
}

Scheme legacy_keygen() {
  return keygen_scheme("legacy ECDSA keygen", [](std::size_t) -> Handler<Bytes> {
    return [](mpc::Executor root) -> asio::awaitable<Outcome> {
      auto run = ecdsa_legacy::legacy_keygen(std::move(root), count(2));
      auto got = co_await std::move(run);
      if (!got) co_return failed(std::move(got).error());
      co_return Bytes{1};
    };
  });
}

const std::vector<ecdsa_legacy::LegacyKeyPair>& legacy_keys() {
  static const auto keys = in_process_keys<ecdsa_legacy::LegacyKeyPair>(
      3, [](mpc::Executor root) -> asio::awaitable<Result<ecdsa_legacy::LegacyKeyPair, BoxedError>> {
        auto run = ecdsa_legacy::legacy_keygen(std::move(root), count(2));
        auto got = co_await std::move(run);
        if (!got) co_return Err(BoxedError(std::move(got).error()));
        co_return std::move(got).value();
      });
  return keys;
}

// Holders 1 and 2 of a legacy 2-of-3 key, in the legacy generation.
Scheme legacy_sign() {
  Scheme s = signing_scheme("legacy ECDSA sign", [](std::size_t index) -> Handler<Bytes> {
    const ecdsa_legacy::LegacyKeyPair key = legacy_keys()[index];
    return [key](mpc::Executor root) -> asio::awaitable<Outcome> {
      ecdsa_legacy::MessageHash hash{};
      hash.fill(7);
      auto run = ecdsa_legacy::legacy_sign(key, hash, std::move(root));
      auto got = co_await std::move(run);
      if (!got) co_return Err(executor_error(std::move(got).error()));
      co_return std::move(got).value();
    };
  });
  s.version = Version::v1_1_0();
  return s;
}

// The dealing side of an exportable key's reception: the only holder of a
// one-party share of `seed` deals it to the session's other parties.
asio::awaitable<Result<frost_ed25519::ExportableKeyShare, BoxedError>> deal_exportable(mpc::Executor root,
                                                                                       std::array<std::uint8_t, 32> seed) {
  auto one_party = frost_ed25519::build_exportable_key(seed);
  if (!one_party) throw std::runtime_error("the seed masks to no secp256k1 scalar");
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(std::move(fresh).error());
  std::vector<PartyId> holders{one_party->share_id};
  auto deal = frost_ed25519::exportable_reshare_key(std::move(fresh).value(), std::move(*one_party),
                                                    std::move(holders), count(2));
  auto dealt = co_await std::move(deal);
  if (!dealt.ok()) co_return Err(BoxedError(std::move(dealt).error()));
  co_return std::move(dealt).value();
}

// A seed whose masked value is a secp256k1 scalar (nearly every seed).
std::array<std::uint8_t, 32> exportable_seed() {
  std::array<std::uint8_t, 32> seed;
  seed.fill(0x21);
  return seed;
}

// Parties 1 and 2 receive an exportable 2-of-3 key that party 3 deals.
Scheme exportable_receive() {
  return keygen_scheme("exportable Ed25519 receive key", [](std::size_t index) -> Handler<Bytes> {
    return [index](mpc::Executor root) -> asio::awaitable<Outcome> {
      if (index == 2) {
        auto deal = deal_exportable(std::move(root), exportable_seed());
        auto dealt = co_await std::move(deal);
        if (!dealt) co_return Err(executor_error(std::move(dealt).error()));
        co_return Bytes{1};
      }
      auto run = frost_ed25519::exportable_receive_key_latest(std::move(root), count(2));
      auto got = co_await std::move(run);
      if (!got) co_return Err(executor_error(std::move(got).error()));
      co_return Bytes{1};
    };
  });
}

const std::vector<frost_ed25519::ExportableKeyShare>& exportable_keys() {
  static const auto keys = [] {
    auto net = mpc::InProcessNetwork::create(3);
    std::vector<PartyId> all = {PartyId(1), PartyId(2), PartyId(3)};
    using R = Result<frost_ed25519::ExportableKeyShare, BoxedError>;
    std::vector<PartyTask<R>> tasks;
    for (PartyId p : all) {
      tasks.push_back([net, all, p] {
        return in_process_party<R>(net->transport(p), all, [p](mpc::Executor root) -> asio::awaitable<R> {
          if (p == PartyId(3)) return deal_exportable(std::move(root), exportable_seed());
          return frost_ed25519::exportable_receive_key_latest(std::move(root), count(2));
        });
      });
    }
    std::vector<frost_ed25519::ExportableKeyShare> out;
    for (auto& o : run_on_own_threads(std::move(tasks))) {
      if (o.error) std::rethrow_exception(o.error);
      if (!o.value->ok()) throw std::runtime_error(o.value->error().to_string());
      out.push_back(std::move(*o.value).value());
    }
    return out;
  }();
  return keys;
}

// Every holder of the exportable 2-of-3 key reshares it to the same three.
Scheme exportable_refresh() {
  return keygen_scheme("exportable Ed25519 refresh", [](std::size_t index) -> Handler<Bytes> {
    const frost_ed25519::ExportableKeyShare key = exportable_keys()[index];
    return [key](mpc::Executor root) -> asio::awaitable<Outcome> {
      auto toss = mpc::generate_uc_tag(std::move(root));
      auto fresh = co_await std::move(toss);
      if (!fresh.ok()) co_return Err(executor_error(std::move(fresh).error()));
      std::vector<PartyId> holders = {PartyId(1), PartyId(2), PartyId(3)};
      auto run = frost_ed25519::exportable_reshare_key(std::move(fresh).value(), key, std::move(holders), count(2));
      auto got = co_await std::move(run);
      if (!got) co_return failed(std::move(got).error());
      co_return Bytes{1};
    };
  });
}

// Holders 1 and 2 sign with the exportable key's FROST shares.
Scheme exportable_sign() {
  return signing_scheme("exportable Ed25519 sign", [](std::size_t index) -> Handler<Bytes> {
    const frost_ed25519::FrostKeyShare key = exportable_keys()[index].key_share;
    return [key](mpc::Executor root) -> asio::awaitable<Outcome> {
      auto run = frost_ed25519::frost_sign(std::move(root), Bytes{1, 2, 3}, key);
      auto got = co_await std::move(run);
      if (!got) co_return failed(std::move(got).error());
      const auto bytes = got.value().to_bytes();
      co_return Bytes(bytes.begin(), bytes.end());
    };
  });
}

Scheme frost_keygen() {
  return keygen_scheme("FROST keygen", [](std::size_t) -> Handler<Bytes> {
    return [](mpc::Executor root) -> asio::awaitable<Outcome> {
      auto run = frost_ed25519::ed25519_keygen_latest(std::move(root), count(2));
      auto got = co_await std::move(run);
      if (!got) co_return Err(executor_error(std::move(got).error()));
      co_return Bytes{1};
    };
  });
}

Scheme frost_sign() {
  return signing_scheme("FROST sign", [](std::size_t index) -> Handler<Bytes> {
    const frost_ed25519::FrostKeyShare key = frost_keys()[index];
    return [key](mpc::Executor root) -> asio::awaitable<Outcome> {
      auto run = frost_ed25519::frost_sign(std::move(root), Bytes{1, 2, 3}, key);
      auto got = co_await std::move(run);
      if (!got) co_return failed(std::move(got).error());
      const auto bytes = got.value().to_bytes();
      co_return Bytes(bytes.begin(), bytes.end());
    };
  });
}

// ---- Operations with roles ----
//
// Export, reshare and import exchange their messages inside the engine's
// operations, so their honest parties run those operations, each in its
// role, and the hostile party is a peer built by hand from the operations'
// messages: the same session, hash inputs, child labels and message bytes.
// It does its steps one after the other, so that its sends come in a fixed
// order and a row's message is always the same one.

const std::string kWrongKey = "a wrong key reported as success";

// The stored shares of the in-process FROST key, holder i+1 known by
// `holders[i]`; `newcomer` is a further key, for a party that holds nothing.
struct StoredEd25519 {
  noise::TransportKeypair newcomer;
  std::vector<noise::TransportKeypair> holders;
  std::vector<Ed25519SecretShare> shares;
};

PartyPublicKeyMap stored_map(const std::vector<noise::TransportKeypair>& holders) {
  PartyPublicKeyMap map;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    map.insert(PartyId(static_cast<std::uint16_t>(i + 1)), pellam::X25519PublicKey{holders[i].public_key().k});
  }
  return map;
}

StoredEd25519 make_stored_ed25519(bool newcomer_first) {
  std::vector<noise::TransportKeypair> pairs = sorted_keypairs(4);
  StoredEd25519 out{pairs[newcomer_first ? 0 : 3], {}, {}};
  out.holders.assign(pairs.begin() + (newcomer_first ? 1 : 0), pairs.end() - (newcomer_first ? 0 : 1));
  for (std::size_t i = 0; i < 3; ++i) {
    out.shares.push_back(Ed25519SecretShare{Ed25519SecretShare::Key(std::in_place_index<2>, frost_keys()[i]),
                                            out.holders[i], stored_map(out.holders)});
  }
  return out;
}

// The newcomer's key below the holders' (it is party 1 of a session with them), or above.
const StoredEd25519& stored_ed25519(bool newcomer_first = true) {
  static const StoredEd25519 first = make_stored_ed25519(true);
  static const StoredEd25519 last = make_stored_ed25519(false);
  return newcomer_first ? first : last;
}

struct StoredExportable {
  std::vector<noise::TransportKeypair> holders;
  std::vector<ExportableEd25519SecretShare> shares;
};

const StoredExportable& stored_exportable() {
  static const StoredExportable stored = [] {
    StoredExportable out{sorted_keypairs(3), {}};
    for (std::size_t i = 0; i < 3; ++i) {
      out.shares.push_back(ExportableEd25519SecretShare{exportable_keys()[i], out.holders[i], stored_map(out.holders)});
    }
    return out;
  }();
  return stored;
}

// The public key RFC 8032 gives a seed, by libsodium.
std::array<std::uint8_t, 32> sodium_public_key(const std::array<std::uint8_t, 32>& seed) {
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  if (sodium_init() < 0 || crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()) != 0) {
    throw std::runtime_error("libsodium failed");
  }
  sodium_memzero(sk.data(), sk.size());
  return pk;
}

// The seed the import rows import.
std::array<std::uint8_t, 32> imported_seed() {
  std::array<std::uint8_t, 32> seed;
  seed.fill(0x5c);
  return seed;
}

// The coin toss every operation opens with.
asio::awaitable<Result<mpc::Executor, Error>> tossed(mpc::Executor root) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(executor_error(std::move(fresh).error()));
  co_return std::move(fresh).value();
}

// The transport-key step, run to its end before the next step starts.
asio::awaitable<Result<void, Error>> transport_keys_step(mpc::Executor exec, std::vector<noise::PublicKey> keys) {
  auto step = run::refresh_transport_keys(std::move(exec), std::move(keys));
  auto got = co_await std::move(step);
  if (!got.ok()) co_return Err(executor_error(std::move(got).error()));
  co_return Result<void, Error>{};
}

// The extraction's sender: its Lagrange-weighted share, on the child
// "ED25519 full private-key extraction" of the tossed tag, to the target
// alone, as sender and recipient (u16 little-endian) and the scalar (32
// bytes little-endian).
asio::awaitable<Outcome> ed25519_extraction_sender(mpc::Executor root, frost_ed25519::FrostKeyShare share,
                                                   PartyId target) {
  auto toss = tossed(std::move(root));
  auto tag = co_await std::move(toss);
  if (!tag.ok()) co_return tag.take_error();
  const mpc::Executor exec = mpc::child_executor(*tag, "ED25519 full private-key extraction");
  const std::vector<PartyId> present(exec.parties().begin(), exec.parties().end());
  const crypto::EdScalar weighted = frost_ed25519::lagrange_coefficient(exec.party_id(), present) * share.secret_share;
  std::array<std::uint8_t, 36> message{};
  const std::uint16_t me = exec.party_id().value();
  const std::uint16_t to = target.value();
  message[0] = static_cast<std::uint8_t>(me);
  message[1] = static_cast<std::uint8_t>(me >> 8);
  message[2] = static_cast<std::uint8_t>(to);
  message[3] = static_cast<std::uint8_t>(to >> 8);
  const SecretArray<32> scalar = weighted.to_bytes();
  std::copy(scalar.span().begin(), scalar.span().end(), message.begin() + 4);
  auto sent = mpc::send_to_party(exec, target, message);
  secure_wipe(message.data(), message.size());
  if (!sent.ok()) co_return Err(executor_error(std::move(sent).error()));
  co_return Bytes{1};
}

// The engine's extraction at an honest holder: the target's key must be the
// group key's scalar.
asio::awaitable<Outcome> ed25519_extract_checked(RoomArgs room, const Ed25519SecretShare* share,
                                                 noise::PublicKey target) {
  auto run = run_ed25519_extract(std::move(room), Ed25519ExportParams{share, target});
  auto got = co_await std::move(run);
  if (!got.ok()) co_return Err(std::move(got).error());
  if (!got->has_value()) co_return Bytes{0};
  if (!(crypto::EdPoint::mul_base((*got)->key) == share->public_key())) {
    co_return failed(mpc::InProcessError(kWrongKey));
  }
  co_return Bytes{1};
}

// Holders 1 and 2 of the stored 2-of-3 key export it to holder 1; the hostile party is holder 2.
Scheme ed25519_export() {
  const StoredEd25519& stored = stored_ed25519();
  Scheme s{"Ed25519 export", 2, {}};
  s.handler = [&stored](std::size_t index) -> Handler<Bytes> {
    const frost_ed25519::FrostKeyShare share = ed25519_share_v1_to_v2_chaincode(stored.shares[index]);
    return [share](mpc::Executor root) { return ed25519_extraction_sender(std::move(root), share, PartyId(1)); };
  };
  s.open = share_opening(stored.holders, "ed25519_extract");
  const noise::PublicKey target = stored.holders[0].public_key();
  s.prologue = testing::bytes_of(
      {stored.shares[0].public_key().to_bytes(), target.k, testing::text_bytes("ED25519 Full private-key extraction")});
  s.operation = [&stored, target](RoomArgs room, std::size_t index) {
    return ed25519_extract_checked(std::move(room), &stored.shares[index], target);
  };
  return s;
}

// A remaining holder of the resharing: its announcement (the option present:
// the compressed group key and the chain code) on the tossed tag, every
// other party's read, then the transport keys under "Ed25519 transport key
// refresh" and its weighted share dealt under "Ed25519 Reshare".
asio::awaitable<Outcome> ed25519_remaining_holder(mpc::Executor root, frost_ed25519::FrostKeyShare share,
                                                  std::vector<PartyId> holders, std::vector<noise::PublicKey> keys) {
  auto toss = tossed(std::move(root));
  auto tag = co_await std::move(toss);
  if (!tag.ok()) co_return tag.take_error();
  using Announcement = std::optional<std::array<std::uint8_t, 64>>;
  std::array<std::uint8_t, 64> own{};
  const auto key = share.group_public_key.to_bytes();
  std::copy(key.begin(), key.end(), own.begin());
  std::copy(share.chain_code.begin(), share.chain_code.end(), own.begin() + 32);
  if (auto sent = mpc::broadcast(*tag, Announcement(own)); !sent.ok()) {
    co_return Err(executor_error(std::move(sent).error()));
  }
  {
    auto stream = mpc::receive_from_others<Announcement>(*tag);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(executor_error(std::move(*item).error()));
    }
  }
  auto keys_step = transport_keys_step(mpc::child_executor(*tag, "Ed25519 transport key refresh"), std::move(keys));
  auto stepped = co_await std::move(keys_step);
  if (!stepped.ok()) co_return stepped.take_error();
  auto reshare = frost_ed25519::frost_reshare_two_rounds(mpc::child_executor(*tag, "Ed25519 Reshare"), std::move(share),
                                                         std::move(holders), count(2));
  auto reshared = co_await std::move(reshare);
  if (!reshared.ok()) co_return failed(std::move(reshared).error());
  co_return Bytes{1};
}

// A new share from the engine must be one of `key`, 2-of-3.
template <class Share>
Outcome checked_share(Result<Share, Error> got, const std::array<std::uint8_t, 32>& key) {
  if (!got.ok()) return Err(std::move(got).error());
  if (got->public_key().to_bytes() != key || got->threshold().value() != 2 || got->party_count().value() != 3) {
    return failed(mpc::InProcessError(kWrongKey));
  }
  return Bytes{1};
}

// The engine's resharing in either role: `holder` is the stored share of a
// remaining party, null for the new party known by `own`.
asio::awaitable<Outcome> ed25519_reshare_checked(RoomArgs room, const Ed25519SecretShare* holder,
                                                 noise::TransportKeypair own, KeygenIds ids,
                                                 std::array<std::uint8_t, 32> key) {
  if (holder == nullptr) {
    auto run = run_ed25519_reshare_new_party(std::move(room), 2, std::move(own), std::move(ids));
    auto got = co_await std::move(run);
    co_return checked_share(std::move(got), key);
  }
  auto run = run_ed25519_reshare_remaining_party(std::move(room), 2, *holder, std::move(ids));
  auto got = co_await std::move(run);
  co_return checked_share(std::move(got), key);
}

// A new party of the resharing: its announcement (the option absent) on the
// tossed tag, every other party's read (the first key and chain code
// announced is the one to take), then the transport keys under "Ed25519
// transport key refresh" and its zero contribution under "Ed25519 Reshare".
asio::awaitable<Outcome> ed25519_new_party(mpc::Executor root, std::vector<noise::PublicKey> keys) {
  auto toss = tossed(std::move(root));
  auto tag = co_await std::move(toss);
  if (!tag.ok()) co_return tag.take_error();
  using Announcement = std::optional<std::array<std::uint8_t, 64>>;
  if (auto sent = mpc::broadcast(*tag, Announcement()); !sent.ok()) {
    co_return Err(executor_error(std::move(sent).error()));
  }
  Announcement adopted;
  {
    auto stream = mpc::receive_from_others<Announcement>(*tag);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(executor_error(std::move(*item).error()));
      if (!adopted) adopted = item->value().value;
    }
  }
  if (!adopted) throw std::runtime_error("the holders announce their key");
  auto keys_step = transport_keys_step(mpc::child_executor(*tag, "Ed25519 transport key refresh"), std::move(keys));
  auto stepped = co_await std::move(keys_step);
  if (!stepped.ok()) co_return stepped.take_error();
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 32> chain_code{};
  std::copy_n(adopted->begin(), 32, key.begin());
  std::copy_n(adopted->begin() + 32, 32, chain_code.begin());
  auto reshare =
      frost_ed25519::frost_keygen_two_rounds(mpc::child_executor(*tag, "Ed25519 Reshare"), key, chain_code, count(2));
  auto reshared = co_await std::move(reshare);
  if (!reshared.ok()) co_return failed(std::move(reshared).error());
  co_return Bytes{1};
}

// The stored 2-of-3 key moves to a new party and holders 2 and 3, threshold
// 2: party 1 of the session is the new one, parties 2 and 3 are holders 2
// and 3 (the same ids), and the hostile party is holder 3.
Scheme ed25519_reshare() {
  const StoredEd25519& stored = stored_ed25519();
  const std::vector<noise::TransportKeypair> parties = {stored.newcomer, stored.holders[1], stored.holders[2]};
  std::vector<noise::PublicKey> keys = public_keys(parties);
  Scheme s{"Ed25519 reshare", 3, [&stored, keys](std::size_t index) -> Handler<Bytes> {
             const frost_ed25519::FrostKeyShare share = ed25519_share_v1_to_v2_chaincode(stored.shares[index]);
             return [share, keys](mpc::Executor root) {
               return ed25519_remaining_holder(std::move(root), share, {PartyId(2), PartyId(3)}, keys);
             };
           }};
  s.open = party_set_opening(parties, "ed25519_reshare", 2);
  s.prologue = text_bytes("ED25519 RESHARE");
  s.operation = [&stored, parties](RoomArgs room, std::size_t index) {
    const Ed25519SecretShare* holder = index == 0 ? nullptr : &stored.shares[index];
    return ed25519_reshare_checked(std::move(room), holder, parties[index], testing::keygen_ids(parties),
                                   stored.shares[0].public_key().to_bytes());
  };
  return s;
}

// The same resharing with holders 1 and 2 remaining (parties 1 and 2 of the
// session) and the hostile party the new one.
Scheme ed25519_reshare_to_hostile_newcomer() {
  const StoredEd25519& stored = stored_ed25519(false);
  const std::vector<noise::TransportKeypair> parties = {stored.holders[0], stored.holders[1], stored.newcomer};
  std::vector<noise::PublicKey> keys = public_keys(parties);
  Scheme s{"Ed25519 reshare to a new party", 3, [keys](std::size_t) -> Handler<Bytes> {
             return [keys](mpc::Executor root) { return ed25519_new_party(std::move(root), keys); };
           }};
  s.open = party_set_opening(parties, "ed25519_reshare", 2);
  s.prologue = text_bytes("ED25519 RESHARE");
  s.operation = [&stored, parties](RoomArgs room, std::size_t index) {
    return ed25519_reshare_checked(std::move(room), &stored.shares[index], parties[index], testing::keygen_ids(parties),
                                   stored.shares[0].public_key().to_bytes());
  };
  return s;
}

// The importer: its one-party share of the seed, then on the tossed tag the
// transport keys under "ED25519 transport key refresh", the announcement
// (the compressed key, then the zero chain code) under "ED25519 Import
// broadcast", and the share dealt alone under "ED25519 Import Reshare
// subroutine".
asio::awaitable<Outcome> ed25519_importer(mpc::Executor root, std::array<std::uint8_t, 32> seed,
                                          std::vector<noise::PublicKey> keys) {
  auto made = frost_ed25519::signing_key_from_private_key(
      frost_ed25519::Ed25519PrivateKey{frost_ed25519::Ed25519PrivateKey::Form::Seed, SecretArray<32>(seed)},
      std::array<std::uint8_t, 32>{});
  secure_wipe(seed.data(), seed.size());
  if (!made.ok()) throw std::runtime_error("every seed is a key");
  frost_ed25519::FrostKeyShare one_party = std::move(made).value();
  auto toss = tossed(std::move(root));
  auto tag = co_await std::move(toss);
  if (!tag.ok()) co_return tag.take_error();
  auto keys_step = transport_keys_step(mpc::child_executor(*tag, "ED25519 transport key refresh"), std::move(keys));
  auto stepped = co_await std::move(keys_step);
  if (!stepped.ok()) co_return stepped.take_error();
  {
    const mpc::Executor announcing = mpc::child_executor(*tag, "ED25519 Import broadcast");
    std::array<std::uint8_t, 64> announcement{};
    const auto key = one_party.group_public_key.to_bytes();
    std::copy(key.begin(), key.end(), announcement.begin());
    if (auto sent = mpc::broadcast(announcing, announcement); !sent.ok()) {
      co_return Err(executor_error(std::move(sent).error()));
    }
  }
  std::vector<PartyId> holders = {one_party.party_id};
  auto reshare = frost_ed25519::frost_reshare_two_rounds(mpc::child_executor(*tag, "ED25519 Import Reshare subroutine"),
                                                         std::move(one_party), std::move(holders), count(2));
  auto reshared = co_await std::move(reshare);
  if (!reshared.ok()) co_return failed(std::move(reshared).error());
  co_return Bytes{1};
}

// An exportable share's holder in an export: its whole share (173 bytes) to
// the target on the session's own instance.
asio::awaitable<Outcome> exportable_share_sender(mpc::Executor root, frost_ed25519::ExportableKeyShare share,
                                                 PartyId target) {
  if (auto sent = mpc::send_to_party(root, target, share); !sent.ok()) {
    co_return Err(executor_error(std::move(sent).error()));
  }
  co_return Bytes{1};
}

// The engine's export at an honest holder: the target's seed must be the dealt one.
asio::awaitable<Outcome> exportable_export_checked(RoomArgs room, const ExportableEd25519SecretShare* share,
                                                   noise::PublicKey target) {
  auto run = run_exportable_ed25519_export(std::move(room), ExportableExportParams{share, target});
  auto got = co_await std::move(run);
  if (!got.ok()) co_return Err(std::move(got).error());
  if (!got->has_value()) co_return Bytes{0};
  const auto seed = exportable_seed();
  if (!std::equal(seed.begin(), seed.end(), (*got)->seed.span().begin()) ||
      (*got)->public_key != sodium_public_key(seed)) {
    co_return failed(mpc::InProcessError(kWrongKey));
  }
  co_return Bytes{1};
}

// Holders 1 and 2 of the exportable 2-of-3 key export the seed to holder 1;
// the hostile party is holder 2.
Scheme exportable_export() {
  const StoredExportable& stored = stored_exportable();
  Scheme s{"exportable Ed25519 export", 2, [&stored](std::size_t index) -> Handler<Bytes> {
             const frost_ed25519::ExportableKeyShare share = stored.shares[index].key_share;
             return [share](mpc::Executor root) { return exportable_share_sender(std::move(root), share, PartyId(1)); };
           }};
  s.version = Version::v1_2_0();
  s.open = share_opening(stored.holders, std::string(exportable_run::kExport));
  const noise::PublicKey target = stored.holders[0].public_key();
  s.prologue = testing::bytes_of(
      {stored.shares[0].public_key().to_bytes(), target.k, testing::text_bytes(exportable_run::kExport)});
  s.operation = [&stored, target](RoomArgs room, std::size_t index) {
    return exportable_export_checked(std::move(room), &stored.shares[index], target);
  };
  return s;
}

// The exportable importer: its one-party share of the seed, then on the
// tossed tag the transport keys under "ED25519 transport key refresh" and
// the dealing, alone, under "ED25519 Import Reshare subroutine".
asio::awaitable<Outcome> exportable_importer(mpc::Executor root, std::array<std::uint8_t, 32> seed,
                                             std::vector<noise::PublicKey> keys) {
  std::optional<frost_ed25519::ExportableKeyShare> one_party = frost_ed25519::build_exportable_key(seed);
  secure_wipe(seed.data(), seed.size());
  if (!one_party) throw std::runtime_error("the seed masks to no secp256k1 scalar");
  auto toss = tossed(std::move(root));
  auto tag = co_await std::move(toss);
  if (!tag.ok()) co_return tag.take_error();
  auto keys_step = transport_keys_step(mpc::child_executor(*tag, "ED25519 transport key refresh"), std::move(keys));
  auto stepped = co_await std::move(keys_step);
  if (!stepped.ok()) co_return stepped.take_error();
  std::vector<PartyId> holders = {one_party->share_id};
  auto deal = frost_ed25519::exportable_reshare_key(mpc::child_executor(*tag, "ED25519 Import Reshare subroutine"),
                                                    std::move(*one_party), std::move(holders), count(2));
  auto dealt = co_await std::move(deal);
  if (!dealt.ok()) co_return failed(std::move(dealt).error());
  co_return Bytes{1};
}

// The engine's import at a recipient: its share must be one of the seed's key.
template <class Share>
asio::awaitable<Outcome> import_checked(asio::awaitable<Result<Share, Error>> run) {
  auto got = co_await std::move(run);
  co_return checked_share(std::move(got), sodium_public_key(imported_seed()));
}

using Importer = asio::awaitable<Outcome> (*)(mpc::Executor, std::array<std::uint8_t, 32>,
                                              std::vector<noise::PublicKey>);
template <class Share>
using Recipient = asio::awaitable<Result<Share, Error>> (*)(RoomArgs, std::uint16_t, noise::TransportKeypair,
                                                            KeygenIds);

// Parties 1 and 2 receive, party 3 (the hostile one) imports a seed;
// threshold 2. `stage` closes the session hash.
template <class Share>
Scheme import_scheme(std::string name, std::string operation, std::string_view stage, Version version,
                     Importer importer, Recipient<Share> recipient) {
  const std::vector<noise::TransportKeypair> parties = sorted_keypairs(3);
  std::vector<noise::PublicKey> keys = public_keys(parties);
  Scheme s{std::move(name), 3, [keys, importer](std::size_t) -> Handler<Bytes> {
             return [keys, importer](mpc::Executor root) { return importer(std::move(root), imported_seed(), keys); };
           }};
  s.version = version;
  s.open = party_set_opening(parties, std::move(operation), 2);
  s.prologue = text_bytes(stage);
  s.operation = [parties, recipient](RoomArgs room, std::size_t index) {
    return import_checked<Share>(recipient(std::move(room), 2, parties[index], testing::keygen_ids(parties)));
  };
  return s;
}

Scheme ed25519_import() {
  return import_scheme<Ed25519SecretShare>("Ed25519 import", "ed25519_import", "ED25519 Full Private Key Import",
                                           kOwnVersion, ed25519_importer, run_ed25519_import_recipient);
}

Scheme exportable_import() {
  return import_scheme<ExportableEd25519SecretShare>("exportable Ed25519 import", std::string(exportable_run::kImport),
                                                     exportable_run::kImport, Version::v1_2_0(), exportable_importer,
                                                     run_exportable_ed25519_import_recipient);
}

// ---- Running a row ----

using Seconds = std::chrono::duration<double>;

// The shortened session limit of the rows that expect a time-out: the
// parties wait this long for a message that never comes. Whoever reaches
// it first, every end it can cause is among those rows' outcomes.
constexpr Seconds kLimit = std::chrono::milliseconds(2500);
// The limit of every other row, and of the honest session: those end by
// their own error or success (a flood's or an oversized message's work
// takes up to twenty times an honest session's), and the limit only bounds
// a fault. It is the engine's default, or ten times the honest session of
// the same run if that is longer, so that no row's work meets it however
// busy the machine is: sanitized sessions on shared cores run many times
// slower.
constexpr Seconds kWorkLimitFloor = std::chrono::seconds(30);
constexpr double kWorkMargin = 10;

// Whether honest party `index` (0-based) ending with `outcome` decides the
// row: once one has, what the others would still wait for is no part of the
// row's verdict, and the room is closed as a party's failure closes it. (An
// engine ends a failed session with a clean leave, which the relay does not
// pass on, so the others would wait for their limit.)
using Decides = std::function<bool(std::size_t index, const Outcome& outcome)>;

// Closes a row's room once an honest party's end decides the row, or every
// honest party has ended (the hostile party's end is not checked).
class RoomCloser {
 public:
  RoomCloser(relay::RoomUuid room, std::size_t honest, Decides decides)
      : room_(room), honest_left_(honest), decides_(std::move(decides)) {}

  void ended(std::size_t index, const Outcome& outcome) {
    const std::lock_guard lock(mutex_);
    --honest_left_;
    if (closed_ || (honest_left_ != 0 && !decides_(index, outcome))) return;
    closed_ = true;
    local_relay().close_room(crypto::to_hex(room_.bytes));
  }

 private:
  std::mutex mutex_;
  relay::RoomUuid room_;
  std::size_t honest_left_;
  Decides decides_;
  bool closed_ = false;
};

struct SessionOutcome {
  std::vector<Outcome> honest;  // every party but the hostile one (the last)
  Outcome hostile = Err(executor_error(BoxedError(mpc::InProcessError("not run"))));
  double seconds = 0;
};

// One session of the scheme with the hostile party's plan, every party under
// `limit`. Without `decides` every party runs to its own end.
SessionOutcome run_session(const Scheme& scheme, std::shared_ptr<Plan> plan, Seconds limit, Decides decides = {}) {
  const auto room = create_room(scheme.parties);
  const SessionConfig config = testing::short_limits(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  const std::size_t hostile = scheme.parties - 1u;
  std::shared_ptr<RoomCloser> closer;
  if (decides) closer = std::make_shared<RoomCloser>(room, hostile, std::move(decides));
  std::vector<PartyTask<Outcome>> tasks;
  for (std::size_t i = 0; i < scheme.parties; ++i) {
    // Made before the session opens: a handler may first build the table's
    // key, work that no session limit covers.
    Handler<Bytes> handler = i == hostile || !scheme.operation ? scheme.handler(i) : Handler<Bytes>();
    tasks.push_back([&scheme, room, i, hostile, plan, config, handler, closer]() -> asio::awaitable<Outcome> {
      if (i == hostile) {
        auto open = scheme.open(room, i, config);
        auto opened = co_await std::move(open);
        auto run = run_hostile(std::move(opened), scheme.prologue, handler, plan, scheme.version);
        co_return co_await std::move(run);
      }
      std::optional<Outcome> out;
      if (scheme.operation) {
        auto run = scheme.operation(RoomArgs{relay_server(), room, config, {}}, i);
        out.emplace(co_await std::move(run));
      } else {
        auto open = scheme.open(room, i, config);
        auto opened = co_await std::move(open);
        auto run = run_honest(std::move(opened), scheme.prologue, handler, scheme.version);
        out.emplace(co_await std::move(run));
      }
      if (closer) closer->ended(i, *out);
      co_return std::move(*out);
    });
  }
  const double start = steady_seconds();
  auto outcomes = run_on_own_threads(std::move(tasks));
  SessionOutcome out;
  out.seconds = steady_seconds() - start;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].error) std::rethrow_exception(outcomes[i].error);  // an internal error: the test fails with it
    if (i == hostile) {
      out.hostile = std::move(*outcomes[i].value);
    } else {
      out.honest.push_back(std::move(*outcomes[i].value));
    }
  }
  return out;
}

std::string text_of(const Outcome& o) { return o.ok() ? "success" : o.error().to_string(); }

// One row: the misbehaviour from the hostile party's message `message`
// (counted after the version exchange) and the outcome of the party that
// message went to: an error holding one of the texts (more than one where
// timing decides which limit a flood meets first), or success where kSuccess
// is among them.
struct Row {
  Act act;
  std::size_t message;
  std::vector<std::string> expected;
  std::size_t offset = 0;  // the byte a Tamper changes
};

// A row's outcome that stands for success.
const std::string kSuccess = "ok";
const std::string kTimedOut = "The operation has timed out";
// What a party sees when another party's session has ended and left the
// room: the relay closes the room, or the connection is gone mid-send or
// mid-read.
const std::vector<std::string> kOtherLeft = {"the room is closed", "Connection reset without closing handshake",
                                             "Broken pipe", "Socket closed too early"};
// The session limit, or another party (the hostile one among them) reaching
// that limit first and leaving.
const std::vector<std::string> kStopped = [] {
  std::vector<std::string> out = {kTimedOut};
  out.insert(out.end(), kOtherLeft.begin(), kOtherLeft.end());
  return out;
}();

bool expects_success(const std::vector<std::string>& outcomes) {
  return std::find(outcomes.begin(), outcomes.end(), kSuccess) != outcomes.end();
}

// Whether an outcome is among a row's: success only where kSuccess is listed,
// and an error whose text holds one of the other fragments. kSuccess is no
// fragment of an error's text ("Broken pipe", "token").
bool is_one_of(const Outcome& o, const std::vector<std::string>& outcomes) {
  if (o.ok()) return expects_success(outcomes);
  const std::string text = o.error().to_string();
  return std::any_of(outcomes.begin(), outcomes.end(),
                     [&](const std::string& f) { return f != kSuccess && text.find(f) != std::string::npos; });
}

bool expects_time_out(const Row& row) {
  return std::find(row.expected.begin(), row.expected.end(), kTimedOut) != row.expected.end();
}

void run_table(const Scheme& scheme, const std::vector<Row>& rows) {
  // An honest session first: it works, it is the earlier session replayed,
  // and it measures how long a session's work takes in this run.
  auto recording = std::make_shared<Plan>();
  const SessionOutcome honest = run_session(scheme, recording, kWorkLimitFloor);
  for (const auto& o : honest.honest) ASSERT_TRUE(o.ok()) << scheme.name << ": " << text_of(o);
  ASSERT_TRUE(honest.hostile.ok()) << text_of(honest.hostile);
  const std::size_t version_messages = scheme.parties - 1u;
  ASSERT_GT(recording->recorded.size(), version_messages);
  const Seconds work = Seconds(honest.seconds) * kWorkMargin;
  const Seconds work_limit = std::max(kWorkLimitFloor, work);

  for (const Row& row : rows) {
    SCOPED_TRACE(scheme.name + ": " + name_of(row.act) + " at message " + std::to_string(row.message));
    auto plan = std::make_shared<Plan>();
    plan->act = row.act;
    // Above the encryption the version exchange comes first; below it, the
    // handshakes (one routed payload per peer).
    plan->at = version_messages + row.message;
    plan->offset = row.offset;
    ASSERT_LT(plan->at, recording->recorded.size()) << "the party sends fewer messages";
    if (row.act == Act::Replay) plan->recorded = recording->recorded;
    const Seconds limit = expects_time_out(row) ? kLimit : work_limit;
    // Below the encryption the first honest party to end with the row's error
    // decides it; above it, the target ending with any error.
    Decides decides = [plan, &row](std::size_t index, const Outcome& o) {
      if (o.ok()) return false;
      if (on_link(row.act)) return is_one_of(o, row.expected);
      return plan->target.load() == index + 1;  // honest party i is PartyId i + 1
    };
    const SessionOutcome got = run_session(scheme, plan, limit, std::move(decides));
    // Within the limit (twice over: it may start late) and a margin for the work itself.
    const Seconds bound = 2 * limit + work + std::chrono::seconds(10);
    if (on_link(row.act)) {
      // Below the encryption the peer is a relay client, not a PartyId: some
      // honest party ends with the row's error, every other with it or with
      // the end that party's leaving causes.
      std::vector<std::string> allowed = row.expected;
      allowed.insert(allowed.end(), kStopped.begin(), kStopped.end());
      bool seen = false;
      for (const auto& o : got.honest) {
        ASSERT_FALSE(o.ok()) << "an honest party succeeded";
        seen = seen || is_one_of(o, row.expected);
        EXPECT_TRUE(is_one_of(o, allowed)) << text_of(o);
      }
      EXPECT_TRUE(seen) << text_of(got.honest[0]);
      EXPECT_LT(got.seconds, bound.count()) << "the session hung";
      continue;
    }
    ASSERT_NE(plan->target.load(), 0) << "message " << plan->at << " was not sent";
    const std::size_t target = plan->target.load() - 1u;  // honest party i is PartyId i + 1
    ASSERT_LT(target, got.honest.size());
    for (std::size_t i = 0; i < got.honest.size(); ++i) {
      const Outcome& o = got.honest[i];
      if (i == target) {
        EXPECT_TRUE(is_one_of(o, row.expected)) << "the target: " << text_of(o);
      } else if (!o.ok()) {
        // Another honest party: the same error, or the end the target's leaving causes.
        std::vector<std::string> allowed = row.expected;
        allowed.insert(allowed.end(), kStopped.begin(), kStopped.end());
        EXPECT_TRUE(is_one_of(o, allowed)) << "another party: " << text_of(o);
      } else {
        // A party whose last receive came before the fault may finish; a signer may not.
        EXPECT_TRUE(expects_success(row.expected) || scheme.parties > 2) << "another party succeeded";
      }
    }
    EXPECT_LT(got.seconds, bound.count()) << "the session hung";
  }
}

// The rows every scheme runs. `first` is the hostile party's first message
// of the protocol proper (after the coin toss of the instance tag, where the
// scheme has one: any 32 bytes are a valid contribution there, and further
// bytes are ignored); `later` is one of its later messages.
std::vector<Row> rows_for(std::size_t first, std::size_t later, std::map<Act, std::vector<std::string>> expected) {
  std::vector<Row> rows;
  rows.push_back(Row{Act::Stops, 0, expected.at(Act::Stops)});
  rows.push_back(Row{Act::Stops, later, expected.at(Act::Stops)});
  for (Act act : {Act::FloodTags, Act::FloodOneTag, Act::FloodInstance, Act::Oversized, Act::OtherInstance, Act::Replay,
                  Act::OutOfRange, Act::Twice}) {
    rows.push_back(Row{act, first, expected.at(act)});
  }
  return rows;
}

// The texts of the honest parties' errors.
const std::vector<std::string> kOk = {kSuccess};
const std::vector<std::string> kPendingTags = {"Too many pending messages with unregistered UC tag"};
const std::vector<std::string> kPendingPerTag = {"Too many pending messages for a single unregistered UC tag"};
// A flood of one registered instance meets the channel's capacity, the
// early buffer's limit, the next receive of the same instance, or (once the
// instance is done) the parking limit of its tag first.
std::vector<std::string> flooded(std::string next_receive = "") {
  std::vector<std::string> out = {"channel full", "Too many messages have came from unexpected parties",
                                  kPendingPerTag[0]};
  if (!next_receive.empty()) out.push_back(std::move(next_receive));
  return out;
}

// A flood after the hostile party's last message may find its target done.
std::vector<std::string> or_done(std::vector<std::string> texts) {
  texts.push_back(kSuccess);
  return texts;
}

// FROST's rounds share one instance: when a round's message is missing or
// doubled, a neighbouring round's message is read in its place, and fails
// to decode as one, or decodes and fails the round's checks (which depends
// on arrival order and on the bytes).
const std::vector<std::string> kMisread = {"Invalid EdwardsPoint", "Invalid Scalar", "Out of bounds",
                                           "Received malicious data", "Created an invalid signature"};

TEST(HostilePeers, EcdsaKeygen) {
  run_table(ecdsa_keygen(), rows_for(2, 5,
                                     {{Act::Stops, kStopped},
                                      {Act::FloodTags, kPendingTags},
                                      {Act::FloodOneTag, kPendingPerTag},
                                      {Act::FloodInstance, flooded()},
                                      {Act::Oversized, kOk},  // bytes after the value are ignored
                                      {Act::OtherInstance, kStopped},
                                      // Instance tags are coin-tossed per session: the replay is a stray.
                                      {Act::Replay, kStopped},
                                      {Act::OutOfRange, {"Invalid Scalar"}},
                                      // The copy waits in the early buffer of an instance that is done.
                                      {Act::Twice, kOk}}));
}

TEST(HostilePeers, EcdsaSign) {
  // The signers' rounds share an instance: the next receive takes a copy.
  const std::string malicious = "Received malicious data from the other party";
  run_table(ecdsa_sign(), rows_for(1, 4,
                                   {{Act::Stops, kStopped},
                                    {Act::FloodTags, kPendingTags},
                                    {Act::FloodOneTag, kPendingPerTag},
                                    {Act::FloodInstance, flooded(malicious)},
                                    {Act::Oversized, kOk},
                                    {Act::OtherInstance, kStopped},
                                    {Act::Replay, kStopped},
                                    {Act::OutOfRange, {malicious}},
                                    {Act::Twice, {malicious}}}));
}

TEST(HostilePeers, LegacyEcdsaKeygen) {
  run_table(legacy_keygen(), rows_for(0, 3,
                                      {{Act::Stops, kStopped},
                                       {Act::FloodTags, kPendingTags},
                                       {Act::FloodOneTag, kPendingPerTag},
                                       {Act::FloodInstance, flooded()},
                                       {Act::Oversized, kOk},
                                       {Act::OtherInstance, kStopped},
                                       // Its instance tag is fixed: the replay arrives, and the shares disagree.
                                       {Act::Replay, {"One of the lagrange sums is not equal to the rest"}},
                                       {Act::OutOfRange, {"Invalid Scalar"}},
                                       {Act::Twice, kOk}}));
}

TEST(HostilePeers, LegacyEcdsaSignUnderV110) {
  // The first messages after the coin toss open the multiplier set-up of
  // the pair; the copy of a doubled one waits unread.
  run_table(legacy_sign(), rows_for(1, 4,
                                    {{Act::Stops, kStopped},
                                     {Act::FloodTags, kPendingTags},
                                     {Act::FloodOneTag, kPendingPerTag},
                                     {Act::FloodInstance, flooded()},
                                     {Act::Oversized, kOk},
                                     {Act::OtherInstance, kStopped},
                                     // Instance tags are coin-tossed: the replay is a stray.
                                     {Act::Replay, kStopped},
                                     // Which of the pair's concurrent set-up sends goes first decides
                                     // what the bad bytes land in: a base OT point or a tree's hash.
                                     {Act::OutOfRange,
                                      {"Point is on the wrong curve",
                                       "The received PPRF hashes are not consistent with the computed ones"}},
                                     {Act::Twice, kOk}}));
}

// An exportable key's dealing is a broadcast of the announcement beside the
// two sharings: a message of another instance or session in the broadcast's
// place does not decode as its rounds, and a doubled one is caught as a
// second, different echo.
const std::vector<std::string> kBroadcastMisread = {"Invalid discriminant", "Cheating detected"};

TEST(HostilePeers, ExportableEd25519ReceiveKey) {
  // The hostile party is the dealer: the receivers send nothing after the coin toss.
  run_table(exportable_receive(), rows_for(2, 3,
                                           {{Act::Stops, kStopped},
                                            {Act::FloodTags, kPendingTags},
                                            {Act::FloodOneTag, kPendingPerTag},
                                            {Act::FloodInstance, flooded()},
                                            {Act::Oversized, kOk},
                                            {Act::OtherInstance, kBroadcastMisread},
                                            {Act::Replay, kBroadcastMisread},
                                            {Act::OutOfRange, {"Invalid discriminant"}},
                                            {Act::Twice, kBroadcastMisread}}));
}

TEST(HostilePeers, ExportableEd25519Refresh) {
  run_table(exportable_refresh(), rows_for(2, 5,
                                           {{Act::Stops, kStopped},
                                            {Act::FloodTags, kPendingTags},
                                            {Act::FloodOneTag, kPendingPerTag},
                                            {Act::FloodInstance, flooded()},
                                            {Act::Oversized, kOk},
                                            {Act::OtherInstance, kBroadcastMisread},
                                            {Act::Replay, kBroadcastMisread},
                                            {Act::OutOfRange, {"Invalid discriminant"}},
                                            {Act::Twice, kBroadcastMisread}}));
}

TEST(HostilePeers, ExportableEd25519Sign) {
  // FROST signing with the key's FROST shares: FROST's table.
  std::vector<std::string> flood = flooded();
  flood.insert(flood.end(), kMisread.begin(), kMisread.end());
  run_table(exportable_sign(), rows_for(0, 1,
                                        {{Act::Stops, kStopped},
                                         {Act::FloodTags, kPendingTags},
                                         {Act::FloodOneTag, kPendingPerTag},
                                         {Act::FloodInstance, flood},
                                         {Act::Oversized, kOk},
                                         {Act::OtherInstance, kMisread},
                                         {Act::Replay, {"Created an invalid signature"}},
                                         {Act::OutOfRange, {"Invalid EdwardsPoint"}},
                                         {Act::Twice, kMisread}}));
}

TEST(HostilePeers, FrostKeygen) {
  std::vector<std::string> flood = flooded();
  flood.insert(flood.end(), kMisread.begin(), kMisread.end());
  run_table(frost_keygen(), rows_for(2, 3,
                                     {{Act::Stops, kStopped},
                                      {Act::FloodTags, kPendingTags},
                                      {Act::FloodOneTag, kPendingPerTag},
                                      {Act::FloodInstance, flood},
                                      {Act::Oversized, kOk},
                                      {Act::OtherInstance, kMisread},
                                      // Tags are coin-tossed: the replay is a stray, as above.
                                      {Act::Replay, kMisread},
                                      {Act::OutOfRange, {"Invalid EdwardsPoint"}},
                                      {Act::Twice, kMisread}}));
}

TEST(HostilePeers, EcdsaRefresh) {
  run_table(ecdsa_refresh(), rows_for(0, 3,
                                      {{Act::Stops, kStopped},
                                       {Act::FloodTags, kPendingTags},
                                       {Act::FloodOneTag, kPendingPerTag},
                                       {Act::FloodInstance, flooded()},
                                       {Act::Oversized, kOk},
                                       {Act::OtherInstance, kStopped},
                                       {Act::Replay, {"One of the lagrange sums is not equal to the rest"}},
                                       {Act::OutOfRange, {"Invalid Scalar"}},
                                       {Act::Twice, kOk}}));
}

TEST(HostilePeers, EcdsaExport) {
  // The hostile holder's one message after the coin toss is its weighted
  // share, its last: the target may be done before a flood after it arrives.
  run_table(ecdsa_export(), rows_for(1, 1,
                                     {{Act::Stops, kStopped},
                                      {Act::FloodTags, or_done(kPendingTags)},
                                      {Act::FloodOneTag, or_done(kPendingPerTag)},
                                      {Act::FloodInstance, or_done(flooded())},
                                      {Act::Oversized, kOk},
                                      {Act::OtherInstance, kStopped},
                                      {Act::Replay, kStopped},
                                      {Act::OutOfRange, {"Invalid Scalar"}},
                                      {Act::Twice, kOk}}));
}

TEST(HostilePeers, FrostRefresh) {
  std::vector<std::string> flood = flooded();
  flood.insert(flood.end(), kMisread.begin(), kMisread.end());
  run_table(frost_refresh(), rows_for(0, 3,
                                      {{Act::Stops, kStopped},
                                       {Act::FloodTags, kPendingTags},
                                       {Act::FloodOneTag, kPendingPerTag},
                                       {Act::FloodInstance, flood},
                                       {Act::Oversized, kOk},
                                       {Act::OtherInstance, kMisread},
                                       // Its instance tag is fixed: the stale message arrives and is refused.
                                       {Act::Replay, {"Received malicious data from 3"}},
                                       {Act::OutOfRange, {"Invalid EdwardsPoint"}},
                                       {Act::Twice, kMisread}}));
}

TEST(HostilePeers, FrostSign) {
  std::vector<std::string> flood = flooded();
  flood.insert(flood.end(), kMisread.begin(), kMisread.end());
  run_table(frost_sign(), rows_for(0, 1,
                                   {{Act::Stops, kStopped},
                                    {Act::FloodTags, kPendingTags},
                                    {Act::FloodOneTag, kPendingPerTag},
                                    {Act::FloodInstance, flood},
                                    {Act::Oversized, kOk},
                                    {Act::OtherInstance, kMisread},
                                    // Fresh nonces: the earlier session's commitments give another R.
                                    {Act::Replay, {"Created an invalid signature"}},
                                    {Act::OutOfRange, {"Invalid EdwardsPoint"}},
                                    {Act::Twice, kMisread}}));
}

// ---- Export, reshare and import ----

TEST(HostilePeers, Ed25519Export) {
  // The hostile holder's one message after the coin toss is its weighted
  // share, to the target alone: 2 and 2 (u16 little-endian), then the scalar.
  std::vector<Row> rows = rows_for(1, 1,
                                   {{Act::Stops, kStopped},
                                    {Act::FloodTags, or_done(kPendingTags)},
                                    {Act::FloodOneTag, or_done(kPendingPerTag)},
                                    {Act::FloodInstance, or_done(flooded())},
                                    {Act::Oversized, kOk},  // bytes after the 36 are ignored
                                    {Act::OtherInstance, kStopped},
                                    {Act::Replay, kStopped},  // a coin-tossed tag: a stray
                                    // 0xffff in the sender field; the scalar stays below l.
                                    {Act::OutOfRange, {"Received malicious data from 2"}},
                                    {Act::Twice, kOk}});
  // Another sender named, or a share that does not add up to the key.
  rows.push_back(Row{Act::Tamper, 1, {"Received malicious data from 2"}, 0});
  rows.push_back(Row{Act::Tamper, 1, {"The private key is invalid"}, 4});
  // The recipient field is carried, not compared (257 in place of 1); zero is no id.
  rows.push_back(Row{Act::Tamper, 1, kOk, 3});
  rows.push_back(Row{Act::Tamper, 1, {"Zero value in a NonZero type"}, 2});
  run_table(ed25519_export(), rows);
}

// An exchange on a coin-tossed tag whose target reads each party's message
// once: floods meet the limits, a message for another instance or of an
// earlier session is a stray the target waits for in vain, padding after
// the value is ignored, and a doubled message waits unread.
std::map<Act, std::vector<std::string>> tossed_exchange(std::vector<std::string> out_of_range) {
  return {{Act::Stops, kStopped},
          {Act::FloodTags, kPendingTags},
          {Act::FloodOneTag, kPendingPerTag},
          {Act::FloodInstance, flooded()},
          {Act::Oversized, kOk},
          {Act::OtherInstance, kStopped},
          {Act::Replay, kStopped},
          {Act::OutOfRange, std::move(out_of_range)},
          {Act::Twice, kOk}};
}

TEST(HostilePeers, Ed25519ReshareHostileHolder) {
  // After the coin toss the hostile holder announces its key and chain code
  // (0x01, then 64 bytes) to the new party (message 2) and the other holder
  // (message 3); its resharing messages follow the transport keys.
  const std::vector<std::string> sync_failed = {"Public key and chaincode synchronization failed"};
  std::vector<Row> rows = rows_for(2, 6, tossed_exchange({"Invalid discriminant"}));
  // Another key announced: the new party holds two that differ, the other
  // holder one that is not its own.
  rows.push_back(Row{Act::Tamper, 2, sync_failed, 1});
  rows.push_back(Row{Act::Tamper, 3, sync_failed, 33});
  run_table(ed25519_reshare(), rows);
}

TEST(HostilePeers, Ed25519ReshareHostileNewParty) {
  // The new party's announcement is the option absent, one byte 0x00, to
  // holder 1 (message 2) and holder 2 (message 3); 0xff in its place opens
  // a four-byte count that is not there.
  std::vector<Row> rows = rows_for(2, 6, tossed_exchange({"Out of bounds"}));
  // 0x01: a key announced without its 64 bytes.
  rows.push_back(Row{Act::Tamper, 2, {"Out of bounds"}, 0});
  run_table(ed25519_reshare_to_hostile_newcomer(), rows);
}

TEST(HostilePeers, Ed25519ImportHostileImporter) {
  // After the coin toss and the transport keys the importer announces the
  // key (64 bytes) to recipient 1 (message 4) and 2 (message 5), then deals.
  const std::vector<std::string> other_key = {
      "Refresh is not of same secret, an outcome of a potentially compromised device in the group"};
  // The announced bytes are kept as they came and meet the dealt key after
  // the DKG; the importer's own copy of its announcement is no second announcer.
  std::vector<Row> rows = rows_for(4, 6, tossed_exchange(other_key));
  rows.push_back(Row{Act::Tamper, 4, other_key, 0});
  run_table(ed25519_import(), rows);
}

TEST(HostilePeers, ExportableEd25519Export) {
  // The hostile holder's only message is its whole share (173 bytes) to the
  // target, on the session's own instance: the same bytes in every session.
  std::vector<Row> rows = rows_for(0, 0,
                                   {{Act::Stops, kStopped},
                                    {Act::FloodTags, or_done(kPendingTags)},
                                    {Act::FloodOneTag, or_done(kPendingPerTag)},
                                    {Act::FloodInstance, or_done(flooded())},
                                    {Act::Oversized, kOk},  // bytes after the 173 are ignored
                                    {Act::OtherInstance, kStopped},
                                    {Act::Replay, kOk},
                                    {Act::OutOfRange, {"Invalid Scalar"}},
                                    {Act::Twice, kOk}});
  // A share of the masked seed that is not the dealt one, and a share
  // relabelled as another holder's.
  rows.push_back(Row{Act::Tamper, 0, {"Reconstruction failed - shares mismatch to the public key."}, 31});
  rows.push_back(Row{Act::Tamper, 0, {"Received malicious data from 2"}, 32});
  run_table(exportable_export(), rows);
}

TEST(HostilePeers, ExportableEd25519ImportHostileImporter) {
  // After the coin toss and the transport keys the importer deals as the
  // exportable reception's dealer does.
  std::vector<Row> rows = rows_for(4, 5,
                                   {{Act::Stops, kStopped},
                                    {Act::FloodTags, kPendingTags},
                                    {Act::FloodOneTag, kPendingPerTag},
                                    {Act::FloodInstance, flooded()},
                                    {Act::Oversized, kOk},
                                    {Act::OtherInstance, kBroadcastMisread},
                                    {Act::Replay, kBroadcastMisread},
                                    {Act::OutOfRange, {"Invalid discriminant"}},
                                    {Act::Twice, kBroadcastMisread}});
  // Another key announced to recipient 1 alone: the echoes differ.
  rows.push_back(Row{Act::Tamper, 4, {"Cheating detected"}, 1});
  run_table(exportable_import(), rows);
}

// Below the encryption, one table serves every scheme: the transport and
// the handshakes are the same.
TEST(HostilePeers, RelayPayloads) {
  // The first junk payload is taken for the peer's handshake message.
  const std::vector<std::string> handshake = {"Failed to perform handshake"};
  const std::vector<std::string> undecryptable = {"Failed to decrypt message"};
  for (const Scheme& scheme : {ecdsa_keygen(), frost_sign()}) {
    run_table(scheme, {Row{Act::FloodHandshake, 0, handshake}, Row{Act::Garbage, 0, undecryptable},
                       Row{Act::Garbage, 1, undecryptable}});
  }
}

}  // namespace
}  // namespace lumenar::executor

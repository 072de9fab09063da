// Sessions in process: parties over the in-process relay with the real
// encrypted transport, from the room handshake through version agreement,
// the chosen handler and the run loop's end.
#include "executor/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hash.hpp"
#include "mpc_infra/in_process.hpp"
#include "mpc_infra/uc_tag.hpp"

namespace lumenar::executor {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;
using Outcome = Result<std::string, Error>;

// ---- Running parties ----

struct Member {
  noise::TransportKeypair keys;
  mpc::ClientId client;
};

// n parties sorted by key (members[i] is PartyId i+1), with ClientIds in an
// order unrelated to the PartyIds.
std::vector<Member> make_members(std::uint16_t n) {
  // Keys are generated first and sorted bytewise, so members[i] gets PartyId i+1 from key order.
  // The ClientId is then 40 + (n - i) * 3: for n = 3 that gives 49, 46 and 43. ClientIds descend
  // while PartyIds ascend, so a test cannot pass by confusing the two numberings.
  std::vector<noise::TransportKeypair> pairs;
  for (std::uint16_t i = 0; i < n; ++i) pairs.push_back(noise::generate_keypair());
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.public_key() < b.public_key(); });
  std::vector<Member> out;
  for (std::uint16_t i = 0; i < n; ++i) {
    out.push_back(Member{pairs[i], *mpc::ClientId::from_u16(static_cast<std::uint16_t>(40 + (n - i) * 3))});
  }
  return out;
}

// Maps each member's ClientId to the raw bytes of its public key, the shape the relay reports for
// a room.
mpc::RoomRoster roster_of(const std::vector<Member>& members) {
  mpc::RoomRoster roster;
  for (const auto& m : members) roster.emplace(m.client, m.keys.public_key().k);
  return roster;
}

// Keys in member order, which make_members has already sorted bytewise.
std::vector<noise::PublicKey> keys_of(const std::vector<Member>& members) {
  std::vector<noise::PublicKey> out;
  for (const auto& m : members) out.push_back(m.keys.public_key());
  return out;
}

// What one party's run ended with: its result, or the text of an internal
// error that left the run.
struct PartyEnd {
  // Set when the run returned with a value or an Error, and also when opening the session already
  // failed. It stays empty when an internal error left the run.
  std::optional<Outcome> result;
  // Text of a caught InternalError; non-empty means the run did not return.
  std::string internal;

  // One comparable string per party. An internal error wins over any result; a missing result
  // reads "not run"; otherwise the value or the error's display text.
  std::string text() const {
    if (!internal.empty()) return "internal: " + internal;
    if (!result) return "not run";
    return result->ok() ? result->value() : result->error().to_string();
  }
};

using Registration = std::function<void(HandlerRegistry<std::string>&)>;

asio::awaitable<void> run_party(RoomHandshake session, Registration registration, PartyEnd* end,
                                std::function<void()> on_end) {
  // The registration adds its handlers before the run starts, because run_with_handlers consumes
  // the registry.
  HandlerRegistry<std::string> registry(std::move(session));
  registration(registry);
  // An InternalError thrown out of the run is recorded here rather than reaching rethrow. on_end
  // runs after end has been written, whichever way the run finished.
  try {
    auto run = run_with_handlers(std::move(registry));
    auto result = co_await std::move(run);
    end->result.emplace(std::move(result));
  } catch (const InternalError& e) {
    end->internal = e.what();
  }
  if (on_end) on_end();
}

// Completion handler for co_spawn: any other exception from a party's coroutine is thrown again
// out of io.run, on whichever thread ran it.
void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// Runs every party on its own strand of one context with three threads.
std::vector<PartyEnd> run_parties(std::vector<Result<RoomHandshake, Error>> sessions,
                                  const std::vector<Registration>& registrations,
                                  std::function<void(std::size_t)> on_end = {}) {
  asio::io_context io;
  // Sized once before any spawn and never resized, so the &ends[i] pointers handed to the
  // coroutines stay valid.
  std::vector<PartyEnd> ends(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    // A session that failed to open becomes that party's result and no coroutine is spawned for
    // it; the other parties still run.
    if (!sessions[i].ok()) {
      ends[i].result.emplace(std::move(sessions[i]).take_error());
      continue;
    }
    std::function<void()> done;
    // Binds the party's index so a test can react to one particular party finishing.
    if (on_end) done = [on_end, i] { on_end(i); };
    // Each party gets its own strand, so one party's coroutine steps never overlap each other,
    // while different parties may run in parallel across the threads.
    asio::co_spawn(asio::make_strand(io),
                   run_party(std::move(sessions[i]).value(), registrations[i], &ends[i], std::move(done)), rethrow);
  }
  std::vector<std::thread> threads;
  // Two extra threads plus this one make three. io.run returns once every spawned coroutine has
  // finished, so after the joins ends is complete.
  for (int t = 0; t < 2; ++t) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
  return ends;
}

// A room of `members` on the in-process relay, every party given by keys.
struct Room {
  // A fresh relay per Room, so counts such as close_count and routed_count start from zero in each
  // test case.
  std::shared_ptr<mpc::InProcessRelay> relay = mpc::InProcessRelay::create();
  std::vector<Member> members;
  mpc::RoomRoster roster;

  // Relies on members being declared before roster, so members is already filled when roster_of
  // reads it.
  explicit Room(std::uint16_t n) : members(make_members(n)), roster(roster_of(members)) {}

  // Opens every member by the full key list. n and t are passed to finish_party_set_opening
  // unchanged, so a test may give values that do not fit the room.
  std::vector<Result<RoomHandshake, Error>> open_party_set(std::uint16_t n, std::uint16_t t) {
    std::vector<Result<RoomHandshake, Error>> out;
    for (const auto& m : members) {
      // Each member connects to the shared relay under its own ClientId and is given the same
      // roster and key list.
      auto handshake = room_handshake_party_set(relay->connect(m.client), m.keys, m.client, roster, keys_of(members));
      EXPECT_TRUE(handshake.ok());
      out.push_back(finish_party_set_opening(std::move(*handshake), n, t));
    }
    return out;
  }
};

// ---- Handlers ----

// Broadcasts ten times the own PartyId on a child instance and collects the
// others' values: "v1.5.0 at 2: 1=10 3=30".
auto broadcast_handler(std::string label) {
  // The label is copied into the closure, so the handler stays valid after the registration call
  // returns.
  return [label](mpc::Executor root) -> asio::awaitable<Outcome> {
    // A child instance keeps this round's messages apart from those of the root instance.
    mpc::Executor round = mpc::child_executor(root, "broadcast round");
    // Own PartyId times ten: party 2 sends 20 and party 3 sends 30, which is what the other
    // parties' texts list.
    const auto mine = static_cast<std::uint16_t>(root.party_id().value() * 10);
    auto sent = mpc::broadcast(round, mine);
    if (!sent) co_return Err(Error(EngineError::executor(std::move(sent).error())));
    auto stream = mpc::receive_from_others<std::uint16_t>(round);
    // The collected map is keyed by each sender's PartyId, so a value cannot be credited to the
    // wrong party.
    auto collect = mpc::collect_party_map(std::move(stream));
    auto got = co_await std::move(collect);
    if (!got) co_return Err(Error(EngineError::executor(std::move(got).error())));
    std::string text = label + " at " + root.party_id().to_string() + ":";
    // Appends " id=value" per entry in the map's iteration order; the tests expect ascending ids,
    // such as "1=10 3=30" at party 2.
    for (const auto& [id, value] : *got) text += " " + id.to_string() + "=" + std::to_string(value);
    co_return text;
  };
}

auto fixed_handler(std::string text) {
  // Ignores the executor and sends nothing, so any failure seen with this handler comes from the
  // session around it.
  return [text](mpc::Executor) -> asio::awaitable<Outcome> { co_return text; };
}

// Waits until the run loop has ended: a receive on a fresh instance from a
// peer that never sends fails once the loop's channels close.
asio::awaitable<Result<std::uint8_t, BoxedError>> until_loop_ends(const mpc::Executor& root) {
  // The peer never uses the probe instance, so nothing arrives on it and the receive can only end
  // with an error.
  mpc::Executor probe = mpc::child_executor(root, "probe");
  // Picks a party other than this one: the last party when this one is first, otherwise the first.
  // With two parties this is always the other one.
  const mpc::PartyId peer = root.parties().front() == root.party_id() ? root.parties().back() : root.parties().front();
  auto waited = mpc::receive_from_parties<std::uint8_t>(probe, peer);
  // An ok result means something arrived on the probe; callers treat that as a failure of the
  // test.
  co_return co_await std::move(waited);
}

// ---- Tests ----

TEST(SessionTest, ThreePartiesAgreeAndRunTheChosenHandler) {
  // Every party registers both v1.5.0 and v1.1.0 and leaves its announcement unchanged, so v1.5.0
  // must be agreed and run everywhere.
  Room room(3);
  std::vector<std::weak_ptr<int>> unchosen_inputs;
  std::vector<Registration> registrations;
  for (int i = 0; i < 3; ++i) {
    // Each legacy closure holds a shared token; the weak_ptrs later show whether every copy of the
    // unchosen handler was destroyed.
    auto token = std::make_shared<int>(i);
    unchosen_inputs.push_back(token);
    registrations.push_back([token](HandlerRegistry<std::string>& r) {
      r.register_version_handler(Version::v1_5_0(), broadcast_handler("v1.5.0"));
      r.register_version_handler(Version::v1_1_0(), [token](mpc::Executor) -> asio::awaitable<Outcome> {
        co_return "legacy " + std::to_string(*token);
      });
    });
  }
  // n = 3 and t = 2 are the same at every party, so the handshakes can agree.
  auto ends = run_parties(room.open_party_set(3, 2), registrations);
  EXPECT_EQ(ends[0].text(), "v1.5.0 at 1: 2=20 3=30");
  EXPECT_EQ(ends[1].text(), "v1.5.0 at 2: 1=10 3=30");
  EXPECT_EQ(ends[2].text(), "v1.5.0 at 3: 1=10 2=20");
  // run_parties only borrowed registrations, so this vector still owns a copy of each token until
  // it is cleared. An unexpired token afterwards would mean the registry or the run kept the
  // unchosen handler alive.
  registrations.clear();
  for (const auto& input : unchosen_inputs) EXPECT_TRUE(input.expired());  // released uncalled
  // Each run ended with one orderly close of its connection.
  for (const auto& m : room.members) EXPECT_EQ(room.relay->close_count(m.client), 1u);
}

TEST(SessionTest, TheLowestAnnouncedVersionChoosesTheHandler) {
  struct Case {
    const char* name;
    Version announced;  // by party 2; the others announce v1.5.0
    std::vector<Version> registered;
    std::string expected;  // at every party
  };
  // Registered newest first; HandlerChoice below uses the opposite order for the same list.
  const std::vector<Version> ecdsa = {Version::v1_5_0(), Version::v1_1_0()};
  const std::vector<Case> cases = {
      {"all current", Version::v1_5_0(), ecdsa, "v1.5.0"},
      {"one legacy party", Version::v1_1_0(), ecdsa, "v1.1.0"},
      {"v1.3.0 runs the legacy handler", Version::from_byte(6), ecdsa, "v1.1.0"},
      {"an unknown newer version is outvoted", Version::from_byte(200), ecdsa, "v1.5.0"},
      {"exportable at v1.3.0", Version::from_byte(6), {Version::v1_2_0()}, "v1.2.0"},
      {"exportable at v1.1.0", Version::v1_1_0(), {Version::v1_2_0()}, "Received an unexpected version: v1.1.0"},
      {"deprecated v1.0.3", Version::v1_0_3(), ecdsa, "Another party uses a deprecated version: v1.0.3"},
      {"deprecated NotSet", Version::not_set(), ecdsa, "Another party uses a deprecated version: NotSet"},
      {"deprecated v1.0.2", Version::v1_0_2(), ecdsa, "Another party uses a deprecated version: v1.0.2"},
      {"deprecated 1", Version::from_byte(1), ecdsa, "Another party uses a deprecated version: UnknownVersion(1)"},
  };
  // Each case builds its own Room, so relay state and counts never carry over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Room room(3);
    std::vector<Registration> registrations;
    for (int i = 0; i < 3; ++i) {
      // The closure captures c by reference; cases outlives every run in this loop.
      registrations.push_back([&c, i](HandlerRegistry<std::string>& r) {
        // Index 1 is members[1], which is PartyId 2, the only party whose announcement the case
        // changes.
        if (i == 1) r.options.announced = c.announced;
        // Each handler returns its own version's display text, so the result shows which
        // registration was chosen.
        for (Version v : c.registered) r.register_version_handler(v, fixed_handler(v.display()));
      });
    }
    auto ends = run_parties(room.open_party_set(3, 2), registrations);
    for (const auto& end : ends) {
      EXPECT_EQ(end.text(), c.expected);
      // No handler ran or one did: either way the run loop ended well first.
      if (end.result && !end.result->ok()) {
        // A failed version agreement must not carry a manager error.
        EXPECT_FALSE(end.result->error().manager_err().has_value());
      }
    }
  }
}

TEST(SessionTest, RunLoopErrorsAndTheHandlersResult) {
  struct Case {
    const char* name;
    bool handler_fails;
    std::string text;
    std::string debug;
  };
  const Case cases[] = {
      {"a failed handler carries the loop's error", true,
       "Executor Failed: `The manager channel was closed`, manager error: Error while receiving: `relay went away`",
       "Error { inner: Executor(ManagerChannelClosed), manager_err: Some(CommunicationError(InnerError(Receive("
       "InProcessError(\"relay went away\"))))) }"},
      {"a handler that succeeds keeps its result", false, "done", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Room room(2);
    // members[0] is the party whose connection gets the injected receive error.
    const mpc::ClientId first = room.members[0].client;
    // Copied so that the handler holds its own shared_ptr to the relay.
    auto relay = room.relay;
    std::vector<Registration> registrations = {
        [&](HandlerRegistry<std::string>& r) {
          // Captures c by reference, like the previous test; c outlives the run.
          r.register_version_handler(Version::v1_5_0(), [relay, first, &c](mpc::Executor root) -> asio::awaitable<Outcome> {
            // The relay reports a receive error on the first party's connection, which ends that
            // party's run loop with the error the expected text shows as the manager error.
            relay->inject_error(first, mpc::RelayIoError::receive(mpc::InProcessError("relay went away")));
            auto waited = until_loop_ends(root);
            auto ended = co_await std::move(waited);
            // This text would show that the probe received data instead of failing.
            if (ended.ok()) co_return std::string("the peer answered");
            // The handler returns the probe's failure only when the case asks for it; the expected
            // debug string then shows the loop's receive error attached as manager_err.
            if (c.handler_fails) co_return Err(Error(EngineError::executor(std::move(ended).error())));
            // A handler that ignores the loop's failure keeps its own result; the loop error is
            // not imposed on it.
            co_return std::string("done");
          });
        },
        [](HandlerRegistry<std::string>& r) { r.register_version_handler(Version::v1_5_0(), fixed_handler("peer")); },
    };
    auto ends = run_parties(room.open_party_set(2, 2), registrations);
    EXPECT_EQ(ends[0].text(), c.text);
    // Only the failing case has a debug string to compare.
    if (!c.debug.empty()) {
      ASSERT_TRUE(ends[0].result.has_value());
      ASSERT_FALSE(ends[0].result->ok());
      EXPECT_EQ(ends[0].result->error().debug_string(), c.debug);
    }
    // The second party's run is unaffected by the error injected at the first.
    EXPECT_EQ(ends[1].text(), "peer");
  }
}

// A relay link whose receives raise an internal error once armed, as a
// broken transport would inside the run loop.
class BreakingLink final : public mpc::RelayLink {
 public:
  // Owns the wrapped link through a shared_ptr and forwards every call to it.
  explicit BreakingLink(std::shared_ptr<mpc::RelayLink> inner) : inner_(std::move(inner)) {}
  // Atomic because the handler sets it on one thread while the run loop's receive may read it on
  // another of the three.
  std::atomic<bool> armed{false};

  asio::awaitable<Result<std::optional<mpc::RoutedPayload>, mpc::RelayIoError>> receive() override {
    // The inner receive completes first, so the fatal call happens only when a payload or error
    // actually arrives after arming.
    auto received = co_await inner_->receive();
    if (armed.load()) fatal("the transport broke. Bug!");
    co_return received;
  }
  asio::awaitable<Result<void, mpc::RelayIoError>> send(mpc::ClientId to, std::vector<std::uint8_t> payload) override {
    // Returns the inner link's awaitable directly; sends and closes pass through unchanged.
    return inner_->send(to, std::move(payload));
  }
  asio::awaitable<Result<void, mpc::RelayIoError>> close() override { return inner_->close(); }

 private:
  std::shared_ptr<mpc::RelayLink> inner_;
};

TEST(SessionTest, InternalErrorsNeverAbort) {
  // A run loop that dies turns even a successful handler into JoinFailed.
  {
    Room room(2);
    const Member& first = room.members[0];
    // Only the first party's link is wrapped; the second connects to the relay directly.
    auto breaking = std::make_shared<BreakingLink>(room.relay->connect(first.client));
    std::vector<Result<RoomHandshake, Error>> sessions;
    // Sessions are built by hand because Room::open_party_set connects every member through the
    // plain relay link.
    sessions.push_back(finish_party_set_opening(
        *room_handshake_party_set(breaking, first.keys, first.client, room.roster, keys_of(room.members)), 2, 2));
    const Member& second = room.members[1];
    sessions.push_back(finish_party_set_opening(
        *room_handshake_party_set(room.relay->connect(second.client), second.keys, second.client, room.roster,
                                  keys_of(room.members)),
        2, 2));
    auto relay = room.relay;
    const mpc::ClientId a = first.client, b = second.client;
    std::vector<Registration> registrations = {
        [&](HandlerRegistry<std::string>& r) {
          r.register_version_handler(Version::v1_5_0(), [breaking, relay, a, b](mpc::Executor root) -> asio::awaitable<Outcome> {
            // Armed before the injection, so the receive that the injected bytes complete is the
            // one that calls fatal.
            breaking->armed.store(true);
            // Gives the wrapped link something to receive once it is armed.
            relay->inject(a, b, Bytes{1, 2, 3});
            auto waited = until_loop_ends(root);
            (void)co_await std::move(waited);
            co_return std::string("handler done");
          });
        },
        [](HandlerRegistry<std::string>& r) { r.register_version_handler(Version::v1_5_0(), fixed_handler("peer")); },
    };
    auto ends = run_parties(std::move(sessions), registrations);
    // The handler's "handler done" is replaced by the loop's failure, with fatal's message carried
    // as the panic text.
    EXPECT_EQ(ends[0].text(), "Failed joining a task: `task panicked with message \"the transport broke. Bug!\"`");
    EXPECT_EQ(ends[0].result->error().debug_string(),
              "Error { inner: JoinFailed(JoinError { inner: Panic(\"the transport broke. Bug!\") }), manager_err: None }");
    EXPECT_EQ(ends[1].text(), "peer");
  }
  // A handler that hits an internal error: the run loop still ends (with an
  // orderly close), then the error leaves the run for the task boundary.
  {
    Room room(2);
    std::vector<Registration> registrations = {
        [](HandlerRegistry<std::string>& r) {
          r.register_version_handler(Version::v1_5_0(), [](mpc::Executor root) -> asio::awaitable<Outcome> {
            // A child instance is still held when the assertion fires, so the loop has to close
            // even with a live instance.
            mpc::Executor held = mpc::child_executor(root, "held while failing");
            // A two-party session never has an empty party list, so this assertion always fails
            // and throws the InternalError that run_party records.
            LUMENAR_ASSERT(held.parties().empty(), "handler broke. Bug!");
            co_return std::string("unreachable");
          });
        },
        [](HandlerRegistry<std::string>& r) { r.register_version_handler(Version::v1_5_0(), fixed_handler("peer")); },
    };
    auto ends = run_parties(room.open_party_set(2, 2), registrations);
    EXPECT_EQ(ends[0].text(), "internal: handler broke. Bug!");
    // The run loop still closed the connection exactly once before the error left the run.
    EXPECT_EQ(room.relay->close_count(room.members[0].client), 1u);
    EXPECT_EQ(ends[1].text(), "peer");
  }
}

TEST(SessionTest, KnownPartiesKeepTheirIdsAndTheRoomMustMatch) {
  // A 2-of-3 share whose parties 1 and 3 joined.
  Room full(3);
  // The share lists all three parties by PartyId, but the roster below holds only parties 1 and 3.
  mpc::PartyMap<noise::PublicKey> share;
  for (std::uint16_t i = 0; i < 3; ++i) share.insert(mpc::PartyId(i + 1), full.members[i].keys.public_key());
  std::vector<Member> present = {full.members[0], full.members[2]};
  const mpc::RoomRoster roster = roster_of(present);
  std::vector<Result<RoomHandshake, Error>> sessions;
  for (const auto& m : present) {
    // By known parties, the handshake takes PartyIds from the share, so party_map stays empty.
    auto handshake = room_handshake_known_parties(full.relay->connect(m.client), m.keys, m.client, roster, share);
    ASSERT_TRUE(handshake.ok());
    EXPECT_FALSE(handshake->party_map.has_value());
    // n = 3 and t = 2 are the share's values, not the count of the two present parties.
    sessions.push_back(finish_key_share_opening(std::move(*handshake), 3, 2));
  }
  auto prologue_of = [](const RoomHandshake& h) { return h.noise_parties.prologue(); };
  // The prologue continues after the present parties with the share's n and t.
  Bytes material = {1, 0, 3, 0};
  // The present ids and then their keys appear in key order; if party 3's key sorted first, the
  // ids would be swapped too.
  if (present[1].keys.public_key() < present[0].keys.public_key()) material = {3, 0, 1, 0};
  {
    auto a = present[0].keys.public_key().k, b = present[1].keys.public_key().k;
    if (present[1].keys.public_key() < present[0].keys.public_key()) std::swap(a, b);
    material.insert(material.end(), a.begin(), a.end());
    material.insert(material.end(), b.begin(), b.end());
    material.insert(material.end(), {3, 0, 2, 0});
  }
  // Both present parties share one prologue; only the first is checked here.
  EXPECT_EQ(prologue_of(*sessions[0]), crypto::blake3_derive_key("KARVO Noise_KK prologue V0", material));
  std::vector<Registration> registrations(2, [](HandlerRegistry<std::string>& r) {
    r.register_version_handler(Version::v1_5_0(), broadcast_handler("share"));
  });
  auto ends = run_parties(std::move(sessions), registrations);
  // Party 3 keeps its id from the share, so the texts show ids 1 and 3 and no party 2.
  EXPECT_EQ(ends[0].text(), "share at 1: 3=30");
  EXPECT_EQ(ends[1].text(), "share at 3: 1=10");

  // Rooms that are not exactly the session's parties fail before any Noise message.
  struct Case {
    const char* name;
    mpc::RoomRoster roster;
  };
  // A two-party room whose roster is altered three ways below.
  Room room(2);
  const Member& me = room.members[0];
  mpc::RoomRoster with_stranger = room.roster;
  // ClientId 999 belongs to no member, so this adds a connection outside the share.
  with_stranger.emplace(*mpc::ClientId::from_u16(999), noise::generate_keypair().public_key().k);
  mpc::RoomRoster without_me = room.roster;
  without_me.erase(me.client);
  mpc::RoomRoster me_with_other_key = room.roster;
  // Keeps the own ClientId but gives it a different key.
  me_with_other_key[me.client] = noise::generate_keypair().public_key().k;
  const Case cases[] = {
      {"a client outside the share", with_stranger},
      {"the relay leaves the own connection out", without_me},
      {"the own connection with another key", me_with_other_key},
  };
  mpc::PartyMap<noise::PublicKey> pair_share;
  pair_share.insert(mpc::PartyId(1), room.members[0].keys.public_key());
  pair_share.insert(mpc::PartyId(2), room.members[1].keys.public_key());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh relay per case, so routed_count sees only this case's traffic.
    auto relay = mpc::InProcessRelay::create();
    auto handshake = room_handshake_known_parties(relay->connect(me.client), me.keys, me.client, c.roster, pair_share);
    ASSERT_TRUE(handshake.ok());
    std::vector<Result<RoomHandshake, Error>> one;
    one.push_back(finish_key_share_opening(std::move(*handshake), 2, 2));
    std::vector<Registration> regs = {
        [](HandlerRegistry<std::string>& r) { r.register_version_handler(Version::v1_5_0(), fixed_handler("ran")); }};
    auto alone = run_parties(std::move(one), regs);
    EXPECT_EQ(alone[0].text(), "Mismatch between the public keys of the server and the ones provided");
    EXPECT_EQ(alone[0].result->error().debug_string(), "Error { inner: Plugin(PublicKeyMismatch), manager_err: None }");
    // No routed message shows that the mismatch was found from the roster alone, before any
    // handshake message went out.
    EXPECT_EQ(relay->routed_count(), 0u);
  }
  // Parties given by keys, where one key sits at two connections and a party is missing.
  {
    Room three(3);
    const Member& first = three.members[0];
    mpc::RoomRoster doubled = three.roster;
    // The third connection now carries the second member's key, so that key appears twice and the
    // third member's key is absent.
    doubled[three.members[2].client] = three.members[1].keys.public_key().k;
    auto relay = mpc::InProcessRelay::create();
    std::vector<Result<RoomHandshake, Error>> one;
    one.push_back(finish_party_set_opening(*room_handshake_party_set(relay->connect(first.client), first.keys,
                                                                     first.client, doubled, keys_of(three.members)),
                                           3, 2));
    std::vector<Registration> regs = {
        [](HandlerRegistry<std::string>& r) { r.register_version_handler(Version::v1_5_0(), fixed_handler("ran")); }};
    auto alone = run_parties(std::move(one), regs);
    EXPECT_EQ(alone[0].text(), "Mismatch between the public keys of the server and the ones provided");
    EXPECT_EQ(relay->routed_count(), 0u);
  }
}

TEST(SessionTest, OpeningFixesPartiesCountAndPrologue) {
  Room room(3);
  // The middle member, PartyId 2, opens in every call below.
  const Member& me = room.members[1];
  const auto all = keys_of(room.members);
  // The two other keys, out of order and without the own key.
  const std::vector<noise::PublicKey> others = {all[2], all[0]};
  // The own key twice, first and last, around both others.
  const std::vector<noise::PublicKey> with_own_twice = {all[1], all[0], all[2], all[1]};
  // Each call opens on a fresh relay; only the returned session is inspected.
  auto open = [&](std::span<const noise::PublicKey> ids, std::uint16_t n, std::uint16_t t) {
    auto relay = mpc::InProcessRelay::create();
    auto handshake = room_handshake_party_set(relay->connect(me.client), me.keys, me.client, room.roster, ids);
    EXPECT_TRUE(handshake.ok());
    return finish_party_set_opening(std::move(*handshake), n, t);
  };
  auto a = open(others, 3, 2);
  auto b = open(with_own_twice, 3, 2);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // PartyIds 1..3 in bytewise key order, whatever the order given; the own key counted once.
  EXPECT_EQ(a->noise_parties.ids, (std::vector<mpc::PartyId>{mpc::PartyId(1), mpc::PartyId(2), mpc::PartyId(3)}));
  EXPECT_EQ(a->noise_parties.keys, all);
  EXPECT_EQ(*a->party_map->get(mpc::PartyId(2)), me.keys.public_key());
  // The three ids, then the keys in id order, then n and t, the same layout as in the share test.
  Bytes material = {1, 0, 2, 0, 3, 0};
  for (const auto& k : all) material.insert(material.end(), k.k.begin(), k.k.end());
  material.insert(material.end(), {3, 0, 2, 0});
  EXPECT_EQ(a->noise_parties.prologue(), crypto::blake3_derive_key("KARVO Noise_KK prologue V0", material));
  // Either input, with or without the own key and with duplicates, yields the same prologue.
  EXPECT_EQ(b->noise_parties.prologue(), a->noise_parties.prologue());
  // The operation's own inputs follow.
  HandlerRegistry<std::string> registry(std::move(*a));
  // extend_prologue appends the string's bytes to the material, and the expected key is derived
  // again from the longer material.
  registry.extend_prologue("ECDSA KEYGEN");
  material.insert(material.end(), {'E', 'C', 'D', 'S', 'A', ' ', 'K', 'E', 'Y', 'G', 'E', 'N'});
  EXPECT_EQ(registry.session().noise_parties.prologue(), crypto::blake3_derive_key("KARVO Noise_KK prologue V0", material));

  // Three ids besides the own key for n = 3.
  const std::vector<noise::PublicKey> too_many = {all[0], all[2], noise::generate_keypair().public_key()};
  // Three ids plus the own key, which is not among them, count as 4 parties against n = 3.
  auto c = open(too_many, 3, 2);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().to_string(), "Invalid number of parties: expected 3, got 4");
  EXPECT_EQ(c.error().debug_string(),
            "Error { inner: InvalidNumberOfParties { expected: 3, actual: 4 }, manager_err: None }");

  // More parties than a session holds: refused, never a fatal error. By keys,
  // before the relay is contacted (nothing listens at this address)...
  std::vector<noise::PublicKey> crowd(8193);
  mpc::PartyMap<noise::PublicKey> crowd_share;
  mpc::RoomRoster crowd_roster;
  for (std::size_t i = 0; i < crowd.size(); ++i) {
    crowd[i].k[0] = static_cast<std::uint8_t>(i);
    crowd[i].k[1] = static_cast<std::uint8_t>(i >> 8);
    crowd[i].k[2] = 0xA5;
    crowd_share.insert(mpc::PartyId(static_cast<std::uint16_t>(i + 1)), crowd[i]);
    crowd_roster.emplace(*mpc::ClientId::from_u16(static_cast<std::uint16_t>(i + 1)), crowd[i].k);
  }
  asio::io_context io;
  std::string refused;
  auto opening = [](std::vector<noise::PublicKey> ids, noise::TransportKeypair keys,
                    std::string* out) -> asio::awaitable<void> {
    // The expected text is the count error, not a connection failure, so the count must be checked
    // before the relay is reached.
    auto opening_task = open_session_party_set(*relay::RoomServer::from_host("127.0.0.1:9"), relay::RoomUuid{},
                                               std::move(keys), std::move(ids), "ecdsa_keygen", 3, 2);
    auto opened = co_await std::move(opening_task);
    *out = opened.ok() ? "opened" : opened.error().to_string();
  };
  asio::co_spawn(io, opening(crowd, me.keys, &refused), rethrow);
  // io.run returns once the single opening coroutine has written refused.
  io.run();
  EXPECT_EQ(refused, "Invalid number of parties: expected 3, got 8194");
  // ...and at the room handshake, whichever way the parties are given.
  auto relay = mpc::InProcessRelay::create();
  // The same crowd given at the room handshake yields the key mismatch error rather than a fatal
  // error.
  auto by_keys = room_handshake_party_set(relay->connect(me.client), me.keys, me.client, crowd_roster, crowd);
  ASSERT_FALSE(by_keys.ok());
  EXPECT_EQ(by_keys.error().to_string(), "Mismatch between the public keys of the server and the ones provided");
  // ClientId 9999 is not in crowd_roster, whose ClientIds run from 1 to 8193.
  auto by_share = room_handshake_known_parties(relay->connect(*mpc::ClientId::from_u16(9999)), me.keys, me.client,
                                               crowd_roster, crowd_share);
  ASSERT_FALSE(by_share.ok());
  EXPECT_EQ(by_share.error().to_string(), "Mismatch between the public keys of the server and the ones provided");
}

TEST(SessionTest, DifferentParametersFailTheHandshakeWithTheHint) {
  // Two parties that disagree on the threshold: the responder cannot
  // decrypt the initiator's first message.
  Room room(2);
  std::vector<Result<RoomHandshake, Error>> sessions;
  for (std::size_t i = 0; i < 2; ++i) {
    const Member& m = room.members[i];
    auto handshake = room_handshake_party_set(room.relay->connect(m.client), m.keys, m.client, room.roster,
                                              keys_of(room.members));
    // Member 0 opens with t = 1 and member 1 with t = 2, so their prologues differ.
    sessions.push_back(finish_party_set_opening(std::move(*handshake), 2, static_cast<std::uint16_t>(i + 1)));
  }
  // The handlers would return "ran", but each party fails before reaching them.
  std::vector<Registration> registrations(2, [](HandlerRegistry<std::string>& r) {
    r.register_version_handler(Version::v1_5_0(), fixed_handler("ran"));
  });
  auto relay = room.relay;
  const mpc::ClientId initiator = room.members[0].client;
  // The relay then ends the initiator's stream, as a real one would on the
  // responder's disconnect.
  auto ends = run_parties(std::move(sessions), registrations, [relay, initiator](std::size_t i) {
    if (i == 1) relay->end_stream(initiator);
  });
  ASSERT_TRUE(ends[1].result.has_value());
  // The responder's failure is a plain decryption error with no manager error attached.
  EXPECT_EQ(ends[1].result->error().debug_string(), "Error { inner: DecryptionError, manager_err: None }");
  // rfind at position 0 checks only that the text starts with this line; more text may follow the
  // newline.
  EXPECT_EQ(ends[1].text().rfind("End-to-end decryption failed\n", 0), 0u);
  // The initiator sees its stream end while still in the handshake.
  EXPECT_EQ(ends[0].text(), "Failed to perform handshake: `Error while receiving: `Socket closed too early``");
}

// ---- Version agreement on its own, against a scripted peer ----

struct ExchangeEnd {
  std::optional<Result<Version, Error>> result;
};

// Party 1 of `n` agrees over the plaintext in-process network; the others
// are silent except for what `script` injects.
std::string agree_against_script(std::uint16_t n, const std::vector<std::pair<std::uint16_t, Bytes>>& script) {
  // A plaintext network of n parties, with no relay and no encryption.
  auto network = mpc::InProcessNetwork::create(n);
  // Appended to every scripted payload, so the scripted messages carry the same tag the version
  // channel uses.
  const mpc::UcTag channel_tag = mpc::derive_child_tag(mpc::root_uc_tag(), mpc::UcLabel::version());
  for (const auto& [from, payload] : script) {
    Bytes message = payload;
    message.insert(message.end(), channel_tag.begin(), channel_tag.end());
    // Injected to party 1 before its executor exists, so the messages are already waiting when the
    // exchange reads.
    network->inject(mpc::PartyId(1), mpc::PartyId(from), message);
  }
  asio::io_context io;
  ExchangeEnd end;
  auto task = [](std::shared_ptr<mpc::InProcessNetwork> net, std::uint16_t count,
                 ExchangeEnd* out) -> asio::awaitable<void> {
    mpc::ExecutorConfig config;
    config.transport = net->transport(mpc::PartyId(1));
    std::vector<mpc::PartyId> all;
    for (std::uint16_t i = 1; i <= count; ++i) all.emplace_back(i);
    // Executor for party 1 over parties 1..n, built before the loop task is started.
    std::optional<mpc::Executor> root = mpc::build_executor(config, mpc::root_uc_tag(), all);
    auto spawn = mpc::executor_task(std::move(config));
    auto loop = co_await std::move(spawn);
    mpc::Executor channel = version_channel(*root);
    // The version channel must be exactly the root's child for the version label.
    EXPECT_EQ(channel.tag(), mpc::derive_child_tag(root->tag(), mpc::UcLabel::version()));
    auto exchange = exchange_versions(std::move(channel));
    out->result.emplace(co_await std::move(exchange));
    // Drops the root executor before joining, so this task holds no instance while it waits for
    // the loop.
    root.reset();
    (void)co_await loop.join();
  };
  asio::co_spawn(asio::make_strand(io), task(network, n, &end), rethrow);
  io.run();
  const auto& r = *end.result;
  // Either the agreed version's display text or the error text.
  return r.ok() ? r.value().display() : r.error().to_string();
}

TEST(VersionAgreementTest, PayloadsAndFold) {
  struct Case {
    const char* name;
    std::uint16_t n;
    std::vector<std::pair<std::uint16_t, Bytes>> script;
    std::string expected;
  };
  // A lone party agrees at once on v1.5.0. With scripted peers the result is the minimum of all
  // announcements, except that deprecated versions fail the exchange and an unknown 200 is
  // outvoted.
  const Case cases[] = {
      {"one party agrees at once", 1, {}, "v1.5.0"},
      {"extra bytes are ignored", 2, {{2, {0x04, 0xFF}}}, "v1.1.0"},
      {"an empty payload", 2, {{2, {}}}, "Executor Failed: `Out of bounds`"},
      {"a second message is never folded in", 2, {{2, {0x08}}, {2, {0x03}}}, "v1.5.0"},
      {"the minimum of all", 3, {{3, {0x07}}, {2, {0x05}}}, "v1.2.0"},
      {"unknown 200 is outvoted", 2, {{2, {200}}}, "v1.5.0"},
      {"deprecated", 2, {{2, {0x02}}}, "Another party uses a deprecated version: v1.0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agree_against_script(c.n, c.script), c.expected);
  }
  // The channel's tag: the root tag, then 13 as 8 bytes little-endian and the label.
  const mpc::UcTag root = mpc::root_uc_tag();
  Bytes material(root.begin(), root.end());
  // 13 is the length in bytes of the label appended next.
  material.insert(material.end(), {13, 0, 0, 0, 0, 0, 0, 0});
  const std::string label = "Karvo Version";
  material.insert(material.end(), label.begin(), label.end());
  const auto expected = crypto::blake3_derive_key("UC_TAG KARVO v0.1", material);
  const mpc::UcTag tag = mpc::derive_child_tag(root, mpc::UcLabel::version());
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), expected.begin()));
}

TEST(VersionAgreementTest, HandlerChoice) {
  const std::vector<Version> ecdsa = {Version::v1_1_0(), Version::v1_5_0()};
  // The highest registered version not above the agreed one wins. v1.4.0 falls back to v1.1.0, and
  // v1.1.0 finds nothing in the exportable list, whose only entry v1.2.0 is newer.
  EXPECT_EQ(choose_handler_version(Version::v1_5_0(), ecdsa), Version::v1_5_0());
  EXPECT_EQ(choose_handler_version(Version::v1_4_0(), ecdsa), Version::v1_1_0());
  EXPECT_EQ(choose_handler_version(Version::v1_1_0(), ecdsa), Version::v1_1_0());
  const std::vector<Version> exportable = {Version::v1_2_0()};
  EXPECT_EQ(choose_handler_version(Version::v1_1_0(), exportable), std::nullopt);
  EXPECT_EQ(choose_handler_version(Version::v1_5_0(), exportable), Version::v1_2_0());
  // An empty registration list never yields a handler.
  EXPECT_EQ(choose_handler_version(Version::v1_5_0(), {}), std::nullopt);
}

}  // namespace
}  // namespace lumenar::executor

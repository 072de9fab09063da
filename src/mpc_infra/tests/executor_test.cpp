// The executor over the plaintext in-process network: routing by tag,
// parking, hand-over, the buffer limits, receives, handles and tasks.
#include "mpc_infra/executor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/hex.hpp"
#include "session_harness.hpp"

namespace lumenar::mpc {
namespace {

using namespace testing;  // NOLINT

// Runs only `me` of an n-party network; the test plays the others by
// injecting their messages.
template <class R>
Outcome<R> run_solo(const std::shared_ptr<InProcessNetwork>& net, std::uint16_t n, PartyId me,
                    const Protocol<R>& protocol, std::function<void(ExecutorConfig&)> configure = {}) {
  // A fresh io_context on each call keeps table rows from sharing queued work or leftover state.
  asio::io_context io;
  Outcome<R> outcome;
  ExecutorConfig config;
  // The transport is set before the callback runs, so a callback can wrap it or rebuild the whole
  // config around it, as HeldBytesBudget does.
  config.transport = net->transport(me);
  if (configure) configure(config);
  // The party's loop and its protocol run on one strand; run_party writes the results through the
  // pointer to outcome.
  asio::co_spawn(asio::make_strand(io), run_party<R>(std::move(config), party_range(n), &protocol, &outcome), rethrow);
  run_io(io, 1);
  // outcome is returned only after run_io returns, so it already holds what the coroutine wrote.
  return outcome;
}

// Every item of a receive as "from:value", or the error's text.
template <class T>
asio::awaitable<std::string> drain(ReceiveStream<T> stream) {
  // Items are joined by single spaces. A stream that ends with no items leaves the string empty,
  // which the one-party test shows as "[]".
  std::string out;
  while (auto item = co_await stream.next()) {
    if (!out.empty()) out += " ";
    // The first failed item ends the text with its error, and nothing after it is read.
    if (!item->ok()) {
      out += item->error().to_string();
      break;
    }
    out += item->value().from.to_string() + ":" + std::to_string(item->value().value);
  }
  co_return out;
}

// std::to_string promotes a uint8_t to int, so a byte reads as digits, for example "1", and not as
// a character.
template <class T>
asio::awaitable<std::string> receive_text(Executor& exec, PartyId from) {
  auto r = co_await receive_from_parties<T>(exec, from);
  // A failed receive yields the error's text, so a test can compare success and failure against
  // one expected string.
  co_return r.ok() ? std::to_string(*r) : r.error().to_string();
}

// Every plaintext is the encoded value followed by this tag. Tests that build raw bytes append it
// themselves, and messages for child tags derive theirs from it.
const UcTag kRoot = root_uc_tag();

TEST(ExecutorTest, BroadcastRoundReachesEveryOtherParty) {
  auto net = InProcessNetwork::create(3);
  std::mutex mutex;
  std::vector<std::tuple<PartyId, PartyId, Bytes>> sent;
  // Parties run concurrently, so the lock keeps appends to sent from racing. Returning Deliver
  // lets every message through unchanged.
  net->set_filter([&](PartyId from, PartyId to, Plaintext& bytes) {
    std::lock_guard lock(mutex);
    sent.emplace_back(from, to, Bytes(bytes.begin(), bytes.end()));
    return FilterAction::Deliver;
  });
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    // Each party sends 100 times its id, so the senders can be told apart in the maps below: party
    // 2 sends 200.
    const std::uint16_t mine = exec.party_id().value() * 100;
    if (auto r = broadcast(exec, mine); !r.ok()) co_return r.error().to_string();
    auto map = co_await collect_party_map(receive_from_others<std::uint16_t>(exec));
    if (!map.ok()) co_return map.error().to_string();
    std::string out;
    for (const auto& [id, v] : *map) out += id.to_string() + "=" + std::to_string(v) + " ";
    co_return out;
  };
  auto outcomes = run_plain_session<std::string>(3, protocol, net);
  // The maps iterate in id order and never include the party itself, so party 1 sees only 2 and 3.
  EXPECT_EQ(*outcomes[0].protocol, "2=200 3=300 ");
  EXPECT_EQ(*outcomes[1].protocol, "1=100 3=300 ");
  EXPECT_EQ(*outcomes[2].protocol, "1=100 2=200 ");
  for (const auto& o : outcomes) EXPECT_EQ(o.loop_text(), "ok");

  // Party 2's broadcast: one message to 1, then one to 3, each the encoded
  // value (200 = C8 00) followed by the tag; nothing to itself.
  std::vector<std::tuple<PartyId, PartyId, Bytes>> from_two;
  // The filter saw messages in sending order, so from_two keeps party 2's own order: first to 1,
  // then to 3.
  for (const auto& s : sent) {
    if (std::get<0>(s) == PartyId(2)) from_two.push_back(s);
  }
  // 200 is 0xC8, and the u16 is encoded low byte first, giving C8 00. The 32-byte root tag follows
  // it.
  Bytes expected{0xC8, 0x00};
  expected.insert(expected.end(), kRoot.begin(), kRoot.end());
  ASSERT_EQ(from_two.size(), 2u);
  EXPECT_EQ(std::get<1>(from_two[0]), PartyId(1));
  EXPECT_EQ(std::get<1>(from_two[1]), PartyId(3));
  EXPECT_EQ(std::get<2>(from_two[0]), expected);
  EXPECT_EQ(std::get<2>(from_two[1]), expected);
  // After a normal end, each party's transport is closed exactly once.
  for (PartyId p : party_range(3)) EXPECT_EQ(net->close_count(p), 1u);
}

TEST(ExecutorTest, ParkedMessagesAreHandedOverInArrivalOrderBeforeLaterOnes) {
  auto net = InProcessNetwork::create(3);
  // Messages for this tag arrive before any handle registers it, so the loop must park them.
  const UcTag late = derive_uc_tag(kRoot, "late");
  net->inject(PartyId(1), PartyId(2), tagged(std::uint16_t{21}, late));
  net->inject(PartyId(1), PartyId(3), tagged(std::uint16_t{31}, late));
  // The root-tag message from party 2 is queued last, so both "late" messages are already parked
  // when the protocol first wakes.
  net->inject(PartyId(1), PartyId(2), tagged(std::uint8_t{1}, kRoot));  // "go"
  const Protocol<std::string> protocol = [&](Executor exec) -> asio::awaitable<std::string> {
    std::string out = co_await receive_text<std::uint8_t>(exec, PartyId(2));
    // Registering the child hands the parked messages to its channel in the order they arrived.
    Executor child = child_executor(exec, "late");
    // Arrives after the registration was queued.
    net->inject(PartyId(1), PartyId(2), tagged(std::uint16_t{22}, late));
    // Party 2's parked 21 comes out before the 22 injected after registration, and party 3's 31 is
    // read last because it was asked for last.
    out += " " + co_await receive_text<std::uint16_t>(child, PartyId(2));
    out += " " + co_await receive_text<std::uint16_t>(child, PartyId(2));
    out += " " + co_await receive_text<std::uint16_t>(child, PartyId(3));
    co_return out;
  };
  auto outcome = run_solo<std::string>(net, 3, PartyId(1), protocol);
  EXPECT_EQ(*outcome.protocol, "1 21 22 31");
  EXPECT_EQ(outcome.loop_text(), "ok");
}

// The loop ends when a message is shorter than a tag, or claims to come from the receiving party
// itself. The protocol's waiting receive then sees the closed channel instead of a message.
TEST(ExecutorTest, IncomingMessageShapes) {
  struct Row {
    const char* name;
    PartyId from;
    std::size_t size;  // bytes before the tag; the 31-byte case is cut short instead
    bool short_by_one;
    const char* received;
    const char* loop;
  };
  const Row rows[] = {
      {"exactly the tag", PartyId(2), 0, false, "payload of 0 bytes", "ok"},
      {"tag and payload", PartyId(2), 5, false, "payload of 5 bytes", "ok"},
      {"31 bytes", PartyId(2), 0, true, "The manager channel was closed",
       "Received an unexpected message from the communicator"},
      {"from oneself", PartyId(1), 5, false, "The manager channel was closed",
       "Received an unexpected message from the communicator"},
  };
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(2);
    Bytes message(row.size, 0xAB);
    message.insert(message.end(), kRoot.begin(), kRoot.end());
    // Dropping one byte from a bare tag leaves 31 bytes, too short to hold the 32-byte tag.
    if (row.short_by_one) message.pop_back();
    // inject takes the recipient first and then the sender. Party 1 runs, so the "from oneself"
    // row sends 1 to 1.
    net->inject(PartyId(1), row.from, message);
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      // The receive waits only for party 2, and next_from_waited yields whatever party 2 sent with
      // its tag removed.
      exec.begin_receive({PartyId(2)});
      auto m = co_await exec.next_from_waited();
      if (!m.ok()) co_return m.error().to_string();
      co_return "payload of " + std::to_string(m->payload.size()) + " bytes";
    };
    auto outcome = run_solo<std::string>(net, 2, PartyId(1), protocol);
    EXPECT_EQ(*outcome.protocol, row.received) << row.name;
    EXPECT_EQ(outcome.loop_text(), row.loop) << row.name;
  }
}

// Messages for a tag never registered are parked, up to a count of distinct tags and a count per
// tag. Passing either count ends the loop with its own error, and that error has no source.
TEST(ExecutorTest, PendingLimits) {
  struct Row {
    const char* name;
    std::size_t max_tags;  // 0: the session defaults (256 tags, 512 per tag)
    std::size_t max_per_tag;
    std::vector<std::size_t> messages_per_tag;  // tag i gets this many parked messages
    const char* loop;
  };
  const Row rows[] = {
      {"small, at the limits", 2, 3, {3, 3}, "ok"},
      {"small, fourth message for a tag", 2, 3, {4}, "Too many pending messages for a single unregistered UC tag"},
      {"small, third tag", 2, 3, {1, 1, 1}, "Too many pending messages with unregistered UC tag"},
      {"session, 256 tags", 0, 0, std::vector<std::size_t>(256, 2), "ok"},
      {"session, 257th tag", 0, 0, std::vector<std::size_t>(257, 1),
       "Too many pending messages with unregistered UC tag"},
      {"session, 512 for a tag", 0, 0, {512}, "ok"},
      {"session, 513th for a tag", 0, 0, {513}, "Too many pending messages for a single unregistered UC tag"},
  };
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(2);
    // Round-robin over the tags, so a later tag appears while earlier ones are parked.
    const std::size_t most = *std::max_element(row.messages_per_tag.begin(), row.messages_per_tag.end());
    for (std::size_t k = 0; k < most; ++k) {
      for (std::size_t t = 0; t < row.messages_per_tag.size(); ++t) {
        if (k < row.messages_per_tag[t]) {
          // Each tag index gets its own derived tag, so the third tag in a row of three is a new
          // unregistered tag.
          net->inject(PartyId(1), PartyId(2),
                      tagged(std::uint8_t{7}, derive_uc_tag(kRoot, "stray " + std::to_string(t))));
        }
      }
    }
    // The go message comes after all the strays, so every stray is parked, or has already ended
    // the loop, before the receive can finish.
    net->inject(PartyId(1), PartyId(2), tagged(std::uint8_t{1}, kRoot));
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      co_return co_await receive_text<std::uint8_t>(exec, PartyId(2));
    };
    auto configure = [&](ExecutorConfig& c) {
      // Rows with 0 keep the default config, whose 256 tags and 512 per tag are checked at the end
      // of this file.
      if (row.max_tags == 0) return;
      c.max_pending_uc_tags = row.max_tags;
      c.max_pending_messages_per_tag = row.max_per_tag;
    };
    auto outcome = run_solo<std::string>(net, 2, PartyId(1), protocol, configure);
    EXPECT_EQ(outcome.loop_text(), row.loop) << row.name;
    // A failed loop closes the channel, so the pending receive gets the closed-channel text
    // instead of "1".
    EXPECT_EQ(*outcome.protocol, std::string(row.loop) == "ok" ? "1" : "The manager channel was closed") << row.name;
    const ManagerError* e = outcome.loop_error();
    if (e != nullptr) {
      // The limit errors are leaves with no source.
      EXPECT_EQ(e->source(), nullptr);
    }
  }
}

// Messages for a registered instance that never reads fill its channel. Once the channel is full,
// the loop waits up to 100 ms for room and then ends with the timeout error. With capacity 4, the
// fifth message is the one that fails.
TEST(ExecutorTest, HandOverWaitsAtMost100msForRoom) {
  struct Row {
    std::size_t capacity;  // 0: the session default, 256
    std::size_t messages;
    const char* loop;
  };
  const Row rows[] = {
      {4, 4, "ok"},
      {4, 5, "Failed to send ProtocolReceivedMessage to executor, channel full, timeout: 100ms"},
      {0, 256, "ok"},
      {0, 257, "Failed to send ProtocolReceivedMessage to executor, channel full, timeout: 100ms"},
  };
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(2);
    const UcTag idle = derive_uc_tag(kRoot, "idle");
    // All idle-tag messages come before the go message, so the loop must get them all into the
    // child's channel before it reaches go.
    for (std::size_t i = 0; i < row.messages; ++i) net->inject(PartyId(1), PartyId(2), tagged(std::uint8_t{9}, idle));
    net->inject(PartyId(1), PartyId(2), tagged(std::uint8_t{1}, kRoot));
    // The child instance never reads; its channel fills up.
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      // child is kept alive until the protocol returns, so its tag stays registered and its
      // channel stays unread.
      Executor child = child_executor(exec, "idle");
      std::string got = co_await receive_text<std::uint8_t>(exec, PartyId(2));
      co_return got;
    };
    auto outcome = run_solo<std::string>(net, 2, PartyId(1), protocol, [&](ExecutorConfig& c) {
      if (row.capacity != 0) c.channel_capacity = row.capacity;
    });
    EXPECT_EQ(outcome.loop_text(), row.loop) << row.capacity << " " << row.messages;
  }
}

// Counts the messages the loop takes from the inner transport: what a
// flooding peer got the party to hold before the loop stopped reading.
class CountingTransport final : public SessionTransport {
 public:
  // taken must outlive the transport, since every successful receive increments it.
  CountingTransport(std::shared_ptr<SessionTransport> inner, std::size_t* taken)
      : inner_(std::move(inner)), taken_(taken) {}
  PartyId my_party_id() const noexcept override { return inner_->my_party_id(); }
  // Only successful receives are counted. A transport error is passed on without changing the
  // count.
  asio::awaitable<Result<IncomingMessage, BoxedError>> receive() override {
    auto r = co_await inner_->receive();
    if (r.ok()) ++*taken_;
    co_return r;
  }
  asio::awaitable<Result<void, BoxedError>> send(PartyId to, Plaintext plaintext) override {
    // Sends and closes go straight to the inner transport, so the counter measures only what the
    // loop read.
    return inner_->send(to, std::move(plaintext));
  }
  asio::awaitable<Result<void, BoxedError>> close() override { return inner_->close(); }

 private:
  std::shared_ptr<SessionTransport> inner_;
  std::size_t* taken_;
};

// A message of `size` bytes before the tag, reading as the byte 7.
Bytes large_message(std::size_t size, const UcTag& tag) {
  // Every payload byte is 7; with the tag appended, a message is size + 32 bytes.
  Bytes out(size, 7);
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

// Large messages that nobody takes, parked for a tag never registered, in the
// channel of an idle instance or in an early buffer, end the session once
// their bytes pass the budget, long before the count limits; the party has
// read no more than the budget's worth. Messages that are delivered give
// their bytes back, so a paced stream of many times the budget goes through.
// For a registered instance the loop's error names the heap limit, not a
// full channel and a timeout that did not happen; small messages still fill
// the channel first, and then it is the channel's error.
TEST(ExecutorTest, HeldBytesBudget) {
  // Each row floods one place with large messages and checks how many the loop read (taken) and
  // how the loop ended.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  enum class Target { Unregistered, Idle, Early, Delivered };
  struct Row {
    const char* name;
    Target target;
    std::size_t budget;  // 0: the session's own, for 2 parties
    std::size_t size;    // bytes before the tag
    std::size_t messages;
    std::size_t taken;   // messages the loop read, "go" included
    const char* loop;
  };
  // kParked is the same text PendingLimits gets for too many tags: the byte budget reports through
  // that error when the bytes are parked.
  const char* kParked = "Too many pending messages with unregistered UC tag";
  const char* kHeap = "Heap size limit exceeded";
  const char* kChannelFull = "Failed to send ProtocolReceivedMessage to executor, channel full, timeout: 100ms";
  // 8 MiB holds 7 messages of 1 MiB and their tags; the 8th ends the loop.
  const Row rows[] = {
      {"unregistered tag", Target::Unregistered, 8 * kMiB, kMiB, 40, 8, kParked},
      {"unregistered tag, at the budget", Target::Unregistered, 8 * kMiB, kMiB, 7, 8, "ok"},
      {"idle instance", Target::Idle, 8 * kMiB, kMiB, 40, 8, kHeap},
      {"early buffer", Target::Early, 8 * kMiB, kMiB, 40, 8, kHeap},
      // 256 messages of 1 KiB fill the idle channel well within the budget.
      {"idle instance, its channel full first", Target::Idle, 8 * kMiB, 1024, 300, 257, kChannelFull},
      {"delivered one by one", Target::Delivered, 8 * kMiB, kMiB, 32, 32, "ok"},
      // The session's budget (64 MiB and 1 MiB for the one peer) holds 16 of
      // the largest messages a relay carries.
      {"session, largest messages", Target::Unregistered, 0, kMaxPayloadSize, 20, 17, kParked},
      {"session, largest messages, at the budget", Target::Unregistered, 0, kMaxPayloadSize, 16, 17, "ok"},
  };
  // Three parties let party 3 play an unexpected sender while the protocol waits only for party 2.
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(3);
    const UcTag stray = derive_uc_tag(kRoot, "stray");
    const UcTag idle = derive_uc_tag(kRoot, "idle");
    const Target target = row.target;
    // In the non-delivered rows, the whole flood is queued ahead of go. In the delivered row, only
    // the first large message is queued up front.
    if (target != Target::Delivered) {
      for (std::size_t i = 0; i < row.messages; ++i) {
        // Unregistered rows use a tag nobody opens, idle rows the child's tag, and early rows the
        // root tag sent from party 3. The root receive waits for party 2, so party 3's messages
        // are buffered as early.
        const UcTag& tag = target == Target::Unregistered ? stray : target == Target::Idle ? idle : kRoot;
        net->inject(PartyId(1), target == Target::Early ? PartyId(3) : PartyId(2), large_message(row.size, tag));
      }
      net->inject(PartyId(1), PartyId(2), tagged(std::uint8_t{1}, kRoot));  // "go"
    } else {
      net->inject(PartyId(1), PartyId(2), large_message(row.size, kRoot));
    }
    const std::size_t messages = row.messages;
    const Protocol<std::string> protocol = [&net, target, messages, size = row.size](
                                               Executor exec) -> asio::awaitable<std::string> {
      // Each large message is injected only after the previous one was delivered, so at most one
      // is held at a time. 32 messages of 1 MiB pass an 8 MiB budget four times over.
      if (target == Target::Delivered) {
        // Paced: the next message comes once this one is delivered.
        std::string got;
        for (std::size_t i = 1; i <= messages; ++i) {
          got = co_await receive_text<std::uint8_t>(exec, PartyId(2));
          // Any reply but "7" is an error text, and it is returned at once.
          if (got != "7") co_return got;
          if (i < messages) net->inject(PartyId(1), PartyId(2), large_message(size, kRoot));
        }
        co_return got;
      }
      // Registering the child here makes the idle rows' messages go into a channel that is never
      // read.
      Executor child = child_executor(exec, "idle");  // registered, never reads
      co_return co_await receive_text<std::uint8_t>(exec, PartyId(2));
    };
    std::size_t taken = 0;
    // Session rows replace the whole config with the two-party session config. That budget is 65
    // MiB (64 plus 1 per peer). kMaxPayloadSize is 4194247, so a message with its tag is 4194279
    // bytes. Sixteen messages take 67108464 bytes and fit; the seventeenth, at 71302743, does not.
    // That gives 17 taken either way.
    auto outcome = run_solo<std::string>(net, 3, PartyId(1), protocol, [&](ExecutorConfig& c) {
      if (row.budget == 0) {
        c = ExecutorConfig::for_session(c.transport, 2);
      } else {
        c.max_held_bytes = row.budget;
      }
      // The counting wrapper goes on after any config replacement, so it wraps the transport in
      // use for every row.
      c.transport = std::make_shared<CountingTransport>(c.transport, &taken);
    });
    EXPECT_EQ(outcome.loop_text(), row.loop) << row.name;
    const bool ok = std::string(row.loop) == "ok";
    EXPECT_EQ(*outcome.protocol, ok ? (target == Target::Delivered ? "7" : "1") : "The manager channel was closed")
        << row.name;
    // taken counts the message that crossed the budget: 7 held plus the failing 8th gives 8, and 7
    // held plus go also gives 8.
    EXPECT_EQ(taken, row.taken) << row.name;
  }
}

TEST(ExecutorTest, MessageForADroppedHandleStillRegisteredIsDropped) {
  auto net = InProcessNetwork::create(2);
  const UcTag gone = derive_uc_tag(kRoot, "gone");
  // With channel capacity 1, the first message fills the child's channel, and the second leaves
  // the loop waiting for room.
  net->inject(PartyId(1), PartyId(2), tagged(std::uint8_t{1}, gone));  // fills the channel of capacity 1
  net->inject(PartyId(1), PartyId(2), tagged(std::uint8_t{2}, gone));  // waits for room
  const Protocol<std::string> protocol = [&](Executor exec) -> asio::awaitable<std::string> {
    {
      // The handle is dropped at the end of this block while the loop is still waiting. Its
      // waiting message is then dropped, with no 100 ms timeout error.
      Executor child = child_executor(exec, "gone");
      co_await pause(std::chrono::milliseconds(10));  // the loop now waits for room in child's channel
    }
    // go is injected only after the drop, so receiving "3" shows the loop got past the stuck
    // message.
    net->inject(PartyId(1), PartyId(2), tagged(std::uint8_t{3}, kRoot));
    co_return co_await receive_text<std::uint8_t>(exec, PartyId(2));
  };
  auto outcome = run_solo<std::string>(net, 2, PartyId(1), protocol, [](ExecutorConfig& c) { c.channel_capacity = 1; });
  EXPECT_EQ(*outcome.protocol, "3");
  EXPECT_EQ(outcome.loop_text(), "ok");
}

TEST(ExecutorTest, EarlyMessagesWaitForTheirRound) {
  // Party 3 sends rounds 1 and 2 before party 1 sends round 1.
  auto net = InProcessNetwork::create(3);
  // inject takes the recipient first. Party 2 runs, getting 31 and 32 from party 3 and then 11 and
  // 12 from party 1.
  net->inject(PartyId(2), PartyId(3), tagged(std::uint16_t{31}, kRoot));
  net->inject(PartyId(2), PartyId(3), tagged(std::uint16_t{32}, kRoot));
  net->inject(PartyId(2), PartyId(1), tagged(std::uint16_t{11}, kRoot));
  net->inject(PartyId(2), PartyId(1), tagged(std::uint16_t{12}, kRoot));
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    // Each receive takes one message per other party. Party 3's 32 arrives before party 1's 11, so
    // it is held early until the second round asks for it.
    std::string round1 = co_await drain(receive_from_others<std::uint16_t>(exec));
    std::string round2 = co_await drain(receive_from_others<std::uint16_t>(exec));
    co_return round1 + " | " + round2;
  };
  auto outcome = run_solo<std::string>(net, 3, PartyId(2), protocol);
  // Within a round, items come in arrival order, so 3 comes before 1.
  EXPECT_EQ(*outcome.protocol, "3:31 1:11 | 3:32 1:12");
  EXPECT_EQ(outcome.loop_text(), "ok");
}

// While a receive waits for one party, messages from others are buffered, up to the channel
// capacity. One more makes the receive fail with its own error, but the loop still ends normally.
TEST(ExecutorTest, EarlyBufferLimit) {
  struct Row {
    std::size_t capacity;  // 0: the session default, 256
    std::size_t unexpected;
    const char* received;
  };
  const Row rows[] = {
      {4, 4, "42"},
      {4, 5, "Too many messages have came from unexpected parties"},
      {0, 256, "42"},
      {0, 257, "Too many messages have came from unexpected parties"},
  };
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(3);
    for (std::size_t i = 0; i < row.unexpected; ++i) {
      // Party 3 is not waited for, so all its messages count against the early buffer.
      net->inject(PartyId(1), PartyId(3), tagged(std::uint16_t{33}, kRoot));
    }
    net->inject(PartyId(1), PartyId(2), tagged(std::uint16_t{42}, kRoot));
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      co_return co_await receive_text<std::uint16_t>(exec, PartyId(2));
    };
    auto outcome = run_solo<std::string>(net, 3, PartyId(1), protocol, [&](ExecutorConfig& c) {
      if (row.capacity != 0) c.channel_capacity = row.capacity;
    });
    EXPECT_EQ(*outcome.protocol, row.received) << row.capacity << " " << row.unexpected;
    EXPECT_EQ(outcome.loop_text(), "ok");
  }
}

// A one-party instance has no others, so the stream ends at once, and drain returns the empty
// string shown between the brackets.
TEST(ExecutorTest, ReceiveOfAOnePartyInstanceEndsAtOnce) {
  auto net = InProcessNetwork::create(1);
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    co_return "[" + co_await drain(receive_from_others<std::uint16_t>(exec)) + "]";
  };
  auto outcome = run_solo<std::string>(net, 1, PartyId(1), protocol);
  EXPECT_EQ(*outcome.protocol, "[]");
  EXPECT_EQ(outcome.loop_text(), "ok");
}

TEST(ExecutorTest, EveryOperationReportsTheEndOfTheLoop) {
  auto net = InProcessNetwork::create(2);
  // The injected error makes party 1's transport receive fail, which ends the loop with that
  // error.
  net->inject_error(PartyId(1), InProcessError("relay gone"));
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    // Every later call, including creating a child and generating a tag, returns the
    // closed-channel error instead of throwing.
    std::string out = co_await receive_text<std::uint8_t>(exec, PartyId(2));  // waits, then the loop ends
    auto text = [](const Result<void, BoxedError>& r) { return r.ok() ? std::string("ok") : r.error().to_string(); };
    out += " / " + text(send_to_party(exec, PartyId(2), std::uint8_t{1}));
    out += " / " + text(broadcast(exec, std::uint8_t{1}));
    Executor late = child_executor(exec, "after the end");
    out += " / " + text(send_to_party(late, PartyId(2), std::uint8_t{1}));
    out += " / " + co_await receive_text<std::uint8_t>(late, PartyId(2));
    auto fresh = co_await generate_uc_tag(std::move(late));
    out += " / " + (fresh.ok() ? std::string("ok") : fresh.error().to_string());
    co_return out;  // dropping the handles now is silent
  };
  auto outcome = run_solo<std::string>(net, 2, PartyId(1), protocol);
  const std::string closed = "The manager channel was closed";
  EXPECT_EQ(*outcome.protocol, closed + " / " + closed + " / " + closed + " / " + closed + " / " + closed + " / " + closed);
  EXPECT_EQ(outcome.loop_text(), "relay gone");
  ASSERT_NE(outcome.loop_error(), nullptr);
  // The loop wraps the transport's error as a communication error, and its debug form keeps the
  // source.
  EXPECT_EQ(outcome.loop_error()->debug_string(), "CommunicationError(InProcessError(\"relay gone\"))");
  // After a transport failure, close is never called.
  EXPECT_EQ(net->close_count(PartyId(1)), 0u);  // no orderly close after a failure
}

// Neither a parked stray message nor a failing close turns a normal end into a loop error. The
// transport's close is still called once in each row.
TEST(ExecutorTest, NormalEnd) {
  struct Row {
    const char* name;
    bool stray;       // a message for a tag never registered
    bool close_fails;
  };
  const Row rows[] = {{"plain", false, false}, {"stray message parked", true, false}, {"close fails", false, true}};
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(2);
    if (row.stray) net->inject(PartyId(1), PartyId(2), tagged(std::uint8_t{5}, derive_uc_tag(kRoot, "never")));
    net->inject(PartyId(1), PartyId(2), tagged(std::uint8_t{1}, kRoot));
    if (row.close_fails) net->fail_close(PartyId(1));
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      // again stays alive until the end. first is dropped before second registers the same tag, so
      // the reuse is allowed.
      Executor again = child_executor(exec, "again");
      { Executor first = child_executor(exec, "twice"); }
      { Executor second = child_executor(exec, "twice"); }  // the same tag, registered again
      co_return co_await receive_text<std::uint8_t>(exec, PartyId(2));
    };
    auto outcome = run_solo<std::string>(net, 2, PartyId(1), protocol);
    EXPECT_EQ(*outcome.protocol, "1") << row.name;
    EXPECT_EQ(outcome.loop_text(), "ok") << row.name;
    EXPECT_EQ(net->close_count(PartyId(1)), 1u) << row.name;
  }
}

// Errors in the loop's own bookkeeping appear in the loop's result prefixed with "join: ", and the
// protocol's receive sees the closed channel.
TEST(ExecutorTest, InternalErrorsOfTheLoopReachTheJoiner) {
  struct Row {
    const char* name;
    std::function<void(Executor&, std::vector<Executor>&)> act;
    const char* failure;
  };
  const Row rows[] = {
      {"two live handles on one tag",
       [](Executor& exec, std::vector<Executor>& keep) {
         keep.push_back(child_executor(exec, "x"));
         // Both handles stay in keep, so the tag is registered twice while both are alive.
         keep.push_back(child_executor(exec, "x"));
       },
       "Already registered! Bug!"},
      {"send to oneself", [](Executor& exec, std::vector<Executor>&) { (void)send_to_party(exec, PartyId(1), std::uint8_t{1}); },
       "Can't send message to self! Bug!"},
  };
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(2);
    const Protocol<std::string> protocol = [&](Executor exec) -> asio::awaitable<std::string> {
      std::vector<Executor> keep;
      row.act(exec, keep);
      co_return co_await receive_text<std::uint8_t>(exec, PartyId(2));
    };
    auto outcome = run_solo<std::string>(net, 2, PartyId(1), protocol);
    EXPECT_EQ(*outcome.protocol, "The manager channel was closed") << row.name;
    EXPECT_EQ(outcome.loop_text(), std::string("join: ") + row.failure) << row.name;
  }
}

TEST(ExecutorTest, HandlesAndTheirFields) {
  auto net = InProcessNetwork::create(4);
  ExecutorConfig config;
  config.transport = net->transport(PartyId(4));
  const std::vector<PartyId> all{PartyId(4), PartyId(1), PartyId(2)};
  // The party list is given unsorted and includes the party itself; parties() returns it sorted.
  auto root = build_executor(config, kRoot, all);
  ASSERT_TRUE(root.has_value());
  // A config builds one root executor; a second build returns no value.
  EXPECT_FALSE(build_executor(config, kRoot, all).has_value());  // once per config

  EXPECT_EQ(root->tag(), kRoot);
  EXPECT_EQ(std::vector<PartyId>(root->parties().begin(), root->parties().end()),
            (std::vector<PartyId>{PartyId(1), PartyId(2), PartyId(4)}));
  const std::uint64_t root_draw = root->rng().next_u64();

  std::uint64_t first_a = 0;
  {
    Executor a = child_executor(*root, "a");
    EXPECT_EQ(a.tag(), derive_uc_tag(kRoot, "a"));
    // Children point at the same party list as the root.
    EXPECT_EQ(a.shared_parties(), root->shared_parties());  // shared, not copied
    EXPECT_EQ(a.party_id(), PartyId(4));
    EXPECT_EQ(a.channel_capacity(), root->channel_capacity());
    first_a = a.rng().next_u64();
    Executor b = child_executor(*root, "b");
    // Each tag draws its own stream, so a, b and the root give different first values.
    EXPECT_NE(first_a, b.rng().next_u64());
    EXPECT_NE(first_a, root_draw);
  }
  // Opening the tag again never replays what the first handle drew.
  Executor reopened = child_executor(*root, "a");
  EXPECT_NE(reopened.rng().next_u64(), first_a);

  // Two-party views.
  auto view = two_party_executor(child_executor(*root, PartyId(2), PartyId(4)), PartyId(2));
  EXPECT_EQ(view.peer(), PartyId(2));
  EXPECT_EQ(std::vector<PartyId>(view.pair().begin(), view.pair().end()), (std::vector<PartyId>{PartyId(2), PartyId(4)}));
  EXPECT_EQ(view.executor().tag(), derive_child_tag(kRoot, UcLabel::u16_pair(2, 4)));

  // Callers' bugs stop with a fatal assertion naming the party list.
  try {
    (void)two_party_executor(child_executor(*root, "c"), PartyId(9));
    ADD_FAILURE() << "no fatal assertion";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "9 is not in parties set: [PartyId(1), PartyId(2), PartyId(4)]");
  }
  try {
    (void)send_to_party(*root, PartyId(7), std::uint8_t{1});
    ADD_FAILURE() << "no fatal assertion";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "7 is not in parties set: [PartyId(1), PartyId(2), PartyId(4)]");
  }
  // A receive begun on the root is never read, so starting another receive finds a non-empty
  // waiting set and throws.
  root->begin_receive({PartyId(1)});
  try {
    (void)receive_from_others<std::uint8_t>(*root);
    ADD_FAILURE() << "no fatal assertion";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "Should never be left with a non-empty buffer");
  }
}

TEST(ExecutorTest, TwoPartyExchange) {
  auto net = InProcessNetwork::create(3);
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    const PartyId me = exec.party_id();
    // Party 3 opens no pair instance and sends nothing, so the pair exchange involves only 1 and
    // 2.
    if (me == PartyId(3)) co_return "idle";
    const PartyId peer = me == PartyId(1) ? PartyId(2) : PartyId(1);
    // Both sides open the child for the same pair, so they derive the same tag and route to each
    // other.
    auto view = two_party_executor(child_executor(exec, PartyId(1), PartyId(2)), peer);
    // Party 1 sends 11 and party 2 sends 22, so each receives the other's number.
    if (auto r = send_to_party(view, static_cast<std::uint16_t>(me.value() * 11)); !r.ok()) co_return "send failed";
    auto got = co_await receive_from_parties<std::uint16_t>(view);
    co_return got.ok() ? std::to_string(*got) : got.error().to_string();
  };
  auto outcomes = run_plain_session<std::string>(3, protocol, net);
  EXPECT_EQ(*outcomes[0].protocol, "22");
  EXPECT_EQ(*outcomes[1].protocol, "11");
  for (const auto& o : outcomes) EXPECT_EQ(o.loop_text(), "ok");
}

TEST(ExecutorTest, GeneratedTagIsTheSameEverywhere) {
  auto net = InProcessNetwork::create(3);
  std::mutex mutex;
  std::map<std::uint16_t, std::array<std::uint8_t, 32>> contributions;
  // A tag contribution is 32 bytes followed by the 32-byte root tag, so plaintexts of exactly 64
  // bytes with the root tag second are taken as contributions.
  net->set_filter([&](PartyId from, PartyId, Plaintext& bytes) {
    std::lock_guard lock(mutex);
    if (bytes.size() == 64 && std::equal(kRoot.begin(), kRoot.end(), bytes.begin() + 32)) {
      std::array<std::uint8_t, 32> c;
      std::copy(bytes.begin(), bytes.begin() + 32, c.begin());
      contributions[from.value()] = c;
    }
    return FilterAction::Deliver;
  });
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    auto fresh = co_await generate_uc_tag(std::move(exec));
    if (!fresh.ok()) co_return fresh.error().to_string();
    // The new instance works: one more round on it.
    if (auto r = broadcast(*fresh, std::uint8_t{1}); !r.ok()) co_return r.error().to_string();
    auto round = co_await collect_party_map(receive_from_others<std::uint8_t>(*fresh));
    co_return crypto::to_hex(fresh->tag()) + " " + (round.ok() ? std::to_string(round->size()) : "failed");
  };
  auto outcomes = run_plain_session<std::string>(3, protocol, net);
  // Digest over 01 00 c1 02 00 c2 03 00 c3 whatever the arrival order.
  ASSERT_EQ(contributions.size(), 3u);
  Bytes material;
  // The map iterates in id order, so the material is the same in every party, whatever the arrival
  // order. Each id is written as two bytes, low first.
  for (const auto& [id, c] : contributions) {
    material.push_back(static_cast<std::uint8_t>(id));
    material.push_back(0);
    material.insert(material.end(), c.begin(), c.end());
  }
  const auto digest = crypto::blake3_derive_key("KARVO Generating UCTag V0", material);
  Bytes tag_input(kRoot.begin(), kRoot.end());
  tag_input.insert(tag_input.end(), digest.begin(), digest.end());
  // The new tag is the derived key over the root tag followed by the digest, so every party that
  // saw the same contributions gets the same tag.
  const std::string expected = crypto::to_hex(crypto::blake3_derive_key("UC_TAG KARVO v0.1", tag_input));
  // The trailing "2" is the size of the round on the new tag: each party hears from both others.
  for (const auto& o : outcomes) EXPECT_EQ(*o.protocol, expected + " 2");
  for (const auto& o : outcomes) EXPECT_EQ(o.loop_text(), "ok");
}

TEST(ExecutorTest, GeneratedTagContributionSizes) {
  struct Row {
    std::size_t size;
    bool ok;
  };
  // A contribution longer than 32 bytes is accepted using only its first 32 bytes. A shorter one
  // makes generation fail with OutOfBounds, while the loop still ends normally.
  const Row rows[] = {{32, true}, {40, true}, {31, false}};
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(2);
    std::array<std::uint8_t, 32> mine{};
    std::mutex mutex;
    net->set_filter([&](PartyId, PartyId, Plaintext& bytes) {
      std::lock_guard lock(mutex);
      // In a two-party run, party 1's only send is its contribution, so the filter captures its
      // first 32 bytes.
      std::copy(bytes.begin(), bytes.begin() + 32, mine.begin());
      return FilterAction::Deliver;
    });
    Bytes theirs(row.size);
    // Filling the bytes 1, 2, 3 and so on makes the part that is read visibly different from the
    // part that is ignored.
    for (std::size_t i = 0; i < theirs.size(); ++i) theirs[i] = static_cast<std::uint8_t>(i + 1);
    theirs.insert(theirs.end(), kRoot.begin(), kRoot.end());
    net->inject(PartyId(1), PartyId(2), theirs);
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      auto fresh = co_await generate_uc_tag(std::move(exec));
      co_return fresh.ok() ? crypto::to_hex(fresh->tag()) : fresh.error().debug_string();
    };
    auto outcome = run_solo<std::string>(net, 2, PartyId(1), protocol);
    if (!row.ok) {
      EXPECT_EQ(*outcome.protocol, "OutOfBounds");
    } else {
      Bytes material{1, 0};
      material.insert(material.end(), mine.begin(), mine.end());
      material.insert(material.end(), {2, 0});
      // Only the first 32 bytes of the peer's message enter the material; the rest, and the tag,
      // are left out.
      material.insert(material.end(), theirs.begin(), theirs.begin() + 32);
      const auto digest = crypto::blake3_derive_key("KARVO Generating UCTag V0", material);
      Bytes input(kRoot.begin(), kRoot.end());
      input.insert(input.end(), digest.begin(), digest.end());
      EXPECT_EQ(*outcome.protocol, crypto::to_hex(crypto::blake3_derive_key("UC_TAG KARVO v0.1", input)));
    }
    EXPECT_EQ(outcome.loop_text(), "ok") << row.size;
  }
}

asio::awaitable<int> seven() { co_return 7; }
asio::awaitable<int> broken() {
  // fatal inside a spawned task surfaces as the join's error, not as a crash of the protocol.
  fatal("Should never happen here. Bug!");
  co_return 0;
}
asio::awaitable<void> set_later(std::atomic<bool>* flag) {
  co_await pause(std::chrono::milliseconds(1));
  flag->store(true);
}
asio::awaitable<void> wait_a_bit() { co_await pause(std::chrono::milliseconds(5)); }

TEST(ExecutorTest, SpawnedTasks) {
  auto net = InProcessNetwork::create(1);
  std::atomic<bool> flag{false};
  const Protocol<std::string> protocol = [&](Executor) -> asio::awaitable<std::string> {
    std::string out;
    // Joining a spawned task yields its value on success.
    auto ok = co_await (co_await spawn_on_current_runtime(seven())).join();
    out += ok.ok() ? std::to_string(*ok) : ok.error().to_string();
    auto failed = co_await (co_await spawn_on_current_runtime(broken())).join();
    out += " / " + (failed.ok() ? std::string("ok") : failed.error().to_string() + " " + failed.error().debug_string());
    { auto dropped = co_await spawn_on_current_runtime(set_later(&flag)); }
    auto waited = co_await (co_await spawn_on_current_runtime(wait_a_bit())).join();
    out += waited.ok() && flag.load() ? " / dropped task ran" : " / dropped task lost";
    co_return out;
  };
  auto outcome = run_solo<std::string>(net, 1, PartyId(1), protocol);
  EXPECT_EQ(*outcome.protocol,
            "7 / task panicked with message \"Should never happen here. Bug!\" Panic(\"Should never happen here. Bug!\")"
            " / dropped task ran");
}

TEST(ExecutorTest, ValuesTooLargeForOneRelayMessageAreRefused) {
  auto net = InProcessNetwork::create(2);
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    if (exec.party_id() == PartyId(2)) {
      auto got = co_await receive_from_parties<Bytes>(exec, PartyId(1));
      co_return got.ok() ? std::to_string(got->size()) : got.error().to_string();
    }
    // A byte string of n bytes encodes to 4 + n bytes at this size.
    const Bytes fits(kMaxPayloadSize - 4);
    // kMaxPayloadSize is 4194247 here. too_big encodes to one byte more than fits, and fits
    // encodes to exactly the limit.
    const Bytes too_big(kMaxPayloadSize - 3);
    // Both refusals happen before anything is sent, so only the fitting message reaches the
    // network, giving a sent count of 1.
    auto refused = send_to_party(exec, PartyId(2), too_big);
    auto refused_too = broadcast(exec, too_big);
    auto sent = send_to_party(exec, PartyId(2), fits);
    co_return (refused.ok() ? "sent" : refused.error().to_string() + " " + refused.error().debug_string()) + " / " +
        (refused_too.ok() ? "sent" : "refused") + " / " + (sent.ok() ? "sent" : sent.error().to_string());
  };
  auto outcomes = run_plain_session<std::string>(2, protocol, net);
  EXPECT_EQ(*outcomes[0].protocol,
            "Message too large: 4194248 bytes, at most 4194247 bytes fit one relay message "
            "MessageTooLarge { size: 4194248, max: 4194247 } / refused / sent");
  EXPECT_EQ(*outcomes[1].protocol, std::to_string(kMaxPayloadSize - 4));
  EXPECT_EQ(net->sent_count(), 1u);
}

TEST(ExecutorTest, SixHundredPartiesBroadcastOnce) {
  constexpr std::uint16_t n = 600;
  auto net = InProcessNetwork::create(n);
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    const std::uint16_t mine = exec.party_id().value();
    if (auto r = broadcast(exec, mine); !r.ok()) co_return r.error().to_string();
    auto map = co_await collect_party_map(receive_from_others<std::uint16_t>(exec));
    if (!map.ok()) co_return map.error().to_string();
    for (const auto& [id, v] : *map) {
      // Each party sent its own id, so a value different from the sender's id, or an entry for
      // oneself, means misrouting.
      if (id.value() != v || id == exec.party_id()) co_return "wrong value from " + id.to_string();
    }
    co_return std::to_string(map->size());
  };
  auto configure = [](ExecutorConfig& c) {
    // The scaled limits replace the defaults, so 599 messages per round stay within every buffer.
    const ExecutorLimits limits = session_limits(n);
    c.max_pending_uc_tags = limits.max_pending_uc_tags;
    c.max_pending_messages_per_tag = limits.max_pending_messages_per_tag;
    c.channel_capacity = limits.channel_capacity;
  };
  auto outcomes = run_plain_session<std::string>(n, protocol, net, configure, 4);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    ASSERT_EQ(*outcomes[i].protocol, "599") << "party " << i + 1;
    ASSERT_EQ(outcomes[i].loop_text(), "ok") << "party " << i + 1;
  }
}

// In a session of 600 parties every peer may be a round ahead: 599 messages
// for a tag not yet registered, or 599 early messages while the receive
// waits for one party. The fixed limits (512 parked per tag, 256 early)
// would end such a session; the scaled ones hold them.
TEST(ExecutorTest, ScaledLimitsHoldOneRoundAheadOfSixHundredParties) {
  constexpr std::uint16_t n = 600;
  struct Row {
    bool scaled;
    bool parked;  // else early in the receive
    const char* outcome;
  };
  const Row rows[] = {
      {true, true, "599 ok"},
      {false, true, "The manager channel was closed Too many pending messages for a single unregistered UC tag"},
      {true, false, "599 ok"},
      {false, false, "Too many messages have came from unexpected parties ok"},
  };
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(n);
    const UcTag next = derive_uc_tag(kRoot, "next");
    // Every peer but party 2 is ahead; party 2's message comes last.
    for (std::uint16_t p = 3; p <= n; ++p) net->inject(PartyId(1), PartyId(p), tagged(p, row.parked ? next : kRoot));
    net->inject(PartyId(1), PartyId(2), tagged(std::uint16_t{2}, row.parked ? next : kRoot));
    // go lets the protocol open "next" only after all 599 messages are parked for it.
    if (row.parked) net->inject(PartyId(1), PartyId(2), tagged(std::uint16_t{1}, kRoot));
    const bool parked = row.parked;
    const Protocol<std::string> protocol = [parked](Executor exec) -> asio::awaitable<std::string> {
      if (!parked) {
        std::string from_two = co_await receive_text<std::uint16_t>(exec, PartyId(2));
        if (from_two != "2") co_return from_two;
        std::size_t count = 1;
        // Each remaining party is received alone, pulling its message out of the early buffer; the
        // count starts at 1 for party 2.
        for (std::uint16_t p = 3; p <= n; ++p) {
          if (co_await receive_text<std::uint16_t>(exec, PartyId(p)) == std::to_string(p)) ++count;
        }
        co_return std::to_string(count);
      }
      std::string go = co_await receive_text<std::uint16_t>(exec, PartyId(2));
      if (go != "1") co_return go;
      Executor round = child_executor(exec, "next");
      auto all = co_await collect_party_map(receive_from_others<std::uint16_t>(round));
      co_return all.ok() ? std::to_string(all->size()) : all.error().to_string();
    };
    auto outcome = run_solo<std::string>(net, n, PartyId(1), protocol, [&](ExecutorConfig& c) {
      // for_session for 600 raises the per-tag limit and the early buffer to 2396. Without it, the
      // 512 per tag ends the loop in the parked row, and the 256 early buffer fails only the
      // receive in the early row.
      if (row.scaled) c = ExecutorConfig::for_session(c.transport, n);
    });
    EXPECT_EQ(*outcome.protocol + " " + outcome.loop_text(), row.outcome) << row.scaled << row.parked;
  }
}

// Each count is the larger of its default and 4 × (parties − 1); the handshake default is 1024.
// The held budget is 64 MiB plus 1 MiB per other party. For example, for 300 parties: 4 × 299 =
// 1196 and 64 + 299 = 363.
TEST(ExecutorTest, LimitsScaleWithThePartyCount) {
  struct Row {
    std::size_t parties, tags, per_tag, capacity, handshake, held_mib;
  };
  const Row rows[] = {
      {1, 256, 512, 256, 1024, 64},
      {65, 256, 512, 256, 1024, 128},
      {300, 1196, 1196, 1196, 1196, 363},
      {600, 2396, 2396, 2396, 2396, 663},
      {8192, 32764, 32764, 32764, 32764, 8255},
  };
  for (const auto& row : rows) {
    const ExecutorLimits l = session_limits(row.parties);
    EXPECT_EQ(l.max_pending_uc_tags, row.tags) << row.parties;
    EXPECT_EQ(l.max_pending_messages_per_tag, row.per_tag) << row.parties;
    EXPECT_EQ(l.channel_capacity, row.capacity) << row.parties;
    EXPECT_EQ(handshake_early_limit(row.parties), row.handshake) << row.parties;
    EXPECT_EQ(l.max_held_bytes, row.held_mib << 20) << row.parties;
    // for_session can be called with a null transport to read its limits.
    const ExecutorConfig c = ExecutorConfig::for_session(nullptr, row.parties);
    EXPECT_EQ(c.channel_capacity, row.capacity);
    EXPECT_EQ(c.max_held_bytes, row.held_mib << 20);
  }
  const ExecutorConfig defaults;
  EXPECT_EQ(defaults.max_pending_uc_tags, 256u);
  EXPECT_EQ(defaults.max_pending_messages_per_tag, 512u);
  EXPECT_EQ(defaults.channel_capacity, 256u);
  EXPECT_EQ(defaults.max_held_bytes, std::size_t{64} << 20);
}

}  // namespace
}  // namespace lumenar::mpc

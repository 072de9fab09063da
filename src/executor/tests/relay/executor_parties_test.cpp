// The executor between 2 and 8 parties through the local relay over TLS,
// each party on a thread of its own: the Noise handshakes with every peer,
// then tagged sends, broadcasts, typed receives of messages that arrive
// before their instance exists, before their receive, and after it, pairwise
// instances and nested children. The link under each party counts every
// routed Noise message, so the traffic itself is checked as well.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "party_threads.hpp"

namespace lumenar::executor {
namespace {

namespace asio = boost::asio;
using namespace party_threads;  // NOLINT
using mpc::PartyId;
using Outcome = Result<std::string, Error>;

// A message from x to y carries x*100 + y.
std::uint64_t pair_value(PartyId from, PartyId to) { return from.value() * 100u + to.value(); }

std::vector<PartyId> others(const mpc::Executor& e) {
  std::vector<PartyId> out;
  for (PartyId p : e.parties()) {
    if (p != e.party_id()) out.push_back(p);
  }
  return out;
}

// Every step of the exercise, in order; what each party reports is a line
// per step, so that one comparison checks all of them.
asio::awaitable<Outcome> exercise(mpc::Executor root) {
  const PartyId me = root.party_id();
  const auto peers = others(root);
  std::string report;

  // 1. One tagged value to each peer.
  {
    mpc::Executor e = mpc::child_executor(root, "pairwise");
    for (PartyId p : peers) {
      if (auto s = mpc::send_to_party(e, p, pair_value(me, p)); !s) co_return Err(executor_error(std::move(s).error()));
    }
    auto collect = mpc::collect_party_map(mpc::receive_from_others<std::uint64_t>(e));
    auto got = co_await std::move(collect);
    if (!got) co_return Err(executor_error(std::move(got).error()));
    report += "pairwise:";
    for (const auto& [from, v] : *got) report += " " + from.to_string() + "=" + std::to_string(v);
    report += "\n";
  }

  // 2. A broadcast of a text.
  {
    mpc::Executor e = mpc::child_executor(root, "broadcast");
    if (auto s = mpc::broadcast(e, std::string("from ") + me.to_string()); !s)
      co_return Err(executor_error(std::move(s).error()));
    auto collect = mpc::collect_party_map(mpc::receive_from_others<std::string>(e));
    auto got = co_await std::move(collect);
    if (!got) co_return Err(executor_error(std::move(got).error()));
    report += "broadcast:";
    for (const auto& [from, v] : *got) report += " " + from.to_string() + "=" + v;
    report += "\n";
  }

  // 3. Messages for an instance the receiver has not opened yet: each party
  // sends on its own instance, then passes a gate; a peer opens that
  // instance only after the sender's gate message, which came after it on
  // the same relay connection, so the value waits at the manager.
  {
    mpc::Executor mine = mpc::child_executor(root, "early", me.value());
    if (auto s = mpc::broadcast(mine, pair_value(me, me)); !s) co_return Err(executor_error(std::move(s).error()));
    mpc::Executor gate = mpc::child_executor(root, "gate");
    if (auto s = mpc::broadcast(gate, std::uint16_t{1}); !s) co_return Err(executor_error(std::move(s).error()));
    auto gate_collect = mpc::collect_party_map(mpc::receive_from_others<std::uint16_t>(gate));
    auto passed = co_await std::move(gate_collect);
    if (!passed) co_return Err(executor_error(std::move(passed).error()));
    report += "early:";
    for (PartyId p : peers) {
      mpc::Executor theirs = mpc::child_executor(root, "early", p.value());
      auto receiving = mpc::receive_from_parties<std::uint64_t>(theirs, p);
      auto v = co_await std::move(receiving);
      if (!v) co_return Err(executor_error(std::move(v).error()));
      report += " " + p.to_string() + "=" + std::to_string(*v);
    }
    report += "\n";
  }

  // 4. Receives one party at a time, highest id first: the values of the
  // parties not yet waited for are held by the handle until asked for.
  {
    mpc::Executor e = mpc::child_executor(root, "one by one");
    if (auto s = mpc::broadcast(e, me.value()); !s) co_return Err(executor_error(std::move(s).error()));
    report += "one by one:";
    for (auto p = peers.rbegin(); p != peers.rend(); ++p) {
      auto receiving = mpc::receive_from_parties<std::uint16_t>(e, *p);
      auto v = co_await std::move(receiving);
      if (!v) co_return Err(executor_error(std::move(v).error()));
      report += " " + std::to_string(*v);
    }
    report += "\n";
  }

  // 5. Pairwise instances, peers in ascending order. In pair (a, b), b
  // sends first and is already waiting when a's answer, sent only after b's
  // message arrived, comes in; a may find b's message waiting for it.
  {
    report += "pairs:";
    for (PartyId p : peers) {
      const PartyId lo = std::min(me, p), hi = std::max(me, p);
      mpc::TwoPartyExecutor pair = mpc::two_party_executor(mpc::child_executor(root, lo, hi), p);
      if (me == hi) {
        if (auto s = mpc::send_to_party(pair, pair_value(me, p)); !s)
          co_return Err(executor_error(std::move(s).error()));
      }
      auto receiving = mpc::receive_from_parties<std::uint64_t>(pair);
      auto v = co_await std::move(receiving);
      if (!v) co_return Err(executor_error(std::move(v).error()));
      if (me == lo) {
        if (auto s = mpc::send_to_party(pair, pair_value(me, p)); !s)
          co_return Err(executor_error(std::move(s).error()));
      }
      report += " " + p.to_string() + "=" + std::to_string(*v);
    }
    report += "\n";
  }

  // 6. Nested children: the same label under two parents, a chain three
  // deep, and the parent after them. Everything is sent before anything is
  // read, and read in another order than sent.
  {
    mpc::Executor outer = mpc::child_executor(root, "outer");
    mpc::Executor leaf1 = mpc::child_executor(mpc::child_executor(outer, "mid", 1), "leaf");
    mpc::Executor leaf2 = mpc::child_executor(mpc::child_executor(outer, "mid", 2), "leaf");
    mpc::Executor deep = mpc::child_executor(mpc::child_executor(mpc::child_executor(leaf1, "x"), "y"), "z");
    const std::uint64_t base = me.value() * 10u;
    mpc::Executor* order[] = {&leaf1, &leaf2, &deep, &outer};
    for (std::uint64_t k = 0; k < 4; ++k) {
      if (auto s = mpc::broadcast(*order[k], base + k + 1); !s) co_return Err(executor_error(std::move(s).error()));
    }
    std::map<PartyId, std::array<std::uint64_t, 4>> seen;
    for (std::size_t k = 4; k-- > 0;) {
      auto collect = mpc::collect_party_map(mpc::receive_from_others<std::uint64_t>(*order[k]));
      auto got = co_await std::move(collect);
      if (!got) co_return Err(executor_error(std::move(got).error()));
      for (const auto& [from, v] : *got) seen[from][k] = v;
    }
    report += "nested:";
    for (const auto& [from, values] : seen) {
      report += " " + from.to_string() + "=";
      for (std::size_t k = 0; k < 4; ++k) {
        if (k > 0) report += ",";
        report += std::to_string(values[k]);
      }
    }
    report += "\n";
  }

  // 7. Typed receives: 32 bytes read as 32 bytes, and a two-byte value read
  // as 32 bytes, which every receive step refuses; the session goes on.
  {
    mpc::Executor e = mpc::child_executor(root, "typed");
    std::array<std::uint8_t, 32> mine{};
    mine.fill(static_cast<std::uint8_t>(me.value()));
    if (auto s = mpc::broadcast(e, mine); !s) co_return Err(executor_error(std::move(s).error()));
    auto collect = mpc::collect_party_map(mpc::receive_from_others<std::array<std::uint8_t, 32>>(e));
    auto got = co_await std::move(collect);
    if (!got) co_return Err(executor_error(std::move(got).error()));
    std::size_t right = 0;
    for (const auto& [from, v] : *got) {
      if (v[0] == from.value() && v[31] == from.value()) ++right;
    }

    mpc::Executor wrong = mpc::child_executor(root, "mistyped");
    if (auto s = mpc::broadcast(wrong, std::uint16_t{7}); !s) co_return Err(executor_error(std::move(s).error()));
    auto stream = mpc::receive_from_others<std::array<std::uint8_t, 32>>(wrong);
    std::size_t refused = 0;
    std::set<std::string> texts;
    while (true) {
      auto next = stream.next();
      auto item = co_await std::move(next);
      if (!item) break;
      if (!item->ok()) {
        ++refused;
        texts.insert(item->error().to_string());
      }
    }
    report += "typed: " + std::to_string(right) + " right, " + std::to_string(refused) + " refused";
    for (const auto& t : texts) report += " (" + t + ")";
    report += "\n";
  }
  co_return report;
}

std::string expected_report(PartyId me, std::uint16_t n, const std::string& refusal) {
  std::vector<PartyId> peers;
  for (std::uint16_t i = 1; i <= n; ++i) {
    if (i != me.value()) peers.emplace_back(i);
  }
  std::string pairwise = "pairwise:", broadcast = "broadcast:", early = "early:", one_by_one = "one by one:",
              pairs = "pairs:", nested = "nested:";
  for (PartyId p : peers) {
    const std::string id = p.to_string();
    pairwise += " " + id + "=" + std::to_string(pair_value(p, me));
    broadcast += " " + id + "=from " + id;
    early += " " + id + "=" + std::to_string(pair_value(p, p));
    pairs += " " + id + "=" + std::to_string(pair_value(p, me));
    nested += " " + id + "=";
    for (int k = 1; k <= 4; ++k) {
      if (k > 1) nested += ",";
      nested += std::to_string(p.value() * 10 + k);
    }
  }
  for (auto p = peers.rbegin(); p != peers.rend(); ++p) {
    one_by_one += ' ';
    one_by_one += p->to_string();
  }
  const std::string k = std::to_string(n - 1);
  return pairwise + "\n" + broadcast + "\n" + early + "\n" + one_by_one + "\n" + pairs + "\n" + nested + "\n" +
         "typed: " + k + " right, " + k + " refused (" + refusal + ")\n";
}

class ExecutorPartiesTest : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(ExecutorPartiesTest, HandshakesThenEveryKindOfTraffic) {
  const std::uint16_t n = GetParam();
  const auto room = create_room(n);
  const auto pairs = sorted_keypairs(n);
  const auto keys = public_keys(pairs);
  std::vector<PartyProbe> probes(n);
  std::vector<PartyTask<Outcome>> parties;
  for (std::uint16_t i = 0; i < n; ++i) {
    parties.push_back(
        [&, i] { return run_party_set<std::string>(room, pairs[i], keys, n, n, exercise, &probes[i], 4 * n); });
  }
  auto outcomes = run_on_own_threads(std::move(parties));

  // The refusal text is whatever the decoder says about two bytes read as
  // 32; it must be one text, the same at every party.
  std::string refusal;
  for (std::uint16_t i = 0; i < n; ++i) {
    ASSERT_FALSE(outcomes[i].error) << "party " << i + 1 << " threw";
    ASSERT_TRUE(outcomes[i].value.has_value());
    const Outcome& got = *outcomes[i].value;
    ASSERT_TRUE(got.ok()) << "party " << i + 1 << ": " << got.error().to_string();
    const auto open = got.value().rfind(" refused (");
    ASSERT_NE(open, std::string::npos) << got.value();
    const std::string text = got.value().substr(open + 10, got.value().size() - open - 12);
    if (i == 0) refusal = text;
    EXPECT_FALSE(refusal.empty());
    EXPECT_EQ(got.value(), expected_report(PartyId(i + 1), n, refusal)) << "party " << i + 1;
  }

  // On the wire: each party's first n-1 sends are its Noise handshake
  // messages, 48 bytes, one to every other connection of the room; then the
  // protocol's messages: the version byte and the exercise's 12 messages to
  // every peer. What all sent, all received.
  std::uint64_t sent = 0, received = 0;
  for (std::uint16_t i = 0; i < n; ++i) {
    const PartyProbe& probe = probes[i];
    ASSERT_TRUE(probe.link);
    std::set<std::uint16_t> handshaken;
    const auto& log = probe.link->sent_log;
    ASSERT_GE(log.size(), std::size_t{n - 1u});
    for (std::size_t k = 0; k + 1 < n; ++k) {
      EXPECT_EQ(log[k].size, 48u) << "party " << i + 1 << " send " << k;
      handshaken.insert(log[k].to.get());
    }
    std::set<std::uint16_t> room_peers;
    for (const auto& [client, key] : probe.roster) {
      if (client != probe.own_client) room_peers.insert(client.get());
    }
    EXPECT_EQ(handshaken, room_peers) << "party " << i + 1;
    EXPECT_EQ(probe.link->counts.sent_messages, 14u * (n - 1)) << "party " << i + 1;
    sent += probe.link->counts.sent_bytes;
    received += probe.link->counts.received_bytes;
  }
  EXPECT_EQ(sent, received);
}

INSTANTIATE_TEST_SUITE_P(Parties, ExecutorPartiesTest, ::testing::Values(2, 8),
                         [](const auto& p) { return std::to_string(p.param) + "Parties"; });

// Sizes on the wire: a protocol message is its Pellam bytes, the 32-byte tag
// and the 16-byte Noise tag, sent once per recipient; a 1 KiB value (three
// length bytes) is 1075 bytes for each peer.
TEST(ExecutorPartiesSizeTest, OneBroadcastIsOneNoiseMessagePerPeerOfPayloadTagAndMac) {
  constexpr std::uint16_t n = 3;
  const auto room = create_room(n);
  const auto pairs = sorted_keypairs(n);
  const auto keys = public_keys(pairs);
  std::vector<PartyProbe> probes(n);
  std::vector<LinkCounts> before(n), after(n);
  std::vector<PartyTask<Outcome>> parties;
  for (std::uint16_t i = 0; i < n; ++i) {
    parties.push_back([&, i] {
      Handler<std::string> one_round = [&, i](mpc::Executor root) -> asio::awaitable<Outcome> {
        before[i] = probes[i].link->counts;
        mpc::Executor e = mpc::child_executor(root, "kibibyte");
        if (auto s = mpc::broadcast(e, std::vector<std::uint8_t>(1024, 0xA5)); !s)
          co_return Err(executor_error(std::move(s).error()));
        auto collect = mpc::collect_party_map(mpc::receive_from_others<std::vector<std::uint8_t>>(e));
        auto got = co_await std::move(collect);
        if (!got) co_return Err(executor_error(std::move(got).error()));
        after[i] = probes[i].link->counts;
        co_return std::to_string(got->size());
      };
      return run_party_set<std::string>(room, pairs[i], keys, n, n, one_round, &probes[i]);
    });
  }
  auto outcomes = run_on_own_threads(std::move(parties));
  for (std::uint16_t i = 0; i < n; ++i) {
    ASSERT_TRUE(outcomes[i].value.has_value() && outcomes[i].value->ok());
    EXPECT_EQ(outcomes[i].value->value(), "2");
    const LinkCounts round = after[i] - before[i];
    constexpr std::uint64_t kOneMessage = 3 + 1024 + 32 + 16;
    EXPECT_EQ(round.sent_messages, 2u);
    EXPECT_EQ(round.sent_bytes, 2 * kOneMessage);
    // A faster peer's message may reach the link before this party's handler
    // starts counting, so the window holds one or both.
    EXPECT_TRUE(round.received_bytes == kOneMessage || round.received_bytes == 2 * kOneMessage)
        << round.received_bytes;
  }
}

}  // namespace
}  // namespace lumenar::executor

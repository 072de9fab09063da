// Echo broadcast among 1 to 5 parties over the in-process network: the
// digest's input, agreement, and the cheating each check catches.
#include "mpc_infra/broadcast.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blocks_support.hpp"
#include "mpc_infra/secret_sharing.hpp"
#include "pellam/curves.hpp"

namespace lumenar::mpc {
namespace {

using namespace testing;  // NOLINT

using Block = std::array<std::uint8_t, 32>;
// A public key and chain code, or nothing: what the exportable flows announce.
using KeyAndChainCode = std::optional<std::pair<Block, Block>>;

// Every byte of the block is b, so describe can show the block by its first byte alone.
Block filled(std::uint8_t b) {
  Block out;
  out.fill(b);
  return out;
}

// ---- The digest ----

TEST(BroadcastTest, DigestInputIsTheSortedListInPellamForm) {
  // first holds the bytes 0..31 and second holds 32..63, which makes the expected encoding easy to
  // write out.
  Block first;
  Block second;
  for (std::uint8_t i = 0; i < 32; ++i) {
    first[i] = i;
    second[i] = static_cast<std::uint8_t>(32 + i);
  }
  const SortedContributions<KeyAndChainCode> list{{std::nullopt, PartyId(1)}, {std::pair(first, second), PartyId(2)}};
  // Count, party 1's absent value and id, party 2's present value and id.
  Bytes input = {0x02, 0x00, 0x01, 0x00, 0x01};
  input.insert(input.end(), first.begin(), first.end());
  input.insert(input.end(), second.begin(), second.end());
  // Party 2's id is written as two little-endian bytes.
  input.insert(input.end(), {0x02, 0x00});
  // The total is 1 count byte, 3 bytes for party 1's absent tag and id, 1 presence tag, 64 value
  // bytes and 2 id bytes, which makes 71.
  ASSERT_EQ(input.size(), 71u);
  auto digest = broadcast_everyone_digest(list);
  ASSERT_TRUE(digest.ok());
  // The digest is BLAKE3 in derive_key mode, using this context over exactly those bytes.
  EXPECT_EQ(*digest, crypto::blake3_derive_key("broadcast_everyone hashing", input));
  // b3sum --derive-key "broadcast_everyone hashing" over those 71 bytes.
  EXPECT_EQ(hex(*digest), "d131520cdf33826952d82ad589def5f4e482a2ec8170282b0f0cb6500d0d06dd");
}

TEST(BroadcastTest, DigestCountPrefixGrowsWithThePartyCount) {
  struct Row {
    std::uint16_t n;
    Bytes prefix;
  };
  // Counts up to 251 take one byte. 252 is written as the marker 0xFC followed by one byte. 300
  // and 8192 are written as 0xFD followed by a little-endian u16: 300 is 0x012C, so it appears as
  // 2C 01.
  const Row rows[] = {{1, {0x01}}, {251, {0xFB}}, {252, {0xFC, 0xFC}}, {300, {0xFD, 0x2C, 0x01}}, {8192, {0xFD, 0x00, 0x20}}};
  for (const auto& row : rows) {
    SortedContributions<std::uint8_t> list;
    Bytes input = row.prefix;
    for (std::uint16_t i = 1; i <= row.n; ++i) {
      list.emplace_back(static_cast<std::uint8_t>(i), PartyId(i));
      // Each entry is the value cut to a byte and then the id in two little-endian bytes. For i =
      // 300 the value is 44 and the id bytes are 2C 01.
      input.insert(input.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
    }
    EXPECT_EQ(*broadcast_everyone_digest(list), crypto::blake3_derive_key(kBroadcastEveryoneContext, input)) << row.n;
  }
}

// ---- broadcast_everyone ----

std::string describe(const PartyMap<KeyAndChainCode>& values) {
  // Each party appears as "id=first/second " using the first byte of each block, or as "id=none".
  std::string out;
  for (const auto& [id, v] : values) {
    out += id.to_string();
    if (v) {
      out += '=';
      out += std::to_string(v->first[0]);
      out += '/';
      out += std::to_string(v->second[0]);
    } else {
      out += "=none";
    }
    out += ' ';
  }
  return out;
}

TEST(BroadcastTest, EveryoneEndsWithEveryValue) {
  // n = 1 is included: the lone party gets its own value, and nothing is sent.
  for (std::uint16_t n : {1, 2, 3, 5}) {
    auto net = InProcessNetwork::create(n);
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      const std::uint8_t me = static_cast<std::uint8_t>(exec.party_id().value());
      // Party 1 has nothing to announce.
      KeyAndChainCode mine;
      // Party k announces a block of k and a block of 100+k, which describe shows as "k/100+k".
      if (me != 1) mine = std::pair(filled(me), filled(static_cast<std::uint8_t>(100 + me)));
      auto values = co_await broadcast_everyone(child_executor(exec, "announce"), mine);
      co_return values.ok() ? describe(*values) : values.error().to_string();
    };
    // The string is built in id order, matching the order of the map that broadcast_everyone
    // returns.
    std::string expected = "1=none ";
    for (std::uint16_t i = 2; i <= n; ++i) expected += std::to_string(i) + "=" + std::to_string(i) + "/" + std::to_string(100 + i) + " ";
    expect_all(run_plain_session<std::string>(n, protocol, net), expected, "n=" + std::to_string(n));
    // Two broadcasts per party, each to every other party.
    EXPECT_EQ(net->sent_count(), 2u * n * (n - 1u)) << n;
  }
}

// Party 2 tells party 1 one thing and the others another (or, with two
// parties, lies about its digest), then plays the digest round as party 1
// would expect.
asio::awaitable<std::string> equivocating_party(Executor exec) {
  // Party 2 sends 111 to party 1 and 222 to everyone else, then computes its digest as though it
  // had sent 111 to all.
  const std::uint16_t told_one = 111;
  // With only two parties, no other receiver can disagree with party 1, so the digest itself is
  // falsified instead.
  const bool pairs_only = exec.parties().size() == 2;
  for (PartyId p : exec.parties()) {
    if (p == exec.party_id()) continue;
    auto sent = send_to_party(exec, p, p == PartyId(1) ? told_one : std::uint16_t{222});
    if (!sent.ok()) co_return sent.error().to_string();
  }
  SortedContributions<std::uint16_t> view{{told_one, exec.party_id()}};
  // Party 2 gathers the honest values so that its digest is the one party 1 computes.
  auto stream = receive_from_others<std::uint16_t>(exec);
  while (auto item = co_await stream.next()) {
    if (!item->ok()) co_return item->error().to_string();
    view.emplace_back(item->value().value, item->value().from);
  }
  // Entries are sorted by id, the order the digest expects.
  std::sort(view.begin(), view.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  EchoDigest digest = *broadcast_everyone_digest(view);
  // Flipping one bit is enough to make the digests differ.
  if (pairs_only) digest[0] ^= 1;
  auto sent = broadcast(exec, digest);
  if (!sent.ok()) co_return sent.error().to_string();
  (void)co_await compare_echo_digests(exec, digest);
  co_return "cheated";
}

TEST(BroadcastTest, EquivocationIsDetectedByEveryHonestParty) {
  for (std::uint16_t n : {2, 3, 5}) {
    auto net = InProcessNetwork::create(n);
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      if (exec.party_id() == PartyId(2)) co_return co_await equivocating_party(std::move(exec));
      auto values = co_await broadcast_everyone(std::move(exec), std::uint16_t{7});
      co_return values.ok() ? "agreed" : values.error().to_string() + " / " + values.error().debug_string();
    };
    auto outcomes = run_plain_session<std::string>(n, protocol, net);
    for (std::uint16_t i = 1; i <= n; ++i) {
      // With 3 or more parties, party 1's digest covers 111 and the others' covers 222, so every
      // honest party sees a mismatch. With 2 parties, the flipped bit does the same for party 1.
      EXPECT_EQ(*outcomes[i - 1].protocol, i == 2 ? "cheated" : "Cheating detected / CheatingDetected") << n << " " << i;
      EXPECT_EQ(outcomes[i - 1].loop_text(), "ok");
    }
  }
}

TEST(BroadcastTest, ValuesThatDoNotDecodeEndTheRound) {
  struct Row {
    const char* name;
    Bytes payload;
    const char* error;
  };
  Bytes bad_point = {0x01, 0x02};
  bad_point.insert(bad_point.end(), 32, 0xFF);  // x above the field prime
  // Each payload fails at a different step of decoding: the point, the option tag, or a buffer
  // that is too short.
  const Row rows[] = {
      {"point off the curve", bad_point, "Communication Error: Invalid Compressed AffinePoint"},
      {"option tag 2", {0x02}, "Communication Error: Invalid discriminant"},
      {"cut short", {0x01, 0x02, 0x03}, "Communication Error: Out of bounds"},
  };
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(3);
    const Protocol<std::string> protocol = [&](Executor exec) -> asio::awaitable<std::string> {
      if (exec.party_id() == PartyId(2)) {
        // Party 2 queues raw bytes on the broadcast without encoding them and takes no part in the
        // digest round.
        auto queued = exec.queue_broadcast(Plaintext(row.payload.begin(), row.payload.end()));
        co_return queued.ok() ? "sent" : "unsent";
      }
      auto values = co_await broadcast_everyone(std::move(exec), std::optional<crypto::Point>());
      co_return values.ok() ? "agreed" : values.error().to_string();
    };
    auto outcomes = run_plain_session<std::string>(3, protocol, net);
    // Parties 1 and 3 both stop with the same decode error. Party 2's own result is not checked.
    EXPECT_EQ(*outcomes[0].protocol, row.error) << row.name;
    EXPECT_EQ(*outcomes[2].protocol, row.error) << row.name;
  }
}

// A map value with a repeated key: the announced count is not trusted, the
// later entry replaces the earlier one, and every party holds the same map.
TEST(BroadcastTest, RepeatedMapKeysKeepTheLaterEntryEverywhere) {
  auto net = InProcessNetwork::create(3);
  // This is the tag of the "maps" child, used to pick out party 2's broadcast on the wire.
  const UcTag tag = derive_uc_tag(root_uc_tag(), "maps");
  // Party 2's map {1: 10, 3: 31} goes out as three entries, 3 repeated.
  const Bytes honest = unhex("0201000a0003001f00");
  const Bytes repeated = unhex("0301000a0003001e0003001f00");
  // Only party 2's honest payload on that tag is swapped. The 32-byte tag is appended again so the
  // message still routes.
  net->set_filter([&](PartyId from, PartyId, Plaintext& message) {
    if (from == PartyId(2) && tag_of(message) == tag && Bytes(message.begin(), message.end() - 32) == honest) {
      Plaintext changed(repeated.begin(), repeated.end());
      changed.insert(changed.end(), tag.begin(), tag.end());
      message = std::move(changed);
    }
    return FilterAction::Deliver;
  });
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    PartyMap<std::uint16_t> mine;
    const std::uint16_t me = exec.party_id().value();
    // Party 2 sends the two-entry map and every other party sends a single entry, mapping 1 to its
    // own id.
    mine.insert(PartyId(1), static_cast<std::uint16_t>(me == 2 ? 10 : me));
    if (me == 2) mine.insert(PartyId(3), 31);
    auto values = co_await broadcast_everyone(child_executor(exec, "maps"), mine);
    if (!values.ok()) co_return values.error().to_string();
    std::string out;
    for (const auto& [id, map] : *values) {
      out += id.to_string() + ":{";
      for (const auto& [key, v] : map) out += key.to_string() + "=" + std::to_string(v) + ",";
      out += "} ";
    }
    co_return out;
  };
  // Party 2's map shows 3=31 at every party, which is the later of the repeated entries.
  expect_all(run_plain_session<std::string>(3, protocol, net), std::string("1:{1=1,} 2:{1=10,3=31,} 3:{1=3,} "));
}

// ---- broadcast_with_echo ----

FeldmanCommitments points(std::size_t count, std::uint64_t seed) {
  // This returns count points, seed*G, (seed+1)*G and so on, so equal arguments give equal lists.
  FeldmanCommitments out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(crypto::Point::mul_generator(crypto::Scalar::from_u64(seed + i)));
  return out;
}

TEST(BroadcastTest, EchoedValueReachesEveryReceiverAndNeverEchoesToTheSender) {
  for (std::uint16_t n : {2, 3, 5}) {
    auto net = InProcessNetwork::create(n);
    const UcTag tag = derive_uc_tag(root_uc_tag(), "echo");
    TagLog log;
    net->set_filter([&](PartyId from, PartyId to, Plaintext& message) {
      if (tag_of(message) == tag) log.record(from, to, message);
      return FilterAction::Deliver;
    });
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      Executor echo = child_executor(exec, "echo");
      if (exec.party_id() == PartyId(2)) {
        // Party 2 is the sender and sends the list once to each other party.
        auto sent = broadcast_with_echo(std::move(echo), points(3, 40));
        co_return sent.ok() ? "sent" : sent.error().to_string();
      }
      auto value = co_await broadcast_with_echo_receive<FeldmanCommitments>(std::move(echo), PartyId(2));
      if (!value.ok()) co_return value.error().to_string();
      co_return *value == points(3, 40) ? "received" : "different";
    };
    auto outcomes = run_plain_session<std::string>(n, protocol, net);
    for (std::uint16_t i = 1; i <= n; ++i) {
      EXPECT_EQ(*outcomes[i - 1].protocol, i == 2 ? "sent" : "received") << n << " " << i;
      EXPECT_EQ(outcomes[i - 1].loop_text(), "ok");
    }
    // The sender's n-1 copies, then n-2 echoes from each receiver.
    EXPECT_EQ(log.entries.size(), static_cast<std::size_t>((n - 1) * (n - 1))) << n;
    for (const auto& e : log.entries) {
      EXPECT_NE(e.to, PartyId(2)) << n;
      // Echoes repeat the sender's encoded value byte for byte rather than a digest of it.
      EXPECT_EQ(e.payload, *pellam::encode(points(3, 40))) << n;
    }
  }
}

// Party 1 sends no echoes. It gives party 2 three points and the others two, so the receivers'
// echoes disagree.
TEST(BroadcastTest, SenderTellingReceiversDifferentListsIsCaughtByAll) {
  for (std::uint16_t n : {3, 5}) {
    auto net = InProcessNetwork::create(n);
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      Executor echo = child_executor(exec, "echo");
      if (exec.party_id() == PartyId(1)) {
        // Party 2 gets one point more; the rest is the same.
        for (PartyId p : echo.parties()) {
          if (p == echo.party_id()) continue;
          auto sent = send_to_party(echo, p, points(p == PartyId(2) ? 3 : 2, 40));
          if (!sent.ok()) co_return sent.error().to_string();
        }
        co_return "cheated";
      }
      auto value = co_await broadcast_with_echo_receive<FeldmanCommitments>(std::move(echo), PartyId(1));
      co_return value.ok() ? "accepted" : value.error().to_string();
    };
    auto outcomes = run_plain_session<std::string>(n, protocol, net);
    // Only the receivers are checked, since party 1 returns before any echo arrives.
    for (std::uint16_t i = 2; i <= n; ++i) EXPECT_EQ(*outcomes[i - 1].protocol, "Cheating detected") << n << " " << i;
  }
}

TEST(BroadcastTest, EchoReceiverRefusesASenderOutsideTheInstance) {
  auto net = InProcessNetwork::create(2);
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    // Party 9 is not one of the two parties in the instance.
    auto value = co_await broadcast_with_echo_receive<FeldmanCommitments>(std::move(exec), PartyId(9));
    co_return value.ok() ? "accepted" : value.error().to_string() + " / " + value.error().debug_string();
  };
  expect_all(run_plain_session<std::string>(2, protocol, net), std::string("No such party: 9 / NoSuchParty(PartyId(9))"));
  // The unknown sender is refused before any message goes out.
  EXPECT_EQ(net->sent_count(), 0u);
}

}  // namespace
}  // namespace lumenar::mpc

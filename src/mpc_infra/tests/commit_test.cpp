// Commit-then-reveal among 1 to 5 parties: the hash input, the rounds, and
// the openings that must be refused.
#include "mpc_infra/commit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "blocks_support.hpp"
#include "pellam/curves.hpp"

namespace lumenar::mpc {
namespace {

using namespace testing;  // NOLINT

using crypto::Point;
using crypto::Scalar;

// The opening of a committed discrete-log proof: point, point, scalar.
using Opening = std::tuple<Point, Point, Scalar>;

// Compressed G and 2G (SEC 2).
constexpr const char* kG = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// Once unhexed, kG and k2G are 33 bytes each. HashInputLayout concatenates them to spell out the
// expected encoding of a pair, an opening and a list of points.
constexpr const char* k2G = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";

// Tag bytes run 0, 1, …, 31, so the test tag is fixed and has no zero-filled stretch. A single
// flipped bit in any byte of it is a different tag.
UcTag counting_tag() {
  UcTag tag;
  for (std::uint8_t i = 0; i < 32; ++i) tag[i] = i;
  return tag;
}

// Checks the exact hash input for each supported value type. The input is the 32 tag bytes, then
// the committer id, then the party list, then the value's encoding. That input goes to
// blake3_derive_key with the fixed context string.
TEST(CommitTest, HashInputLayout) {
  const UcTag tag = counting_tag();
  const std::vector<PartyId> parties = party_range(3);
  // Ids are two bytes each with the low byte first, so committer 2 becomes 02 00. The head is
  // therefore 32 + 2 + 3·2 = 40 bytes.
  const Bytes head = [&] {
    Bytes b(tag.begin(), tag.end());
    b.insert(b.end(), {0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00});  // committer 2, then 1, 2, 3
    return b;
  }();
  const Scalar seven = Scalar::from_u64(7);
  const Point g = Point::generator();
  const Point g2 = Point::mul_generator(Scalar::from_u64(2));
  struct Row {
    const char* kind;
    Commitment hash;
    std::string value_hex;
  };
  // A scalar is 32 big-endian bytes (62 zero digits then 07 for the value 7), and a point is its
  // 33-byte compressed form. Pairs and tuples are their parts back to back. The list {2G, G} keeps
  // its own order after a leading 0x02 byte, which here equals its element count.
  const Row rows[] = {
      {"scalar", commitment_hash(tag, PartyId(2), parties, seven), std::string(62, '0') + "07"},
      {"point", commitment_hash(tag, PartyId(2), parties, g), kG},
      {"two points", commitment_hash(tag, PartyId(2), parties, std::pair(g, g2)), std::string(kG) + k2G},
      {"opening", commitment_hash(tag, PartyId(2), parties, Opening(g, g2, seven)),
       std::string(kG) + k2G + std::string(62, '0') + "07"},
      {"list of points", commitment_hash(tag, PartyId(2), parties, std::vector<Point>{g2, g}),
       "02" + std::string(k2G) + kG},
  };
  // Each expected input is the shared head plus that row's decoded value. row.kind names the row
  // that failed.
  for (const auto& row : rows) {
    Bytes input = head;
    const Bytes value = unhex(row.value_hex);
    input.insert(input.end(), value.begin(), value.end());
    EXPECT_EQ(row.hash, crypto::blake3_derive_key("KARVO ECDSA COMMIT V0", input)) << row.kind;
  }
  // 72 bytes for the scalar; b3sum --derive-key "KARVO ECDSA COMMIT V0" over them.
  EXPECT_EQ(hex(rows[0].hash), "bcc207b1b5f8851ecb322a49a5de226c3c4a7c3b3d4508c7eef40d739fc38349");
}

// Changing any single input must change the hash. The four cases are the tag's last bit, the
// committer (2 to 1), one member of the party list (3 to 4), and the value (99 to 98).
TEST(CommitTest, HashBindsTagCommitterAndPartyList) {
  const UcTag tag = counting_tag();
  UcTag other_tag = tag;
  other_tag[31] ^= 1;
  const std::vector<PartyId> parties = party_range(3);
  const std::vector<PartyId> other_parties = {PartyId(1), PartyId(2), PartyId(4)};
  const Scalar v = Scalar::from_u64(99);
  const Commitment base = commitment_hash(tag, PartyId(2), parties, v);
  EXPECT_NE(base, commitment_hash(other_tag, PartyId(2), parties, v));
  EXPECT_NE(base, commitment_hash(tag, PartyId(1), parties, v));
  EXPECT_NE(base, commitment_hash(tag, PartyId(2), other_parties, v));
  EXPECT_NE(base, commitment_hash(tag, PartyId(2), parties, Scalar::from_u64(98)));
}

// Each party's opening is fixed by its id, with k = 1000 + id, so any receiver can recompute what
// a sender should reveal. For example, party 3 reveals (1003·G, 2006·G, 1003).
Opening opening_of(PartyId id) {
  const Scalar k = Scalar::from_u64(1000 + id.value());
  return Opening(Point::mul_generator(k), Point::mul_generator(k + k), k);
}

// Builds text such as "1=ok 3=ok " in the map's iteration order, with a trailing space. The
// expected strings in the tests list ids in ascending order.
std::string describe(const PartyMap<Opening>& values) {
  std::string out;
  for (const auto& [id, v] : values) out += id.to_string() + (v == opening_of(id) ? "=ok " : "=wrong ");
  return out;
}

// For 1, 2, 3 and 5 parties, every party commits and then reveals. Each must receive every other
// party's correct opening, get its own value back, and see its loop end "ok". The send count
// n·(n−1) per broadcast round gives 12 messages for n = 3 and 0 for n = 1.
TEST(CommitTest, EveryPartyOpensToEveryOther) {
  for (std::uint16_t n : {1, 2, 3, 5}) {
    auto net = InProcessNetwork::create(n);
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      const PartyId me = exec.party_id();
      auto committed = co_await exchange_commitments(child_executor(exec, "commit"), opening_of(me));
      if (!committed.ok()) co_return committed.error().to_string();
      // commitments holds only the other parties' entries, one per peer. With a single party it is
      // empty.
      if (committed->commitments.size() + 1 != exec.parties().size()) co_return "missing commitments";
      auto revealed = co_await commit_reveal_round(std::move(committed).value());
      if (!revealed.ok()) co_return revealed.error().to_string();
      // first is the party's own committed value handed back; second maps each other party to its
      // verified opening.
      if (!(revealed->first == opening_of(me))) co_return "own value lost";
      co_return describe(revealed->second);
    };
    auto outcomes = run_plain_session<std::string>(n, protocol, net);
    // Party i expects "j=ok " for every j ≠ i in ascending order. With n = 1 it expects the empty
    // string.
    for (std::uint16_t i = 1; i <= n; ++i) {
      std::string expected;
      for (std::uint16_t j = 1; j <= n; ++j) {
        if (j != i) expected += std::to_string(j) + "=ok ";
      }
      EXPECT_EQ(*outcomes[i - 1].protocol, expected) << n << " " << i;
      EXPECT_EQ(outcomes[i - 1].loop_text(), "ok");
    }
    // Two broadcasts per party.
    EXPECT_EQ(net->sent_count(), 2u * n * (n - 1u)) << n;
  }
}

// Party 2 commits to its opening, reveals another and leaves; with
// `party_3_silent`, party 3 never reveals at all.
asio::awaitable<std::string> commit_round_with_cheater(Executor exec, bool party_3_silent) {
  // The commitment round runs honestly for everyone, so any failure seen later comes only from the
  // reveal step.
  const PartyId me = exec.party_id();
  auto committed = co_await exchange_commitments(std::move(exec), opening_of(me));
  if (!committed.ok()) co_return committed.error().to_string();
  // Party 3 returns before broadcasting anything in the reveal round, so its peers never receive
  // an opening from it.
  if (party_3_silent && me == PartyId(3)) co_return "silent";
  if (me == PartyId(2)) {
    // Adding one to the scalar after committing makes the broadcast opening hash to something
    // other than party 2's commitment. Party 2 then returns without running commit_reveal_round
    // itself.
    std::get<2>(committed->value) += Scalar::one();
    auto sent = broadcast(committed->executor, committed->value);
    co_return sent.ok() ? "cheated" : "unsent";
  }
  auto revealed = co_await commit_reveal_round(std::move(committed).value());
  // Joining the display text and the debug name with " / " lets one expected string check both.
  co_return revealed.ok() ? "accepted" : revealed.error().to_string() + " / " + revealed.error().debug_string();
}

// With 2, 3 and 5 parties, every party except the cheater must refuse the altered opening with
// InvalidCommitment. Party 2's own result is not checked.
TEST(CommitTest, AWrongOpeningIsRefusedByEveryHonestParty) {
  for (std::uint16_t n : {2, 3, 5}) {
    auto net = InProcessNetwork::create(n);
    const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
      co_return co_await commit_round_with_cheater(std::move(exec), false);
    };
    auto outcomes = run_plain_session<std::string>(n, protocol, net);
    for (std::uint16_t i = 1; i <= n; ++i) {
      if (i == 2) continue;
      EXPECT_EQ(*outcomes[i - 1].protocol, "Received an invalid commitment / InvalidCommitment") << n << " " << i;
    }
  }
}

// Outcomes are indexed by id − 1. Party 1 gets party 2's bad opening but never an opening from
// silent party 3. It must still return the error rather than wait for party 3.
TEST(CommitTest, AWrongOpeningEndsTheRoundWithoutWaitingForTheRest) {
  auto net = InProcessNetwork::create(3);
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    co_return co_await commit_round_with_cheater(std::move(exec), true);
  };
  auto outcomes = run_plain_session<std::string>(3, protocol, net);
  EXPECT_EQ(*outcomes[0].protocol, "Received an invalid commitment / InvalidCommitment");
  EXPECT_EQ(*outcomes[2].protocol, "silent");
}

// Party 2 sends raw bytes in place of its opening. Party 1 must report a receive failure that
// names the first decoding problem it hits.
TEST(CommitTest, OpeningsThatDoNotDecodeAreReceiveFailures) {
  struct Row {
    const char* name;
    Bytes opening;
    const char* error;
  };
  // This is a complete opening: G (33 bytes), 33 zero bytes, then the 32-byte group order, 98
  // bytes in all. Only the field values can be rejected, and the expected error names the scalar.
  Bytes at_order = unhex(kG);
  at_order.insert(at_order.end(), 33, 0x00);  // the identity
  const Bytes n = unhex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  at_order.insert(at_order.end(), n.begin(), n.end());
  // 33 bytes whose first byte is neither 02 nor 03. The expected error names the point, so
  // decoding fails on the first point before the missing remaining bytes matter.
  Bytes off_curve = unhex("05" + std::string(64, 'f'));
  const Row rows[] = {
      {"scalar equal to the group order", at_order, "Failed to receive a message: Invalid Scalar"},
      {"point off the curve", off_curve, "Failed to receive a message: Invalid Compressed AffinePoint"},
      {"cut short", unhex(kG), "Failed to receive a message: Out of bounds"},
  };
  // Each row gets a fresh two-party network. Both parties commit to the same opening_of(1), which
  // is irrelevant because party 2 never reveals it.
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(2);
    const Protocol<std::string> protocol = [&](Executor exec) -> asio::awaitable<std::string> {
      auto committed = co_await exchange_commitments(std::move(exec), opening_of(PartyId(1)));
      if (!committed.ok()) co_return committed.error().to_string();
      if (committed->executor.party_id() == PartyId(2)) {
        // queue_broadcast sends the bytes as they are, so the payload need not be an encoding of
        // an Opening.
        auto queued = committed->executor.queue_broadcast(Plaintext(row.opening.begin(), row.opening.end()));
        co_return queued.ok() ? "sent" : "unsent";
      }
      auto revealed = co_await commit_reveal_round(std::move(committed).value());
      co_return revealed.ok() ? "accepted" : revealed.error().to_string();
    };
    auto outcomes = run_plain_session<std::string>(2, protocol, net);
    EXPECT_EQ(*outcomes[0].protocol, row.error) << row.name;
  }
}

// Party 2 skips the commitment round and sends 31 bytes where a commitment is expected. That is
// one byte short of the 32-byte hash, so decoding runs out of input.
TEST(CommitTest, CommitmentsThatDoNotDecodeAreReceiveFailures) {
  auto net = InProcessNetwork::create(2);
  const Protocol<std::string> protocol = [](Executor exec) -> asio::awaitable<std::string> {
    if (exec.party_id() == PartyId(2)) {
      auto queued = exec.queue_broadcast(Plaintext(31, 0xAB));
      co_return queued.ok() ? "sent" : "unsent";
    }
    // The committed value is irrelevant, since decoding party 2's commitment fails first.
    auto committed = co_await exchange_commitments(std::move(exec), Scalar::one());
    co_return committed.ok() ? "accepted" : committed.error().to_string() + " / " + committed.error().debug_string();
  };
  auto outcomes = run_plain_session<std::string>(2, protocol, net);
  EXPECT_EQ(*outcomes[0].protocol, "Failed to receive a message: Out of bounds / ReceiveFailed(OutOfBounds)");
}

// Two reveals at once, a point on one instance and a scalar on another.
asio::awaitable<std::string> paired_reveal(Executor exec, bool cheat) {
  // Each party commits to k·G and to k on two separate child executors, with k = 50 + id. Both are
  // then revealed in one combined round.
  const PartyId me = exec.party_id();
  const Scalar k = Scalar::from_u64(50 + me.value());
  auto points = co_await exchange_commitments(child_executor(exec, "point"), Point::mul_generator(k));
  if (!points.ok()) co_return points.error().to_string();
  auto scalars = co_await exchange_commitments(child_executor(exec, "scalar"), k);
  if (!scalars.ok()) co_return scalars.error().to_string();
  // Raising party 3's scalar after it has committed makes that reveal mismatch its commitment. The
  // point reveal stays honest.
  if (cheat && me == PartyId(3)) scalars->value += Scalar::one();
  auto both = co_await commit_reveal_round(std::move(points).value(), std::move(scalars).value());
  if (!both.ok()) co_return both.error().to_string();
  std::string out;
  // A peer counts as ok only when its revealed scalar exists and times G gives its revealed point.
  // get returns nullptr for an absent id.
  for (const auto& [id, p] : both->point.second) {
    const Scalar* s = both->scalar.second.get(id);
    out += id.to_string() + (s && Point::mul_generator(*s) == p ? "=ok " : "=wrong ");
  }
  co_return out;
}

// Without cheating, each party sees both peers pass. With cheating, the scalar reveal's error
// becomes the whole result for parties 1 and 2, so no point results are reported. Party 3's
// outcome is not checked, and every loop still ends "ok".
TEST(CommitTest, TwoRevealsRunTogetherAndTheFirstErrorEndsBoth) {
  for (bool cheat : {false, true}) {
    auto net = InProcessNetwork::create(3);
    const Protocol<std::string> protocol = [cheat](Executor exec) -> asio::awaitable<std::string> {
      co_return co_await paired_reveal(std::move(exec), cheat);
    };
    auto outcomes = run_plain_session<std::string>(3, protocol, net);
    if (!cheat) {
      EXPECT_EQ(*outcomes[0].protocol, "2=ok 3=ok ");
      EXPECT_EQ(*outcomes[1].protocol, "1=ok 3=ok ");
      EXPECT_EQ(*outcomes[2].protocol, "1=ok 2=ok ");
    } else {
      EXPECT_EQ(*outcomes[0].protocol, "Received an invalid commitment");
      EXPECT_EQ(*outcomes[1].protocol, "Received an invalid commitment");
    }
    for (const auto& o : outcomes) EXPECT_EQ(o.loop_text(), "ok");
  }
}

}  // namespace
}  // namespace lumenar::mpc

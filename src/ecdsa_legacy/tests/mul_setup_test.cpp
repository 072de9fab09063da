// The multiplier set-up of a signer pair, run in process with fixed session
// seeds: what both records hold and how they agree, the three messages on
// the wire with their instance tags and the set-up digest rebuilt from
// them, the trees rebuilt from the base-OT keys by the plain algorithm, and
// what a tampered message does to each side.
#include "ecdsa_legacy/mul_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../ecdsa/tests/signing_harness.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "ecdsa/base_ot.hpp"
#include "ote/pprf.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa_legacy {
namespace {

namespace asio = boost::asio;
using ecdsa::testing::fixed_seeds;
using ecdsa::testing::Tamper;
using mpc::Executor;
using mpc::PartyId;
using Bytes = std::vector<std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;

constexpr std::size_t kTrees = 64;

// ---- Independent of the code under test: the spec's hashes spelled out ----

Bytes32 blake3_kdf(std::string_view context, std::initializer_list<std::span<const std::uint8_t>> parts) {
  crypto::Blake3 h = crypto::Blake3::derive_key(context);
  for (auto p : parts) h.update(p);
  return h.finalize();
}

// A child tag under a text label: parent, the label's length byte, its bytes.
Bytes32 child_tag(const Bytes32& parent, std::string_view label) {
  Bytes encoded{static_cast<std::uint8_t>(label.size())};
  encoded.insert(encoded.end(), label.begin(), label.end());
  return blake3_kdf("UC_TAG KARVO v0.1", {parent, encoded});
}

struct Tags {
  Bytes32 e1, e2, e3;
};
// The set-up's instances under a pair executor whose tag is `pair`.
Tags setup_tags(const Bytes32& pair) {
  Tags t;
  t.e1 = child_tag(pair, "MUL TO COTE TAG v0.1");
  t.e2 = child_tag(t.e1, "COTE TO ROTE");
  t.e3 = child_tag(t.e2, "BASE OT");
  return t;
}

std::array<Bytes32, 2> doubling(std::span<const std::uint8_t, 32> node) {
  crypto::Blake3 h = crypto::Blake3::derive_key("KARVO ote-length doubling prg-v0");
  h.update(node);
  std::array<std::uint8_t, 64> out;
  h.finalize_xof(out);
  std::array<Bytes32, 2> lr;
  std::copy(out.begin(), out.begin() + 32, lr[0].begin());
  std::copy(out.begin() + 32, out.end(), lr[1].begin());
  return lr;
}

std::array<Bytes32, 3> tripling(std::span<const std::uint8_t, 32> leaf) {
  crypto::Blake3 h = crypto::Blake3::derive_key("KARVO ote-length tripling prg-v0");
  h.update(leaf);
  std::array<std::uint8_t, 96> out;
  h.finalize_xof(out);
  std::array<Bytes32, 3> uvw;
  for (int k = 0; k < 3; ++k) std::copy(out.begin() + 32 * k, out.begin() + 32 * (k + 1), uvw[k].begin());
  return uvw;
}

Bytes32 xor32(Bytes32 a, std::span<const std::uint8_t, 32> b) {
  for (std::size_t i = 0; i < 32; ++i) a[i] ^= b[i];
  return a;
}

Bytes32 to32(std::span<const std::uint8_t, 32> s) {
  Bytes32 out;
  std::copy(s.begin(), s.end(), out.begin());
  return out;
}

// ---- Running pairs in process ----

struct SetupResult {
  std::optional<Result<PeerSetup<MulAlice>, OtMessageError>> alice;
  std::optional<Result<PeerSetup<MulBob>, OtMessageError>> bob;
};

asio::awaitable<SetupResult> set_up_with(Executor root, PartyId peer) {
  const PartyId own = root.party_id();
  mpc::TwoPartyExecutor pair = mpc::two_party_executor(std::move(root), peer);
  SetupResult out;
  if (own < peer) {
    auto alice = co_await mul_alice_init(std::move(pair));
    out.alice.emplace(std::move(alice));
  } else {
    auto bob = co_await mul_bob_init(std::move(pair));
    out.bob.emplace(std::move(bob));
  }
  co_return out;
}

// Every pair of an n-party session, each on the child labelled by its two
// ids, one pair after another in ascending order of the peer.
using AllPairs = std::vector<std::pair<PartyId, SetupResult>>;
asio::awaitable<AllPairs> set_up_all(Executor root) {
  AllPairs out;
  const PartyId own = root.party_id();
  std::vector<PartyId> parties(root.parties().begin(), root.parties().end());
  for (PartyId peer : parties) {
    if (peer == own) continue;
    Executor pair = mpc::child_executor(root, std::min(own, peer), std::max(own, peer));
    auto result = co_await set_up_with(std::move(pair), peer);
    out.emplace_back(peer, std::move(result));
  }
  co_return out;
}

// Parties 1 (Alice) and 2 (Bob) of a two-party session, with `net` if given
// (filters); Bob is watched so that Alice's wait ends when he stops early.
std::pair<SetupResult, SetupResult> run_pair(std::shared_ptr<mpc::InProcessNetwork> net = nullptr,
                                             std::vector<PartyId> watch = {}) {
  if (!net) net = mpc::InProcessNetwork::create(2);
  ecdsa::testing::SignerProtocol<SetupResult> protocol = [](Executor root) {
    const PartyId peer(root.party_id() == PartyId(1) ? 2 : 1);
    return set_up_with(std::move(root), peer);
  };
  auto outcomes = ecdsa::testing::run_signers<SetupResult>(2, protocol, net, std::move(watch), fixed_seeds());
  EXPECT_TRUE(outcomes[0].protocol.has_value() && outcomes[1].protocol.has_value());
  return {std::move(*outcomes[0].protocol), std::move(*outcomes[1].protocol)};
}

bool is_zero(std::span<const std::uint8_t> s) {
  return std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b == 0; });
}

// The pair's oracles: Alice's hashes agree, her trees are Bob's with one
// leaf (zero) missing per tree, both hold the same digest.
void expect_consistent(const MulAlice& a, const MulBob& b) {
  std::array<int, 4> punctured_at{};
  for (std::size_t j = 0; j < kTrees; ++j) {
    EXPECT_TRUE(std::ranges::equal(a.received_pprf_hash(j), a.computed_pprf_hash(j))) << j;
    const std::uint8_t p = a.punctured_index(j);
    ASSERT_LT(p, 4) << j;
    ++punctured_at[p];
    for (std::size_t q = 0; q < 4; ++q) {
      if (q == p) {
        EXPECT_TRUE(is_zero(a.leaf(j, q))) << j;
        EXPECT_FALSE(is_zero(b.leaf(j, q))) << j;
      } else {
        EXPECT_TRUE(std::ranges::equal(a.leaf(j, q), b.leaf(j, q))) << j << "," << q;
      }
    }
  }
  // 64 random digits: every value occurs.
  for (int n : punctured_at) EXPECT_GT(n, 0);
  EXPECT_TRUE(std::ranges::equal(a.setup_digest(), b.setup_digest()));
  EXPECT_FALSE(is_zero(a.setup_digest()));
}

std::string error_text(const OtMessageError& e) { return e.to_string(); }

// The Pellam error inside a CommunicationError, or null.
const pellam::PellamError* pellam_inside(const OtMessageError& e) {
  const auto* boxed = e.get<OtMessageError::CommunicationError>();
  return boxed ? dynamic_cast<const pellam::PellamError*>(&boxed->get()) : nullptr;
}

// Every message of a session, as sent.
struct Capture {
  struct Message {
    PartyId from;
    PartyId to;
    Bytes bytes;
  };
  std::mutex mutex;
  std::vector<Message> messages;

  void install(mpc::InProcessNetwork& net) {
    net.set_filter([this](PartyId f, PartyId t, mpc::Plaintext& b) {
      std::lock_guard lock(mutex);
      messages.push_back({f, t, Bytes(b.begin(), b.end())});
      return mpc::FilterAction::Deliver;
    });
  }
  std::vector<Message> on(const Bytes32& tag) {
    std::vector<Message> out;
    for (const auto& m : messages) {
      if (m.bytes.size() >= 32 && std::equal(tag.begin(), tag.end(), m.bytes.end() - 32)) out.push_back(m);
    }
    return out;
  }
};

TEST(MulSetup, HonestPairAgrees) {
  auto net = mpc::InProcessNetwork::create(2);
  Capture capture;
  capture.install(*net);
  auto [one, two] = run_pair(net);
  ASSERT_TRUE(one.alice && one.alice->ok()) << (one.alice ? error_text(one.alice->error()) : "");
  ASSERT_TRUE(two.bob && two.bob->ok()) << (two.bob ? error_text(two.bob->error()) : "");
  EXPECT_EQ((*one.alice)->peer, PartyId(2));
  EXPECT_EQ((*two.bob)->peer, PartyId(1));
  const MulAlice& a = (*one.alice)->record;
  const MulBob& b = (*two.bob)->record;
  expect_consistent(a, b);

  // Same seeds, same records.
  auto [again_one, again_two] = run_pair();
  EXPECT_TRUE((*again_one.alice)->record == a);
  EXPECT_TRUE((*again_two.bob)->record == b);

  // The wire: the two base-OT messages on E3, the tree message on E2, each
  // with its tag, and nothing else.
  const Tags tags = setup_tags(mpc::root_uc_tag());
  const auto base = capture.on(tags.e3);
  const auto trees = capture.on(tags.e2);
  ASSERT_EQ(capture.messages.size(), 3u);
  ASSERT_EQ(base.size(), 2u);
  ASSERT_EQ(trees.size(), 1u);
  const auto& from_bob = base[0].from == PartyId(2) ? base[0] : base[1];
  const auto& from_alice = base[0].from == PartyId(1) ? base[0] : base[1];
  EXPECT_EQ(from_bob.bytes.size(), 64u + 32);
  ASSERT_EQ(from_alice.bytes.size(), 4099u + 32);
  EXPECT_EQ(Bytes(from_alice.bytes.begin(), from_alice.bytes.begin() + 3), (Bytes{0xFD, 0x00, 0x10}));
  EXPECT_EQ(trees[0].from, PartyId(2));
  ASSERT_EQ(trees[0].bytes.size(), 10240u + 32);

  // The digest is the transcript of the base-OT messages alone.
  const Bytes32 digest = blake3_kdf("KARVO Transcript V0", {std::span(from_bob.bytes.data(), 64),
                                                            std::span(from_alice.bytes.data(), 4099)});
  EXPECT_TRUE(std::ranges::equal(b.setup_digest(), digest));
  // Alice keeps the hashes as Bob sent them.
  for (std::size_t j = 0; j < kTrees; ++j) {
    EXPECT_TRUE(std::ranges::equal(a.received_pprf_hash(j), std::span(trees[0].bytes.data() + 32 * j, 32))) << j;
  }
}

// Four signers: each holds one record per other signer, of the kind the
// comparison of ids gives, and every pair's records agree.
TEST(MulSetup, EveryPairOfFourSigners) {
  ecdsa::testing::SignerProtocol<AllPairs> protocol = [](Executor root) { return set_up_all(std::move(root)); };
  auto outcomes = ecdsa::testing::run_signers<AllPairs>(4, protocol, nullptr, {}, fixed_seeds());
  std::vector<Bytes> digests;
  for (std::uint16_t i = 1; i <= 4; ++i) {
    ASSERT_TRUE(outcomes[i - 1].protocol.has_value());
    const AllPairs& mine = *outcomes[i - 1].protocol;
    ASSERT_EQ(mine.size(), 3u);
    for (const auto& [peer, result] : mine) {
      ASSERT_EQ(result.alice.has_value(), PartyId(i) < peer);
      ASSERT_EQ(result.bob.has_value(), peer < PartyId(i));
      if (!result.alice) continue;
      ASSERT_TRUE(result.alice->ok()) << error_text(result.alice->error());
      const AllPairs& theirs = *outcomes[peer.value() - 1].protocol;
      const auto it = std::ranges::find_if(theirs, [&](const auto& e) { return e.first == PartyId(i); });
      ASSERT_NE(it, theirs.end());
      ASSERT_TRUE(it->second.bob && it->second.bob->ok());
      expect_consistent((*result.alice)->record, (*it->second.bob)->record);
      const auto d = (*result.alice)->record.setup_digest();
      digests.emplace_back(d.begin(), d.end());
    }
  }
  // Six pairs on six instances: six unrelated digests.
  ASSERT_EQ(digests.size(), 6u);
  for (std::size_t x = 0; x < digests.size(); ++x) {
    for (std::size_t y = x + 1; y < digests.size(); ++y) EXPECT_FALSE(digests[x] == digests[y]) << x << "," << y;
  }
}

// The trees from the base OT's keys by the plain algorithm: Bob's leaves
// and message, Alice's rebuilt leaves, index and hashes, for fixed keys.
TEST(MulSetup, TreesFollowThePlainAlgorithm) {
  const mpc::UcTag tau = mpc::derive_uc_tag(mpc::root_uc_tag(), "BASE OT");
  crypto::ChaCha8Rng receiver_rng(Bytes32{1});
  crypto::ChaCha8Rng sender_rng(Bytes32{2});
  ecdsa::ot::BatchOtReceiver receiver(tau, receiver_rng);
  ecdsa::ot::BatchOtSender sender(tau, sender_rng);
  const auto programs = receiver.message();
  const auto keys_message = sender.message();
  auto records = std::move(receiver).finish(keys_message);
  auto keys = std::move(sender).finish(programs);
  ASSERT_TRUE(records.ok() && keys.ok());

  const ote::BobTrees bob = ote::build_pprf_trees(keys.value());
  const MulAlice alice = ote::rebuild_pprf_trees(records.value(), bob.message);
  const auto message = pellam::encode(bob.message).value();
  ASSERT_EQ(message.size(), 10240u);

  std::array<int, 4> seen{};
  for (std::size_t j = 0; j < kTrees; ++j) {
    // Bob.
    const auto& k1 = keys->keys[j];
    const auto& k2 = keys->keys[j + 64];
    const auto n0 = doubling(k1.key0.span());
    const auto n1 = doubling(k1.key1.span());
    const std::array<Bytes32, 4> leaves = {n0[0], n0[1], n1[0], n1[1]};
    const Bytes32 corr0 = xor32(xor32(to32(k2.key0.span()), leaves[0]), leaves[2]);
    const Bytes32 corr1 = xor32(xor32(to32(k2.key1.span()), leaves[1]), leaves[3]);
    crypto::Blake3 hash = crypto::Blake3::derive_key("KARVO PPRF ote-hash V0");
    Bytes32 x{};
    Bytes32 y{};
    std::array<std::array<Bytes32, 3>, 4> uvw;
    for (std::size_t q = 0; q < 4; ++q) {
      uvw[q] = tripling(leaves[q]);
      hash.update(uvw[q][0]);
      hash.update(uvw[q][1]);
      x = xor32(x, uvw[q][0]);
      y = xor32(y, uvw[q][1]);
      EXPECT_TRUE(std::ranges::equal(bob.record.leaf(j, q), uvw[q][2])) << j << "," << q;
    }
    const Bytes32 tree_hash = hash.finalize();
    auto at = [&](std::size_t offset) { return Bytes(message.begin() + offset, message.begin() + offset + 32); };
    EXPECT_EQ(at(32 * j), Bytes(tree_hash.begin(), tree_hash.end())) << j;
    EXPECT_EQ(at(2048 + 64 * j), Bytes(corr0.begin(), corr0.end())) << j;
    EXPECT_EQ(at(2048 + 64 * j + 32), Bytes(corr1.begin(), corr1.end())) << j;
    EXPECT_EQ(at(6144 + 64 * j), Bytes(x.begin(), x.end())) << j;
    EXPECT_EQ(at(6144 + 64 * j + 32), Bytes(y.begin(), y.end())) << j;

    // Alice: the index her two choice bits give, her leaves and hashes.
    const int c1 = records->records[j].choice;
    const int c2 = records->records[j + 64].choice;
    const int p = 2 * (1 - c1) + (1 - c2);
    ++seen[p];
    EXPECT_EQ(alice.punctured_index(j), p) << j;
    EXPECT_TRUE(std::ranges::equal(alice.received_pprf_hash(j), tree_hash)) << j;
    EXPECT_TRUE(std::ranges::equal(alice.computed_pprf_hash(j), tree_hash)) << j;
    for (int q = 0; q < 4; ++q) {
      if (q == p) {
        EXPECT_TRUE(is_zero(alice.leaf(j, q))) << j;
      } else {
        EXPECT_TRUE(std::ranges::equal(alice.leaf(j, q), uvw[q][2])) << j << "," << q;
      }
    }
  }
  for (int n : seen) EXPECT_GT(n, 0);
}

// What a bit flipped in Bob's tree message does: the set-up completes, and
// only the record entries of the flipped tree differ from the honest run.
TEST(MulSetup, FlippedTreeMessageShowsOnlyInThatTree) {
  auto [honest_one, honest_two] = run_pair();
  const MulAlice& honest = (*honest_one.alice)->record;
  constexpr std::size_t kTree = 5;
  const std::uint8_t s = static_cast<std::uint8_t>(1 - (honest.punctured_index(kTree) & 1));  // c_(j+64)

  struct Case {
    const char* name;
    std::size_t offset;
    bool received_differs;
    bool computed_differs;
    bool leaf_differs;
  };
  const Case cases[] = {
      {"hash", 32 * kTree, true, false, false},
      {"the correction Alice uses", 2048 + 64 * kTree + 32 * s, false, true, true},
      {"the correction Alice ignores", 2048 + 64 * kTree + 32 * (1 - s), false, false, false},
      {"leaf sum u", 6144 + 64 * kTree, false, true, false},
      {"leaf sum v", 6144 + 64 * kTree + 32 + 31, false, true, false},
  };
  const Tags tags = setup_tags(mpc::root_uc_tag());
  for (const auto& c : cases) {
    auto net = mpc::InProcessNetwork::create(2);
    auto tamper = std::make_shared<Tamper>(PartyId(2), PartyId(1), tags.e2, 1,
                                           [&c](Bytes& payload) { payload[c.offset] ^= 0x01; });
    net->set_filter([tamper](PartyId f, PartyId t, mpc::Plaintext& b) { return (*tamper)(f, t, b); });
    auto [one, two] = run_pair(net);
    EXPECT_EQ(tamper->applied(), 1) << c.name;
    ASSERT_TRUE(one.alice && one.alice->ok()) << c.name;
    ASSERT_TRUE(two.bob && two.bob->ok()) << c.name;
    const MulAlice& a = (*one.alice)->record;
    for (std::size_t j = 0; j < kTrees; ++j) {
      const bool here = j == kTree;
      EXPECT_EQ(!std::ranges::equal(a.received_pprf_hash(j), honest.received_pprf_hash(j)),
                here && c.received_differs)
          << c.name << " " << j;
      EXPECT_EQ(!std::ranges::equal(a.computed_pprf_hash(j), honest.computed_pprf_hash(j)),
                here && c.computed_differs)
          << c.name << " " << j;
      bool leaves_differ = false;
      for (std::size_t q = 0; q < 4; ++q) leaves_differ |= !std::ranges::equal(a.leaf(j, q), honest.leaf(j, q));
      EXPECT_EQ(leaves_differ, here && c.leaf_differs) << c.name << " " << j;
    }
    // Alice learns of the fault only where her preprocessing compares the hashes.
    EXPECT_EQ(!std::ranges::equal(a.received_pprf_hash(kTree), a.computed_pprf_hash(kTree)),
              c.received_differs || c.computed_differs)
        << c.name;
  }
}

// Tampered or malformed messages: the side that reads them ends with the
// set-up's error; the other side is not held up beyond the session.
TEST(MulSetup, BadMessagesEndTheSetUp) {
  using Kind = pellam::PellamError::Kind;
  const Tags tags = setup_tags(mpc::root_uc_tag());
  auto swap_halves = [](Bytes& p) { std::rotate(p.begin(), p.begin() + 32, p.end()); };
  auto curve_twice = [](Bytes& p) { std::copy(p.begin(), p.begin() + 32, p.begin() + 32); };
  auto truncate_to = [](std::size_t n) { return [n](Bytes& p) { p.resize(n); }; };
  auto resize_vector = [](std::size_t n) {
    return [n](Bytes& p) { p = pellam::encode(ecdsa::ot::BatchOtPrograms{Bytes(n, 7)}).value(); };
  };
  auto over_heap_limit = [](Bytes& p) { p = Bytes{0xFE, 0x01, 0x00, 0x40, 0x00}; };
  auto non_shortest = [](Bytes& p) { p = Bytes{0xFC, 0x10}; };

  struct Case {
    const char* name;
    PartyId from;  // whose message is changed
    Bytes32 tag;
    Tamper::Change change;
    std::optional<Kind> pellam;  // the reader's CommunicationError, or the size error
    const char* text;
  };
  const Case cases[] = {
      {"sender values swapped", PartyId(2), tags.e3, swap_halves, Kind::Custom, "Point is on the wrong curve"},
      {"twist value on the curve", PartyId(2), tags.e3, curve_twice, Kind::Custom, "Point is on the wrong curve"},
      {"sender message of 63 bytes", PartyId(2), tags.e3, truncate_to(63), Kind::OutOfBounds, nullptr},
      {"receiver vector of 4064 bytes", PartyId(1), tags.e3, resize_vector(4064), std::nullopt,
       "Received message of invalid size"},
      {"receiver vector of 4128 bytes", PartyId(1), tags.e3, resize_vector(4128), std::nullopt,
       "Received message of invalid size"},
      {"receiver vector above 4 MiB", PartyId(1), tags.e3, over_heap_limit, Kind::HeapSizeLimitExceeded, nullptr},
      {"receiver vector length not shortest", PartyId(1), tags.e3, non_shortest, Kind::InvalidVarIntEncoding,
       nullptr},
      {"tree message of 10239 bytes", PartyId(2), tags.e2, truncate_to(10239), Kind::OutOfBounds, nullptr},
  };
  for (const auto& c : cases) {
    auto net = mpc::InProcessNetwork::create(2);
    const PartyId to(c.from == PartyId(1) ? 2 : 1);
    auto tamper = std::make_shared<Tamper>(c.from, to, c.tag, 1, c.change);
    net->set_filter([tamper](PartyId f, PartyId t, mpc::Plaintext& b) { return (*tamper)(f, t, b); });
    // The reader fails; its peer may then wait in vain, until the session ends.
    auto [one, two] = run_pair(net, {to});
    EXPECT_EQ(tamper->applied(), 1) << c.name;
    const OtMessageError* error = nullptr;
    if (to == PartyId(1)) {
      ASSERT_TRUE(one.alice && !one.alice->ok()) << c.name;
      error = &one.alice->error();
    } else {
      ASSERT_TRUE(two.bob && !two.bob->ok()) << c.name;
      error = &two.bob->error();
    }
    if (c.pellam) {
      ASSERT_EQ(error->kind(), OtMessageError::CommunicationError) << c.name;
      const auto* inner = pellam_inside(*error);
      ASSERT_NE(inner, nullptr) << c.name << ": " << error_text(*error);
      EXPECT_EQ(inner->kind(), *c.pellam) << c.name;
    } else {
      EXPECT_EQ(error->kind(), OtMessageError::InvalidMessageSizeError) << c.name;
    }
    if (c.text) {
      EXPECT_EQ(error_text(*error), c.text) << c.name;
    }
  }
}

}  // namespace
}  // namespace lumenar::ecdsa_legacy

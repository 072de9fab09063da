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
#include "crypto/aead.hpp"
#include "crypto/field25519.hpp"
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

// ---- Independent of the code under test: the protocol's hashes written out by hand ----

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

// The first N 32-byte blocks of BLAKE3's extendable output in key-derivation mode.
template <std::size_t N>
std::array<Bytes32, N> xof_blocks(std::string_view context, std::span<const std::uint8_t, 32> input) {
  crypto::Blake3 h = crypto::Blake3::derive_key(context);
  h.update(input);
  std::array<std::uint8_t, 32 * N> out;
  h.finalize_xof(out);
  std::array<Bytes32, N> blocks;
  for (std::size_t k = 0; k < N; ++k) std::copy(out.begin() + 32 * k, out.begin() + 32 * (k + 1), blocks[k].begin());
  return blocks;
}
// Left and right child of a node.
std::array<Bytes32, 2> doubling(std::span<const std::uint8_t, 32> node) {
  return xof_blocks<2>("KARVO ote-length doubling prg-v0", node);
}
// u, v and w of a leaf.
std::array<Bytes32, 3> tripling(std::span<const std::uint8_t, 32> leaf) {
  return xof_blocks<3>("KARVO ote-length tripling prg-v0", leaf);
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
  const Bytes32 digest = blake3_kdf("KARVO Transcript V0",
                                    {std::span(from_bob.bytes.data(), 64), std::span(from_alice.bytes.data(), 4099)});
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

// ---- The base OT spelled out, one transfer after another ----

// A child tag under a label given as its raw Pellam bytes (an index, a bit).
Bytes32 child_tag_raw(const Bytes32& parent, std::span<const std::uint8_t> label) {
  return blake3_kdf("UC_TAG KARVO v0.1", {parent, label});
}

// kt(i, v): "EKE", "ID", the index as 4 bytes little-endian, "BIT", the bit.
Bytes32 transfer_key_tag(const Bytes32& tau, std::uint32_t i, std::uint8_t v) {
  const std::uint8_t index[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                 static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 24)};
  const Bytes32 t3 = child_tag_raw(child_tag(child_tag(tau, "EKE"), "ID"), index);
  return child_tag_raw(child_tag(t3, "BIT"), std::span<const std::uint8_t>(&v, 1));
}

// K_v of transfer i XORed over `data` by ChaCha20 (nonce 0x24 x 12, counter 0).
Bytes32 popf(const Bytes32& tau, std::uint64_t i, const Bytes32& data, std::uint8_t v) {
  std::uint8_t le[8];
  for (int k = 0; k < 8; ++k) le[k] = static_cast<std::uint8_t>(i >> (8 * k));
  const Bytes32 key = blake3_kdf("Karvo EkePopf V0", {tau, le, std::span<const std::uint8_t>(&v, 1)});
  std::array<std::uint8_t, 12> nonce;
  nonce.fill(0x24);
  Bytes32 out = data;
  crypto::chacha20_xor(key, nonce, 0, out);
  return out;
}

// The ladder as this generation states it: bits 254 down to 0 of the
// big-endian scalar (bit 255 skipped), a swap by the XOR of each bit with
// the one before, (A + 2)/4 = 121666, X / Z of the first point at the end.
Bytes32 ladder(const Bytes32& scalar, const Bytes32& u) {
  namespace f = crypto::field25519;
  const f::Fe x1 = f::fe_from_bytes(u);
  f::Fe x2 = f::fe_one(), z2 = f::fe_zero(), x3 = x1, z3 = f::fe_one();
  std::uint64_t previous = 0;
  for (int i = 254; i >= 0; --i) {
    const std::uint64_t bit = (scalar[static_cast<std::size_t>(31 - i / 8)] >> (i % 8)) & 1;
    f::fe_cswap(x2, x3, bit ^ previous);
    f::fe_cswap(z2, z3, bit ^ previous);
    previous = bit;
    const f::Fe a = f::fe_add(x2, z2), b = f::fe_sub(x2, z2), c = f::fe_add(x3, z3), d = f::fe_sub(x3, z3);
    const f::Fe aa = f::fe_sq(a), bb = f::fe_sq(b), e = f::fe_sub(aa, bb);
    const f::Fe da = f::fe_mul(d, a), cb = f::fe_mul(c, b);
    x3 = f::fe_sq(f::fe_add(da, cb));
    z3 = f::fe_mul(x1, f::fe_sq(f::fe_sub(da, cb)));
    x2 = f::fe_mul(aa, bb);
    z2 = f::fe_mul(e, f::fe_add(bb, f::fe_mul_small(e, 121666)));
  }
  f::fe_cswap(x2, x3, previous);
  f::fe_cswap(z2, z3, previous);
  Bytes32 out;
  f::fe_to_bytes(out, f::fe_mul(x2, f::fe_invert(z2)));
  return out;
}
Bytes32 small_u(std::uint8_t u) { return Bytes32{u}; }

Bytes32 ot_key(const Bytes32& tag, const Bytes32& dh) { return blake3_kdf("Karvo MollerECDHKA v0", {tag, dh}); }

// Draws 32 bytes of a scalar and clears its top bit, as both sides do.
Bytes32 draw_scalar(crypto::ChaCha8Rng& rng, bool* top_bit_was_set = nullptr) {
  Bytes32 k;
  rng.fill(k);
  if (top_bit_was_set) *top_bit_was_set = (k[0] & 0x80) != 0;
  k[0] &= 0x7f;
  return k;
}

// The batch as the set-up runs it, against each transfer computed from the
// draws with the plain ladder (bits 254..0), the POPF and the key tags:
// the messages, the sender's two keys and the receiver's chosen one. One
// sender seed draws a scalar whose first byte has its top bit set.
TEST(MulSetup, BaseOtFollowsThePlainAlgorithm) {
  const Bytes32 tau = setup_tags(mpc::root_uc_tag()).e3;
  std::uint8_t high_seed = 2;
  for (;; ++high_seed) {
    crypto::ChaCha8Rng probe(Bytes32{high_seed});
    bool high = false;
    draw_scalar(probe, &high);
    if (high) break;
  }
  for (const std::uint8_t sender_seed : {std::uint8_t{2}, high_seed}) {
    crypto::ChaCha8Rng receiver_rng(Bytes32{1});
    crypto::ChaCha8Rng sender_rng(Bytes32{sender_seed});
    ecdsa::ot::BatchOtReceiver receiver(tau, receiver_rng);
    ecdsa::ot::BatchOtSender sender(tau, sender_rng);
    const auto programs = pellam::encode(receiver.message()).value();
    const auto public_values = pellam::encode(sender.message()).value();
    auto records = std::move(receiver).finish_payload(public_values);
    auto keys = std::move(sender).finish_payload(programs);
    ASSERT_TRUE(records.ok() && keys.ok());

    crypto::ChaCha8Rng sender_twin(Bytes32{sender_seed});
    const Bytes32 a = draw_scalar(sender_twin);
    const Bytes32 a_curve = ladder(a, small_u(6));
    const Bytes32 a_twist = ladder(a, small_u(3));
    EXPECT_EQ(Bytes(public_values.begin(), public_values.begin() + 32), Bytes(a_curve.begin(), a_curve.end()));
    EXPECT_EQ(Bytes(public_values.begin() + 32, public_values.end()), Bytes(a_twist.begin(), a_twist.end()));

    crypto::ChaCha8Rng receiver_twin(Bytes32{1});
    for (std::uint32_t i = 0; i < 128; ++i) {
      const Bytes32 b = draw_scalar(receiver_twin);
      const bool on_curve = (receiver_twin.next_u32() >> 31) != 0;
      const Bytes32 big_b = ladder(b, small_u(on_curve ? 6 : 3));
      const auto c = static_cast<std::uint8_t>(receiver_twin.next_u32() >> 31);
      const Bytes32 r = popf(tau, i, big_b, c);
      ASSERT_TRUE(std::equal(r.begin(), r.end(), programs.begin() + 3 + 32 * i)) << i;

      const Bytes32 key0 = ot_key(transfer_key_tag(tau, i, 0), ladder(a, popf(tau, i, r, 0)));
      const Bytes32 key1 = ot_key(transfer_key_tag(tau, i, 1), ladder(a, popf(tau, i, r, 1)));
      EXPECT_TRUE(std::ranges::equal(keys->keys[i].key0.span(), key0)) << i;
      EXPECT_TRUE(std::ranges::equal(keys->keys[i].key1.span(), key1)) << i;
      const Bytes32 chosen = ot_key(transfer_key_tag(tau, i, c), ladder(b, on_curve ? a_curve : a_twist));
      EXPECT_EQ(records->records[i].choice, c) << i;
      EXPECT_TRUE(std::ranges::equal(records->records[i].key.span(), chosen)) << i;
      EXPECT_TRUE(chosen == (c ? key1 : key0)) << i;
    }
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
      EXPECT_EQ(!std::ranges::equal(a.received_pprf_hash(j), honest.received_pprf_hash(j)), here && c.received_differs)
          << c.name << " " << j;
      EXPECT_EQ(!std::ranges::equal(a.computed_pprf_hash(j), honest.computed_pprf_hash(j)), here && c.computed_differs)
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
      {"receiver vector length not shortest", PartyId(1), tags.e3, non_shortest, Kind::InvalidVarIntEncoding, nullptr},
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

// Legacy key generation, refresh and resharing core, and extraction, run
// in process with fixed session seeds: what every party ends with, the wire
// of the generation (no public-share echo), and the errors a cheating or
// tampering party causes, with their texts and debug forms.
#include "ecdsa_legacy/keygen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../ecdsa/tests/signing_harness.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/dlog_proof.hpp"
#include "ecdsa/extract.hpp"
#include "ecdsa/keygen.hpp"
#include "ecdsa_legacy/extract.hpp"
#include "mpc_infra/commit.hpp"
#include "mpc_infra/lagrange.hpp"

namespace lumenar::ecdsa_legacy {
namespace {

namespace asio = boost::asio;
using crypto::Point;
using crypto::Scalar;
using ecdsa::testing::fixed_seeds;
using ecdsa::testing::tag_at;
using ecdsa::testing::text;
using mpc::Executor;
using mpc::PartyId;

using KeygenRun = Result<LegacyKeyPair, KeygenError>;
using ProtocolRun = Result<std::pair<Scalar, Point>, KeygenError>;
using RefreshRun = Result<LegacyKeyPair, RefreshError>;
using ExtractRun = Result<std::optional<LegacyExtractedKey>, ExtractError>;

// Shorthand for the party counts used in these tests; every value passed is a small positive
// count.
mpc::NumberOfParties count(std::uint16_t v) { return mpc::NumberOfParties::create(v).value(); }

// Lagrange interpolation at zero over exactly the ids given. Each share is weighted by the
// fraction lagrange_fold returns for its id over the full id list, turned into numerator times
// inverse denominator, and the weighted shares are summed. For ids {1, 2} the weights are 2 and
// -1, so the result is 2 x_1 - x_2. Any t shares of a threshold-t sharing give the same value.
Scalar interpolate(const std::vector<std::pair<PartyId, Scalar>>& shares) {
  std::vector<PartyId> ids;
  for (const auto& s : shares) ids.push_back(s.first);
  // The default Scalar is the starting value of the sum, as the accumulations in cheater also rely
  // on.
  Scalar secret;
  for (const auto& [id, x] : shares) {
    const auto f = mpc::lagrange_fold(ids, id, mpc::LagrangeFraction::one());
    secret += f.numerator * f.denominator.invert() * x;
  }
  return secret;
}

// The child instance under kKeygenLabel is what the wire tests below expect as tag_at({"ECDSA
// Keygen"}).
asio::awaitable<KeygenRun> keygen(Executor root, std::uint16_t t) {
  return legacy_keygen(mpc::child_executor(root, ecdsa::kKeygenLabel), count(t));
}

// Runs n parties in process with session seeds fixed by `seed`, so equal seeds give equal keys.
// The result is in session order: index i holds party i + 1.
std::vector<LegacyKeyPair> generate(std::uint16_t n, std::uint16_t t, std::uint8_t seed = 1) {
  auto outcomes = ecdsa::testing::run_signers<KeygenRun>(
      n, [t](Executor root) { return keygen(std::move(root), t); }, nullptr, {}, fixed_seeds(seed));
  std::vector<LegacyKeyPair> keys;
  for (auto& o : outcomes) {
    if (!o.protocol->ok()) ADD_FAILURE() << o.protocol->error().to_string();
    keys.push_back(o.protocol->value());
  }
  return keys;
}

// ---- Key pair utilities ----

TEST(LegacyKeyPairUtils, PointFormsAndDerivation) {
  // Party 3's share is used rather than party 2's, so the reconstruction does not depend on
  // adjacent ids.
  const std::vector<LegacyKeyPair> keys = generate(3, 2);
  const Scalar secret = interpolate({{keys[0].party_id, keys[0].secret}, {keys[2].party_id, keys[2].secret}});

  // A copy whose public key is replaced by G, to check the encoders against a point with known
  // coordinates. -G has the same x and the other y, and p is odd, so G's even y becomes odd and
  // the prefix changes from 02 to 03.
  LegacyKeyPair on_g = keys[0];
  on_g.public_key = Point::generator();
  const auto g = encode_point_uncompressed(on_g);
  EXPECT_EQ(g[0], 0x04);
  EXPECT_EQ(g[1], 0x79);  // x of G starts 79BE667E
  EXPECT_EQ(g[64], 0xB8);  // y of G ends ..D4B8 (even)
  EXPECT_EQ(encode_point_compressed(on_g)[0], 0x02);
  on_g.public_key = -Point::generator();
  EXPECT_EQ(encode_point_compressed(on_g)[0], 0x03);

  // Each case gives a path, a starting depth and whether derivation must succeed. The cases show
  // that any index with the top bit set is refused, even after a good step, and that depth may not
  // pass 255.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> path;
    std::uint8_t start_depth;
    bool derives;
  };
  const std::vector<Case> cases = {
      {"empty path", {}, 0, true},
      {"largest non-hardened index", {0x7FFFFFFF}, 0, true},
      {"hardened index", {0x80000000}, 0, false},
      {"a hardened step after a good one", {1, 0x80000001}, 0, false},
      {"to depth 255", {}, 0, true},
      {"past depth 255", {7}, 255, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<PartyId, Scalar>> derived_shares;
    std::optional<LegacyExtendedKeyPair> first;
    for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
      // Each share is wrapped as an extended key starting at the case's depth, and parties 1 and 3
      // derive independently.
      const LegacyExtendedKeyPair stored{keys[i], 0, {}, c.start_depth};
      const auto derived = derive_legacy_keypair(stored, c.path);
      ASSERT_EQ(derived.has_value(), c.derives);
      if (!derived) continue;
      // Depth grows by one per step of the path.
      EXPECT_EQ(derived->depth, c.start_depth + c.path.size());
      EXPECT_EQ(derived->key_pair.party_id, keys[i].party_id);
      if (c.path.empty()) {
        // An empty path must hand back the key pair unchanged.
        EXPECT_EQ(derived->key_pair, keys[i]);
      }
      // The public key and chain code must not depend on which party's share was used; the first
      // result becomes the reference for the second.
      if (first) {
        EXPECT_EQ(derived->key_pair.public_key, first->key_pair.public_key);
        EXPECT_EQ(derived->key_pair.chain_code, first->key_pair.chain_code);
      } else {
        first = derived;
      }
      derived_shares.emplace_back(derived->key_pair.party_id, derived->key_pair.secret);
    }
    if (c.derives) {
      // Two derived shares of a 2-of-3 key are shares of the derived key.
      EXPECT_EQ(Point::mul_generator(interpolate(derived_shares)), first->key_pair.public_key);
      // A non-empty path must change the secret as well as the public key.
      if (!c.path.empty()) {
        EXPECT_NE(interpolate(derived_shares), secret);
      }
    }
  }
  // 255 steps from depth 0 reach depth 255; one more is refused.
  std::vector<std::uint32_t> long_path(255, 3);
  // Built from the key pair alone, so it starts at depth 0, as the expected 255 confirms.
  const auto deep = derive_legacy_keypair(LegacyExtendedKeyPair{keys[0]}, long_path);
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(deep->depth, 255);
  long_path.push_back(3);
  EXPECT_FALSE(derive_legacy_keypair(LegacyExtendedKeyPair{keys[0]}, long_path).has_value());

  // Checked at zero, at one, at 256 (a value whose low byte is zero), and at n - 1.
  EXPECT_FALSE(nonzero_scalar_ct(Scalar::zero()).nonzero);
  EXPECT_TRUE(nonzero_scalar_ct(Scalar::one()).nonzero);
  EXPECT_TRUE(nonzero_scalar_ct(Scalar::from_u64(256)).nonzero);
  EXPECT_TRUE(nonzero_scalar_ct(-Scalar::one()).nonzero);
}

// ---- Key generation ----

TEST(LegacyKeygen, AllPartiesAgreeAndSharesInterpolateToTheKey) {
  // The shapes include 1-of-1, t = n, and t = 1 with four parties, where every share is the key.
  struct Shape {
    std::uint16_t n, t;
  };
  for (const Shape shape : {Shape{1, 1}, Shape{2, 2}, Shape{3, 2}, Shape{3, 3}, Shape{5, 3}, Shape{4, 1}}) {
    SCOPED_TRACE(std::to_string(shape.t) + "-of-" + std::to_string(shape.n));
    const std::vector<LegacyKeyPair> keys = generate(shape.n, shape.t);
    ASSERT_EQ(keys.size(), shape.n);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].public_key, keys[0].public_key);
      EXPECT_EQ(keys[i].chain_code, keys[0].chain_code);
      EXPECT_EQ(keys[i].party_id, PartyId(static_cast<std::uint16_t>(i + 1)));
      EXPECT_EQ(keys[i].threshold, count(shape.t));
      EXPECT_EQ(keys[i].party_count, count(shape.n));
    }
    // head holds the first t shares and tail the last t. For t < n they differ, so matching
    // reconstructions show that the sharing is consistent rather than just self-consistent.
    std::vector<std::pair<PartyId, Scalar>> head, tail;
    for (std::uint16_t i = 0; i < shape.t; ++i) {
      head.emplace_back(keys[i].party_id, keys[i].secret);
      tail.emplace_back(keys[keys.size() - 1 - i].party_id, keys[keys.size() - 1 - i].secret);
    }
    EXPECT_EQ(Point::mul_generator(interpolate(head)), keys[0].public_key);
    EXPECT_EQ(interpolate(tail), interpolate(head));
  }
}

// Seed 20 changes the key, but the chain code stays the same. It is derived from the instance tag,
// which is fixed across runs, so only the tag decides it.
TEST(LegacyKeygen, FixedSeedsRepeatTheRunAndTheChainCodeComesFromTheTag) {
  const std::vector<LegacyKeyPair> a = generate(3, 2, 9);
  const std::vector<LegacyKeyPair> b = generate(3, 2, 9);
  const std::vector<LegacyKeyPair> c = generate(3, 2, 20);
  EXPECT_EQ(a, b);
  EXPECT_NE(a[0].public_key, c[0].public_key);
  // The chain code depends on the instance tag only: the same fixed tag here in every run.
  EXPECT_EQ(a[0].chain_code, c[0].chain_code);
  EXPECT_EQ(a[0].chain_code, mpc::derive_uc_tag(tag_at({text("ECDSA Keygen")}), std::string_view("BIP32 Chaincode")));
}

// The filter reads the last 32 bytes of every message as its tag. With 3 parties there are 6
// ordered pairs, and each carries one share and one commitment plus one opening, so 6 + 12 = 18.
// Any echo round would add a third tag or more messages.
TEST(LegacyKeygen, NoPublicShareEchoAndThresholdAboveCountSendsNothing) {
  // t = n = 3: the current generation would add an echo round, which a
  // v1.1.0 peer never answers.
  auto net = mpc::InProcessNetwork::create(3);
  std::mutex mutex;
  std::vector<mpc::UcTag> tags;
  // The mutex guards the shared vector in case filter calls from different parties overlap.
  net->set_filter([&](PartyId, PartyId, mpc::Plaintext& bytes) {
    std::lock_guard lock(mutex);
    mpc::UcTag tag{};
    std::copy(bytes.end() - 32, bytes.end(), tag.begin());
    tags.push_back(tag);
    return mpc::FilterAction::Deliver;
  });
  auto outcomes = ecdsa::testing::run_signers<KeygenRun>(
      3, [](Executor root) { return keygen(std::move(root), 3); }, net, {}, fixed_seeds());
  for (auto& o : outcomes) ASSERT_TRUE(o.protocol->ok());
  const mpc::UcTag e = tag_at({text("ECDSA Keygen")});
  const mpc::UcTag q = tag_at({text("ECDSA Keygen"), text("DLComZK"), text("DLComZK to Com")});
  // Per ordered pair: one share, one commitment, one opening.
  EXPECT_EQ(tags.size(), 18U);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), e), 6);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), q), 12);

  // A fresh network, so sent_count counts only the refused run. Zero means the threshold check
  // happens before any message goes out.
  auto quiet = mpc::InProcessNetwork::create(3);
  auto refused = ecdsa::testing::run_signers<KeygenRun>(
      3, [](Executor root) { return keygen(std::move(root), 4); }, quiet, {}, fixed_seeds());
  for (auto& o : refused) {
    ASSERT_FALSE(o.protocol->ok());
    EXPECT_EQ(o.protocol->error().to_string(), "The threshold Is bigger than the number of parties");
    EXPECT_EQ(o.protocol->error().debug_string(),
              "InvalidThreshold { threshold: NumberOfParties(4), num_parties: NumberOfParties(3) }");
  }
  EXPECT_EQ(quiet->sent_count(), 0U);
}

// Every message as the relay would carry it: sender, recipient, payload
// without the tag, and the tag.
struct WireMessage {
  // The payload is the message bytes with the trailing 32-byte tag cut off; the tag is kept
  // separately.
  PartyId from, to;
  std::vector<std::uint8_t> payload;
  mpc::UcTag tag;
};

// The filter captures `out` and `mutex` by reference, so both must outlive every run on the
// returned network. Every message is delivered unchanged.
std::shared_ptr<mpc::InProcessNetwork> recording_network(std::uint16_t n, std::vector<WireMessage>& out,
                                                         std::mutex& mutex) {
  auto net = mpc::InProcessNetwork::create(n);
  net->set_filter([&out, &mutex](PartyId from, PartyId to, mpc::Plaintext& bytes) {
    std::lock_guard lock(mutex);
    WireMessage m{from, to, std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 32), {}};
    std::copy(bytes.end() - 32, bytes.end(), m.tag.begin());
    out.push_back(std::move(m));
    return mpc::FilterAction::Deliver;
  });
  return net;
}

// Party ids enter the hashes below as two bytes, low byte first.
std::array<std::uint8_t, 2> le16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}

TEST(LegacyKeygen, WireBytesBindTheOpeningToItsCommitmentAndProof) {
  // 2-of-3: per ordered pair one share on "ECDSA Keygen", one commitment and
  // one opening on "DLComZK to Com". The hash inputs are rebuilt here from
  // the captured bytes: the commitment over the commit instance's tag, the
  // committer, every id and the 98 opening bytes; the challenge over the
  // proof instance's tag, the prover, X and R.
  std::vector<WireMessage> wire;
  std::mutex mutex;
  auto net = recording_network(3, wire, mutex);
  auto outcomes = ecdsa::testing::run_signers<KeygenRun>(
      3, [](Executor root) { return keygen(std::move(root), 2); }, net, {}, fixed_seeds());
  for (auto& o : outcomes) ASSERT_TRUE(o.protocol->ok()) << o.protocol->error().to_string();
  const mpc::UcTag e = tag_at({text("ECDSA Keygen")});
  const mpc::UcTag d = tag_at({text("ECDSA Keygen"), text("DLComZK")});
  const mpc::UcTag c = tag_at({text("ECDSA Keygen"), text("DLComZK"), text("DLComZK to Com")});
  // The message count matches the echo-free shape of the earlier test, so the classification below
  // must place every message.
  ASSERT_EQ(wire.size(), 18U);

  for (std::uint16_t sender = 1; sender <= 3; ++sender) {
    SCOPED_TRACE("from party " + std::to_string(sender));
    std::vector<const WireMessage*> shares, commitments, openings;
    for (const WireMessage& m : wire) {
      if (m.from != PartyId(sender)) continue;
      EXPECT_NE(m.to, m.from);
      // A share must be 32 bytes that parse as a scalar, which the parser accepts only below n.
      if (m.tag == e) {
        shares.push_back(&m);
        EXPECT_EQ(m.payload.size(), 32U);  // f_i(j), big-endian, below n
        EXPECT_TRUE(Scalar::from_bytes(std::span<const std::uint8_t, 32>(m.payload.data(), 32)).has_value());
      } else if (m.tag == c && m.payload.size() == 32) {
        commitments.push_back(&m);
      } else if (m.tag == c && m.payload.size() == 98) {
        openings.push_back(&m);
      } else {
        ADD_FAILURE() << "a message of " << m.payload.size() << " bytes on another tag";
      }
    }
    ASSERT_EQ(shares.size(), 2U);
    ASSERT_EQ(commitments.size(), 2U);
    ASSERT_EQ(openings.size(), 2U);
    // A broadcast: the same bytes to both others.
    EXPECT_EQ(commitments[0]->payload, commitments[1]->payload);
    EXPECT_EQ(openings[0]->payload, openings[1]->payload);
    const std::vector<std::uint8_t>& opening = openings[0]->payload;

    // The commitment is rebuilt independently. BLAKE3 in derive-key mode is fed the commit
    // instance's tag, the sender, all three ids in order and then the full opening; the result
    // must equal the bytes sent.
    crypto::Blake3 commit = crypto::Blake3::derive_key("KARVO ECDSA COMMIT V0");
    commit.update(c).update(le16(sender));
    for (std::uint16_t id : {1, 2, 3}) commit.update(le16(id));
    commit.update(opening);
    const crypto::Digest32 expected_commitment = commit.finalize();
    EXPECT_TRUE(std::equal(expected_commitment.begin(), expected_commitment.end(), commitments[0]->payload.begin()));

    // X is the sender's public share, in the 02/03 form.
    const LegacyKeyPair& key = outcomes[sender - 1].protocol->value();
    // The first 33 bytes of the opening must be the sender's own public share in compressed form.
    const auto own_public = Point::mul_generator(key.secret).to_compressed();
    EXPECT_TRUE(std::equal(own_public.begin(), own_public.end(), opening.begin()));
    // Byte 33 is the prefix of R, so it must be a compressed prefix too.
    EXPECT_TRUE(opening[33] == 0x02 || opening[33] == 0x03);
    const auto x = Point::from_sec1(std::span<const std::uint8_t>(opening.data(), 33));
    const auto r = Point::from_sec1(std::span<const std::uint8_t>(opening.data() + 33, 33));
    const auto s = Scalar::from_bytes(std::span<const std::uint8_t, 32>(opening.data() + 66, 32));
    ASSERT_TRUE(x && r && s);
    // The challenge uses the proof instance's tag d, not the commit tag c, over the sender and X
    // || R. It is reduced mod n, and the Schnorr equation sG = R + eX must hold.
    crypto::Blake3 challenge = crypto::Blake3::derive_key("KARVO ZKPOK DLOG PROOF V0");
    challenge.update(d).update(le16(sender)).update(std::span<const std::uint8_t>(opening.data(), 66));
    const crypto::Digest32 digest = challenge.finalize();
    const Scalar e_j = Scalar::from_bytes_reduced(digest);
    EXPECT_EQ(Point::mul_generator(*s), *r + *x * e_j);
  }
}

// The two tags the tamper cases below aim at: the share instance and the commit instance.
const mpc::UcTag kE = tag_at({text("ECDSA Keygen")});
const mpc::UcTag kQ = tag_at({text("ECDSA Keygen"), text("DLComZK"), text("DLComZK to Com")});

// Each case alters the nth message from party 3 to party 1 on the given tag, and only party 1's
// outcome is checked. On kQ the first message is the commitment, so nth 2 hits the opening, and
// flipping its last byte breaks the match with the commitment. The all-0xFF share fails scalar
// decoding, so the error comes back as a communication error.
TEST(LegacyKeygen, TamperedMessagesFailTheReceiverWithTheCheckItBreaks) {
  struct Case {
    const char* name;
    mpc::UcTag tag;
    int nth;
    ecdsa::testing::Tamper::Change change;
    std::string text;  // at party 1
    std::string debug;
  };
  const std::vector<Case> cases = {
      {"share off the polynomial", kE, 1, [](auto& p) { p[31] ^= 1; },
       "One of the lagrange sums is not equal to the rest", "InvalidLagrangeSum"},
      {"share not below the order", kE, 1, [](auto& p) { std::fill(p.begin(), p.end(), 0xFF); },
       "Communication Error: `Invalid Scalar`", "CommunicationError(Custom(\"Invalid Scalar\"))"},
      {"opening changed after its commitment", kQ, 2, [](auto& p) { p[97] ^= 1; },
       "Invalid Committed ZkPoK: `Invalid commitment: `Received an invalid commitment``",
       "InvalidCommittedZKPoK(InvalidCommitment(InvalidCommitment))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto net = mpc::InProcessNetwork::create(3);
    ecdsa::testing::Tamper tamper(PartyId(3), PartyId(1), c.tag, c.nth, c.change);
    net->set_filter([&](PartyId from, PartyId to, mpc::Plaintext& bytes) { return tamper(from, to, bytes); });
    auto outcomes = ecdsa::testing::run_signers<KeygenRun>(
        3, [](Executor root) { return keygen(std::move(root), 2); }, net, {PartyId(1)}, fixed_seeds());
    // Confirms the filter hit exactly one message, so the expected error comes from that change
    // alone.
    EXPECT_EQ(tamper.applied(), 1);
    ASSERT_FALSE(outcomes[0].protocol->ok());
    EXPECT_EQ(outcomes[0].protocol->error().to_string(), c.text);
    EXPECT_EQ(outcomes[0].protocol->error().debug_string(), c.debug);
  }
}

// How party 3 misbehaves in cheater below.
enum class Cheat { BadResponse, CancelKey };

// A dishonest party 3. BadResponse: deals honestly, then commits to and
// opens a proof with a wrong response. CancelKey (t = 1): waits for the
// others' constant terms and deals minus their sum, so that every share and
// the group key would be zero and the identity.
asio::awaitable<ProtocolRun> cheater(Executor root, Cheat mode) {
  // Party 3 runs on the same keygen instance as the honest parties, so its messages reach their
  // protocol.
  Executor exec = mpc::child_executor(root, ecdsa::kKeygenLabel);
  const PartyId me = exec.party_id();
  Scalar x;
  // With t = 1 every polynomial is constant, so the shares received are the others' constant
  // terms. Sending -x to each makes every honest party's sum of its own term, the other's term and
  // -x equal to zero.
  if (mode == Cheat::CancelKey) {
    auto shares = co_await mpc::collect_party_map(mpc::receive_from_others<Scalar>(exec));
    for (const auto& [from, s] : shares.value()) x += s;
    for (PartyId j : exec.parties()) {
      if (j != me) {
        EXPECT_TRUE(mpc::send_to_party(exec, j, -x).ok());
      }
    }
    // The cheater's own outcome is never checked, because only parties 1 and 2 are watched.
    co_return Err(KeygenError(KeygenError::InvalidLagrangeSum));
  }
  // Degree 1 for t = 2; the dealing itself is honest, so only the proof is wrong.
  const auto poly = ecdsa::sample_polynomial(Scalar::random(exec.rng()), 1, exec.rng());
  x = ecdsa::evaluate_polynomial_at_party(poly, me);
  for (PartyId j : exec.parties()) {
    if (j != me) {
      EXPECT_TRUE(mpc::send_to_party(exec, j, ecdsa::evaluate_polynomial_at_party(poly, j)).ok());
    }
  }
  auto shares = co_await mpc::collect_party_map(mpc::receive_from_others<Scalar>(exec));
  for (const auto& [from, s] : shares.value()) x += s;
  Executor proof = mpc::child_executor(exec, ecdsa::kDlogProofLabel);
  Executor com = mpc::child_executor(proof, ecdsa::kDlogCommitLabel);
  const Scalar k = Scalar::random(proof.rng());
  ecdsa::DlogOpening o{Point::mul_generator(x), Point::mul_generator(k), {}};
  // The response is one more than the honest k + e x, so sG = R + eX + G and verification fails.
  o.response = k + ecdsa::dlog_challenge(proof.tag(), me, o.public_share, o.nonce_point) * x + Scalar::one();
  // The commitment goes out first, and the cheater waits for the others' commitments before
  // opening, so the honest parties reach their proof check.
  EXPECT_TRUE(mpc::broadcast(com, mpc::commitment_hash(com.tag(), me, com.parties(), o)).ok());
  (void)co_await mpc::collect_party_map(mpc::receive_from_others<mpc::Commitment>(com));
  EXPECT_TRUE(mpc::broadcast(com, o).ok());
  co_return Err(KeygenError(KeygenError::InvalidLagrangeSum));
}

TEST(LegacyKeygen, CheatingPartyIsCaughtByEveryHonestParty) {
  struct Case {
    const char* name;
    std::uint16_t t;
    Cheat mode;
    std::string text;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {"wrong proof response", 2, Cheat::BadResponse, "Invalid Committed ZkPoK: `Received an invalid proof`",
       "InvalidCommittedZKPoK(InvalidProof)"},
      // Every honest share would be zero: refused before any opening at
      // infinity goes out, never an assertion.
      {"constant terms cancelled, t = 1", 1, Cheat::CancelKey, "One of the lagrange sums is not equal to the rest",
       "InvalidLagrangeSum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t t = c.t;
    const Cheat mode = c.mode;
    auto outcomes = ecdsa::testing::run_signers<ProtocolRun>(
        3,
        [t, mode](Executor root) -> asio::awaitable<ProtocolRun> {
          // The honest parties call keygen_protocol directly with a random constant term, so both
          // sides return the same result type.
          if (root.party_id() == PartyId(3)) return cheater(std::move(root), mode);
          return keygen_protocol(mpc::child_executor(root, ecdsa::kKeygenLabel), count(t), Scalar::random(root.rng()));
        },
        nullptr, {PartyId(1), PartyId(2)}, fixed_seeds());
    for (int i : {0, 1}) {
      ASSERT_FALSE(outcomes[i].protocol->ok()) << "party " << i + 1;
      EXPECT_EQ(outcomes[i].protocol->error().to_string(), c.text);
      EXPECT_EQ(outcomes[i].protocol->error().debug_string(), c.debug);
    }
  }
}

// Party 3 sends a stray share after its run, possibly before the others finish. All three must
// still succeed and agree on the key.
TEST(LegacyKeygen, AnExtraMessageAfterTheRunIsNoCrash) {
  // Party 3 finishes, then sends one more share on the finished instance.
  auto outcomes = ecdsa::testing::run_signers<KeygenRun>(
      3,
      [](Executor root) -> asio::awaitable<KeygenRun> {
        auto run = legacy_keygen(mpc::child_executor(root, ecdsa::kKeygenLabel), count(2));
        KeygenRun result = co_await std::move(run);
        if (root.party_id() == PartyId(3)) {
          // The instance again, under the same tag, once the run has released it.
          Executor again = mpc::child_executor(root, ecdsa::kKeygenLabel);
          for (std::uint16_t j : {1, 2}) (void)mpc::send_to_party(again, PartyId(j), Scalar::one());
        }
        co_return result;
      },
      nullptr, {}, fixed_seeds());
  for (auto& o : outcomes) {
    ASSERT_TRUE(o.protocol->ok()) << o.protocol->error().to_string();
    EXPECT_EQ(o.protocol->value().public_key, outcomes[0].protocol->value().public_key);
  }
}

// ---- Refresh and resharing core ----

struct ReshareSetup {
  // Indexed by session position; an empty slot marks a party that joins with no old key.
  std::vector<std::optional<LegacyKeyPair>> old;  // session party i holds old[i-1], or is new
  // The ids on the old keys, not session positions: in the "holders 3 and 1" case, session party 2
  // holds old party 3's key.
  std::vector<PartyId> holders;
  std::uint16_t new_threshold;
  bool refresh = false;  // every party runs `reshare`
};

// Chooses each party's role from the setup: everyone runs reshare on refresh; otherwise a key
// holder runs keygen_inner_holder and a newcomer runs reshare_as_new_party, which is given the
// expected compressed key and chain code. `setup` is captured by reference and only used within
// this call.
std::vector<ecdsa::testing::Outcome<RefreshRun>> run_reshare(const ReshareSetup& setup,
                                                             std::array<std::uint8_t, 33> expected,
                                                             std::array<std::uint8_t, 32> chain) {
  return ecdsa::testing::run_signers<RefreshRun>(
      static_cast<std::uint16_t>(setup.old.size()),
      [&setup, expected, chain](Executor root) -> asio::awaitable<RefreshRun> {
        const auto& mine = setup.old[root.party_id().value() - 1];
        const auto t = count(setup.new_threshold);
        if (setup.refresh) return reshare(std::move(root), *mine);
        if (mine) return keygen_inner_holder(std::move(root), setup.holders, *mine, t);
        return reshare_as_new_party(std::move(root), t, expected, chain);
      },
      nullptr, {}, fixed_seeds(40));
}

TEST(LegacyReshare, NewSharingOfTheSameSecret) {
  const std::vector<LegacyKeyPair> old = generate(3, 2);
  const Scalar secret = interpolate({{old[0].party_id, old[0].secret}, {old[1].party_id, old[1].secret}});
  // The reconstructed secret as a 1-of-1 key at party 1, used for the import cases.
  LegacyKeyPair whole{secret, old[0].public_key, old[0].chain_code, PartyId(1), count(1), count(1)};
  using Slot = std::optional<LegacyKeyPair>;
  struct Case {
    const char* name;
    ReshareSetup setup;
  };
  const std::vector<Case> cases = {
      {"refresh 2-of-3", {{Slot(old[0]), Slot(old[1]), Slot(old[2])}, {}, 2, true}},
      // Holders listed in no particular order.
      {"2-of-3 to 3-of-4, holders 3 and 1",
       {{Slot(old[0]), Slot(old[2]), Slot(), Slot()}, {PartyId(3), PartyId(1)}, 3}},
      {"import to 2-of-3", {{Slot(whole), Slot(), Slot()}, {PartyId(1)}, 2}},
      {"import to 1-of-2: every share is the key", {{Slot(whole), Slot()}, {PartyId(1)}, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcomes = run_reshare(c.setup, encode_point_compressed(old[0]), old[0].chain_code);
    std::vector<std::pair<PartyId, Scalar>> shares;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      ASSERT_TRUE(outcomes[i].protocol->ok()) << outcomes[i].protocol->error().to_string();
      const LegacyKeyPair& k = outcomes[i].protocol->value();
      EXPECT_EQ(k.public_key, old[0].public_key);
      EXPECT_EQ(k.chain_code, old[0].chain_code);
      EXPECT_EQ(k.party_id, PartyId(static_cast<std::uint16_t>(i + 1)));
      EXPECT_EQ(k.threshold, count(c.setup.new_threshold));
      EXPECT_EQ(k.party_count, count(static_cast<std::uint16_t>(outcomes.size())));
      // With threshold 1 the new polynomial is constant, so every share is the secret itself.
      if (c.setup.new_threshold == 1) {
        EXPECT_EQ(k.secret, secret);
      }
      shares.emplace_back(k.party_id, k.secret);
    }
    // Only the last t shares are used, which for the resharing cases includes new parties.
    std::vector<std::pair<PartyId, Scalar>> last(shares.end() - c.setup.new_threshold, shares.end());
    EXPECT_EQ(interpolate(last), secret);
  }
}

TEST(LegacyReshare, WrongKeysAreCaughtOnBothSides) {
  const std::vector<LegacyKeyPair> old = generate(3, 2);
  LegacyKeyPair altered = old[2];
  // Party 3's share is moved by one, so the holders' shares no longer interpolate to the key's
  // secret.
  altered.secret += Scalar::one();
  const ReshareSetup setup{{old[0], altered, std::nullopt}, {PartyId(1), PartyId(3)}, 2};
  auto outcomes = run_reshare(setup, encode_point_compressed(old[0]), old[0].chain_code);
  // Both holders detect the mismatch. The new party 3 reports instead that the public key it was
  // told to expect is malformed, printed as a decimal byte list.
  for (int i : {0, 1}) {
    ASSERT_FALSE(outcomes[i].protocol->ok());
    EXPECT_EQ(outcomes[i].protocol->error().to_string(),
              "Refresh is not of same secret, an outcome of a potentially compromised device in the group");
    EXPECT_EQ(outcomes[i].protocol->error().debug_string(), "RefreshIsNotOfSameSecret");
  }
  ASSERT_FALSE(outcomes[2].protocol->ok());
  const auto key = encode_point_compressed(old[0]);
  std::string list = "[";
  for (std::size_t i = 0; i < key.size(); ++i) list += (i ? ", " : "") + std::to_string(key[i]);
  EXPECT_EQ(outcomes[2].protocol->error().to_string(), "Malformed Public Key `" + list + "]`");

  // Threshold above the new party count: the sub-protocol's error, shown as it is.
  const ReshareSetup too_high{{old[0], old[1]}, {PartyId(1), PartyId(2)}, 3};
  for (auto& o : run_reshare(too_high, key, old[0].chain_code)) {
    ASSERT_FALSE(o.protocol->ok());
    EXPECT_EQ(o.protocol->error().to_string(), "The threshold Is bigger than the number of parties");
    EXPECT_EQ(o.protocol->error().debug_string(),
              "Keygen(InvalidThreshold { threshold: NumberOfParties(3), num_parties: NumberOfParties(2) })");
  }
}

// ---- Extraction ----

TEST(LegacyExtract, TheTargetGetsTheKeyAndNothingElseLeavesWithoutCause) {
  const std::vector<LegacyKeyPair> keys = generate(3, 2);
  const Scalar secret = interpolate({{keys[0].party_id, keys[0].secret}, {keys[1].party_id, keys[1].secret}});
  const mpc::UcTag x = tag_at({text("ECDSA full private-key extraction")});
  // Session party i uses keys[i - 1], a share of the 2-of-3 key, and the target is given as a
  // party id.
  auto extract = [&](std::uint16_t n, PartyId target, std::shared_ptr<mpc::InProcessNetwork> net = nullptr,
                     std::vector<PartyId> watch = {}) {
    // Session party i holds key i (ids agree with the session's in these runs).
    return ecdsa::testing::run_signers<ExtractRun>(
        n,
        [&keys, target](Executor root) {
          return legacy_extract_key(mpc::child_executor(root, ecdsa::kExtractLabel), keys[root.party_id().value() - 1],
                                    target);
        },
        std::move(net), std::move(watch), fixed_seeds());
  };

  // Only the target gets a value; the other party finishes with an empty result.
  auto ok = extract(2, PartyId(2));
  ASSERT_TRUE(ok[0].protocol->ok());
  EXPECT_FALSE(ok[0].protocol->value().has_value());
  ASSERT_TRUE(ok[1].protocol->ok());
  ASSERT_TRUE(ok[1].protocol->value().has_value());
  EXPECT_EQ(ok[1].protocol->value()->private_key, secret);
  EXPECT_TRUE(std::equal(keys[0].chain_code.begin(), keys[0].chain_code.end(),
                         ok[1].protocol->value()->chain_code.begin()));

  struct Refusal {
    const char* name;
    std::uint16_t n;
    PartyId target;
    std::string text;
    std::string debug;
  };
  // Both refusals happen before any message is sent (sent_count is checked to be zero): too many
  // participants for the threshold, and a target not in the session.
  const std::vector<Refusal> refusals = {
      {"more parties than the threshold", 3, PartyId(1), "Expected 2 participants, but received 3",
       "InvalidNumberOfParticipants { expected: NumberOfParties(2), found: NumberOfParties(3) }"},
      {"a target outside the session", 2, PartyId(3), "Communication Error: `No such party: 3`",
       "CommunicationError(NoSuchParty(PartyId(3)))"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    auto net = mpc::InProcessNetwork::create(r.n);
    for (auto& o : extract(r.n, r.target, net)) {
      ASSERT_FALSE(o.protocol->ok());
      EXPECT_EQ(o.protocol->error().to_string(), r.text);
      EXPECT_EQ(o.protocol->error().debug_string(), r.debug);
    }
    EXPECT_EQ(net->sent_count(), 0U);
  }

  // On the wire: one weighted share from every other party to the target,
  // 32 bytes big-endian, on the extraction instance; nothing from the target.
  {
    std::vector<WireMessage> wire;
    std::mutex mutex;
    auto recorded = recording_network(2, wire, mutex);
    auto run = extract(2, PartyId(1), recorded);
    ASSERT_TRUE(run[0].protocol->ok() && run[0].protocol->value().has_value());
    ASSERT_EQ(wire.size(), 1U);
    EXPECT_EQ(wire[0].from, PartyId(2));
    EXPECT_EQ(wire[0].to, PartyId(1));
    EXPECT_EQ(wire[0].tag, x);
    // lambda_2 over {1, 2} is 1 / (1 - 2) = -1.
    const Scalar weighted = Scalar::zero() - keys[1].secret;
    const auto expected = weighted.to_bytes();
    ASSERT_EQ(wire[0].payload.size(), 32U);
    EXPECT_TRUE(std::equal(expected.span().begin(), expected.span().end(), wire[0].payload.begin()));
  }

  // A wrong weighted share: the target refuses the sum, the sender never knows.
  auto net = mpc::InProcessNetwork::create(2);
  // Flips the last byte of party 1's weighted share to the target. The sender only sends, so it
  // still succeeds, while the target rejects the resulting key.
  ecdsa::testing::Tamper tamper(PartyId(1), PartyId(2), x, 1, [](auto& p) { p[31] ^= 1; });
  net->set_filter([&](PartyId from, PartyId to, mpc::Plaintext& bytes) { return tamper(from, to, bytes); });
  auto tampered = extract(2, PartyId(2), net);
  EXPECT_TRUE(tampered[0].protocol->ok());
  ASSERT_FALSE(tampered[1].protocol->ok());
  EXPECT_EQ(tampered[1].protocol->error().to_string(), "The private key is invalid");
  EXPECT_EQ(tampered[1].protocol->error().debug_string(), "ReceivedInvalidPrivateKey");
}

}  // namespace
}  // namespace lumenar::ecdsa_legacy

/*
 * Tests distributed ECDSA key generation and its resharing and import paths. The local building
 * blocks are checked against fixed BLAKE3 digests and a naive reimplementation: polynomial
 * evaluation, the discrete-log proof and its wire form, the chain code and challenge hashes, and
 * the Lagrange window check. Whole runs go through testing::run_signers over an in-process network
 * whose filter can record or tamper with messages in flight. Scripted dishonest parties replace
 * honest ones at chosen steps, and each honest party's error text is compared. Resulting shares
 * are checked by Lagrange-interpolating different sets of t of them, which must give one secret
 * whose generator multiple is the public key.
 */
#include "ecdsa/keygen.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "ecdsa/keys.hpp"
#include "mpc_infra/broadcast.hpp"
#include "mpc_infra/commit.hpp"
#include "mpc_infra/lagrange.hpp"
#include "signing_harness.hpp"
#include "support/hex.hpp"

namespace lumenar::ecdsa {
namespace {

namespace asio = boost::asio;
using crypto::Point;
using crypto::Scalar;
using mpc::Executor;
using mpc::PartyId;
using mpc::UcLabel;
using testing::Outcome;
using testing::tag_at;
using testing::text;

using test_support::hex;

using KeygenRun = Result<std::pair<Scalar, Point>, KeygenError>;

// Unwraps the result of NumberOfParties::create directly, so every call here passes a count that
// create accepts.
mpc::NumberOfParties count(std::uint16_t v) { return mpc::NumberOfParties::create(v).value(); }

// Lagrange coefficient at zero for `own` within `ids`, computed as numerator times the inverse of
// the denominator; ids must be distinct or the denominator is zero. Example: for ids {1, 2} the
// coefficient of 1 is 2/(2-1) = 2 and that of 2 is 1/(1-2) = -1, so 2·f(1) - f(2) = f(0) for any
// line f.
Scalar lagrange(std::span<const PartyId> ids, PartyId own) {
  const auto f = mpc::lagrange_fold(ids, own, mpc::LagrangeFraction::one());
  return f.numerator * f.denominator.invert();
}

// The secret behind the shares of `ids`.
Scalar interpolate(const std::vector<std::pair<PartyId, Scalar>>& shares) {
  // The whole id list is gathered before summing, because each coefficient depends on every id in
  // the set and not only on its own.
  std::vector<PartyId> ids;
  for (const auto& s : shares) ids.push_back(s.first);
  Scalar secret;
  // Sum of coefficient times share; with exactly t shares of a degree t-1 polynomial this is the
  // polynomial's constant term.
  for (const auto& [id, x] : shares) secret += lagrange(ids, id) * x;
  return secret;
}

// ---- Local functions against independent values ----

TEST(KeygenLocal, ChainCodeAndChallengeMatchIndependentBlake3) {
  // b3sum --derive-key "UC_TAG KARVO v0.1" over root || 0x0F || "BIP32 Chaincode".
  EXPECT_EQ(hex(keygen_chain_code(mpc::root_uc_tag())),
            "42772f2369c10eb923c679d17817adc33119f8e9c3e0c27239d76ede2539a307");
  // b3sum --derive-key "KARVO ZKPOK DLOG PROOF V0" over root || 07 00 || G || 2G.
  const Scalar c = dlog_challenge(mpc::root_uc_tag(), PartyId(7), Point::generator(),
                                  Point::mul_generator(Scalar::from_u64(2)));
  EXPECT_EQ(hex(c.to_bytes().span()), "3e15fabf38b394380d634de242d9fefc9074a9ffa4d6a36328432e09d4d60065");
}

// Coefficients are in ascending order with the constant first: 1 + 2·2 + 3·2² = 17 for party 2.
TEST(KeygenLocal, PolynomialAndProof) {
  const std::vector<Scalar> poly = {Scalar::from_u64(1), Scalar::from_u64(2), Scalar::from_u64(3)};
  EXPECT_EQ(evaluate_polynomial_at_party(poly, PartyId(2)), Scalar::from_u64(17));

  const mpc::UcTag tag = tag_at({text("proof")});
  const Scalar x = Scalar::random();
  const Scalar k = Scalar::random();
  // A hand-built Schnorr-style proof: X = x·G, K = k·G and z = k + c·x, where the challenge c
  // binds the tag, the prover's id, X and K; changing any of the id, the tag or z must make
  // verification fail.
  DlogOpening o{Point::mul_generator(x), Point::mul_generator(k), {}};
  o.response = k + dlog_challenge(tag, PartyId(3), o.public_share, o.nonce_point) * x;
  EXPECT_TRUE(verify_dlog_proof(o, tag, PartyId(3)));
  // 98 bytes: X, K compressed, z big-endian.
  const auto wire = pellam::encode(o).value();
  // 33 bytes for each compressed point plus 32 for the response gives 98.
  ASSERT_EQ(wire.size(), 98U);
  const auto x_form = o.public_share.to_compressed();
  const auto k_form = o.nonce_point.to_compressed();
  EXPECT_TRUE(std::equal(x_form.begin(), x_form.end(), wire.begin()));
  EXPECT_TRUE(std::equal(k_form.begin(), k_form.end(), wire.begin() + 33));
  // The response sits at offset 66, after the two 33-byte points, in the same 32-byte form as
  // Scalar::to_bytes.
  EXPECT_EQ(hex(std::span<const std::uint8_t>(wire).subspan(66)), hex(o.response.to_bytes().span()));
  EXPECT_FALSE(verify_dlog_proof(o, tag, PartyId(4)));  // bound to the prover
  EXPECT_FALSE(verify_dlog_proof(o, tag_at({text("other")}), PartyId(3)));
  // A response off by one no longer satisfies the proof equation for the same X, K and challenge.
  o.response += Scalar::one();
  EXPECT_FALSE(verify_dlog_proof(o, tag, PartyId(3)));
}

// Every window of t consecutive parties compared, as the protocol defines the check.
std::optional<Point> naive_windows(const std::vector<PartyId>& parties, std::size_t t,
                                   const mpc::PartyMap<Point>& table) {
  // With fewer parties than t there is no window at all, so no key can be agreed on.
  if (parties.size() < t) return std::nullopt;
  std::optional<Point> first;
  // Written as k + t <= size to avoid the unsigned underflow of size - t; there are n - t + 1
  // windows, e.g. 5 parties with t = 3 give {1,2,3}, {2,3,4} and {3,4,5}.
  for (std::size_t k = 0; k + t <= parties.size(); ++k) {
    std::vector<PartyId> w(parties.begin() + static_cast<std::ptrdiff_t>(k),
                           parties.begin() + static_cast<std::ptrdiff_t>(k + t));
    Point sum;
    // Interpolates the public shares in the exponent; every id in `parties` needs an entry in the
    // table.
    for (PartyId id : w) sum += *table.get(id) * lagrange(w, id);
    if (!first) {
      first = sum;
    } else if (!(sum == *first)) {
      return std::nullopt;
    }
  }
  return first;
}

TEST(KeygenLocal, WindowCheckAgreesWithEveryWindowCompared) {
  std::mt19937 gen(7);
  struct Case {
    std::vector<std::uint16_t> ids;
    std::size_t t;
  };
  // The cases cover t = 1, where every window is one party and all points must be equal; t = n,
  // which has one window; ids with gaps; and ids up to 65535.
  const std::vector<Case> cases = {
      {{1}, 1},          {{1, 2}, 1},           {{1, 2, 3}, 2},       {{1, 2, 3, 4, 5}, 3},
      {{2, 3, 5, 6}, 2}, {{1, 4, 9, 30, 31}, 2},  // mostly gaps: the pairwise path
      {{3, 4, 5, 6, 7, 9}, 4}, {{1, 2, 3}, 3},     {{1, 2, 3, 4, 5, 6, 7}, 1}, {{5, 200, 60000}, 2},
      {{1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 18, 19, 20}, 6},  // five gaps among fifteen
      {{2, 11, 23, 40, 41, 57, 300, 301, 999, 4000, 4001, 65535}, 5},
  };
  for (const auto& c : cases) {
    std::vector<PartyId> ids;
    for (auto v : c.ids) ids.emplace_back(v);
    std::vector<Scalar> poly;
    // t random coefficients give a degree t-1 polynomial, so any t of its points fix it and every
    // window must give f(0)·G.
    for (std::size_t i = 0; i < c.t; ++i) poly.push_back(Scalar::random());
    mpc::PartyMap<Point> table;
    // The table holds only the public shares f(id)·G, as the protocol's check sees them.
    for (PartyId id : ids) table.insert(id, Point::mul_generator(evaluate_polynomial_at_party(poly, id)));
    SCOPED_TRACE(::testing::PrintToString(c.ids) + " t=" + std::to_string(c.t));

    const auto fast = check_lagrange_windows(ids, static_cast<std::uint16_t>(c.t), table);
    ASSERT_TRUE(fast.has_value());
    // The fast check returns the agreed point, which must be the constant term's multiple, and
    // must agree with the naive comparison.
    EXPECT_EQ(*fast, Point::mul_generator(poly[0]));
    EXPECT_EQ(*fast, *naive_windows(ids, c.t, table));

    // One share off the polynomial: both checks refuse it, unless one window covers everybody.
    for (PartyId victim : {ids.front(), ids[ids.size() / 2], ids.back()}) {
      mpc::PartyMap<Point> bad = table;
      // Adds G to the victim's point, as if its share were off by one.
      bad.insert(victim, *table.get(victim) + Point::generator());
      const auto slow = naive_windows(ids, c.t, bad);
      const auto quick = check_lagrange_windows(ids, static_cast<std::uint16_t>(c.t), bad);
      EXPECT_EQ(quick.has_value(), slow.has_value());
      // A bad share goes unnoticed exactly when n == t, since the single window interpolates
      // whatever points it gets.
      EXPECT_EQ(slow.has_value(), ids.size() == c.t);
      if (quick && slow) {
        EXPECT_EQ(*quick, *slow);
      }
    }
  }
  // Two parties with t = 3 check the too-few-parties path of the fast check.
  std::vector<PartyId> two = {PartyId(1), PartyId(2)};
  mpc::PartyMap<Point> table;
  table.insert(PartyId(1), Point::generator());
  table.insert(PartyId(2), Point::generator());
  EXPECT_FALSE(check_lagrange_windows(two, 3, table).has_value());  // fewer parties than t
}

// ---- Whole runs in process ----

struct Shape {
  // Number of parties taking part.
  std::uint16_t n;
  // Threshold: how many shares recover the secret.
  std::uint16_t t;
};

TEST(Keygen, AllPartiesAgreeAndSharesInterpolateToTheKey) {
  // Includes 1-of-1, n == t and t = 1, the edges of the threshold range.
  for (const Shape shape : {Shape{1, 1}, Shape{2, 2}, Shape{3, 2}, Shape{5, 3}, Shape{3, 3}, Shape{4, 1}}) {
    SCOPED_TRACE(std::to_string(shape.t) + "-of-" + std::to_string(shape.n));
    const auto t = count(shape.t);
    auto outcomes = testing::run_signers<Result<KeyPair, BoxedError>>(
        shape.n, [t](Executor root) { return ecdsa_keygen_latest(std::move(root), t); });
    std::vector<KeyPair> keys;
    for (auto& o : outcomes) {
      ASSERT_TRUE(o.protocol.has_value());
      ASSERT_TRUE(o.protocol->ok()) << o.protocol->error().to_string();
      EXPECT_EQ(o.loop_text(), "ok");
      keys.push_back(o.protocol->value());
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].public_key, keys[0].public_key);
      EXPECT_EQ(keys[i].chain_code, keys[0].chain_code);
      // Outcomes come back in party order and party ids start at 1.
      EXPECT_EQ(keys[i].party_id, PartyId(static_cast<std::uint16_t>(i + 1)));
      EXPECT_EQ(keys[i].threshold, t);
      EXPECT_EQ(keys[i].party_count, count(shape.n));
      EXPECT_EQ(keys[i].public_key * Scalar::one(), keys[i].public_key);
    }
    EXPECT_FALSE(keys[0].public_key.is_identity());
    // Every run takes its chain code from a fresh tag.
    EXPECT_NE(hex(keys[0].chain_code), hex(keygen_chain_code(tag_at({text("ECDSA Keygen")}))));

    // The first t and the last t shares give the same secret, whose multiple is the key.
    std::vector<std::pair<PartyId, Scalar>> head, tail;
    // head takes the first t key pairs and tail the last t; for 2-of-3 head is {1, 2} and tail {3,
    // 2}, so the two sets differ but overlap.
    for (std::uint16_t i = 0; i < shape.t; ++i) {
      head.emplace_back(keys[i].party_id, keys[i].secret_share);
      const auto& back = keys[keys.size() - 1 - i];
      tail.emplace_back(back.party_id, back.secret_share);
    }
    const Scalar secret = interpolate(head);
    EXPECT_EQ(Point::mul_generator(secret), keys[0].public_key);
    EXPECT_EQ(interpolate(tail), secret);
    // Fewer than t shares say nothing about the secret.
    if (shape.t > 1) {
      // Interpolating t-1 shares as if they were a full set gives a different value from the
      // secret, except with negligible probability.
      head.pop_back();
      EXPECT_NE(interpolate(head), secret);
    }
  }
}

TEST(Keygen, ChainCodeComesFromTheCoinTossedTag) {
  // Rebuild the agreed tag from the coin-toss contributions seen on the wire.
  auto net = mpc::InProcessNetwork::create(3);
  std::mutex mutex;
  std::map<std::uint16_t, std::array<std::uint8_t, 32>> tossed;
  const mpc::UcTag root = mpc::root_uc_tag();
  // The filter may be called from several parties at once, hence the mutex; it records and always
  // delivers.
  net->set_filter([&](PartyId from, PartyId, mpc::Plaintext& bytes) {
    // Messages under the root tag of exactly 64 bytes are taken as coin-toss contributions, and
    // their first 32 bytes as the value tossed.
    if (testing::has_tag(bytes, root) && bytes.size() == 64) {
      std::lock_guard lock(mutex);
      std::copy(bytes.begin(), bytes.begin() + 32, tossed[from.value()].begin());
    }
    return mpc::FilterAction::Deliver;
  });
  auto outcomes = testing::run_signers<Result<KeyPair, BoxedError>>(
      3, [](Executor r) { return ecdsa_keygen_latest(std::move(r), count(2)); }, net);
  // One entry per sender; the map overwrites repeats, so this checks that all three parties
  // tossed.
  ASSERT_EQ(tossed.size(), 3U);
  std::vector<mpc::TagContribution> contributions;
  // std::map iterates by ascending party id, so contributions are listed in party order.
  for (const auto& [id, bytes] : tossed) contributions.emplace_back(PartyId(id), bytes);
  const mpc::UcTag agreed = mpc::derive_generated_tag(root, mpc::coin_toss_digest(contributions));
  // The keygen session runs under the child labelled "ECDSA Keygen" of the tag agreed from the
  // toss.
  const mpc::UcTag keygen = mpc::derive_child_tag(agreed, UcLabel::text("ECDSA Keygen"));
  // BLAKE3 derive-key "UC_TAG KARVO v0.1" over the tag, 0x0F, "BIP32 Chaincode".
  crypto::Blake3 h = crypto::Blake3::derive_key("UC_TAG KARVO v0.1");
  h.update(keygen);
  // 15 is the length in bytes of "BIP32 Chaincode", written before the label.
  const std::uint8_t length = 15;
  h.update(std::span<const std::uint8_t>(&length, 1));
  const std::string_view label = "BIP32 Chaincode";
  h.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
  const crypto::Digest32 expected = h.finalize();
  for (auto& o : outcomes) {
    ASSERT_TRUE(o.protocol->ok());
    EXPECT_EQ(o.protocol->value().chain_code, expected);
  }
}

TEST(Keygen, ThresholdAboveThePartyCountFailsBeforeAnyMessage) {
  auto net = mpc::InProcessNetwork::create(3);
  auto outcomes = testing::run_signers<KeygenRun>(
      3, [](Executor root) { return keygen_protocol(std::move(root), Scalar::random(), count(4)); }, net);
  for (auto& o : outcomes) {
    ASSERT_FALSE(o.protocol->ok());
    EXPECT_EQ(o.protocol->error().kind(), KeygenError::InvalidThreshold);
    EXPECT_EQ(o.protocol->error().to_string(), "The threshold Is bigger than the number of parties");
  }
  // No message was sent, so the threshold check runs before any network step.
  EXPECT_EQ(net->sent_count(), 0U);
}

// Runs the protocol under the same child label the cheater uses, so honest and cheating parties
// share message tags.
asio::awaitable<KeygenRun> honest(Executor root, std::uint16_t t) {
  return keygen_protocol(mpc::child_executor(root, kKeygenLabel), Scalar::random(), count(t));
}

// Tags the tamper filter matches by label path: kE for the keygen session itself and kQ for the
// commitment step of its discrete-log proof.
const mpc::UcTag kE = tag_at({text("ECDSA Keygen")});
const mpc::UcTag kQ = tag_at({text("ECDSA Keygen"), text("DLComZK"), text("DLComZK to Com")});

// Nested error text as party 1 reports a commitment that does not match its opening.
const std::string kMismatch =
    "Invalid Committed ZkPoK: `Invalid commitment: `Received an invalid commitment``";

TEST(Keygen, TamperedMessagesFailTheReceiverWithTheCheckItBreaks) {
  struct Case {
    const char* name;
    mpc::UcTag tag;
    int nth;
    testing::Tamper::Change change;
    bool everybody_fails;
    std::string prefix;  // of the text at party 1
  };
  // Party 3's nth message to party 1 under the tag is altered. Flipping one bit of a dealt share
  // keeps it a valid scalar off the polynomial, so every party fails the window check. Filling it
  // with 0xFF makes it fail to decode, and only party 1 notices. On kQ the first message is the
  // commitment and the second the opening: byte 97 is the last byte of the response, and a first
  // byte of 0x04 is not a compressed-point prefix.
  const std::vector<Case> cases = {
      {"share off the polynomial", kE, 1, [](auto& p) { p[31] ^= 1; }, true,
       "One of the lagrange sums is not equal to the rest"},
      {"share not below the order", kE, 1, [](auto& p) { std::fill(p.begin(), p.end(), 0xFF); }, false,
       "Communication Error: `"},
      {"opening changed after its commitment", kQ, 2, [](auto& p) { p[97] ^= 1; }, false, kMismatch},
      {"opening that does not decode", kQ, 2, [](auto& p) { p[0] = 0x04; }, false,
       "Invalid Committed ZkPoK: `Invalid commitment: `Failed to receive a message: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto net = mpc::InProcessNetwork::create(3);
    // Arguments: sender, receiver, tag to match, which matching message (1-based), and the change
    // applied to it.
    testing::Tamper tamper(PartyId(3), PartyId(1), c.tag, c.nth, c.change);
    net->set_filter([&](PartyId from, PartyId to, mpc::Plaintext& bytes) { return tamper(from, to, bytes); });
    auto outcomes = testing::run_signers<KeygenRun>(
        3, [](Executor root) { return honest(std::move(root), 2); }, net, {PartyId(1)});
    // Exactly one message was altered, so the failure comes from that change alone.
    EXPECT_EQ(tamper.applied(), 1);
    ASSERT_FALSE(outcomes[0].protocol->ok());
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(outcomes[0].protocol->error().to_string().rfind(c.prefix, 0), 0U) << outcomes[0].protocol->error().to_string();
    if (c.everybody_fails) {
      // Party 1 publishes a public share built from the altered share, so the other parties'
      // window checks fail as well.
      for (auto& o : outcomes) EXPECT_EQ(o.protocol->error().kind(), KeygenError::InvalidLagrangeSum);
    }
  }
}

// Deviations of the scripted party: a wrong proof response, a different public share for each
// peer, or a dealt share that cancels party 1's.
enum class Cheat { BadResponse, Equivocate, CancelShare };

// A dishonest party 3: deals honestly, then either proves with a wrong
// response (committed to all the same), or shows each peer a different
// public share, each with a valid proof and a matching commitment, and
// echoes to each peer the digest of that peer's own view. Or, with t = 1,
// where every dealt value is its dealer's constant term, it deals last and
// gives party 1 the negated sum of what the others dealt, so that party 1's
// share is zero and its public share the point at infinity.
asio::awaitable<KeygenRun> cheater(Executor root, std::uint16_t t, Cheat mode) {
  Executor exec = mpc::child_executor(root, kKeygenLabel);
  const PartyId me = exec.party_id();
  // With t = 1 each dealt value is the dealer's constant. In the 1-of-2 case party 1 deals a to
  // the cheater and receives -a back, so its share is a + (-a) = 0.
  if (mode == Cheat::CancelShare) {
    auto dealt = co_await mpc::collect_party_map(mpc::receive_from_others<Scalar>(exec));
    Scalar sum;
    for (const auto& [from, s] : dealt.value()) sum += s;
    for (PartyId j : exec.parties()) {
      if (j == me) continue;
      EXPECT_TRUE(mpc::send_to_party(exec, j, j == PartyId(1) ? -sum : Scalar::one()).ok());
    }
    // The cheater's own result is never inspected; the test looks only at the honest parties.
    co_return Err(KeygenError(KeygenError::InvalidLagrangeSum));
  }
  // Degree t-1, as the honest path uses.
  const auto poly = sample_polynomial(Scalar::random(), t - 1U, exec.rng());
  Scalar x = evaluate_polynomial_at_party(poly, me);
  for (PartyId j : exec.parties()) {
    if (j != me) {
      EXPECT_TRUE(mpc::send_to_party(exec, j, evaluate_polynomial_at_party(poly, j)).ok());
    }
  }
  auto shares = co_await mpc::collect_party_map(mpc::receive_from_others<Scalar>(exec));
  // x ends up as this party's share: its own evaluation plus every value dealt to it.
  for (const auto& [from, s] : shares.value()) x += s;

  // The executors are nested in the same order and labels as the honest protocol's, so the proof
  // and commitment messages carry the tags the honest parties expect.
  Executor proof = mpc::child_executor(exec, kDlogProofLabel);
  Executor com = mpc::child_executor(proof, kDlogCommitLabel);
  mpc::PartyMap<DlogOpening> shown;
  std::uint64_t delta = 0;
  for (PartyId j : com.parties()) {
    if (j == me) continue;
    // In Equivocate mode the peers, in party order, are shown x, x+1, x+2, and so on, each with a
    // proof that is valid for the share shown.
    const Scalar xj = x + Scalar::from_u64(mode == Cheat::Equivocate ? delta++ : 0);
    const Scalar k = Scalar::random();
    DlogOpening o{Point::mul_generator(xj), Point::mul_generator(k), {}};
    o.response = k + dlog_challenge(proof.tag(), me, o.public_share, o.nonce_point) * xj;
    // The response is spoiled after the commitment is computed over the same opening, so the
    // commitment matches and only the proof check fails.
    if (mode == Cheat::BadResponse) o.response += Scalar::one();
    EXPECT_TRUE(mpc::send_to_party(com, j, mpc::commitment_hash(com.tag(), me, com.parties(), o)).ok());
    shown.insert(j, o);
  }
  (void)co_await mpc::collect_party_map(mpc::receive_from_others<mpc::Commitment>(com));
  for (const auto& [j, o] : shown) EXPECT_TRUE(mpc::send_to_party(com, j, o).ok());
  if (mode == Cheat::Equivocate) {
    auto openings = co_await mpc::collect_party_map(mpc::receive_from_others<DlogOpening>(com));
    Executor echo = mpc::child_executor(exec, kPublicShareEchoLabel);
    // For each peer, the view is the honest openings plus the public share shown to that peer,
    // sorted by party id, so that peer receives the digest it would compute itself.
    for (const auto& [j, mine] : shown) {
      mpc::SortedContributions<Point> view;
      for (const auto& [from, o] : openings.value()) view.emplace_back(o.public_share, from);
      view.emplace_back(mine.public_share, me);
      std::sort(view.begin(), view.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
      EXPECT_TRUE(mpc::send_to_party(echo, j, mpc::broadcast_everyone_digest(view).value()).ok());
    }
  }
  co_return Err(KeygenError(KeygenError::InvalidLagrangeSum));
}

TEST(Keygen, CheatingPartyIsCaughtByEveryHonestParty) {
  struct Case {
    const char* name;
    Shape shape;
    Cheat mode;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"wrong proof response", {3, 2}, Cheat::BadResponse,
       "Invalid Committed ZkPoK: `Received an invalid proof`"},
      {"wrong proof response, 3 of 3", {3, 3}, Cheat::BadResponse,
       "Invalid Committed ZkPoK: `Received an invalid proof`"},
      // Without the echo of the public shares each honest party would end
      // with its own key, each reporting success.
      {"different public shares to different peers, 3 of 3", {3, 3}, Cheat::Equivocate,
       "One of the lagrange sums is not equal to the rest"},
      {"different public shares to different peers, 4 of 4", {4, 4}, Cheat::Equivocate,
       "One of the lagrange sums is not equal to the rest"},
      // Party 1 stops before its opening at infinity goes out.
      {"a share dealt to cancel the others, 1 of 2", {2, 1}, Cheat::CancelShare,
       "One of the lagrange sums is not equal to the rest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cheater is always the highest-numbered party.
    const PartyId bad(c.shape.n);
    const std::uint16_t t = c.shape.t;
    const Cheat mode = c.mode;
    auto outcomes = testing::run_signers<KeygenRun>(c.shape.n, [t, mode, bad](Executor root) {
      return root.party_id() == bad ? cheater(std::move(root), t, mode) : honest(std::move(root), t);
    });
    // Only parties 1 to n-1, the honest ones, are checked.
    for (std::uint16_t i = 0; i + 1 < c.shape.n; ++i) {
      ASSERT_FALSE(outcomes[i].protocol->ok()) << "party " << i + 1;
      EXPECT_EQ(outcomes[i].protocol->error().to_string(), c.text);
    }
  }
}


// ---- Refresh, resharing and import ----

using RefreshRun = Result<KeyPair, RefreshError>;

// Every run is assumed to succeed; the value is taken with no check.
std::vector<KeyPair> generate(std::uint16_t n, std::uint16_t t) {
  auto outcomes = testing::run_signers<Result<KeyPair, BoxedError>>(
      n, [t](Executor root) { return ecdsa_keygen_latest(std::move(root), count(t)); });
  std::vector<KeyPair> keys;
  for (auto& o : outcomes) keys.push_back(o.protocol->value());
  return keys;
}

// Session party i holds old[i-1] when it is set; otherwise it is new.
struct ReshareSetup {
  // Indexed by session party minus one; an empty slot means a new party with no old share.
  std::vector<std::optional<KeyPair>> old;
  // Old party ids of the holders, which may differ from their session ids.
  std::vector<PartyId> holders;  // in the numbering of the old key pairs
  std::uint16_t new_threshold;
};

// Holders run keygen_inner_holder with their old key pair; new parties get only the announced
// compressed public key and chain code to check their result against.
std::vector<Outcome<RefreshRun>> reshare(const ReshareSetup& setup, const KeyPair& announced) {
  const auto expected = announced.public_key.to_compressed();
  const auto chain = announced.chain_code;
  return testing::run_signers<RefreshRun>(
      static_cast<std::uint16_t>(setup.old.size()), [&setup, expected, chain](Executor root) {
        // Session party ids start at 1, hence the -1.
        const auto& mine = setup.old[root.party_id().value() - 1];
        const auto t = count(setup.new_threshold);
        return mine ? keygen_inner_holder(std::move(root), *mine, setup.holders, t)
                    : reshare_as_new_party(std::move(root), t, expected, chain);
      });
}

TEST(Reshare, NewSharingOfTheSameSecret) {
  const std::vector<KeyPair> old = generate(3, 2);
  // Shares 1 and 2 of the 2-of-3 key recover its secret.
  const Scalar secret = interpolate({{old[0].party_id, old[0].secret_share}, {old[1].party_id, old[1].secret_share}});
  const SecretArray<32> secret_bytes = secret.to_bytes();
  // The import path starts from a 1-of-1 key pair built from the raw secret, which then acts as
  // the only holder.
  const std::optional<KeyPair> import = key_from_secret(secret_bytes.span(), old[0].chain_code);
  ASSERT_TRUE(import.has_value());

  struct Case {
    const char* name;
    ReshareSetup setup;
  };
  using Slot = std::optional<KeyPair>;
  const std::vector<Case> cases = {
      {"refresh 2-of-3", {{Slot(old[0]), Slot(old[1]), Slot(old[2])}, {PartyId(1), PartyId(2), PartyId(3)}, 2}},
      {"2-of-3 to 3-of-4, holders 1 and 3",
       {{Slot(old[0]), Slot(old[2]), Slot(), Slot()}, {PartyId(1), PartyId(3)}, 3}},
      {"import to 2-of-3", {{import, Slot(), Slot()}, {PartyId(1)}, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcomes = reshare(c.setup, old[0]);
    std::vector<std::pair<PartyId, Scalar>> shares;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      ASSERT_TRUE(outcomes[i].protocol->ok()) << outcomes[i].protocol->error().to_string();
      const KeyPair& k = outcomes[i].protocol->value();
      EXPECT_EQ(k.public_key, old[0].public_key);
      EXPECT_EQ(k.chain_code, old[0].chain_code);
      EXPECT_EQ(k.party_id, PartyId(static_cast<std::uint16_t>(i + 1)));
      EXPECT_EQ(k.threshold, count(c.setup.new_threshold));
      EXPECT_EQ(k.party_count, count(static_cast<std::uint16_t>(outcomes.size())));
      // Compared only when the session id equals the old id; in the second case session party 2
      // holds old party 3's share.
      if (c.setup.old[i] && c.setup.old[i]->party_id == k.party_id) {
        // A refresh must give each holder a new share of the same secret.
        EXPECT_NE(k.secret_share, c.setup.old[i]->secret_share);
      }
      shares.emplace_back(k.party_id, k.secret_share);
    }
    // The first t and the last t new shares must each recover the old secret.
    std::vector<std::pair<PartyId, Scalar>> first(shares.begin(), shares.begin() + c.setup.new_threshold);
    std::vector<std::pair<PartyId, Scalar>> last(shares.end() - c.setup.new_threshold, shares.end());
    EXPECT_EQ(interpolate(first), secret);
    EXPECT_EQ(interpolate(last), secret);
  }
}

TEST(Reshare, AlteredHolderShareIsCaughtOnBothSides) {
  std::vector<KeyPair> old = generate(3, 2);
  KeyPair altered = old[2];
  // Old party 3's share is moved by one, so the holders no longer share the old secret.
  altered.secret_share += Scalar::one();
  const ReshareSetup setup{{std::optional<KeyPair>(old[0]), std::optional<KeyPair>(altered), std::nullopt},
                           {PartyId(1), PartyId(3)},
                           2};
  auto outcomes = reshare(setup, old[0]);
  for (int i : {0, 1}) {
    ASSERT_FALSE(outcomes[i].protocol->ok());
    EXPECT_EQ(outcomes[i].protocol->error().to_string(),
              "Refresh is not of same secret, an outcome of a potentially compromised device in the group");
  }
  // The new party 3 fails differently, because its result does not match the announced key.
  ASSERT_FALSE(outcomes[2].protocol->ok());
  const auto key = old[0].public_key.to_compressed();
  std::string list = "[";
  // Builds the decimal byte list, such as "[2, 121, ...]", that the error text shows.
  for (std::size_t i = 0; i < key.size(); ++i) list += (i ? ", " : "") + std::to_string(key[i]);
  EXPECT_EQ(outcomes[2].protocol->error().to_string(), "Malformed Public Key `" + list + "]`");
}

TEST(Reshare, SubProtocolFailureArrivesAsKeygen) {
  std::vector<KeyPair> old = generate(2, 2);
  // Two parties with a new threshold of 3 make the inner keygen fail, and that failure comes back
  // as RefreshError::Keygen.
  const ReshareSetup setup{{std::optional<KeyPair>(old[0]), std::optional<KeyPair>(old[1])}, {PartyId(1), PartyId(2)}, 3};
  auto outcomes = reshare(setup, old[0]);
  for (auto& o : outcomes) {
    ASSERT_FALSE(o.protocol->ok());
    EXPECT_EQ(o.protocol->error().kind(), RefreshError::Keygen);
    EXPECT_EQ(o.protocol->error().to_string(), "The threshold Is bigger than the number of parties");
  }
  // For a single-party set the coefficient is one, whatever the id.
  EXPECT_EQ(lagrange_coefficient_at_zero(PartyId(4), std::vector<PartyId>{PartyId(4)}), Scalar::one());
}

}  // namespace
}  // namespace lumenar::ecdsa

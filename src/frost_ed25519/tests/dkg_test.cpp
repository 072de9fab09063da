// FROST key generation and resharing between in-process parties: agreement,
// shares against the key, the chain code against an independent BLAKE3, and
// every check of the rounds against a cheating party.
#include "frost_ed25519/dkg.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/hash.hpp"
#include "frost_ed25519/hashes.hpp"
#include "frost_harness.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::frost_ed25519 {
namespace {

using crypto::EdPoint;
using crypto::EdScalar;
using mpc::Executor;
using mpc::PartyId;
using namespace testing;  // NOLINT

// A t-of-n key shape used to drive key generation.
struct Shape {
  std::uint16_t t;
  std::uint16_t n;
};

// Every share's group key and chain code agree, any t shares give the
// secret behind the key, and t - 1 do not.
void expect_sound_key(const std::vector<FrostKeyShare>& shares, std::uint16_t t) {
  // n comes from the vector, so callers must pass every share in party order: party id i + 1 sits
  // at index i.
  const auto n = static_cast<std::uint16_t>(shares.size());
  for (std::size_t i = 0; i < shares.size(); ++i) {
    EXPECT_EQ(shares[i].group_public_key, shares[0].group_public_key);
    EXPECT_EQ(shares[i].chain_code, shares[0].chain_code);
    EXPECT_EQ(shares[i].party_id, PartyId(static_cast<std::uint16_t>(i + 1)));
    EXPECT_EQ(shares[i].threshold, count(t));
    EXPECT_EQ(shares[i].party_count, count(n));
  }
  EXPECT_FALSE(shares[0].group_public_key.is_identity());
  // head holds the first t shares and tail the last t. For 2-of-3 that is {1, 2} and {3, 2}, two
  // different subsets that should give the same secret.
  std::vector<const FrostKeyShare*> head, tail;
  for (std::uint16_t i = 0; i < t; ++i) {
    head.push_back(&shares[i]);
    tail.push_back(&shares[n - 1 - i]);
  }
  const EdScalar secret = interpolate(head);
  EXPECT_EQ(EdPoint::mul_base(secret), shares[0].group_public_key);
  EXPECT_EQ(interpolate(tail), secret);
  // With t = 1 there is no smaller nonempty subset to test, so the t - 1 check is skipped.
  if (t > 1) {
    head.pop_back();
    EXPECT_NE(interpolate(head), secret);
  }
}

TEST(FrostKeygen, EveryShapeAgreesOnOneKey) {
  // The shapes cover t = 1, t = n and t < n, including a threshold of 1 among 3 parties.
  for (const Shape s : {Shape{1, 1}, Shape{2, 2}, Shape{2, 3}, Shape{3, 5}, Shape{1, 3}, Shape{4, 4}}) {
    SCOPED_TRACE(std::to_string(s.t) + "-of-" + std::to_string(s.n));
    const auto shares = generate(s.t, s.n);
    ASSERT_EQ(shares.size(), s.n);
    expect_sound_key(shares, s.t);
    // At threshold 1 the sharing polynomial is constant, so every party's share equals the secret
    // itself.
    if (s.t == 1) {
      for (const auto& share : shares) EXPECT_EQ(share.secret_share, shares[0].secret_share);
    }
  }
  // Two runs among the same parties give different keys and chain codes.
  const auto a = generate(2, 3);
  const auto b = generate(2, 3);
  EXPECT_NE(a[0].group_public_key, b[0].group_public_key);
  EXPECT_NE(a[0].chain_code, b[0].chain_code);
}

TEST(FrostKeygen, ChainCodeIsTheInstanceTagsChildAndMessagesHaveTheirSizes) {
  std::mutex mutex;
  // The filter runs inside the network, so the map is guarded by the mutex. Each entry counts
  // messages of one size, with 32 bytes of every tagged message subtracted.
  std::map<std::size_t, int> sizes;  // payload sizes on the instance's tag
  const mpc::UcTag tag = tag_at({text("keygen_2rounds")});
  auto filter = [&](PartyId, PartyId, mpc::Plaintext& bytes) {
    if (ecdsa::testing::has_tag(bytes, tag)) {
      std::lock_guard lock(mutex);
      ++sizes[bytes.size() - 32];
    }
    // The filter only observes; every message is delivered untouched.
    return mpc::FilterAction::Deliver;
  };
  // Four parties at threshold 3. Each sends its round-1 broadcast to the 3 others, 4 × 3 = 12
  // copies of 99 + 32·2 = 163 bytes, and one 36-byte share to each of the others, 12 more.
  auto results = run_at<KeygenRun>(
      4, range(4), [](Executor root) { return frost_keygen(std::move(root), EdScalar::random(), count(3)); }, filter);
  // BLAKE3 derive-key "UC_TAG KARVO v0.1" over the tag, 0x09, "chaincode".
  crypto::Blake3 h = crypto::Blake3::derive_key("UC_TAG KARVO v0.1");
  h.update(tag);
  // The leading 9 is the length of "chaincode", which has nine letters and is written after the
  // tag.
  const std::uint8_t label[] = {9, 'c', 'h', 'a', 'i', 'n', 'c', 'o', 'd', 'e'};
  h.update(label);
  for (auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r.value().chain_code, h.finalize());
  }
  // 12 round-1 broadcasts of 99 + 32 (t - 1) bytes, 12 shares of 36.
  EXPECT_EQ(sizes, (std::map<std::size_t, int>{{36, 12}, {99 + 64, 12}}));
}

// Three parties each ask for a threshold above 3, through three entry points. Every party must
// report the same text, and the network must carry nothing.
TEST(FrostKeygen, ThresholdAboveThePartyCountFailsBeforeAnyMessage) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<Result<FrostKeyShare, BoxedError>>(Executor)> run;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"handler", [](Executor r) { return ed25519_keygen_latest(std::move(r), count(4)); },
       "Threshold 4 is greater than the number of parties 3"},
      {"rounds",
       [](Executor r) -> asio::awaitable<Result<FrostKeyShare, BoxedError>> {
         auto got = co_await frost_keygen(std::move(r), EdScalar::random(), count(4));
         if (!got.ok()) co_return Err(BoxedError(std::move(got).error()));
         co_return std::move(got).value();
       },
       "Threshold 4 is greater than the number of parties 3"},
      {"party without a share",
       [](Executor r) -> asio::awaitable<Result<FrostKeyShare, BoxedError>> {
         // This case runs as a newcomer that expects the base point as the key and gets an empty
         // chain-code argument. The threshold of 5 must be refused all the same.
         auto got = co_await frost_keygen_two_rounds(std::move(r), EdPoint::base().to_bytes(), {}, count(5));
         if (!got.ok()) co_return Err(BoxedError(std::move(got).error()));
         co_return std::move(got).value();
       },
       "Threshold 5 is greater than the number of parties 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh network per case keeps sent_count limited to that case's traffic.
    auto net = mpc::InProcessNetwork::create(3);
    auto results = run_at<Result<FrostKeyShare, BoxedError>>(3, range(3), c.run, {}, {}, net);
    for (auto& r : results) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().to_string(), c.text);
    }
    EXPECT_EQ(net->sent_count(), 0U);
  }
}

// The instance tag of key generation, used below to pick out keygen messages for tampering.
const mpc::UcTag kKeygenTag = tag_at({text("keygen_2rounds")});

// A valid point that is not the one sent.
std::array<std::uint8_t, 32> base_bytes() { return EdPoint::base().to_bytes(); }
// The point of order 2, (0, -1): on the curve, outside the prime-order subgroup.
const std::array<std::uint8_t, 32> kOrderTwo = {0xEC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};

// Each case changes one byte range of one message from party 3 to party 1 only, so only party 1's
// result is checked. The expected text shows which check caught the change: proof, count, sender,
// subgroup, scalar range or decoding.
TEST(FrostKeygen, CheatsEndTheReceiverWithTheCheckTheyBreak) {
  // Party 3 cheats towards party 1 in a 2-of-3 key generation. Round-1
  // payload: R 0..32, z 32..64, A_0 64..96, count 96, A_1 97..129, sender 129..131.
  // Share payload: sender 0..2, recipient 2..4, share 4..36.
  struct Case {
    const char* name;
    int nth;  // 1: the round-1 broadcast, 2: the share
    Tamper::Change change;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"proof of knowledge that fails", 1, [](auto& p) { p[32] ^= 1; }, "Received malicious data from 3"},
      {"one commitment too many", 1,
       [](auto& p) {
         // Sets the count to 2 and inserts a second commitment. The message still decodes, so the
         // rejection comes from the count, not from parsing.
         p[96] = 2;
         const auto b = base_bytes();
         p.insert(p.begin() + 97, b.begin(), b.end());
       },
       "Received incorrect number of commitments"},
      {"no commitment at all", 1,
       [](auto& p) {
         // Removes the count byte and A_1 (bytes 96..129) and writes a zero count in their place,
         // giving a well-formed message with no further commitments.
         p.erase(p.begin() + 96, p.begin() + 129);
         p.insert(p.begin() + 96, 0);
       },
       "Received incorrect number of commitments"},
      {"sender field naming another party", 1, [](auto& p) { p[129] = 2; }, "Received malicious data from 3"},
      {"R outside the prime-order subgroup", 1,
       [](auto& p) { std::copy(kOrderTwo.begin(), kOrderTwo.end(), p.begin()); },
       "Communication Error: `Invalid EdwardsPoint`"},
      {"z not below l", 1, [](auto& p) { std::fill(p.begin() + 32, p.begin() + 64, 0xFF); },
       "Communication Error: `Invalid Scalar`"},
      {"cut short", 1, [](auto& p) { p.resize(130); }, "Communication Error: `Out of bounds`"},
      {"share off the polynomial", 2, [](auto& p) { p[4] ^= 1; }, "Received malicious data from 3"},
      {"share meant for another party", 2, [](auto& p) { p[2] = 2; }, "Received malicious data from 3"},
      {"share naming another dealer", 2, [](auto& p) { p[0] = 2; }, "Received malicious data from 3"},
      {"zero recipient", 2, [](auto& p) { p[2] = 0; }, "Communication Error: `Zero value in a NonZero type`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tamper tamper(PartyId(3), PartyId(1), kKeygenTag, c.nth, c.change);
    auto results = run_at<KeygenRun>(
        3, range(3), [](Executor root) { return frost_keygen(std::move(root), EdScalar::random(), count(2)); },
        [&](PartyId from, PartyId to, mpc::Plaintext& bytes) { return tamper(from, to, bytes); }, {PartyId(1)});
    // Checks that the change hit exactly one message, so a case can't pass merely because nothing
    // was altered.
    EXPECT_EQ(tamper.applied(), 1);
    ASSERT_FALSE(results[0].ok());
    EXPECT_EQ(results[0].error().to_string(), c.text);
  }
}

// Five extra bytes after either the round-1 message or the share must not break a 2-of-2 run for
// either party.
TEST(FrostKeygen, ExtraBytesAfterAMessageAreIgnored) {
  for (int nth : {1, 2}) {
    Tamper tamper(PartyId(2), PartyId(1), kKeygenTag, nth, [](auto& p) { p.insert(p.end(), 5, 0xAB); });
    auto results = run_at<KeygenRun>(
        2, range(2), [](Executor root) { return frost_keygen(std::move(root), EdScalar::random(), count(2)); },
        [&](PartyId from, PartyId to, mpc::Plaintext& bytes) { return tamper(from, to, bytes); });
    EXPECT_EQ(tamper.applied(), 1);
    for (auto& r : results) EXPECT_TRUE(r.ok());
  }
}

// The first keygen message from 3 to 1 is recorded, and every later one is overwritten with that
// copy, so party 1 receives the round-1 bytes where the share belongs.
TEST(FrostKeygen, RepeatedRoundOneMessageEndsWithAnError) {
  // Party 3 sends its round-1 message again where its share belongs.
  std::vector<std::uint8_t> first;
  int seen = 0;
  auto filter = [&](PartyId from, PartyId to, mpc::Plaintext& bytes) {
    if (from != PartyId(3) || to != PartyId(1) || !ecdsa::testing::has_tag(bytes, kKeygenTag)) {
      return mpc::FilterAction::Deliver;
    }
    if (++seen == 1)
      first.assign(bytes.begin(), bytes.end());
    else
      bytes.assign(first.begin(), first.end());
    return mpc::FilterAction::Deliver;
  };
  auto results = run_at<KeygenRun>(
      3, range(3), [](Executor root) { return frost_keygen(std::move(root), EdScalar::random(), count(2)); }, filter,
      {PartyId(1)});
  ASSERT_FALSE(results[0].ok());
  const std::string text = results[0].error().to_string();
  // Depending on what the copied bytes decode to, the failure is either a named malicious party or
  // a decoding error; both are accepted.
  EXPECT_TRUE(text == "Received malicious data from 3" || text.rfind("Communication Error: `", 0) == 0) << text;
}

TEST(FrostKeygen, LocalChecksOfTheRoundsNameTheSmallestCulpritAndRefuseBadCounts) {
  crypto::ChaCha8Rng rng = crypto::ChaCha8Rng::from_os();
  const mpc::UcTag ctx = tag_at({text("local")});
  std::vector<DkgRound1State> states;
  std::vector<DkgRound1Message> messages;
  for (std::uint16_t i = 1; i <= 4; ++i) {
    // Four parties run round 1 locally for a 2-of-4 key under the same context.
    auto [state, message] = frost_dkg_round1(rng, ctx, 2, 4, PartyId(i), EdScalar::random());
    states.push_back(std::move(state));
    messages.push_back(std::move(message));
  }
  // A zero contribution commits to the identity and still proves knowledge.
  auto [zero_state, zero_message] = frost_dkg_round1(rng, ctx, 2, 4, PartyId(4), EdScalar::zero());
  EXPECT_TRUE(zero_message.constant_commitment.is_identity());
  // A 2-of-4 round-1 message is 99 + 32 = 131 bytes, the same as with a nonzero contribution.
  EXPECT_EQ(pellam::encode(zero_message).value().size(), 131U);

  // Builds what one party receives: all round-1 messages except its own.
  const auto others = [&](std::size_t own, std::vector<DkgRound1Message> all) {
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(own));
    return all;
  };
  {
    auto all = messages;
    all[3] = zero_message;
    EXPECT_TRUE(verify_dkg_round_messages(states[0], others(0, all)).ok());
  }
  {
    // Parties 2 and 4 both send bad proofs, and the list is reversed so 4 comes first. The error
    // still names 2, the smallest id that failed.
    auto all = messages;  // bad proofs at 2 and 4, arriving in reverse: 2 is named
    all[3].proof_response += EdScalar::one();
    all[1].proof_response += EdScalar::one();
    auto got = others(0, all);
    std::reverse(got.begin(), got.end());
    auto r = verify_dkg_round_messages(states[0], got);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Received malicious data from 2");
  }
  {
    // Party 3's message has both no commitments and a bad proof. The proof error wins, so the
    // proof is checked before the count.
    auto all = messages;  // a failing proof is seen before a wrong count
    all[2].commitments.clear();
    all[2].proof_response += EdScalar::one();
    EXPECT_EQ(verify_dkg_round_messages(states[0], others(0, all)).error().to_string(),
              "Received malicious data from 3");
  }
  {
    // From three messages: drop one, leaving 2; add a repeat, making 3 again but with a duplicate;
    // replace the repeat with party 1's own message. Each of these is refused as a wrong number of
    // messages.
    auto got = others(0, messages);  // one missing, one repeated, or the own among them
    got.pop_back();
    EXPECT_EQ(verify_dkg_round_messages(states[0], got).error().kind(), FrostError::IncorrectNumberOfMessages);
    got.push_back(got.back());
    EXPECT_EQ(verify_dkg_round_messages(states[0], got).error().kind(), FrostError::IncorrectNumberOfMessages);
    got.back() = messages[0];
    EXPECT_EQ(verify_dkg_round_messages(states[0], got).error().kind(), FrostError::IncorrectNumberOfMessages);
  }
  {
    // Shares: a repeated dealer or too few never reach the sum.
    std::vector<std::vector<DkgShareMessage>> sent(4);
    std::vector<DkgRound2State> round2;
    // Every party verifies the others' round-1 messages, which gives its round-2 state and the
    // shares it deals.
    for (std::size_t i = 0; i < 4; ++i) {
      auto r = verify_dkg_round_messages(states[i], others(i, messages));
      ASSERT_TRUE(r.ok());
      round2.push_back(std::move(r.value().first));
      sent[i] = std::move(r.value().second);
    }
    std::vector<DkgShareMessage> to_one;
    // Each other dealer's first share goes to party 1, and finalize_dkg accepts that set of three.
    for (std::size_t i = 1; i < 4; ++i) to_one.push_back(sent[i][0]);
    EXPECT_TRUE(finalize_dkg(round2[0], to_one).ok());
    auto repeated = to_one;
    // Three shares where one dealer appears twice still fail the count, just as two shares do.
    repeated[2] = repeated[1];
    EXPECT_EQ(finalize_dkg(round2[0], repeated).error().kind(), FrostError::IncorrectNumberOfMessages);
    to_one.pop_back();
    EXPECT_EQ(finalize_dkg(round2[0], to_one).error().kind(), FrostError::IncorrectNumberOfMessages);
  }
}

// Peers recompute every hash of round 1, so each input's order and width
// is fixed: recomputed here from one-shot SHA-512 and libsodium's own
// scalar and base-point arithmetic, with a twin generator for the draws.
TEST(FrostKeygen, RoundOneHashesAndSharesMatchAnIndependentComputation) {
  using Bytes32 = std::array<std::uint8_t, 32>;
  const auto concat = [](std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const auto prefix = [](std::string_view suffix) {
    std::vector<std::uint8_t> out;
    for (char ch : std::string("FROST-ED25519-SHA512-v11") + std::string(suffix)) {
      out.push_back(static_cast<std::uint8_t>(ch));
    }
    return out;
  };
  const auto to_scalar = [](const std::vector<std::uint8_t>& input) {
    const auto digest = crypto::sha512(input);
    Bytes32 out;
    // libsodium reduces the 64-byte digest modulo the group order, the same reduction the code
    // under test must perform.
    crypto_core_ed25519_scalar_reduce(out.data(), digest.data());
    return out;
  };
  const auto times_base = [](const Bytes32& k) {
    Bytes32 out;
    // The no-clamp variant multiplies by the scalar exactly as given; a nonzero return means
    // libsodium refused the product.
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(out.data(), k.data()), 0);
    return out;
  };
  const auto bytes_of = [](const EdScalar& s) {
    Bytes32 out;
    s.write_bytes(out);
    return out;
  };

  Bytes32 seed;
  seed.fill(0x5A);
  // The twin generator shares the seed, so it reproduces the bytes round 1 draws, in the same
  // order: two coefficients, then the nonce.
  crypto::ChaCha8Rng rng(seed);
  crypto::ChaCha8Rng twin(seed);
  const mpc::UcTag ctx = tag_at({text("round one")});
  const EdScalar contribution = EdScalar::random();
  const Bytes32 a0 = bytes_of(contribution);
  // Party 258 is chosen so that both bytes of the id differ from zero: 258 is 0x0102, sent
  // little-endian as 02 01.
  auto [state, message] = frost_dkg_round1(rng, ctx, 3, 5, PartyId(258), contribution);

  std::vector<Bytes32> a = {a0};
  for (int k = 1; k < 3; ++k) {
    Bytes32 drawn;
    twin.fill(drawn);
    // Each coefficient is H(prefix "coeff" || context || 32 drawn bytes || a_0).
    a.push_back(to_scalar(concat({prefix("coeff"), ctx, drawn, a0})));
  }
  Bytes32 drawn;
  twin.fill(drawn);
  const Bytes32 nonce = to_scalar(concat({prefix("nonce"), ctx, drawn, a0}));
  const Bytes32 r = times_base(nonce);
  // The id as a 32-byte little-endian field, as it enters the proof hash.
  const Bytes32 id = {0x02, 0x01};
  const Bytes32 big_a0 = times_base(a0);
  // The proof challenge is H(prefix "PoDL" || id || context || A_0 || R), and the response z =
  // nonce + a_0·c.
  const Bytes32 c = to_scalar(concat({prefix("PoDL"), id, ctx, big_a0, r}));
  Bytes32 z;
  crypto_core_ed25519_scalar_mul(z.data(), a0.data(), c.data());
  crypto_core_ed25519_scalar_add(z.data(), z.data(), nonce.data());

  ASSERT_EQ(state.coefficients.size(), 3U);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(bytes_of(state.coefficients[k]), a[k]) << k;
  EXPECT_EQ(message.proof_commitment.to_bytes(), r);
  EXPECT_EQ(bytes_of(message.proof_response), z);
  EXPECT_EQ(message.constant_commitment.to_bytes(), big_a0);
  ASSERT_EQ(message.commitments.size(), 2U);
  EXPECT_EQ(message.commitments[0].to_bytes(), times_base(a[1]));
  EXPECT_EQ(message.commitments[1].to_bytes(), times_base(a[2]));
  EXPECT_EQ(message.sender, PartyId(258));
  // The wire form: R, z, A_0, one-byte count, A_1, A_2, sender.
  const auto wire = pellam::encode(message).value();
  EXPECT_EQ(std::vector<std::uint8_t>(wire.begin(), wire.end()),
            concat({r, z, big_a0, std::array<std::uint8_t, 1>{2}, times_base(a[1]), times_base(a[2]),
                    std::array<std::uint8_t, 2>{0x02, 0x01}}));

  // Past 251 further commitments the count takes a length byte and the count itself.
  const auto large = pellam::encode(frost_dkg_round1(rng, ctx, 254, 300, PartyId(1), contribution).second).value();
  ASSERT_EQ(large.size(), 99U + 32U * 253U + 1U);
  EXPECT_EQ(large[96], 0xFC);
  EXPECT_EQ(large[97], 253);

  // The shares dealt are f(x) = a_0 + a_1 x + a_2 x^2 at each other id.
  std::vector<DkgRound1Message> others;
  // The other parties' ids include 300 (0x012C), so the evaluation point uses both of its bytes.
  for (std::uint16_t i : {1, 2, 3, 300}) {
    others.push_back(frost_dkg_round1(rng, ctx, 3, 5, PartyId(i), EdScalar::random()).second);
  }
  auto verified = verify_dkg_round_messages(state, others);
  ASSERT_TRUE(verified.ok()) << verified.error().to_string();
  const auto& dealt = verified.value().second;
  ASSERT_EQ(dealt.size(), 4U);
  for (const DkgShareMessage& share : dealt) {
    Bytes32 x{};
    x[0] = static_cast<std::uint8_t>(share.recipient.value());
    x[1] = static_cast<std::uint8_t>(share.recipient.value() >> 8);
    Bytes32 f;
    // Evaluates f(x) by Horner's rule, ((a_2·x) + a_1)·x + a_0, with libsodium's scalar
    // arithmetic.
    crypto_core_ed25519_scalar_mul(f.data(), a[2].data(), x.data());
    crypto_core_ed25519_scalar_add(f.data(), f.data(), a[1].data());
    crypto_core_ed25519_scalar_mul(f.data(), f.data(), x.data());
    crypto_core_ed25519_scalar_add(f.data(), f.data(), a[0].data());
    EXPECT_EQ(bytes_of(share.share), f) << share.recipient.value();
    EXPECT_EQ(share.sender, PartyId(258));
    const auto share_wire = pellam::encode(share).value();
    EXPECT_EQ(std::vector<std::uint8_t>(share_wire.begin(), share_wire.end()),
              concat({std::array<std::uint8_t, 4>{0x02, 0x01, x[0], x[1]}, f}));
  }

  // Signing nonces: H3 over 32 drawn bytes, then the share's secret.
  const auto shares = generate(2, 3);
  crypto::ChaCha8Rng nonce_rng(seed);
  crypto::ChaCha8Rng nonce_twin(seed);
  const EdScalar signing_nonce = frost_nonce_generate(nonce_rng, shares[1]);
  nonce_twin.fill(drawn);
  // Signing nonces hash the prefix "nonce", 32 drawn bytes and the share's secret, with no context
  // tag, unlike the round-1 nonce above.
  EXPECT_EQ(bytes_of(signing_nonce), to_scalar(concat({prefix("nonce"), drawn, bytes_of(shares[1].secret_share)})));
}

TEST(FrostKeygen, ThreeHundredPartiesWithinTheMessagingLimits) {
  const std::uint16_t n = 300;
  // 300 parties at threshold 2 must all finish, and the shares must still pass every check of
  // expect_sound_key.
  auto results = run_at<KeygenRun>(
      n, range(n), [](Executor root) { return frost_keygen(std::move(root), EdScalar::random(), count(2)); }, {}, {},
      nullptr, 4);
  ASSERT_EQ(results.size(), n);
  std::vector<FrostKeyShare> shares;
  for (auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    shares.push_back(std::move(r).value());
  }
  expect_sound_key(shares, 2);
}

// ---- Resharing ----

using ReshareRun = Result<FrostKeyShare, FrostReshareRoundError>;

// The old holders `holders` (old ids) reshare to a new set of `new_n`
// parties with threshold `new_t`; new party i holds old share holder_at[i]
// (0 for none).
std::vector<ReshareRun> reshare(const std::vector<FrostKeyShare>& old, std::vector<std::uint16_t> holder_at,
                                std::uint16_t new_t, mpc::InProcessNetwork::Filter filter = {},
                                std::vector<PartyId> watch = {}) {
  // The old ids of the parties that hold a share, in new-party order; entries of 0 mark newcomers
  // and are skipped.
  std::vector<PartyId> holders;
  for (auto h : holder_at) {
    if (h != 0) holders.emplace_back(h);
  }
  const auto new_n = static_cast<std::uint16_t>(holder_at.size());
  // Newcomers are given the old key and chain code, so they can tell whether the reshared key is
  // the same one.
  const auto key = old[0].group_public_key.to_bytes();
  const auto chain = old[0].chain_code;
  return run_at<ReshareRun>(
      new_n, range(new_n),
      [&, holders, key, chain, new_t](Executor root) -> asio::awaitable<ReshareRun> {
        // New party i looks up its old share number at holder_at[i - 1]. With 0 it runs the
        // newcomer's key generation; otherwise it reshares old share h.
        const std::uint16_t h = holder_at[root.party_id().value() - 1];
        if (h == 0) co_return co_await frost_keygen_two_rounds(std::move(root), key, chain, count(new_t));
        co_return co_await frost_reshare_two_rounds(std::move(root), old[h - 1], holders, count(new_t));
      },
      std::move(filter), std::move(watch));
}

TEST(FrostReshare, SameKeyNewSharesForEveryMove) {
  const auto old = generate(2, 3);
  struct Case {
    const char* name;
    std::vector<std::uint16_t> holder_at;
    std::uint16_t new_t;
  };
  const std::vector<Case> cases = {
      {"refresh", {1, 2, 3}, 2},
      {"2-of-3 to 3-of-5 with two newcomers", {3, 1, 0, 0, 2}, 3},
      {"two holders to 2-of-2", {2, 3}, 2},
      {"one holder is too few for a 2-of-3 key", {1, 0, 0}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto results = reshare(old, c.holder_at, c.new_t);
    // The old key is 2-of-3, so fewer than 2 holders cannot rebuild its secret. Every party then
    // fails with the same-secret error.
    const bool too_few = std::count_if(c.holder_at.begin(), c.holder_at.end(), [](auto h) { return h != 0; }) < 2;
    std::vector<FrostKeyShare> shares;
    for (auto& r : results) {
      if (too_few) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string(),
                  "Refresh is not of same secret, an outcome of a potentially compromised device in the group");
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      shares.push_back(std::move(r).value());
    }
    if (too_few) continue;
    expect_sound_key(shares, c.new_t);
    EXPECT_EQ(shares[0].group_public_key, old[0].group_public_key);
    EXPECT_EQ(shares[0].chain_code, old[0].chain_code);
    // The key and chain code carry over while the shares themselves change.
    EXPECT_NE(shares[0].secret_share, old[0].secret_share);
  }
}

TEST(FrostReshare, LagrangeCoefficients) {
  // λ_1 over {1, 2} is 2 / (2 − 1) = 2 and λ_2 is 1 / (1 − 2) = −1. A single id gets 1, order of
  // the set does not matter, and a repeated or absent id throws.
  EXPECT_EQ(lagrange_coefficient(PartyId(1), ids({1, 2})), EdScalar::from_u64(2));
  EXPECT_EQ(lagrange_coefficient(PartyId(2), ids({1, 2})), -EdScalar::one());
  EXPECT_EQ(lagrange_coefficient(PartyId(5), ids({5})), EdScalar::one());
  EXPECT_EQ(lagrange_coefficient(PartyId(2), ids({3, 1, 2})), lagrange_coefficient(PartyId(2), ids({1, 2, 3})));
  EXPECT_THROW((void)lagrange_coefficient(PartyId(2), ids({1, 2, 2})), InternalError);
  EXPECT_THROW((void)lagrange_coefficient(PartyId(4), ids({1, 2})), InternalError);
  // secp256k1: the share of 3 over {1, 3} is share * 1 / (1 - 3).
  const crypto::Scalar s = crypto::Scalar::from_u64(10);
  EXPECT_EQ(weight_share_at_zero(s, PartyId(3), ids({1, 3})),
            s * (crypto::Scalar::one() - crypto::Scalar::from_u64(3)).invert());
}

TEST(FrostReshare, CheatingHolderOrWrongExpectationFailsEveryParty) {
  const auto old = generate(2, 3);
  {
    auto altered = old;
    // Party 2's old share is off by one, so the secret that holders 1 and 2 rebuild is not the one
    // behind the key, and every new party refuses it.
    altered[1].secret_share += EdScalar::one();
    for (auto& r : reshare(altered, {1, 2, 0}, 2)) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().to_string(),
                "Refresh is not of same secret, an outcome of a potentially compromised device in the group");
    }
  }
  {
    // A newcomer's share off the dealer's polynomial names the dealer.
    const mpc::UcTag tag = tag_at({text("keygen_2rounds")});
    // Holder 1's share to newcomer 3 gets one bit of its scalar flipped. Only party 3 is watched,
    // and it must name dealer 1 as malicious.
    Tamper tamper(PartyId(1), PartyId(3), tag, 2, [](auto& p) { p[4] ^= 1; });
    auto results = reshare(old, {1, 2, 0}, 2, [&](PartyId f, PartyId t, mpc::Plaintext& b) { return tamper(f, t, b); },
                           {PartyId(3)});
    ASSERT_FALSE(results[2].ok());
    EXPECT_EQ(results[2].error().to_string(), "Received malicious data from 1");
    EXPECT_EQ(results[2].error().kind(), FrostProtocolErrorKind::ReceivedMaliciousdData);
  }
}

}  // namespace
}  // namespace lumenar::frost_ed25519

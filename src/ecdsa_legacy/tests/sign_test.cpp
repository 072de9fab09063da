// Legacy signatures between in-process signers: a key alone (1-of-1, and a
// 1-of-3 key's holder by itself), 2-of-2, every pair of a 2-of-3 key, and
// sets of a 3-of-5 key, each checked by libsecp256k1 (verification, low s,
// recovery of the key from the recovery byte, DER). Then what honest signers
// end with when a peer cheats at the rounds signing adds on top of the
// multiplier: the multiplier's check message, the deltas of the tree and of
// the signing multiplication (caught by the pad and the gamma check), the
// mask opening, the gamma opening, the share of s; and a hash that is zero
// modulo n.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../../ecdsa/tests/signing_harness.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa_legacy/sign.hpp"
#include "mpc_infra/uc_tag.hpp"

namespace lumenar::ecdsa_legacy {
namespace {

namespace asio = boost::asio;
using crypto::Point;
using crypto::Scalar;
using ecdsa::testing::fixed_seeds;
using ecdsa::testing::has_tag;
using mpc::Executor;
using mpc::PartyId;
using mpc::UcTag;
using Bytes = std::vector<std::uint8_t>;
using SignResult = Result<Bytes, BoxedError>;

// Shamir shares of a fresh key, dealt in the clear.
std::vector<LegacyKeyPair> deal(std::uint16_t t, std::uint16_t n, std::uint8_t seed) {
  std::array<std::uint8_t, 32> s{};
  s[0] = seed;
  s[1] = 0x1e;
  crypto::ChaCha8Rng rng(s);
  std::vector<Scalar> coefficients;
  for (std::uint16_t i = 0; i < t; ++i) coefficients.push_back(Scalar::random(rng));
  const Point pk = Point::mul_generator(coefficients[0]);
  std::array<std::uint8_t, 32> chain{};
  chain[0] = seed;
  std::vector<LegacyKeyPair> shares;
  for (std::uint16_t i = 1; i <= n; ++i) {
    Scalar share;
    for (std::size_t c = coefficients.size(); c-- > 0;) share = share * Scalar::from_u64(i) + coefficients[c];
    shares.push_back(LegacyKeyPair{share, pk, chain, PartyId(i), mpc::NumberOfParties::create(t).value(),
                                   mpc::NumberOfParties::create(n).value()});
  }
  return shares;
}

// Runs legacy_sign at the holders `signers` only, each with its share,
// with fixed session seeds.
std::vector<SignResult> sign_with(const std::vector<LegacyKeyPair>& shares, const std::vector<PartyId>& signers,
                                  const MessageHash& hash, mpc::InProcessNetwork::Filter filter = {},
                                  std::vector<PartyId> watch = {}) {
  const ecdsa::testing::SignerProtocol<SignResult> sign = [&](Executor root) {
    return legacy_sign(shares[root.party_id().value() - 1], hash, std::move(root));
  };
  return ecdsa::testing::run_at<SignResult>(static_cast<std::uint16_t>(shares.size()), signers, sign, std::move(filter),
                                            std::move(watch), fixed_seeds(static_cast<std::uint8_t>(hash[0] + 1)));
}

MessageHash hash_of(std::uint8_t b) {
  MessageHash h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(b * 37 + i);
  return h;
}

struct SignCase {
  std::uint16_t threshold;
  std::uint16_t holders;
  std::vector<std::uint16_t> signers;
};

void PrintTo(const SignCase& c, std::ostream* os) {
  *os << c.threshold << "-of-" << c.holders << " signed by";
  for (auto s : c.signers) *os << ' ' << s;
}

class LegacySignSessionTest : public ::testing::TestWithParam<SignCase> {};

TEST_P(LegacySignSessionTest, EverySignerOutputsTheSameValidSignature) {
  const SignCase sc = GetParam();
  const auto shares = deal(sc.threshold, sc.holders, static_cast<std::uint8_t>(sc.holders + sc.signers.size()));
  std::vector<PartyId> signers;
  for (auto s : sc.signers) signers.emplace_back(s);
  const MessageHash hash = hash_of(static_cast<std::uint8_t>(signers.front().value()));
  auto results = sign_with(shares, signers, hash);
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r.value(), results.front().value());
  }
  ecdsa::testing::expect_valid_signature(results.front().value(), hash, shares[0].public_key);
}

INSTANTIATE_TEST_SUITE_P(Signers, LegacySignSessionTest,
                         ::testing::Values(SignCase{1, 1, {1}}, SignCase{1, 3, {2}}, SignCase{2, 2, {1, 2}},
                                           SignCase{2, 3, {1, 2}}, SignCase{2, 3, {1, 3}}, SignCase{2, 3, {2, 3}},
                                           SignCase{3, 5, {1, 2, 3}}, SignCase{3, 5, {2, 4, 5}}));

TEST(LegacySignTest, AZeroHashIsRefusedAfterPresigning) {
  const auto shares = deal(2, 3, 5);
  // 0 and n itself: both are zero modulo n.
  const MessageHash n = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                         0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  for (const MessageHash& hash : {MessageHash{}, n}) {
    for (const auto& r : sign_with(shares, {PartyId(1), PartyId(3)}, hash)) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().to_string(), "Unknown error in signing");
    }
  }
}

// ---- Cheating ----

// The tags of a signing run, found from the coin toss on the wire: every
// party's contribution is its first message on the root tag.
class RunTags {
 public:
  explicit RunTags(std::uint16_t signers) : signers_(signers) {}

  void observe(PartyId from, const mpc::Plaintext& bytes) {
    const UcTag root = mpc::root_uc_tag();
    if (!has_tag(bytes, root) || bytes.size() != 64) return;
    std::lock_guard lock(mutex_);
    std::array<std::uint8_t, 32> value{};
    std::copy(bytes.begin(), bytes.begin() + 32, value.begin());
    contributions_.emplace(from, value);
    if (contributions_.size() == signers_ && !fresh_) {
      std::vector<mpc::TagContribution> sorted(contributions_.begin(), contributions_.end());
      fresh_ = mpc::derive_generated_tag(root, mpc::coin_toss_digest(sorted));
    }
  }
  std::optional<UcTag> sign() const {
    std::lock_guard lock(mutex_);
    if (!fresh_) return std::nullopt;
    return mpc::derive_uc_tag(*fresh_, kSignLabel);
  }

 private:
  std::uint16_t signers_;
  mutable std::mutex mutex_;
  std::map<PartyId, std::array<std::uint8_t, 32>> contributions_;
  std::optional<UcTag> fresh_;
};

struct CheatCase {
  const char* name;
  // The instance under the "ECDSA Sign" tag whose message from 1 to 2 is changed.
  std::function<UcTag(const UcTag& sign)> instance;
  int nth;  // which of 1's messages to 2 on that instance
  std::function<void(std::vector<std::uint8_t>&)> change;
  std::string expected;  // at party 2
};

TEST(LegacySignTest, HonestSignersStopAtACheat) {
  const auto pair_of_1_and_2 = [](const UcTag& sign) {
    const UcTag sample = mpc::derive_uc_tag(sign, kInverseSampleLabel);
    return mpc::derive_child_tag(sample, mpc::UcLabel::text_u16_u16(kPairMultiplierLabel, 2, 1));
  };
  const auto phi = [](const UcTag& sign) {
    return mpc::derive_uc_tag(mpc::derive_uc_tag(sign, kInverseSampleLabel), kCommitPhiLabel);
  };
  const auto u = [](const UcTag& sign) {
    return mpc::derive_uc_tag(mpc::derive_uc_tag(sign, kInverseSampleLabel), kCommitULabel);
  };
  const auto gammas = [](const UcTag& sign) { return mpc::derive_uc_tag(sign, kCommitGammasLabel); };
  const auto same = [](const UcTag& sign) { return sign; };
  const CheatCase cases[] = {
      {"the multiplier's check message, r_0 changed", pair_of_1_and_2, 1,
       [](std::vector<std::uint8_t>& p) { p[31] ^= 0x01; },
       "Sample error: `Bob preprocess error: `Received invalid value from alice``"},
      // Alice's deltas: the second message is the tree multiplication's, the
      // third the signing multiplication's. Both decode; only the products go wrong.
      {"the tree multiplication's deltas changed", pair_of_1_and_2, 2,
       [](std::vector<std::uint8_t>& p) { p[32] ^= 0x01; }, "Sample error: `Received an invalid pad`"},
      {"the signing multiplication's deltas changed", pair_of_1_and_2, 3,
       [](std::vector<std::uint8_t>& p) { p[64] ^= 0x01; }, "Unknown error in presigning"},
      {"a mask opening other than the committed one", phi, 2, [](std::vector<std::uint8_t>& p) { p[31] ^= 0x01; },
       "Sample error: `Decommit failed: `Received an invalid commitment``"},
      {"the identity as the opening of U", u, 2, [](std::vector<std::uint8_t>& p) { std::fill(p.begin(), p.end(), 0); },
       "Sample error: `Decommit failed: `Failed to receive a message: Invalid Compressed AffinePoint``"},
      {"a gamma opening other than the committed one", gammas, 2,
       [](std::vector<std::uint8_t>& p) {
         // Another valid point: G.
         const auto g = Point::generator().to_compressed();
         std::copy(g.begin(), g.end(), p.begin() + 33);
       },
       "Received an invalid commitment"},
      {"a gamma opening that is not a point", gammas, 2, [](std::vector<std::uint8_t>& p) { p[0] = 0x04; },
       "Failed to receive a message: Invalid Compressed AffinePoint"},
      {"a gamma opening cut short", gammas, 2, [](std::vector<std::uint8_t>& p) { p.resize(65); },
       "Failed to receive a message: Out of bounds"},
      // The first point is read and checked before the second is looked
      // at: a bad first point ends the read even when the payload is short.
      {"a gamma opening whose first point is not a point, cut short", gammas, 2,
       [](std::vector<std::uint8_t>& p) {
         p[0] = 0x04;
         p.resize(40);
       },
       "Failed to receive a message: Invalid Compressed AffinePoint"},
      {"a share of s changed", same, 1, [](std::vector<std::uint8_t>& p) { p[31] ^= 0x01; },
       "Unknown error in signing"},
  };
  const auto shares = deal(2, 2, 31);
  const MessageHash hash = hash_of(3);
  for (const CheatCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunTags tags(2);
    std::map<UcTag, int> seen;
    int applied = 0;
    auto filter = [&](PartyId from, PartyId to, mpc::Plaintext& bytes) {
      tags.observe(from, bytes);
      const auto sign = tags.sign();
      if (!sign || from != PartyId(1) || to != PartyId(2)) return mpc::FilterAction::Deliver;
      const UcTag target = c.instance(*sign);
      if (!has_tag(bytes, target) || ++seen[target] != c.nth) return mpc::FilterAction::Deliver;
      std::vector<std::uint8_t> payload(bytes.begin(), bytes.end() - 32);
      c.change(payload);
      bytes.assign(payload.begin(), payload.end());
      bytes.insert(bytes.end(), target.begin(), target.end());
      ++applied;
      return mpc::FilterAction::Deliver;
    };
    // Party 2 stops at the cheat; party 1 is then left waiting, and the
    // session ends for it once 2 is done.
    const auto results = sign_with(shares, {PartyId(1), PartyId(2)}, hash, filter, {PartyId(2)});
    EXPECT_EQ(applied, 1);
    ASSERT_FALSE(results[1].ok());
    EXPECT_EQ(results[1].error().to_string(), c.expected);
  }
}

}  // namespace
}  // namespace lumenar::ecdsa_legacy

namespace lumenar::ecdsa_legacy {
namespace {

// With LEGACY_SIGN_DUMP set: every message of one honest 3-of-3 signature
// as sent (sender, recipient, bytes with the tag), the root tag, the key,
// the hash and the record, for a reference computed apart from this code.
TEST(LegacySignTest, WireDumpForAnOutsideReference) {
  const char* path = std::getenv("LEGACY_SIGN_DUMP");
  if (path == nullptr) GTEST_SKIP();
  const auto shares = deal(3, 3, 77);
  const MessageHash hash = hash_of(9);
  std::mutex m;
  std::vector<std::string> lines;
  auto filter = [&](PartyId from, PartyId to, mpc::Plaintext& bytes) {
    std::lock_guard lock(m);
    lines.push_back("msg " + std::to_string(from.value()) + " " + std::to_string(to.value()) + " " +
                    crypto::to_hex(std::span<const std::uint8_t>(bytes.data(), bytes.size())));
    return mpc::FilterAction::Deliver;
  };
  const auto results = sign_with(shares, {PartyId(1), PartyId(2), PartyId(3)}, hash, filter);
  for (const auto& r : results) ASSERT_TRUE(r.ok());
  std::ofstream f(path);
  f << "root " << crypto::to_hex(mpc::root_uc_tag()) << "\n";
  f << "pk " << crypto::to_hex(shares[0].public_key.to_compressed()) << "\n";
  f << "hash " << crypto::to_hex(hash) << "\n";
  f << "record " << crypto::to_hex(results[0].value()) << "\n";
  for (const auto& l : lines) f << l << "\n";
}

}  // namespace
}  // namespace lumenar::ecdsa_legacy

// The joint modular inverse between in-process signers: the product tree's
// schedule (every pair of signers multiplies exactly once), and for 1 to 8
// signers the algebra the signature rests on: everyone holds the same R,
// and the kinv shares sum to k⁻¹, that is (Σ kinv_j)·R = G, with every pool
// left with the two entries the signing multiplication needs.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "../../ecdsa/tests/signing_harness.hpp"
#include "../sign/modular_inverse.hpp"
#include "crypto/secp256k1.hpp"

namespace lumenar::ecdsa_legacy {
namespace {

namespace asio = boost::asio;
using crypto::Point;
using crypto::Scalar;
using ecdsa::testing::fixed_seeds;
using ecdsa::testing::run_signers;
using ecdsa::testing::SignerProtocol;
using mpc::Executor;
using mpc::PartyId;

TEST(LegacyProductTree, RoundsAreTheCeilingOfLog2) {
  const std::size_t expected[] = {0, 0, 1, 2, 2, 3, 3, 3, 3, 4, 4};
  for (std::size_t m = 0; m < std::size(expected); ++m) EXPECT_EQ(product_tree_rounds(m), expected[m]) << m;
}

TEST(LegacyProductTree, EveryPairMultipliesOnceAndBothSidesAgree) {
  for (std::size_t m = 1; m <= 17; ++m) {
    SCOPED_TRACE(m);
    std::set<std::pair<std::size_t, std::size_t>> met;
    for (std::size_t round = 0; round < product_tree_rounds(m); ++round) {
      for (std::size_t i = 0; i < m; ++i) {
        const SiblingBlock b = sibling_block(i, m, round);
        ASSERT_LE(b.start, b.end);
        ASSERT_LE(b.end, m);
        for (std::size_t j = b.start; j < b.end; ++j) {
          ASSERT_NE(i, j);
          // The sibling sees this signer in its own block of the round.
          const SiblingBlock back = sibling_block(j, m, round);
          EXPECT_TRUE(back.start <= i && i < back.end) << i << " and " << j << " in round " << round;
          if (i < j) {
            EXPECT_TRUE(met.emplace(i, j).second) << "again in round " << round;
          }
        }
      }
    }
    EXPECT_EQ(met.size(), m * (m - 1) / 2);
  }
}

TEST(LegacyProductTree, FiveSignersFollowTheSchedule) {
  // Round 0: 0-1 and 2-3, 4 waits. Round 1: {0,1} with {2,3}, 4 waits.
  // Round 2: {0,1,2,3} with {4}.
  EXPECT_EQ(sibling_block(0, 5, 0).start, 1u);
  EXPECT_EQ(sibling_block(3, 5, 0).start, 2u);
  EXPECT_TRUE(sibling_block(4, 5, 0).empty());
  EXPECT_EQ(sibling_block(1, 5, 1).start, 2u);
  EXPECT_EQ(sibling_block(1, 5, 1).end, 4u);
  EXPECT_TRUE(sibling_block(4, 5, 1).empty());
  EXPECT_EQ(sibling_block(4, 5, 2).start, 0u);
  EXPECT_EQ(sibling_block(4, 5, 2).end, 4u);
  EXPECT_EQ(sibling_block(2, 5, 2).start, 4u);
  EXPECT_EQ(sibling_block(2, 5, 2).end, 5u);
}

struct InverseShare {
  Scalar kinv;
  Point nonce;
  std::vector<std::size_t> pool_sizes;
};
using InverseResult = Result<InverseShare, ModularInverseError>;

// The signer's own set-up, then the inverse, as a signature runs them.
asio::awaitable<InverseResult> run_inverse(Executor root) {
  auto init = signer_init(mpc::child_executor(root, kSignerInitLabel));
  auto setups = co_await std::move(init);
  if (!setups.ok()) {
    ADD_FAILURE() << setups.error().to_string();
    co_return Err(ModularInverseError(ModularInverseError::InvalidPad));
  }
  const Executor sign = mpc::child_executor(root, kSignLabel);
  auto run = modular_inverse(&sign, &setups.value());
  auto out = co_await std::move(run);
  if (!out.ok()) co_return out.take_error();
  InverseShare share{out->kinv, out->nonce_point, {}};
  for (const auto& [peer, pair] : out->multipliers) {
    std::visit([&](const auto& pool) { share.pool_sizes.push_back(pool.values.size()); }, pair.state);
  }
  co_return share;
}

TEST(LegacyModularInverse, SharesSumToTheInverseOfTheNonce) {
  for (std::uint16_t m = 1; m <= 8; ++m) {
    SCOPED_TRACE(m);
    const SignerProtocol<InverseResult> protocol = run_inverse;
    auto outcomes = run_signers<InverseResult>(m, protocol, nullptr, {}, fixed_seeds());
    Scalar sum;
    for (auto& o : outcomes) {
      ASSERT_TRUE(o.protocol.has_value());
      ASSERT_TRUE(o.protocol->ok()) << o.protocol->error().to_string();
      const InverseShare& s = o.protocol->value();
      EXPECT_TRUE(s.nonce == outcomes[0].protocol->value().nonce);
      EXPECT_EQ(s.pool_sizes, std::vector<std::size_t>(m - 1, 2));
      sum += s.kinv;
    }
    EXPECT_FALSE(outcomes[0].protocol->value().nonce.is_identity());
    EXPECT_TRUE(outcomes[0].protocol->value().nonce * sum == Point::generator());
  }
}

}  // namespace
}  // namespace lumenar::ecdsa_legacy

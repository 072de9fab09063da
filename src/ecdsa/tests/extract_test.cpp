#include "ecdsa/extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "ecdsa/keygen.hpp"
#include "signing_harness.hpp"

namespace lumenar::ecdsa {
namespace {

namespace asio = boost::asio;
using crypto::Point;
using crypto::Scalar;
using mpc::Executor;
using mpc::PartyId;

using ExtractRun = Result<std::optional<ExtractedKey>, BoxedError>;

mpc::NumberOfParties count(std::uint16_t v) { return mpc::NumberOfParties::create(v).value(); }

// A t-of-n sharing dealt locally, so that the key is known to the test.
struct Dealt {
  Scalar secret;
  std::vector<KeyPair> keys;  // party i at index i-1
};

Dealt deal(std::uint16_t t, std::uint16_t n) {
  Dealt out{Scalar::random(), {}};
  std::vector<Scalar> poly = {out.secret};
  for (std::uint16_t i = 1; i < t; ++i) poly.push_back(Scalar::random());
  std::array<std::uint8_t, 32> chain{};
  for (std::size_t i = 0; i < chain.size(); ++i) chain[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::uint16_t i = 1; i <= n; ++i) {
    out.keys.push_back(KeyPair{evaluate_polynomial_at_party(poly, PartyId(i)), Point::mul_generator(out.secret),
                               chain, PartyId(i), count(t), count(n)});
  }
  return out;
}

// A session of the parties `ids` (any ascending ids of the network).
std::vector<mpc::testing::Outcome<ExtractRun>> run_parties(const std::vector<PartyId>& ids,
                                                           const mpc::testing::Protocol<ExtractRun>& protocol) {
  auto net = mpc::InProcessNetwork::create(ids.back().value());
  asio::io_context io;
  std::vector<mpc::testing::Outcome<ExtractRun>> outcomes(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    mpc::ExecutorConfig config;
    config.transport = net->transport(ids[i]);
    asio::co_spawn(asio::make_strand(io),
                   mpc::testing::run_party<ExtractRun>(std::move(config), ids, &protocol, &outcomes[i]),
                   mpc::testing::rethrow);
  }
  mpc::testing::run_io(io, 2);
  return outcomes;
}

std::vector<mpc::testing::Outcome<ExtractRun>> extract(const std::vector<KeyPair>& keys,
                                                       const std::vector<PartyId>& ids, PartyId target) {
  const mpc::testing::Protocol<ExtractRun> protocol = [&](Executor root) {
    const KeyPair& key = keys[root.party_id().value() - 1];
    return ecdsa_extract_latest(std::move(root), key, target);
  };
  return run_parties(ids, protocol);
}

TEST(Extract, TargetAloneObtainsTheKey) {
  struct Case {
    std::uint16_t t, n;
    std::vector<std::uint16_t> session;
    std::uint16_t target;
  };
  const std::vector<Case> cases = {
      {2, 3, {1, 3}, 3}, {2, 3, {1, 2}, 1}, {2, 3, {2, 3}, 2}, {3, 5, {1, 4, 5}, 4}, {1, 1, {1}, 1}, {2, 2, {1, 2}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.t) + "-of-" + std::to_string(c.n) + " target " + std::to_string(c.target));
    const Dealt dealt = deal(c.t, c.n);
    std::vector<PartyId> ids;
    for (auto v : c.session) ids.emplace_back(v);
    auto outcomes = extract(dealt.keys, ids, PartyId(c.target));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ASSERT_TRUE(outcomes[i].protocol->ok()) << outcomes[i].protocol->error().to_string();
      const auto& got = outcomes[i].protocol->value();
      if (ids[i] != PartyId(c.target)) {
        EXPECT_FALSE(got.has_value());
        continue;
      }
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->private_key, dealt.secret);
      EXPECT_TRUE(std::equal(got->chain_code.begin(), got->chain_code.end(), dealt.keys[0].chain_code.begin()));
    }
  }
}

TEST(Extract, RefusedRuns) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> session;
    std::uint16_t target;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"all three parties of a 2-of-3 key", {1, 2, 3}, 1,
       "Expected 2 participants, but received 3"},
      {"a target outside the session", {1, 3}, 2, "Communication Error: `"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Dealt dealt = deal(2, 3);
    std::vector<PartyId> ids;
    for (auto v : c.session) ids.emplace_back(v);
    auto outcomes = extract(dealt.keys, ids, PartyId(c.target));
    for (auto& o : outcomes) {
      ASSERT_FALSE(o.protocol->ok());
      const auto* e = testing::error_as<ExtractError>(o.protocol->error());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->to_string().rfind(c.text, 0), 0U) << e->to_string();
    }
  }
}

TEST(Extract, AlteredShareFailsAtTheTargetOnly) {
  Dealt dealt = deal(2, 3);
  dealt.keys[0].secret_share += Scalar::one();
  auto outcomes = extract(dealt.keys, {PartyId(1), PartyId(2)}, PartyId(2));
  ASSERT_TRUE(outcomes[0].protocol->ok());
  EXPECT_FALSE(outcomes[0].protocol->value().has_value());
  ASSERT_FALSE(outcomes[1].protocol->ok());
  EXPECT_EQ(outcomes[1].protocol->error().to_string(), "The private key is invalid");
}

TEST(Extract, KeyFromKeygenComesBackWhole) {
  auto generated = testing::run_signers<Result<KeyPair, BoxedError>>(
      3, [](Executor root) { return ecdsa_keygen_latest(std::move(root), count(2)); });
  std::vector<KeyPair> keys;
  for (auto& o : generated) {
    ASSERT_TRUE(o.protocol->ok());
    keys.push_back(o.protocol->value());
  }
  std::vector<Scalar> found;
  for (const std::vector<PartyId>& ids : {std::vector<PartyId>{PartyId(1), PartyId(2)},
                                          std::vector<PartyId>{PartyId(2), PartyId(3)}}) {
    auto outcomes = extract(keys, ids, ids.back());
    ASSERT_TRUE(outcomes[1].protocol->ok());
    ASSERT_TRUE(outcomes[1].protocol->value().has_value());
    found.push_back(outcomes[1].protocol->value()->private_key);
    EXPECT_EQ(Point::mul_generator(found.back()), keys[0].public_key);
  }
  EXPECT_EQ(found[0], found[1]);
}

}  // namespace
}  // namespace lumenar::ecdsa

// In-process FROST parties for the protocol tests: the executor tests'
// session harness, the signing tests' tampering and early-end helpers, and
// runs at a chosen set of party ids (gaps allowed, as a stored share's
// holders present in a room).
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../ecdsa/tests/signing_harness.hpp"
#include "crypto/ed25519.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/key_share.hpp"
#include "frost_ed25519/sign.hpp"
#include "mpc_infra/in_process.hpp"
#include "mpc_infra/transport.hpp"

namespace lumenar::frost_ed25519::testing {

namespace asio = boost::asio;
using ecdsa::testing::EndWhenDone;
using ecdsa::testing::tag_at;
using ecdsa::testing::Tamper;
using ecdsa::testing::text;
using mpc::Executor;
using mpc::PartyId;
using mpc::testing::Outcome;

inline mpc::NumberOfParties count(std::uint16_t v) { return mpc::NumberOfParties::create(v).value(); }

inline std::vector<PartyId> ids(std::initializer_list<std::uint16_t> values) {
  std::vector<PartyId> out;
  for (auto v : values) out.emplace_back(v);
  return out;
}

// Runs `protocol` at the parties `at` of a network of `network_size`
// parties, with the limits the engine gives a session of that many. With
// `watch`, the rest are ended once the watched parties have finished.
template <class R>
std::vector<R> run_at(std::uint16_t network_size, const std::vector<PartyId>& at,
                      std::function<asio::awaitable<R>(Executor)> protocol, mpc::InProcessNetwork::Filter filter = {},
                      std::vector<PartyId> watch = {}, std::shared_ptr<mpc::InProcessNetwork> net = nullptr,
                      unsigned threads = 2) {
  if (!net) net = mpc::InProcessNetwork::create(network_size);
  if (filter) net->set_filter(std::move(filter));
  EndWhenDone ender(net, network_size, std::move(watch));
  const ecdsa::testing::SignerProtocol<R> inner = std::move(protocol);
  const mpc::testing::Protocol<R> wrapped = [&](Executor root) {
    return ecdsa::testing::run_and_report<R>(&inner, std::move(root), &ender);
  };
  asio::io_context io;
  std::vector<Outcome<R>> outcomes(at.size());
  for (std::size_t i = 0; i < at.size(); ++i) {
    mpc::ExecutorConfig config = mpc::ExecutorConfig::for_session(net->transport(at[i]), at.size());
    asio::co_spawn(asio::make_strand(io), mpc::testing::run_party<R>(std::move(config), at, &wrapped, &outcomes[i]),
                   mpc::testing::rethrow);
  }
  mpc::testing::run_io(io, threads);
  std::vector<R> out;
  for (auto& o : outcomes) {
    EXPECT_TRUE(o.protocol.has_value());
    if (o.protocol) out.push_back(std::move(*o.protocol));
  }
  return out;
}

inline std::vector<PartyId> range(std::uint16_t n) { return mpc::testing::party_range(n); }

using KeygenRun = Result<FrostKeyShare, FrostDkgRoundError>;

// A fresh t-of-n key through the handler, every party's share in id order.
inline std::vector<FrostKeyShare> generate(std::uint16_t t, std::uint16_t n) {
  const auto threshold = count(t);
  auto results = run_at<Result<FrostKeyShare, BoxedError>>(
      n, range(n), [threshold](Executor root) { return ed25519_keygen_latest(std::move(root), threshold); });
  std::vector<FrostKeyShare> shares;
  for (auto& r : results) {
    if (!r.ok()) throw std::runtime_error(r.error().to_string());
    shares.push_back(std::move(r).value());
  }
  return shares;
}

// The secret behind the shares, by Lagrange interpolation at zero.
inline crypto::EdScalar interpolate(const std::vector<const FrostKeyShare*>& shares) {
  std::vector<PartyId> at;
  for (const auto* s : shares) at.push_back(s->party_id);
  crypto::EdScalar secret;
  for (const auto* s : shares) secret += lagrange_coefficient(s->party_id, at) * s->secret_share;
  return secret;
}

// libsodium's verifier, independent of the group code under test.
inline bool sodium_verifies(const crypto::EdPoint& key, std::span<const std::uint8_t> message,
                            const std::array<std::uint8_t, 64>& signature) {
  if (sodium_init() < 0) return false;
  const auto pk = key.to_bytes();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), pk.data()) == 0;
}

using SignRun = Result<Ed25519Signature, FrostSignError>;

// One signing by the holders `signers` of `shares` (indexed by id - 1).
inline std::vector<SignRun> sign_with(const std::vector<FrostKeyShare>& shares, const std::vector<PartyId>& signers,
                                      std::vector<std::uint8_t> message, mpc::InProcessNetwork::Filter filter = {},
                                      std::vector<PartyId> watch = {}) {
  return run_at<SignRun>(
      static_cast<std::uint16_t>(shares.size()), signers,
      [&shares, message](Executor root) {
        const FrostKeyShare& share = shares[root.party_id().value() - 1];
        return frost_sign(std::move(root), message, share);
      },
      std::move(filter), std::move(watch));
}

// Every subset of 1..=n with at least t members, each ascending.
inline std::vector<std::vector<PartyId>> signer_sets(std::uint16_t t, std::uint16_t n) {
  std::vector<std::vector<PartyId>> out;
  for (unsigned mask = 1; mask < (1u << n); ++mask) {
    std::vector<PartyId> set;
    for (std::uint16_t i = 0; i < n; ++i) {
      if (mask & (1u << i)) set.emplace_back(static_cast<std::uint16_t>(i + 1));
    }
    if (set.size() >= t) out.push_back(std::move(set));
  }
  return out;
}

}  // namespace lumenar::frost_ed25519::testing

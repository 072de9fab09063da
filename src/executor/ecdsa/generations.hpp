// What the share-producing handlers (refresh, reshare, import) need of a
// protocol generation: its key pair, its resharing core and the share
// format it writes. The handlers themselves are one body for both
// generations; the current one runs under v1.5.0, the legacy one under
// v1.1.0 (agreed minimum v1.1.0 to v1.4.0).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ecdsa/keygen.hpp"
#include "ecdsa/keys.hpp"
#include "ecdsa_legacy/keygen.hpp"
#include "ecdsa_legacy/keypair.hpp"
#include "mpc_infra/executor.hpp"
#include "share_handlers.hpp"
#include "sub_tasks.hpp"

namespace lumenar::executor {

struct CurrentGeneration {
  using KeyPair = ecdsa::KeyPair;
  using Outcome = ResharingOutcome;
  static constexpr ResharingFailure kImportFailure = ResharingFailure::Executor;

  // Every party of the session is a holder, weighted over all of their ids.
  static boost::asio::awaitable<Outcome> refresh(mpc::Executor refresh, KeyPair key_pair) {
    mpc::Executor reshare = mpc::child_executor(refresh, kRefreshReshareLabel);
    std::vector<mpc::PartyId> holders(refresh.parties().begin(), refresh.parties().end());
    const mpc::NumberOfParties threshold = key_pair.threshold;
    auto run = ecdsa::keygen_inner_holder(std::move(reshare), std::move(key_pair), std::move(holders), threshold);
    co_return co_await std::move(run);
  }
  static boost::asio::awaitable<Outcome> holder(mpc::Executor reshare, KeyPair key_pair,
                                                std::vector<mpc::PartyId> holders, mpc::NumberOfParties threshold) {
    auto run = ecdsa::keygen_inner_holder(std::move(reshare), std::move(key_pair), std::move(holders), threshold);
    co_return co_await std::move(run);
  }
  static boost::asio::awaitable<Outcome> new_party(mpc::Executor reshare, mpc::NumberOfParties threshold,
                                                   std::array<std::uint8_t, 33> expected_key,
                                                   std::array<std::uint8_t, 32> chain_code) {
    auto run = ecdsa::reshare_as_new_party(std::move(reshare), threshold, expected_key, chain_code);
    co_return co_await std::move(run);
  }
  static std::optional<KeyPair> from_secret(std::span<const std::uint8_t, 32> secret, const ecdsa::ChainCode& chain) {
    return ecdsa::key_from_secret(secret, chain);
  }
};

struct LegacyGeneration {
  using KeyPair = ecdsa_legacy::LegacyKeyPair;
  using Outcome = LegacyResharingOutcome;
  // The importer's and recipients' resharing fails as its task.
  static constexpr ResharingFailure kImportFailure = ResharingFailure::JoinFailed;

  static boost::asio::awaitable<Outcome> refresh(mpc::Executor refresh, KeyPair key_pair) {
    auto run = ecdsa_legacy::reshare(std::move(refresh), std::move(key_pair));
    co_return co_await std::move(run);
  }
  static boost::asio::awaitable<Outcome> holder(mpc::Executor reshare, KeyPair key_pair,
                                                std::vector<mpc::PartyId> holders, mpc::NumberOfParties threshold) {
    auto run = ecdsa_legacy::keygen_inner_holder(std::move(reshare), std::move(holders), std::move(key_pair), threshold);
    co_return co_await std::move(run);
  }
  static boost::asio::awaitable<Outcome> new_party(mpc::Executor reshare, mpc::NumberOfParties threshold,
                                                   std::array<std::uint8_t, 33> expected_key,
                                                   std::array<std::uint8_t, 32> chain_code) {
    auto run = ecdsa_legacy::reshare_as_new_party(std::move(reshare), threshold, expected_key, chain_code);
    co_return co_await std::move(run);
  }
  // The one-party key pair of the current generation, read as the legacy
  // one: both are the same 103-byte record.
  static std::optional<KeyPair> from_secret(std::span<const std::uint8_t, 32> secret, const ecdsa::ChainCode& chain) {
    std::optional<ecdsa::KeyPair> k = ecdsa::key_from_secret(secret, chain);
    if (!k) return std::nullopt;
    return KeyPair{std::move(k->secret_share), k->public_key, k->chain_code, k->party_id, k->threshold,
                   k->party_count};
  }
};

}  // namespace lumenar::executor

// What the share-producing handlers (refresh, reshare, import) need of an
// ECDSA protocol generation: its key pair, its resharing core and the share
// format it writes, beside what both generations share (the child labels and
// the announcements' layout). The handlers themselves are every scheme's
// (run/share_frames.hpp); the current generation runs under v1.5.0, the
// legacy one under v1.1.0 (agreed minimum v1.1.0 to v1.4.0). Included by the
// share-producing operations only.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "../run/share_frames.hpp"
#include "ecdsa/errors.hpp"
#include "ecdsa/keygen.hpp"
#include "ecdsa/keys.hpp"
#include "ecdsa_legacy/errors.hpp"
#include "ecdsa_legacy/keygen.hpp"
#include "ecdsa_legacy/keypair.hpp"
#include "ecdsa_run_common.hpp"
#include "mpc_infra/executor.hpp"
#include "share_handlers.hpp"

namespace lumenar::executor {

struct EcdsaScheme {
  using Share = EcdsaSecretShare;

  static constexpr run::OperationName kRefreshRun = ecdsa_run::kRefresh;
  static constexpr run::OperationName kReshareRun = ecdsa_run::kReshare;
  static constexpr run::OperationName kImportRun = ecdsa_run::kImport;
  static constexpr run::ThresholdCheck checked_threshold = ecdsa_run::checked_threshold;

  // The group key compressed. A reshare holder announces the chain code,
  // then the key; the importer the key, then the chain code.
  static constexpr std::size_t kKeySize = 33;
  static constexpr run::AnnouncementLayout kReshareLayout{.key_at = 32, .chain_code_at = 0};
  static constexpr run::AnnouncementLayout kImportLayout{.key_at = 0, .chain_code_at = 33};

  static constexpr std::string_view kTransportKeysLabel = kTransportKeyRefreshLabel;
  static constexpr std::string_view kReshareTransportKeysLabel = kTransportKeyRefreshLabel;
  static constexpr std::string_view kRefreshLabel = executor::kRefreshLabel;
  static constexpr std::string_view kReshareLabel = executor::kReshareLabel;
  static constexpr std::string_view kImportBroadcastLabel = executor::kImportBroadcastLabel;
  static constexpr std::string_view kImportReshareLabel = executor::kImportReshareLabel;

  static constexpr bool kPartiesCheckedBeforeToss = false;
  static constexpr bool kReleasesTagBeforeJoin = false;

  template <class KeyPair>
  static std::array<std::uint8_t, kKeySize> public_key_bytes(const KeyPair& key_pair) {
    return key_pair.public_key.to_compressed();
  }
  static Result<void, pellam::PellamError> check_announced_key(const std::array<std::uint8_t, kKeySize>& key) {
    return executor::check_announced_key(key);
  }
};

struct CurrentGeneration : EcdsaScheme {
  using KeyPair = ecdsa::KeyPair;
  using Outcome = Result<KeyPair, ecdsa::RefreshError>;
  static constexpr run::ResharingFailure kImportFailure = run::ResharingFailure::Executor;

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
  // Format 3.
  static Share::Key stored(KeyPair key_pair) { return Share::Key(std::in_place_index<3>, std::move(key_pair)); }
};

struct LegacyGeneration : EcdsaScheme {
  using KeyPair = ecdsa_legacy::LegacyKeyPair;
  using Outcome = Result<KeyPair, ecdsa_legacy::RefreshError>;
  // The importer's and recipients' resharing fails as its task.
  static constexpr run::ResharingFailure kImportFailure = run::ResharingFailure::JoinFailed;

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
  // Format 2, without multiplier maps.
  static Share::Key stored(KeyPair key_pair) {
    return Share::Key(std::in_place_index<2>, ecdsa_share::Legacy{std::move(key_pair), std::nullopt});
  }
};

}  // namespace lumenar::executor

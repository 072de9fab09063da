// What the share-producing handlers (refresh, reshare, import) need of the
// Ed25519 scheme: FROST's resharing and key generation, the child labels and
// the announcements' layout. The handlers themselves are every scheme's
// (run/share_frames.hpp); included by those operations only.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "../run/share_frames.hpp"
#include "ed25519_run_common.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/key_share.hpp"

namespace lumenar::executor {

struct FrostScheme {
  using Share = Ed25519SecretShare;
  using KeyPair = frost_ed25519::FrostKeyShare;
  using Outcome = Result<KeyPair, frost_ed25519::FrostReshareRoundError>;

  static constexpr run::OperationName kRefreshRun = ed25519_run::kRefresh;
  static constexpr run::OperationName kReshareRun = ed25519_run::kReshare;
  static constexpr run::OperationName kImportRun = ed25519_run::kImport;
  static constexpr run::ThresholdCheck checked_threshold = ed25519_run::checked_threshold;

  // The compressed group key, then the chain code, in both announcements.
  static constexpr std::size_t kKeySize = 32;
  static constexpr run::AnnouncementLayout kReshareLayout{.key_at = 0, .chain_code_at = 32};
  static constexpr run::AnnouncementLayout kImportLayout = kReshareLayout;

  static constexpr std::string_view kTransportKeysLabel = ed25519_run::kRefreshTransportKeysLabel;
  static constexpr std::string_view kReshareTransportKeysLabel = ed25519_run::kReshareTransportKeysLabel;
  static constexpr std::string_view kRefreshLabel = ed25519_run::kRefreshLabel;
  static constexpr std::string_view kReshareLabel = ed25519_run::kReshareLabel;
  static constexpr std::string_view kImportBroadcastLabel = ed25519_run::kImportBroadcastLabel;
  static constexpr std::string_view kImportReshareLabel = ed25519_run::kImportReshareLabel;

  // A missing holder is known before the coin toss: nobody sends a message
  // for a refresh that cannot happen.
  static constexpr bool kPartiesCheckedBeforeToss = true;
  static constexpr bool kReleasesTagBeforeJoin = false;
  static constexpr run::ResharingFailure kImportFailure = run::ResharingFailure::Executor;

  static std::array<std::uint8_t, kKeySize> public_key_bytes(const KeyPair& key_share) {
    return key_share.group_public_key.to_bytes();
  }
  // Taken as announced: the key generation compares the key it yields with it.
  static Result<void, pellam::PellamError> check_announced_key(const std::array<std::uint8_t, kKeySize>&) { return {}; }

  // Every party of the session is a holder, weighted over all of their ids.
  static boost::asio::awaitable<Outcome> refresh(mpc::Executor refresh, KeyPair key_share) {
    mpc::Executor reshare = mpc::child_executor(refresh, ed25519_run::kRefreshReshareLabel);
    std::vector<mpc::PartyId> holders(refresh.parties().begin(), refresh.parties().end());
    const mpc::NumberOfParties threshold = key_share.threshold;
    auto run = frost_ed25519::frost_reshare_two_rounds(std::move(reshare), std::move(key_share), std::move(holders),
                                                       threshold);
    co_return co_await std::move(run);
  }
  static boost::asio::awaitable<Outcome> holder(mpc::Executor reshare, KeyPair key_share,
                                                std::vector<mpc::PartyId> holders, mpc::NumberOfParties threshold) {
    auto run = frost_ed25519::frost_reshare_two_rounds(std::move(reshare), std::move(key_share), std::move(holders),
                                                       threshold);
    co_return co_await std::move(run);
  }
  static boost::asio::awaitable<Outcome> new_party(mpc::Executor reshare, mpc::NumberOfParties threshold,
                                                   std::array<std::uint8_t, kKeySize> expected_key,
                                                   std::array<std::uint8_t, 32> chain_code) {
    auto run = frost_ed25519::frost_keygen_two_rounds(std::move(reshare), expected_key, chain_code, threshold);
    co_return co_await std::move(run);
  }
  // Format 2.
  static Share::Key stored(KeyPair key_share) { return Share::Key(std::in_place_index<2>, std::move(key_share)); }
};

}  // namespace lumenar::executor

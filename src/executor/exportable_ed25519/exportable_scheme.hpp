// What the share-producing handlers (refresh, import) need of the exportable
// Ed25519 scheme: its dealing and the share it stores. The new share comes
// from every scheme's frame (run/share_frames.hpp), with the transport-key
// step on the child "ED25519 transport key refresh"; included by those
// operations only.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>
#include <utility>
#include <vector>

#include "../run/share_frames.hpp"
#include "exportable_run_common.hpp"

namespace lumenar::executor {

struct ExportableScheme {
  using Share = ExportableEd25519SecretShare;
  using KeyPair = frost_ed25519::ExportableKeyShare;
  using Outcome = Result<KeyPair, frost_ed25519::ExportableRoundError>;

  // The operation name also closes the session hash.
  static constexpr run::OperationName kRefreshRun{exportable_run::kRefresh, exportable_run::kRefresh};
  static constexpr run::OperationName kImportRun{exportable_run::kImport, exportable_run::kImport};
  static constexpr run::ThresholdCheck checked_threshold = ed25519_run::checked_threshold;

  static constexpr std::string_view kTransportKeysLabel = ed25519_run::kRefreshTransportKeysLabel;
  static constexpr std::string_view kRefreshLabel = ed25519_run::kRefreshLabel;

  // Refresh counts the parties on the session's root, and the tossed tag is
  // dropped as soon as both tasks run.
  static constexpr bool kPartiesCheckedBeforeToss = true;
  static constexpr bool kReleasesTagBeforeJoin = true;

  // Every party of the session is a holder, dealing on `dealing` itself.
  static boost::asio::awaitable<Outcome> refresh(mpc::Executor dealing, KeyPair key_share) {
    std::vector<mpc::PartyId> holders(dealing.parties().begin(), dealing.parties().end());
    const mpc::NumberOfParties t = key_share.threshold;
    return frost_ed25519::exportable_reshare_key(std::move(dealing), std::move(key_share), std::move(holders), t);
  }
  static KeyPair stored(KeyPair key_share) { return key_share; }
};

}  // namespace lumenar::executor

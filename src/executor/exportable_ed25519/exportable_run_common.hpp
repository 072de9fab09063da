// What the exportable Ed25519 runs share: the share-producing handlers' two
// sub-tasks (new transport keys beside the dealing) and the stored share
// built from them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "../ed25519/ed25519_run_common.hpp"
#include "executor/exportable_operations.hpp"
#include "frost_ed25519/exportable.hpp"

namespace lumenar::executor::exportable_run {

using DealingOutcome = Result<frost_ed25519::ExportableKeyShare, frost_ed25519::ExportableRoundError>;

// A u16 of the session hash.
inline std::array<std::uint8_t, 2> u16_le(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

// After the coin toss: the transport-key step on the child "ED25519
// transport key refresh" and `dealing` (made from the child `dealing_label`)
// as two tasks, joined; the new share, or the first failure in the order of
// ed25519_run::steps_outcome.
template <class MakeDealing>
boost::asio::awaitable<Result<ExportableEd25519SecretShare, Error>> new_share_after_toss(
    mpc::Executor tag, std::string_view dealing_label, std::vector<noise::PublicKey> session_keys,
    MakeDealing dealing) {
  auto keys_spawn = mpc::spawn_on_current_runtime(refresh_transport_keys(
      mpc::child_executor(tag, ed25519_run::kRefreshTransportKeysLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);
  auto dealing_spawn = mpc::spawn_on_current_runtime(dealing(mpc::child_executor(tag, dealing_label)));
  auto dealing_task = co_await std::move(dealing_spawn);
  { mpc::Executor released = std::move(tag); }

  auto joining = join_both(std::move(keys_task), std::move(dealing_task));
  JoinedStepsOf<DealingOutcome> joined = co_await std::move(joining);
  auto outcome = ed25519_run::steps_outcome(std::move(joined));
  if (!outcome.ok()) co_return outcome.take_error();
  auto& [fresh, key] = outcome.value();
  co_return ExportableEd25519SecretShare{
      .key_share = std::move(key),
      .transport_keypair = std::move(fresh.keypair),
      .partyid_pubkey_map = std::move(fresh.party_keys),
  };
}

}  // namespace lumenar::executor::exportable_run

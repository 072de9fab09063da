// Export of the whole seed to one party: every other holder present sends
// its whole exportable share to the target, which rebuilds the seed from a
// threshold of them and accepts it only if it gives back the key it holds.
#include <algorithm>

#include "base/fatal.hpp"
#include "exportable_run_common.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

using Exported = std::optional<frost_ed25519::Ed25519SigningKey>;
using frost_ed25519::ExportableKeyShare;
using frost_ed25519::ExportableRoundError;
using frost_ed25519::FrostProtocolErrorKind;

asio::awaitable<Result<Exported, Error>> export_latest(mpc::Executor root, ExportableKeyShare own,
                                                       mpc::PartyId target) {
  const mpc::PartyId me = root.party_id();
  if (me != target) {
    if (auto sent = mpc::send_to_party(root, target, own); !sent.ok()) {
      co_return Err(run::executor_error(std::move(sent).error()));
    }
    co_return std::nullopt;
  }

  std::vector<ExportableKeyShare> shares;
  shares.reserve(root.parties().size());
  {
    auto stream = mpc::receive_from_others<ExportableKeyShare>(root);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(run::executor_error(std::move(*item).error()));
      auto& got = item->value();
      // A share is used under its sender's id only: a party relabelling its
      // share as another's could otherwise stand in for it.
      if (got.value.share_id != got.from || got.value.key_share.party_id != got.from) {
        co_return Err(run::executor_error(
            BoxedError(ExportableRoundError::make<FrostProtocolErrorKind::ReceivedMaliciousdData>(got.from))));
      }
      shares.push_back(std::move(got.value));
    }
  }
  shares.push_back(own);
  auto key = frost_ed25519::recover_exported_seed(shares, own.key_share.group_public_key, own.masked_seed_point);
  shares.clear();
  if (!key.ok()) co_return Err(run::executor_error(std::move(key).error()));
  co_return Exported(std::move(key).value());
}

}  // namespace

asio::awaitable<Result<Exported, Error>> run_exportable_ed25519_export(RoomArgs room, ExportableExportParams params) {
  LUMENAR_ASSERT(params.secret_share != nullptr, "An export run is given a share. Bug!");
  const ExportableEd25519SecretShare& share = *params.secret_share;

  const run::OperationName name{exportable_run::kExport, exportable_run::kExport};
  auto open = run::open_export_session<Exported>(room, share, params.export_to, name, share.public_key().to_bytes());
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  HandlerRegistry<Exported>& registry = opened->registry;
  const mpc::PartyId target = opened->target;

  // A holder that did not come has nobody to rebuild the seed for: every
  // party sees the same roster and stops alike, before anything is sent.
  const std::vector<mpc::PartyId>& present = registry.session().noise_parties.ids;
  if (std::find(present.begin(), present.end(), target) == present.end()) {
    co_return Err(Error(EngineError::party_not_found(params.export_to)));
  }

  registry.register_version_handler(Version::v1_2_0(), [own = share.key_share, target](mpc::Executor root) {
    return export_latest(std::move(root), own, target);
  });
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

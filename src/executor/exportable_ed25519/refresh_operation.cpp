// Exportable refresh: every holder deals its shares anew (the same seed, key,
// chain code and masked-seed point), and every party takes a new transport
// key, so old and new shares never combine. There is no confirmation round:
// a party whose session ends early keeps its old share while the others
// hold new ones.
#include "exportable_run_common.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

asio::awaitable<Result<ExportableEd25519SecretShare, Error>> refresh_latest(
    mpc::Executor root, frost_ed25519::ExportableKeyShare key_share, std::vector<noise::PublicKey> session_keys) {
  // Every holder must take part: the new shares are dealt over all of them.
  const std::size_t parties = root.parties().size();
  if (parties != key_share.party_count.value()) {
    co_return Err(Error(EngineError::invalid_number_of_parties(key_share.party_count.value(), parties)));
  }
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  mpc::Executor tag = std::move(fresh).value();

  auto steps = exportable_run::new_share_after_toss(
      std::move(tag), ed25519_run::kRefreshLabel, std::move(session_keys),
      [key_share = std::move(key_share)](mpc::Executor dealing) {
        std::vector<mpc::PartyId> holders(dealing.parties().begin(), dealing.parties().end());
        const mpc::NumberOfParties t = key_share.threshold;
        return frost_ed25519::exportable_reshare_key(std::move(dealing), key_share, std::move(holders), t);
      });
  co_return co_await std::move(steps);
}

}  // namespace

asio::awaitable<Result<ExportableEd25519SecretShare, Error>> run_exportable_ed25519_refresh(
    RoomArgs room, const ExportableEd25519SecretShare& share) {
  // A stored share may name a threshold its parties cannot reach.
  auto threshold = ed25519_run::checked_threshold(share.threshold().value(), share.party_count().value());
  if (!threshold.ok()) co_return threshold.take_error();

  const ecdsa_run::OperationName name{exportable_run::kRefresh, exportable_run::kRefresh};
  auto open = ecdsa_run::open_share_session<ExportableEd25519SecretShare>(room, share, name);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  HandlerRegistry<ExportableEd25519SecretShare> registry(std::move(opened).value());

  registry.extend_prologue(share.public_key().to_bytes());
  registry.extend_prologue(exportable_run::kRefresh);
  registry.register_version_handler(
      Version::v1_2_0(), [key_share = share.key_share, keys = ed25519_run::session_keys_of(share.partyid_pubkey_map)](
                             mpc::Executor root) { return refresh_latest(std::move(root), key_share, keys); });
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

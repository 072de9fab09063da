// Exportable refresh: every holder deals its shares anew (the same seed, key,
// chain code and masked-seed point), and every party takes a new transport
// key, so old and new shares never combine. There is no confirmation round:
// a party whose session ends early keeps its old share while the others
// hold new ones.
#include "exportable_scheme.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

asio::awaitable<Result<ExportableEd25519SecretShare, Error>> run_exportable_ed25519_refresh(
    RoomArgs room, const ExportableEd25519SecretShare& share) {
  // A stored share may name a threshold its parties cannot reach.
  auto threshold = ed25519_run::checked_threshold(share.threshold().value(), share.party_count().value());
  if (!threshold.ok()) co_return threshold.take_error();

  auto refresh = run::run_refresh<ExportableScheme>(
      room, share, share.public_key().to_bytes(), [&share](HandlerRegistry<ExportableEd25519SecretShare>& registry) {
        registry.register_version_handler(
            Version::v1_2_0(),
            [key_share = share.key_share, keys = run::session_keys_of(share.partyid_pubkey_map)](mpc::Executor root) {
              return run::refresh_steps<ExportableScheme>(std::move(root), key_share, keys);
            });
      });
  co_return co_await std::move(refresh);
}

}  // namespace lumenar::executor

// Refresh: a new random sharing of the same Ed25519 key among the same
// parties with the same threshold, and new transport keys, so old and new
// shares never combine. There is no confirmation round: a party whose
// session ends early keeps its old share while the others hold new ones.
#include <utility>
#include <vector>

#include "frost_scheme.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_refresh(RoomArgs room, const Ed25519SecretShare& share) {
  auto refresh = run::run_refresh<FrostScheme>(
      room, share, share.public_key().to_bytes(), [&share](HandlerRegistry<Ed25519SecretShare>& registry) {
        registry.register_version_handler(
            Version::v1_1_0(),
            [stored = &share, keys = run::session_keys_of(share.partyid_pubkey_map)](mpc::Executor root) {
              return run::refresh_steps<FrostScheme>(std::move(root), ed25519_share_v1_to_v2_chaincode(*stored), keys);
            });
      });
  co_return co_await std::move(refresh);
}

}  // namespace lumenar::executor

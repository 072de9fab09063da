// Refresh: a new random sharing of the same key among the same parties with
// the same threshold, and new transport keys, so old and new shares never
// combine.
#include <utility>
#include <vector>

#include "ecdsa_run_common.hpp"
#include "generations.hpp"
#include "share_handlers.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_refresh_latest(mpc::Executor root, ecdsa::KeyPair key_pair,
                                                                      std::vector<noise::PublicKey> session_keys) {
  return run::refresh_steps<CurrentGeneration>(std::move(root), std::move(key_pair), std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_refresh_v1_1_0(mpc::Executor root,
                                                                      ecdsa_legacy::LegacyKeyPair key_pair,
                                                                      std::vector<noise::PublicKey> session_keys) {
  return run::refresh_steps<LegacyGeneration>(std::move(root), std::move(key_pair), std::move(session_keys));
}

namespace {

// Both generations' handlers on the stored share; the legacy one refuses a
// share too new for it before anything is sent.
void register_refresh_handlers(HandlerRegistry<EcdsaSecretShare>& registry, const EcdsaSecretShare& share) {
  registry.register_version_handler(
      Version::v1_5_0(), [stored = &share, keys = run::session_keys_of(share.partyid_pubkey_map)](mpc::Executor root) {
        return ecdsa_refresh_latest(std::move(root), convert_share_to_keypair(*stored), keys);
      });
  registry.register_version_handler(Version::v1_1_0(),
                                    [stored = &share, keys = run::session_keys_of(share.partyid_pubkey_map)](
                                        mpc::Executor root) -> asio::awaitable<Result<EcdsaSecretShare, Error>> {
                                      auto key_pair = legacy_key_pair(*stored);
                                      if (!key_pair.ok()) co_return key_pair.take_error();
                                      co_return co_await ecdsa_refresh_v1_1_0(std::move(root),
                                                                              std::move(key_pair).value(), keys);
                                    });
}

}  // namespace

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_refresh(RoomArgs room, const EcdsaSecretShare& share) {
  auto refresh = run::run_refresh<EcdsaScheme>(
      room, share, uncompressed_public_key(share),
      [&share](HandlerRegistry<EcdsaSecretShare>& registry) { register_refresh_handlers(registry, share); });
  co_return co_await std::move(refresh);
}

}  // namespace lumenar::executor

// Ed25519 signing as an operation run on a stored share: the share moved
// along the path before anything else, then a session of the share's parties
// whose hash binds the derived key and the message, so that parties signing
// different things never complete their handshakes.
#include "base/fatal.hpp"
#include "ed25519_run_common.hpp"
#include "frost_ed25519/sign.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

asio::awaitable<Result<Ed25519SignatureBytes, Error>> run_ed25519_sign(RoomArgs room, Ed25519SignParams params) {
  LUMENAR_ASSERT(params.secret_share != nullptr, "A sign run is given a share. Bug!");
  const Ed25519SecretShare& share = *params.secret_share;

  auto derived = frost_ed25519::derive_key_share(ed25519_share_v1_to_v2_chaincode(share), params.derivation_path);
  if (!derived) co_return Err(Error(EngineError::invalid_derivation_path(params.derivation_path)));
  const auto derived_key = derived->group_public_key.to_bytes();

  auto open = run::open_share_session<Ed25519SignatureBytes>(room, share, ed25519_run::kSign);
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<Ed25519SignatureBytes> registry(std::move(*opened));

  registry.extend_prologue(derived_key);
  registry.extend_prologue(params.message);
  registry.extend_prologue(ed25519_run::kSign.stage);

  registry.register_version_handler(
      Version::v1_1_0(),
      [message = std::move(params.message),
       key_share = std::move(*derived)](mpc::Executor root) -> asio::awaitable<Result<Ed25519SignatureBytes, Error>> {
        auto sign = frost_ed25519::frost_sign(std::move(root), message, key_share);
        auto signature = co_await std::move(sign);
        if (!signature) co_return Err(run::executor_error(BoxedError(std::move(signature).error())));
        co_return signature->to_bytes();
      });

  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

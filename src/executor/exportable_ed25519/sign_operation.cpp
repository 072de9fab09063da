// Exportable signing: FROST signing with the stored key itself (this scheme
// has no derivation), in a session whose hash binds the key and the message.
#include "base/fatal.hpp"
#include "exportable_run_common.hpp"
#include "frost_ed25519/sign.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

// Runs FROST signing on the session root and wraps a signing failure as an executor error. Success
// gives the signature's bytes.
asio::awaitable<Result<Ed25519SignatureBytes, Error>> sign_latest(mpc::Executor root, std::vector<std::uint8_t> message,
                                                                  frost_ed25519::FrostKeyShare key_share) {
  auto sign = frost_ed25519::frost_sign(std::move(root), std::move(message), std::move(key_share));
  auto signature = co_await std::move(sign);
  if (!signature.ok()) co_return Err(run::executor_error(BoxedError(std::move(signature).error())));
  co_return signature->to_bytes();
}

}  // namespace

asio::awaitable<Result<Ed25519SignatureBytes, Error>> run_exportable_ed25519_sign(RoomArgs room,
                                                                                  ExportableSignParams params) {
  // A null share is a caller's bug and stops here, before any session is opened.
  LUMENAR_ASSERT(params.secret_share != nullptr, "A sign run is given a share. Bug!");
  const ExportableEd25519SecretShare& share = *params.secret_share;

  const run::OperationName name{exportable_run::kSign, exportable_run::kSign};
  // The session is opened among the parties recorded in the stored share.
  auto open = run::open_share_session<Ed25519SignatureBytes>(room, share, name);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  HandlerRegistry<Ed25519SignatureBytes> registry(std::move(opened).value());

  // The public key, message and label go into the hash in this fixed order. Parties that differ on
  // the key or the message get different hashes, and their handshakes never complete.
  registry.extend_prologue(share.public_key().to_bytes());
  registry.extend_prologue(params.message);
  registry.extend_prologue(exportable_run::kSign);
  // The message is moved into the handler, and only the inner FROST key share is copied from the
  // stored share.
  registry.register_version_handler(
      Version::v1_2_0(), [message = std::move(params.message), key_share = share.key_share.key_share](
                             mpc::Executor root) { return sign_latest(std::move(root), message, key_share); });

  // The registry is consumed by the run, and its result is returned unchanged.
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

// ECDSA signing as an operation run on a stored share: the key pair derived
// along the path before anything else, then a session of the share's parties
// whose hash binds the derived key and the message hash, so that parties
// signing different things never complete their handshakes.
#include "base/fatal.hpp"
#include "ecdsa/sign/sign.hpp"
#include "ecdsa_legacy/sign.hpp"
#include "ecdsa_run_common.hpp"
#include "share_handlers.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

asio::awaitable<Result<SignatureRecord, Error>> run_ecdsa_sign(RoomArgs room, SignParams params) {
  LUMENAR_ASSERT(params.secret_share != nullptr, "A sign run is given a share. Bug!");
  const EcdsaSecretShare& share = *params.secret_share;

  auto derived = derive_share_keypair(share, params.derivation_path);
  if (!derived) co_return Err(Error(EngineError::invalid_derivation_path(params.derivation_path)));
  const auto derived_key = ecdsa::encode_point_uncompressed(derived->key_pair.public_key);

  auto open = run::open_share_session<SignatureRecord>(room, share, ecdsa_run::kSign);
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<SignatureRecord> registry(std::move(*opened));

  registry.extend_prologue(derived_key);
  registry.extend_prologue(params.msg_hash);
  // Two constant words every signing hashes.
  registry.extend_prologue(ecdsa_run::u64_le(64));
  registry.extend_prologue(ecdsa_run::u64_le(2));
  registry.extend_prologue(ecdsa_run::kSign.stage);

  registry.register_version_handler(
      Version::v1_5_0(),
      [msg_hash = params.msg_hash, key_pair = std::move(derived->key_pair)](
          mpc::Executor root) -> asio::awaitable<Result<SignatureRecord, Error>> {
        auto sign = ecdsa::ecdsa_sign_latest(std::move(root), key_pair, msg_hash);
        auto signature = co_await std::move(sign);
        if (!signature) co_return Err(run::executor_error(std::move(signature).error()));
        co_return std::move(*signature);
      });
  registry.register_version_handler(
      Version::v1_1_0(),
      [share = &share, msg_hash = params.msg_hash,
       path = params.derivation_path](mpc::Executor root) -> asio::awaitable<Result<SignatureRecord, Error>> {
        auto key_pair = legacy_key_pair(*share);
        if (!key_pair.ok()) co_return key_pair.take_error();
        // The operation followed this path before the session opened; should
        // the legacy derivation still refuse it, that is the path's error.
        const ecdsa_legacy::LegacyExtendedKeyPair root_key{std::move(key_pair).value()};
        auto child = ecdsa_legacy::derive_legacy_keypair(root_key, path);
        if (!child) co_return Err(Error(EngineError::invalid_derivation_path(path)));
        auto sign = ecdsa_legacy::legacy_sign(std::move(child->key_pair), msg_hash, std::move(root));
        auto signature = co_await std::move(sign);
        if (!signature) co_return Err(run::executor_error(std::move(signature).error()));
        co_return std::move(*signature);
      });

  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

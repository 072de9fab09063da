// Export of the whole ECDSA private key to one party of a stored share: the
// target found in the share's map before anything else, then a session whose
// hash binds the group key and the target, so that parties naming different
// targets never complete their handshakes.
#include "base/fatal.hpp"
#include "ecdsa/extract.hpp"
#include "ecdsa_legacy/extract.hpp"
#include "ecdsa_run_common.hpp"
#include "share_handlers.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

asio::awaitable<Result<std::optional<ecdsa::ExtendedPrivateKey>, Error>> run_ecdsa_extract(RoomArgs room,
                                                                                           ExportParams params) {
  using Extracted = std::optional<ecdsa::ExtendedPrivateKey>;
  LUMENAR_ASSERT(params.secret_share != nullptr, "An export run is given a share. Bug!");
  const EcdsaSecretShare* share = params.secret_share;

  auto open = run::open_export_session<Extracted>(room, *share, params.export_to, ecdsa_run::kExtract,
                                                  uncompressed_public_key(*share));
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<Extracted>& registry = opened->registry;
  const mpc::PartyId target = opened->target;

  registry.register_version_handler(
      Version::v1_5_0(), [share, target](mpc::Executor root) -> asio::awaitable<Result<Extracted, Error>> {
        auto extract = ecdsa::ecdsa_extract_latest(std::move(root), convert_share_to_keypair(*share), target);
        auto extracted = co_await std::move(extract);
        if (!extracted) co_return Err(run::executor_error(std::move(extracted).error()));
        Result<Extracted, Error> out{Extracted()};
        if (extracted->has_value()) {
          // The whole key as a root: depth 0, no parent, child number 0.
          out->emplace(ecdsa::ExtendedPrivateKey{std::move((*extracted)->private_key),
                                                 std::move((*extracted)->chain_code)});
        }
        co_return out;
      });
  registry.register_version_handler(
      Version::v1_1_0(), [share, target](mpc::Executor root) -> asio::awaitable<Result<Extracted, Error>> {
        auto key_pair = legacy_key_pair(*share);
        if (!key_pair.ok()) co_return key_pair.take_error();
        auto toss = mpc::generate_uc_tag(std::move(root));
        auto fresh = co_await std::move(toss);
        if (!fresh.ok()) co_return Err(run::executor_error(std::move(fresh).error()));
        auto extract =
            ecdsa_legacy::legacy_extract_key(mpc::child_executor(*fresh, ecdsa::kExtractLabel), *key_pair, target);
        auto extracted = co_await std::move(extract);
        if (!extracted) co_return Err(run::executor_error(BoxedError(std::move(extracted).error())));
        Result<Extracted, Error> out{Extracted()};
        if (extracted->has_value()) {
          // The record this generation hands over is a root key (depth 0, no
          // parent, child number 0) in the text form; reading it back as the
          // current generation's key cannot fail for a key that checked out.
          ecdsa::ExtendedPrivateKey root_key{std::move((*extracted)->private_key),
                                             std::move((*extracted)->chain_code)};
          const ecdsa::SecretString text = ecdsa::encode_xprv(root_key);
          LUMENAR_ASSERT(text.size() <= ecdsa::kXprvMaxTextSize,
                         "112 bytes should be enough for a bs58 encoded extended key");
          auto upgraded = ecdsa::decode_xprv(text);
          LUMENAR_ASSERT(upgraded.ok(), "Upgrading extracted private key from v1.1.0 to v1.5.0 failed. Bug!");
          out->emplace(std::move(upgraded).value());
        }
        co_return out;
      });

  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

// Import: a whole private key held by one party (the importer) becomes a
// threshold sharing among every party of the session. The importer holds
// the key as a one-party share and reshares it like a reshare holder; every
// recipient deals zero and checks that the result is the announced key.

#include <utility>
#include <vector>

#include "ecdsa_run_common.hpp"
#include "generations.hpp"
#include "share_handlers.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

// The whole key as the generation's one-party key pair; the private key is
// wiped at once.
template <class G>
asio::awaitable<Result<EcdsaSecretShare, Error>> importer_steps(mpc::Executor root, mpc::NumberOfParties threshold,
                                                                SecretArray<32> private_key,
                                                                std::optional<std::array<std::uint8_t, 32>> chain_code,
                                                                std::vector<noise::PublicKey> session_keys) {
  std::optional<typename G::KeyPair> one_party =
      G::from_secret(private_key.span(), chain_code.value_or(ecdsa::ChainCode{}));
  private_key.wipe();
  return run::import_importer_steps<G>(std::move(root), threshold, std::move(one_party), std::move(session_keys));
}

}  // namespace

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_importer_latest(
    mpc::Executor root, mpc::NumberOfParties threshold, SecretArray<32> private_key,
    std::optional<std::array<std::uint8_t, 32>> chain_code, std::vector<noise::PublicKey> session_keys) {
  return importer_steps<CurrentGeneration>(std::move(root), threshold, std::move(private_key), chain_code,
                                           std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_importer_v1_1_0(
    mpc::Executor root, mpc::NumberOfParties threshold, SecretArray<32> private_key,
    std::optional<std::array<std::uint8_t, 32>> chain_code, std::vector<noise::PublicKey> session_keys) {
  return importer_steps<LegacyGeneration>(std::move(root), threshold, std::move(private_key), chain_code,
                                          std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_recipient_latest(
    mpc::Executor root, mpc::NumberOfParties threshold, std::vector<noise::PublicKey> session_keys) {
  return run::import_recipient_steps<CurrentGeneration>(std::move(root), threshold, std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_recipient_v1_1_0(
    mpc::Executor root, mpc::NumberOfParties threshold, std::vector<noise::PublicKey> session_keys) {
  return run::import_recipient_steps<LegacyGeneration>(std::move(root), threshold, std::move(session_keys));
}

// ---- Runs ----

namespace {

// Registers both generations' handlers, each made by
// `handler_for(generation, t, parties)`.
template <class MakeHandler>
auto both_generations(MakeHandler handler_for) {
  return [handler_for = std::move(handler_for)](HandlerRegistry<EcdsaSecretShare>& registry, mpc::NumberOfParties t,
                                                std::vector<noise::PublicKey> parties) {
    registry.register_version_handler(Version::v1_5_0(), handler_for(CurrentGeneration{}, t, parties));
    registry.register_version_handler(Version::v1_1_0(), handler_for(LegacyGeneration{}, t, parties));
  };
}

}  // namespace

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_import_importer(
    RoomArgs room, std::uint16_t threshold, SecretArray<32> private_key,
    std::optional<std::array<std::uint8_t, 32>> chain_code, noise::TransportKeypair own_keypair,
    KeygenIds keygen_ids) {
  auto handlers = both_generations([key = std::move(private_key), chain_code]<class G>(
                                       G, mpc::NumberOfParties t, std::vector<noise::PublicKey> keys) {
    // Each handler holds its own copy, wiped with it.
    return [t, key, chain_code, keys = std::move(keys)](mpc::Executor root) {
      return importer_steps<G>(std::move(root), t, key, chain_code, keys);
    };
  });
  auto import = run::run_import<EcdsaScheme>(std::move(room), threshold, std::move(own_keypair), std::move(keygen_ids),
                                             std::move(handlers));
  co_return co_await std::move(import);
}

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_import_recipient(RoomArgs room, std::uint16_t threshold,
                                                                            noise::TransportKeypair own_keypair,
                                                                            KeygenIds keygen_ids) {
  auto handlers = both_generations([]<class G>(G, mpc::NumberOfParties t, std::vector<noise::PublicKey> keys) {
    return [t, keys = std::move(keys)](mpc::Executor root) {
      return run::import_recipient_steps<G>(std::move(root), t, keys);
    };
  });
  auto import = run::run_import<EcdsaScheme>(std::move(room), threshold, std::move(own_keypair), std::move(keygen_ids),
                                             std::move(handlers));
  co_return co_await std::move(import);
}

}  // namespace lumenar::executor

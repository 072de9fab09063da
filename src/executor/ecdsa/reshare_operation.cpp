// Reshare: an existing key moved to a new party set or threshold, the key
// and chain code unchanged. Holders of the old key that belong to the new
// set ("remaining" parties) deal their Lagrange-weighted shares; new parties
// deal zero and adopt the key and chain code the holders announce.
#include <utility>
#include <vector>

#include "ecdsa_run_common.hpp"
#include "generations.hpp"
#include "share_handlers.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_new_party_latest(
    mpc::Executor root, mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  return run::reshare_new_party_steps<CurrentGeneration>(std::move(root), new_threshold, std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_new_party_v1_1_0(
    mpc::Executor root, mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  return run::reshare_new_party_steps<LegacyGeneration>(std::move(root), new_threshold, std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_remaining_party_latest(
    mpc::Executor root, ecdsa::KeyPair key_pair, std::vector<mpc::PartyId> remaining_party_ids,
    mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  return run::reshare_remaining_party_steps<CurrentGeneration>(
      std::move(root), std::move(key_pair), std::move(remaining_party_ids), new_threshold, std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_remaining_party_v1_1_0(
    mpc::Executor root, ecdsa_legacy::LegacyKeyPair key_pair, std::vector<mpc::PartyId> remaining_party_ids,
    mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  return run::reshare_remaining_party_steps<LegacyGeneration>(
      std::move(root), std::move(key_pair), std::move(remaining_party_ids), new_threshold, std::move(session_keys));
}

// ---- Runs ----

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_reshare_new_party(RoomArgs room,
                                                                             std::uint16_t new_threshold,
                                                                             noise::TransportKeypair own_keypair,
                                                                             KeygenIds keygen_ids) {
  auto reshare = run::run_reshare_new_party<EcdsaScheme>(
      std::move(room), new_threshold, std::move(own_keypair), std::move(keygen_ids),
      [](HandlerRegistry<EcdsaSecretShare>& registry, mpc::NumberOfParties t, std::vector<noise::PublicKey> keys) {
        registry.register_version_handler(Version::v1_5_0(), [t, keys](mpc::Executor root) {
          return ecdsa_reshare_new_party_latest(std::move(root), t, keys);
        });
        registry.register_version_handler(Version::v1_1_0(), [t, keys](mpc::Executor root) {
          return ecdsa_reshare_new_party_v1_1_0(std::move(root), t, keys);
        });
      });
  co_return co_await std::move(reshare);
}

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_reshare_remaining_party(RoomArgs room,
                                                                                   std::uint16_t new_threshold,
                                                                                   const EcdsaSecretShare& share,
                                                                                   KeygenIds keygen_ids) {
  // The size of the new set comes before every other check.
  const std::size_t n = keygen_ids.size();
  if (n == 0 || n > mpc::kMaxParties) co_return Err(run::too_many_parties(n));
  auto reshare = run::run_reshare_remaining_party<EcdsaScheme>(
      std::move(room), new_threshold, share, std::move(keygen_ids),
      [stored = &share](HandlerRegistry<EcdsaSecretShare>& registry, std::vector<mpc::PartyId> ids,
                        mpc::NumberOfParties t, std::vector<noise::PublicKey> keys) {
        registry.register_version_handler(Version::v1_5_0(), [stored, ids, t, keys](mpc::Executor root) {
          return ecdsa_reshare_remaining_party_latest(std::move(root), convert_share_to_keypair(*stored), ids, t, keys);
        });
        registry.register_version_handler(
            Version::v1_1_0(),
            [stored, ids, t, keys](mpc::Executor root) -> asio::awaitable<Result<EcdsaSecretShare, Error>> {
              auto key_pair = legacy_key_pair(*stored);
              if (!key_pair.ok()) co_return key_pair.take_error();
              co_return co_await ecdsa_reshare_remaining_party_v1_1_0(std::move(root), std::move(key_pair).value(), ids,
                                                                      t, keys);
            });
      });
  co_return co_await std::move(reshare);
}

}  // namespace lumenar::executor

// Reshare: an Ed25519 key moved to a new party set or threshold, the key and
// chain code unchanged. Holders of the old key that belong to the new set
// ("remaining" parties) deal their Lagrange-weighted shares; new parties
// deal zero and adopt the key and chain code the holders announce. There is
// no confirmation round: a party whose session ends early keeps nothing new.
#include <utility>
#include <vector>

#include "frost_scheme.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_reshare_new_party(RoomArgs room,
                                                                                 std::uint16_t new_threshold,
                                                                                 noise::TransportKeypair own_keypair,
                                                                                 KeygenIds keygen_ids) {
  auto reshare = run::run_reshare_new_party<FrostScheme>(
      std::move(room), new_threshold, std::move(own_keypair), std::move(keygen_ids),
      [](HandlerRegistry<Ed25519SecretShare>& registry, mpc::NumberOfParties t, std::vector<noise::PublicKey> keys) {
        registry.register_version_handler(Version::v1_1_0(), [t, keys = std::move(keys)](mpc::Executor root) {
          return run::reshare_new_party_steps<FrostScheme>(std::move(root), t, keys);
        });
      });
  co_return co_await std::move(reshare);
}

asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_reshare_remaining_party(RoomArgs room,
                                                                                       std::uint16_t new_threshold,
                                                                                       const Ed25519SecretShare& share,
                                                                                       KeygenIds keygen_ids) {
  auto reshare = run::run_reshare_remaining_party<FrostScheme>(
      std::move(room), new_threshold, share, std::move(keygen_ids),
      [stored = &share](HandlerRegistry<Ed25519SecretShare>& registry, std::vector<mpc::PartyId> ids,
                        mpc::NumberOfParties t, std::vector<noise::PublicKey> keys) {
        registry.register_version_handler(
            Version::v1_1_0(), [stored, ids = std::move(ids), t, keys = std::move(keys)](mpc::Executor root) {
              return run::reshare_remaining_party_steps<FrostScheme>(
                  std::move(root), ed25519_share_v1_to_v2_chaincode(*stored), ids, t, keys);
            });
      });
  co_return co_await std::move(reshare);
}

}  // namespace lumenar::executor

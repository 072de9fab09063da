// Import: a whole Ed25519 private key held by one party (the importer)
// becomes a threshold sharing among every party of the session. The importer
// holds the key as a one-party share and deals it as the only holder; every
// recipient deals zero and checks that the result is the announced key.
// There is no confirmation round: a party whose session ends early has no
// share while the others hold theirs.
#include <optional>
#include <utility>
#include <vector>

#include "frost_scheme.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

// The whole key as a one-party share (chain code zero); the private key is
// wiped at once.
asio::awaitable<Result<Ed25519SecretShare, Error>> importer_steps(mpc::Executor root, mpc::NumberOfParties threshold,
                                                                  frost_ed25519::Ed25519PrivateKey private_key,
                                                                  std::vector<noise::PublicKey> session_keys) {
  auto made = frost_ed25519::signing_key_from_private_key(private_key, std::array<std::uint8_t, 32>{});
  private_key.bytes.wipe();
  std::optional<frost_ed25519::FrostKeyShare> one_party;
  if (made.ok()) one_party.emplace(std::move(made).value());
  return run::import_importer_steps<FrostScheme>(std::move(root), threshold, std::move(one_party),
                                                 std::move(session_keys));
}

}  // namespace

asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_import_importer(RoomArgs room, std::uint16_t threshold,
                                                                               SecretArray<32> private_key, bool is_raw,
                                                                               noise::TransportKeypair own_keypair,
                                                                               KeygenIds keygen_ids) {
  using Form = frost_ed25519::Ed25519PrivateKey::Form;
  frost_ed25519::Ed25519PrivateKey key{is_raw ? Form::Raw : Form::Seed, std::move(private_key)};
  auto import = run::run_import<FrostScheme>(
      std::move(room), threshold, std::move(own_keypair), std::move(keygen_ids),
      [key = std::move(key)](HandlerRegistry<Ed25519SecretShare>& registry, mpc::NumberOfParties t,
                             std::vector<noise::PublicKey> keys) mutable {
        registry.register_version_handler(Version::v1_1_0(),
                                          [t, key = std::move(key), keys = std::move(keys)](mpc::Executor root) {
                                            return importer_steps(std::move(root), t, key, keys);
                                          });
      });
  co_return co_await std::move(import);
}

asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_import_recipient(RoomArgs room, std::uint16_t threshold,
                                                                                noise::TransportKeypair own_keypair,
                                                                                KeygenIds keygen_ids) {
  auto import = run::run_import<FrostScheme>(
      std::move(room), threshold, std::move(own_keypair), std::move(keygen_ids),
      [](HandlerRegistry<Ed25519SecretShare>& registry, mpc::NumberOfParties t, std::vector<noise::PublicKey> keys) {
        registry.register_version_handler(Version::v1_1_0(), [t, keys = std::move(keys)](mpc::Executor root) {
          return run::import_recipient_steps<FrostScheme>(std::move(root), t, keys);
        });
      });
  co_return co_await std::move(import);
}

}  // namespace lumenar::executor

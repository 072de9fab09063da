// Import of an RFC 8032 seed: the importer holds it as a one-party
// exportable share and deals it as the only holder; every recipient receives,
// and stops if any party but one announces a key. There is no confirmation
// round: a party whose session ends early has no share while the others hold
// theirs.
#include <optional>
#include <utility>
#include <vector>

#include "exportable_scheme.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

// Runs on the importer only. It builds a one-party exportable share from the seed, tosses a fresh
// tag, then deals that share to the whole session as its only holder, with the transport-key step
// running beside the dealing.
asio::awaitable<Result<ExportableEd25519SecretShare, Error>> import_importer_latest(
    mpc::Executor root, mpc::NumberOfParties threshold, SecretArray<32> seed,
    std::vector<noise::PublicKey> session_keys) {
  std::optional<frost_ed25519::ExportableKeyShare> one_party = frost_ed25519::build_exportable_key(seed.span());
  // The seed copy is wiped before the success check and before any await, so its bytes are gone
  // whether or not a key was built.
  seed.wipe();
  // An unusable seed fails here, before any message is sent, so the recipients' sessions end
  // without a share.
  if (!one_party) co_return Err(run::invalid_imported_key());

  // The recipients toss the same tag before their dealing step, so both sides keep their sessions
  // in step.
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(run::executor_error(std::move(fresh).error()));
  mpc::Executor tag = std::move(fresh).value();

  // Importer and recipients pass the same reshare label, so their dealing steps run under the same
  // name.
  auto steps = run::keys_beside_dealing<ExportableScheme>(
      std::move(tag), ed25519_run::kImportReshareLabel, std::move(session_keys),
      [share = std::move(*one_party), threshold](mpc::Executor dealing) {
        // The holder list names only the importer's own share id. That makes it the only dealer,
        // which is what the recipients' limit of one announcer expects.
        std::vector<mpc::PartyId> holders{share.share_id};
        return frost_ed25519::exportable_reshare_key(std::move(dealing), share, std::move(holders), threshold);
      });
  // The share was moved into the dealing closure, so only the emptied optional is dropped here.
  one_party.reset();
  co_return co_await std::move(steps);
}

// Runs on every party but the importer: the same tag toss and transport-key step, with the
// receiving side of the dealing.
asio::awaitable<Result<ExportableEd25519SecretShare, Error>> import_recipient_latest(
    mpc::Executor root, mpc::NumberOfParties threshold, std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(run::executor_error(std::move(fresh).error()));
  mpc::Executor tag = std::move(fresh).value();

  auto steps = run::keys_beside_dealing<ExportableScheme>(
      std::move(tag), ed25519_run::kImportReshareLabel, std::move(session_keys), [threshold](mpc::Executor dealing) {
        // One importer: a second announcer is refused before any share moves.
        return frost_ed25519::exportable_receive_shares(std::move(dealing), threshold, 1);
      });
  co_return co_await std::move(steps);
}

}  // namespace

// The registering closure is mutable so the seed it holds can be moved on into the version
// handler.
asio::awaitable<Result<ExportableEd25519SecretShare, Error>> run_exportable_ed25519_import_importer(
    RoomArgs room, std::uint16_t threshold, SecretArray<32> seed, noise::TransportKeypair own_keypair,
    KeygenIds keygen_ids) {
  auto import = run::run_import<ExportableScheme>(
      std::move(room), threshold, std::move(own_keypair), std::move(keygen_ids),
      [seed = std::move(seed)](HandlerRegistry<ExportableEd25519SecretShare>& registry, mpc::NumberOfParties t,
                               std::vector<noise::PublicKey> keys) mutable {
        // The handler is not mutable, so each call passes copies of the threshold, seed and keys
        // to import_importer_latest.
        registry.register_version_handler(Version::v1_2_0(),
                                          [t, seed = std::move(seed), keys = std::move(keys)](mpc::Executor root) {
                                            return import_importer_latest(std::move(root), t, seed, keys);
                                          });
      });
  co_return co_await std::move(import);
}

// The recipient's entry takes no seed; the checks, the session and the share's assembly all come
// from run_import.
asio::awaitable<Result<ExportableEd25519SecretShare, Error>> run_exportable_ed25519_import_recipient(
    RoomArgs room, std::uint16_t threshold, noise::TransportKeypair own_keypair, KeygenIds keygen_ids) {
  auto import = run::run_import<ExportableScheme>(
      std::move(room), threshold, std::move(own_keypair), std::move(keygen_ids),
      [](HandlerRegistry<ExportableEd25519SecretShare>& registry, mpc::NumberOfParties t,
         std::vector<noise::PublicKey> keys) {
        registry.register_version_handler(Version::v1_2_0(), [t, keys = std::move(keys)](mpc::Executor root) {
          return import_recipient_latest(std::move(root), t, keys);
        });
      });
  co_return co_await std::move(import);
}

}  // namespace lumenar::executor

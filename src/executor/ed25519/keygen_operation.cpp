// Ed25519 key generation as an operation run: a session over the given party
// set, "ED25519 KEYGEN" closing the session hash, and the FROST key share
// stored (format 2) with the run's transport key pair and the session's
// party map.
#include "ed25519_run_common.hpp"
#include "frost_ed25519/dkg.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_keygen(RoomArgs room, KeygenParams params) {
  // A value no session can hold is refused before the room is joined; t
  // above n is the key generation's own error, before its first message.
  auto threshold = mpc::NumberOfParties::create(params.t);
  if (!threshold) co_return Err(Error(EngineError::number_of_parties_too_high(threshold.error())));

  auto open = run::open_party_set_session<frost_ed25519::FrostKeyShare>(
      room, params.own_keypair, run::session_keys_of(params.keygen_ids), ed25519_run::kKeygen.operation, params.n,
      params.t);
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<frost_ed25519::FrostKeyShare> registry = std::move(*opened);
  PartyPublicKeyMap party_map = run::share_parties(*registry.session().party_map);
  registry.extend_prologue(ed25519_run::kKeygen.stage);

  registry.register_version_handler(
      Version::v1_1_0(),
      [t = *threshold](mpc::Executor root) -> asio::awaitable<Result<frost_ed25519::FrostKeyShare, Error>> {
        auto keygen = frost_ed25519::ed25519_keygen_latest(std::move(root), t);
        auto key_share = co_await std::move(keygen);
        if (!key_share) co_return Err(run::executor_error(std::move(key_share).error()));
        co_return std::move(*key_share);
      });

  auto run = run_with_handlers(std::move(registry));
  auto key_share = co_await std::move(run);
  if (!key_share) co_return Err(std::move(key_share).error());
  co_return Ed25519SecretShare{Ed25519SecretShare::Key(std::in_place_index<2>, std::move(*key_share)),
                               std::move(params.own_keypair), std::move(party_map)};
}

}  // namespace lumenar::executor

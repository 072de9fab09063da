// ECDSA key generation as an operation run: a session over the given party
// set, "ECDSA KEYGEN" closing the session hash, and the generation's key
// pair stored with the run's transport key pair and the session's party map.
#include "base/fatal.hpp"
#include "ecdsa/keygen.hpp"
#include "ecdsa_run_common.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_keygen(RoomArgs room, KeygenParams params) {
  // The generation needs t as a count; a value no session can hold is
  // refused before the room is joined. t above n is the generation's error.
  auto threshold = mpc::NumberOfParties::create(params.t);
  if (!threshold) co_return Err(Error(EngineError::number_of_parties_too_high(threshold.error())));

  std::vector<noise::PublicKey> keygen_ids(params.keygen_ids.begin(), params.keygen_ids.end());
  auto open = open_session_party_set(room.server, room.room, params.own_keypair, std::move(keygen_ids),
                                     std::string(ecdsa_run::kKeygen.operation), params.n, params.t, room.config);
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());

  HandlerRegistry<ecdsa::KeyPair> registry(std::move(*opened));
  registry.options = room.options;
  LUMENAR_ASSERT(registry.session().party_map.has_value(), "Bug! We passed a Set, so we should have a map ready");
  PartyPublicKeyMap party_map = ecdsa_run::share_parties(*registry.session().party_map);
  registry.extend_prologue(ecdsa_run::kKeygen.stage);

  registry.register_version_handler(
      Version::v1_5_0(), [t = *threshold](mpc::Executor root) -> asio::awaitable<Result<ecdsa::KeyPair, Error>> {
        auto keygen = ecdsa::ecdsa_keygen_latest(std::move(root), t);
        auto key_pair = co_await std::move(keygen);
        if (!key_pair) co_return Err(ecdsa_run::executor_error(std::move(key_pair).error()));
        co_return std::move(*key_pair);
      });
  // The legacy generation is not built: a session agreeing on v1.1.0 to
  // v1.4.0 finds no handler and ends with UnexpectedVersion.

  auto run = run_with_handlers(std::move(registry));
  auto key_pair = co_await std::move(run);
  if (!key_pair) co_return Err(std::move(key_pair).error());
  co_return EcdsaSecretShare{EcdsaSecretShare::Key(std::in_place_index<3>, std::move(*key_pair)),
                             std::move(params.own_keypair), std::move(party_map)};
}

}  // namespace lumenar::executor

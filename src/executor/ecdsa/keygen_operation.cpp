// ECDSA key generation as an operation run: a session over the given party
// set, "ECDSA KEYGEN" closing the session hash, and the generation's key
// pair stored with the run's transport key pair and the session's party map.
#include "ecdsa/keygen.hpp"
#include "ecdsa_legacy/keygen.hpp"
#include "ecdsa_run_common.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_keygen(RoomArgs room, KeygenParams params) {
  // The generation needs t as a count; a value no session can hold is
  // refused before the room is joined. t above n is the generation's error.
  auto threshold = mpc::NumberOfParties::create(params.t);
  if (!threshold) co_return Err(Error(EngineError::number_of_parties_too_high(threshold.error())));

  // The key part of the share: format 3 from the current generation,
  // format 2 (no multiplier maps) from the legacy one.
  using Key = EcdsaSecretShare::Key;
  auto open = run::open_party_set_session<Key>(room, params.own_keypair, run::session_keys_of(params.keygen_ids),
                                               ecdsa_run::kKeygen.operation, params.n, params.t);
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<Key> registry = std::move(*opened);
  PartyPublicKeyMap party_map = run::share_parties(*registry.session().party_map);
  registry.extend_prologue(ecdsa_run::kKeygen.stage);

  registry.register_version_handler(
      Version::v1_5_0(), [t = *threshold](mpc::Executor root) -> asio::awaitable<Result<Key, Error>> {
        auto keygen = ecdsa::ecdsa_keygen_latest(std::move(root), t);
        auto key_pair = co_await std::move(keygen);
        if (!key_pair) co_return Err(run::executor_error(std::move(key_pair).error()));
        co_return Key(std::in_place_index<3>, std::move(*key_pair));
      });
  registry.register_version_handler(
      Version::v1_1_0(), [t = *threshold](mpc::Executor root) -> asio::awaitable<Result<Key, Error>> {
        auto toss = mpc::generate_uc_tag(std::move(root));
        auto fresh = co_await std::move(toss);
        if (!fresh.ok()) co_return Err(run::executor_error(std::move(fresh).error()));
        auto keygen = ecdsa_legacy::legacy_keygen(mpc::child_executor(*fresh, ecdsa::kKeygenLabel), t);
        auto key_pair = co_await std::move(keygen);
        if (!key_pair) co_return Err(run::executor_error(BoxedError(std::move(key_pair).error())));
        co_return Key(std::in_place_index<2>, ecdsa_share::Legacy{std::move(*key_pair), std::nullopt});
      });

  auto run = run_with_handlers(std::move(registry));
  auto key = co_await std::move(run);
  if (!key) co_return Err(std::move(key).error());
  co_return EcdsaSecretShare{std::move(*key), std::move(params.own_keypair), std::move(party_map)};
}

}  // namespace lumenar::executor

// Reception of an exportable key that another party of the room samples and
// deals: a party-set session under the sampler's operation name, whose hash
// takes n and t a second time after the name, and the receiving side of the
// dealing. There is no confirmation round: a party whose session ends early
// has no share while the others hold theirs.
#include "exportable_run_common.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

asio::awaitable<Result<frost_ed25519::ExportableKeyShare, Error>> receive_key_latest(mpc::Executor root,
                                                                                     mpc::NumberOfParties t) {
  auto receive = frost_ed25519::exportable_receive_key_latest(std::move(root), t);
  auto share = co_await std::move(receive);
  if (!share.ok()) co_return Err(run::executor_error(std::move(share).error()));
  co_return std::move(share).value();
}

}  // namespace

asio::awaitable<Result<ExportableEd25519SecretShare, Error>> run_exportable_ed25519_receive_key(RoomArgs room,
                                                                                                KeygenParams params) {
  // The dealing could not reach a threshold above n: refused before the room.
  auto threshold = ed25519_run::checked_threshold(params.t, params.n);
  if (!threshold.ok()) co_return threshold.take_error();

  auto open = run::open_party_set_session<frost_ed25519::ExportableKeyShare>(
      room, params.own_keypair, run::session_keys_of(params.keygen_ids), exportable_run::kReceiveKey, params.n,
      params.t);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  HandlerRegistry<frost_ed25519::ExportableKeyShare> registry = std::move(opened).value();
  PartyPublicKeyMap party_map = run::share_parties(*registry.session().party_map);
  registry.session().party_map.reset();
  registry.extend_prologue(exportable_run::kReceiveKey);
  registry.extend_prologue(exportable_run::u16_le(params.n));
  registry.extend_prologue(exportable_run::u16_le(params.t));
  registry.register_version_handler(
      Version::v1_2_0(), [t = *threshold](mpc::Executor root) { return receive_key_latest(std::move(root), t); });

  auto run = run_with_handlers(std::move(registry));
  auto key_share = co_await std::move(run);
  if (!key_share.ok()) co_return Err(std::move(key_share).error());
  co_return ExportableEd25519SecretShare{.key_share = std::move(key_share).value(),
                                         .transport_keypair = std::move(params.own_keypair),
                                         .partyid_pubkey_map = std::move(party_map)};
}

}  // namespace lumenar::executor

// Refresh: a new random sharing of the same key among the same parties with
// the same threshold, and new transport keys, so old and new shares never
// combine.
#include <utility>
#include <vector>

#include "ecdsa/keygen.hpp"
#include "ecdsa_run_common.hpp"
#include "share_handlers.hpp"
#include "sub_tasks.hpp"
#include "transport_keys.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

// Every party of the session is a holder, weighted over all of their ids.
asio::awaitable<ResharingOutcome> refresh_reshare_task(mpc::Executor refresh, ecdsa::KeyPair key_pair) {
  mpc::Executor reshare = mpc::child_executor(refresh, kRefreshReshareLabel);
  std::vector<mpc::PartyId> holders(refresh.parties().begin(), refresh.parties().end());
  const mpc::NumberOfParties threshold = key_pair.threshold;
  auto run = ecdsa::keygen_inner_holder(std::move(reshare), std::move(key_pair), std::move(holders), threshold);
  co_return co_await std::move(run);
}

std::vector<noise::PublicKey> session_keys_of(const PartyPublicKeyMap& map) {
  std::vector<noise::PublicKey> out;
  out.reserve(map.size());
  for (const auto& [id, key] : map) out.push_back(noise::PublicKey{key.bytes});
  return out;
}

}  // namespace

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_refresh_latest(mpc::Executor root, ecdsa::KeyPair key_pair,
                                                                      std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  const mpc::Executor tag = std::move(fresh).value();

  const std::size_t parties = tag.parties().size();
  if (parties != key_pair.party_count.value()) {
    co_return Err(Error(EngineError::invalid_number_of_parties(key_pair.party_count.value(), parties)));
  }

  auto keys_spawn = mpc::spawn_on_current_runtime(
      refresh_transport_keys(mpc::child_executor(tag, kTransportKeyRefreshLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);
  auto reshare_spawn =
      mpc::spawn_on_current_runtime(refresh_reshare_task(mpc::child_executor(tag, kRefreshLabel), std::move(key_pair)));
  auto reshare_task = co_await std::move(reshare_spawn);

  auto joining = join_both(std::move(keys_task), std::move(reshare_task));
  JoinedSteps joined = co_await std::move(joining);
  co_return new_share_from_steps(std::move(joined));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_refresh(RoomArgs room, const EcdsaSecretShare& share) {
  auto open = ecdsa_run::open_share_session<EcdsaSecretShare>(room, share, ecdsa_run::kRefresh);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());

  HandlerRegistry<EcdsaSecretShare> registry = std::move(opened).value();
  registry.extend_prologue(uncompressed_public_key(share));
  registry.extend_prologue(ecdsa_run::kRefresh.stage);
  registry.register_version_handler(
      Version::v1_5_0(), [stored = &share, keys = session_keys_of(share.partyid_pubkey_map)](mpc::Executor root) {
        return ecdsa_refresh_latest(std::move(root), convert_share_to_keypair(*stored), keys);
      });
  // The legacy generation is not built: a session agreeing on v1.1.0 to
  // v1.4.0 finds no handler and ends with UnexpectedVersion.
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

// Refresh: a new random sharing of the same Ed25519 key among the same
// parties with the same threshold, and new transport keys, so old and new
// shares never combine. There is no confirmation round: a party whose
// session ends early keeps its old share while the others hold new ones.
#include <utility>
#include <vector>

#include "ed25519_run_common.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

// Every party of the session is a holder, weighted over all of their ids.
asio::awaitable<ed25519_run::ResharingOutcome> refresh_reshare_task(mpc::Executor refresh,
                                                                    frost_ed25519::FrostKeyShare key_share) {
  mpc::Executor reshare = mpc::child_executor(refresh, ed25519_run::kRefreshReshareLabel);
  std::vector<mpc::PartyId> holders(refresh.parties().begin(), refresh.parties().end());
  const mpc::NumberOfParties threshold = key_share.threshold;
  auto run =
      frost_ed25519::frost_reshare_two_rounds(std::move(reshare), std::move(key_share), std::move(holders), threshold);
  co_return co_await std::move(run);
}

asio::awaitable<Result<Ed25519SecretShare, Error>> ed25519_refresh_latest(mpc::Executor root,
                                                                          frost_ed25519::FrostKeyShare key_share,
                                                                          std::vector<noise::PublicKey> session_keys) {
  // Every holder must take part, and a missing one is known before the coin
  // toss: nobody sends a message for a refresh that cannot happen.
  const std::size_t parties = root.parties().size();
  if (parties != key_share.party_count.value()) {
    co_return Err(Error(EngineError::invalid_number_of_parties(key_share.party_count.value(), parties)));
  }
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  const mpc::Executor tag = std::move(fresh).value();

  auto keys_spawn = mpc::spawn_on_current_runtime(refresh_transport_keys(
      mpc::child_executor(tag, ed25519_run::kRefreshTransportKeysLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);
  auto reshare_spawn = mpc::spawn_on_current_runtime(
      refresh_reshare_task(mpc::child_executor(tag, ed25519_run::kRefreshLabel), std::move(key_share)));
  auto reshare_task = co_await std::move(reshare_spawn);

  auto joining = join_both(std::move(keys_task), std::move(reshare_task));
  ed25519_run::JoinedSteps joined = co_await std::move(joining);
  co_return ed25519_run::new_share_from_steps(std::move(joined));
}

}  // namespace

asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_refresh(RoomArgs room, const Ed25519SecretShare& share) {
  auto open = ecdsa_run::open_share_session<Ed25519SecretShare>(room, share, ed25519_run::kRefresh);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());

  HandlerRegistry<Ed25519SecretShare> registry = std::move(opened).value();
  registry.extend_prologue(share.public_key().to_bytes());
  registry.extend_prologue(ed25519_run::kRefresh.stage);
  registry.register_version_handler(
      Version::v1_1_0(),
      [stored = &share, keys = ed25519_run::session_keys_of(share.partyid_pubkey_map)](mpc::Executor root) {
        return ed25519_refresh_latest(std::move(root), ed25519_share_v1_to_v2_chaincode(*stored), keys);
      });
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

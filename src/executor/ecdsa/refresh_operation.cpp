// Refresh: a new random sharing of the same key among the same parties with
// the same threshold, and new transport keys, so old and new shares never
// combine.
#include <utility>
#include <vector>

#include "ecdsa/keygen.hpp"
#include "ecdsa_run_common.hpp"
#include "generations.hpp"
#include "share_handlers.hpp"
#include "sub_tasks.hpp"
#include "transport_keys.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

std::vector<noise::PublicKey> session_keys_of(const PartyPublicKeyMap& map) {
  std::vector<noise::PublicKey> out;
  out.reserve(map.size());
  for (const auto& [id, key] : map) out.push_back(noise::PublicKey{key.bytes});
  return out;
}

template <class G>
asio::awaitable<Result<EcdsaSecretShare, Error>> refresh_steps(mpc::Executor root, typename G::KeyPair key_pair,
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
      mpc::spawn_on_current_runtime(G::refresh(mpc::child_executor(tag, kRefreshLabel), std::move(key_pair)));
  auto reshare_task = co_await std::move(reshare_spawn);

  auto joining = join_both(std::move(keys_task), std::move(reshare_task));
  auto joined = co_await std::move(joining);
  co_return new_share_from_steps(std::move(joined));
}

}  // namespace

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_refresh_latest(mpc::Executor root, ecdsa::KeyPair key_pair,
                                                                      std::vector<noise::PublicKey> session_keys) {
  return refresh_steps<CurrentGeneration>(std::move(root), std::move(key_pair), std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_refresh_v1_1_0(mpc::Executor root,
                                                                      ecdsa_legacy::LegacyKeyPair key_pair,
                                                                      std::vector<noise::PublicKey> session_keys) {
  return refresh_steps<LegacyGeneration>(std::move(root), std::move(key_pair), std::move(session_keys));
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
  registry.register_version_handler(
      Version::v1_1_0(),
      [stored = &share, keys = session_keys_of(share.partyid_pubkey_map)](
          mpc::Executor root) -> asio::awaitable<Result<EcdsaSecretShare, Error>> {
        auto key_pair = legacy_key_pair(*stored);
        if (!key_pair.ok()) co_return key_pair.take_error();
        co_return co_await ecdsa_refresh_v1_1_0(std::move(root), std::move(key_pair).value(), keys);
      });
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

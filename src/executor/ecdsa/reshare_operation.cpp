// Reshare: an existing key moved to a new party set or threshold, the key
// and chain code unchanged. Holders of the old key that belong to the new
// set ("remaining" parties) deal their Lagrange-weighted shares; new parties
// deal zero and adopt the key and chain code the holders announce.
#include <algorithm>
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

// The announcement's halves: chain code, then the compressed key.
std::array<std::uint8_t, 32> chain_code_of(const std::array<std::uint8_t, 65>& announced) {
  std::array<std::uint8_t, 32> out{};
  std::copy_n(announced.begin(), out.size(), out.begin());
  return out;
}
std::array<std::uint8_t, 33> key_of(const std::array<std::uint8_t, 65>& announced) {
  std::array<std::uint8_t, 33> out{};
  std::copy_n(announced.begin() + 32, out.size(), out.begin());
  return out;
}

// Both roles after the announcements: the resharing and the transport keys
// as two tasks under the tossed tag.
template <class ReshareTask>
asio::awaitable<Result<EcdsaSecretShare, Error>> run_reshare_steps(const mpc::Executor& tag, ReshareTask resharing,
                                                                   std::vector<noise::PublicKey> session_keys) {
  auto reshare_spawn = mpc::spawn_on_current_runtime(std::move(resharing));
  auto reshare_task = co_await std::move(reshare_spawn);
  auto keys_spawn = mpc::spawn_on_current_runtime(
      refresh_transport_keys(mpc::child_executor(tag, kTransportKeyRefreshLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);
  auto joining = join_both(std::move(keys_task), std::move(reshare_task));
  auto joined = co_await std::move(joining);
  co_return new_share_from_steps(std::move(joined));
}

Error sync_failed() { return Error(EngineError(EngineError::PublicKeyAndChaincodeSyncFailed)); }

template <class G>
asio::awaitable<Result<EcdsaSecretShare, Error>> new_party_steps(mpc::Executor root,
                                                                 mpc::NumberOfParties new_threshold,
                                                                 std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  mpc::Executor tag = std::move(fresh).value();

  if (auto sent = mpc::broadcast(tag, ReshareAnnouncement()); !sent.ok()) {
    co_return Err(Error(EngineError::executor(std::move(sent).error())));
  }
  std::optional<std::array<std::uint8_t, 65>> adopted;
  {
    auto stream = mpc::receive_from_others<ReshareAnnouncement>(tag);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(Error(EngineError::executor(std::move(*item).error())));
      const ReshareAnnouncement& announced = item->value().value;
      if (!announced) continue;
      if (!adopted) {
        // The key is checked once, when adopted; later ones must equal it.
        if (auto checked = check_announced_key(key_of(*announced)); !checked.ok()) {
          co_return Err(Error(EngineError::executor(BoxedError(std::move(checked).error()))));
        }
        adopted = *announced;
      } else if (*adopted != *announced) {
        co_return Err(sync_failed());
      }
    }
  }
  // No holder in the session: there is nothing to adopt.
  if (!adopted) co_return Err(sync_failed());

  auto resharing =
      G::new_party(mpc::child_executor(tag, kReshareLabel), new_threshold, key_of(*adopted), chain_code_of(*adopted));
  auto steps = run_reshare_steps(tag, std::move(resharing), std::move(session_keys));
  co_return co_await std::move(steps);
}

template <class G>
asio::awaitable<Result<EcdsaSecretShare, Error>> remaining_party_steps(mpc::Executor root,
                                                                       typename G::KeyPair key_pair,
                                                                       std::vector<mpc::PartyId> remaining_party_ids,
                                                                       mpc::NumberOfParties new_threshold,
                                                                       std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  mpc::Executor tag = std::move(fresh).value();

  std::array<std::uint8_t, 65> own{};
  std::copy(key_pair.chain_code.begin(), key_pair.chain_code.end(), own.begin());
  const auto compressed = key_pair.public_key.to_compressed();
  std::copy(compressed.begin(), compressed.end(), own.begin() + 32);
  if (auto sent = mpc::broadcast(tag, ReshareAnnouncement(own)); !sent.ok()) {
    co_return Err(Error(EngineError::executor(std::move(sent).error())));
  }
  std::size_t holders_announced = 0;
  {
    auto stream = mpc::receive_from_others<ReshareAnnouncement>(tag);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(Error(EngineError::executor(std::move(*item).error())));
      const ReshareAnnouncement& announced = item->value().value;
      if (!announced) continue;
      if (*announced != own) co_return Err(sync_failed());
      ++holders_announced;
    }
  }
  if (holders_announced + 1 != remaining_party_ids.size()) co_return Err(sync_failed());

  std::sort(remaining_party_ids.begin(), remaining_party_ids.end());
  auto resharing = G::holder(mpc::child_executor(tag, kReshareLabel), std::move(key_pair),
                             std::move(remaining_party_ids), new_threshold);
  auto steps = run_reshare_steps(tag, std::move(resharing), std::move(session_keys));
  co_return co_await std::move(steps);
}

}  // namespace

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_new_party_latest(
    mpc::Executor root, mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  return new_party_steps<CurrentGeneration>(std::move(root), new_threshold, std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_new_party_v1_1_0(
    mpc::Executor root, mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  return new_party_steps<LegacyGeneration>(std::move(root), new_threshold, std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_remaining_party_latest(
    mpc::Executor root, ecdsa::KeyPair key_pair, std::vector<mpc::PartyId> remaining_party_ids,
    mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  return remaining_party_steps<CurrentGeneration>(std::move(root), std::move(key_pair), std::move(remaining_party_ids),
                                                  new_threshold, std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_remaining_party_v1_1_0(
    mpc::Executor root, ecdsa_legacy::LegacyKeyPair key_pair, std::vector<mpc::PartyId> remaining_party_ids,
    mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  return remaining_party_steps<LegacyGeneration>(std::move(root), std::move(key_pair), std::move(remaining_party_ids),
                                                 new_threshold, std::move(session_keys));
}

// ---- Runs ----

namespace {

std::vector<noise::PublicKey> session_keys_of(const KeygenIds& keygen_ids) {
  return std::vector<noise::PublicKey>(keygen_ids.begin(), keygen_ids.end());
}

}  // namespace

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_reshare_new_party(RoomArgs room,
                                                                             std::uint16_t new_threshold,
                                                                             noise::TransportKeypair own_keypair,
                                                                             KeygenIds keygen_ids) {
  if (!keygen_ids.contains(own_keypair.public_key())) {
    co_return Err(Error(EngineError::current_party_missing_in_remaining_parties(own_keypair.public_key())));
  }
  const std::size_t n = keygen_ids.size();
  if (n > mpc::kMaxParties) co_return Err(too_many_parties(n));
  auto threshold = checked_threshold(new_threshold);
  if (!threshold.ok()) co_return threshold.take_error();

  auto open = open_session_party_set(room.server, room.room, std::move(own_keypair), session_keys_of(keygen_ids),
                                     std::string(ecdsa_run::kReshare.operation), static_cast<std::uint16_t>(n), new_threshold,
                                     room.config);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());

  HandlerRegistry<EcdsaSecretShare> registry(std::move(opened).value());
  registry.options = room.options;
  registry.extend_prologue(ecdsa_run::kReshare.stage);
  registry.register_version_handler(
      Version::v1_5_0(), [t = *threshold, keys = session_keys_of(keygen_ids)](mpc::Executor root) {
        return ecdsa_reshare_new_party_latest(std::move(root), t, keys);
      });
  registry.register_version_handler(
      Version::v1_1_0(), [t = *threshold, keys = session_keys_of(keygen_ids)](mpc::Executor root) {
        return ecdsa_reshare_new_party_v1_1_0(std::move(root), t, keys);
      });
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_reshare_remaining_party(RoomArgs room,
                                                                                   std::uint16_t new_threshold,
                                                                                   const EcdsaSecretShare& share,
                                                                                   KeygenIds keygen_ids) {
  const std::size_t n = keygen_ids.size();
  if (n == 0 || n > mpc::kMaxParties) co_return Err(too_many_parties(n));
  const noise::PublicKey own_key = share.transport_keypair.public_key();
  if (!keygen_ids.contains(own_key)) {
    co_return Err(Error(EngineError::current_party_missing_in_remaining_parties(own_key)));
  }
  // The old ids of the holders that stay, found by their transport keys.
  std::vector<mpc::PartyId> remaining_party_ids;
  for (const auto& [old_id, key] : share.partyid_pubkey_map) {
    if (keygen_ids.contains(noise::PublicKey{key.bytes})) remaining_party_ids.push_back(old_id);
  }
  if (remaining_party_ids.size() < share.threshold().value()) {
    co_return Err(Error(
        EngineError::insufficient_remaining_parties(remaining_party_ids.size(), share.threshold().value())));
  }
  auto threshold = checked_threshold(new_threshold);
  if (!threshold.ok()) co_return threshold.take_error();

  auto open = open_session_party_set(room.server, room.room, share.transport_keypair, session_keys_of(keygen_ids),
                                     std::string(ecdsa_run::kReshare.operation), static_cast<std::uint16_t>(n), new_threshold,
                                     room.config);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  LUMENAR_ASSERT(opened->party_map.has_value(), "Bug! We passed a Set, so we should have a map ready");

  HandlerRegistry<EcdsaSecretShare> registry(std::move(opened).value());
  registry.options = room.options;
  registry.extend_prologue(ecdsa_run::kReshare.stage);
  std::vector<mpc::PartyId> legacy_ids = remaining_party_ids;
  registry.register_version_handler(Version::v1_5_0(), [stored = &share, ids = std::move(remaining_party_ids),
                                                        t = *threshold,
                                                        keys = session_keys_of(keygen_ids)](mpc::Executor root) {
    return ecdsa_reshare_remaining_party_latest(std::move(root), convert_share_to_keypair(*stored), ids, t, keys);
  });
  registry.register_version_handler(
      Version::v1_1_0(), [stored = &share, ids = std::move(legacy_ids), t = *threshold,
                          keys = session_keys_of(keygen_ids)](
                             mpc::Executor root) -> asio::awaitable<Result<EcdsaSecretShare, Error>> {
        auto key_pair = legacy_key_pair(*stored);
        if (!key_pair.ok()) co_return key_pair.take_error();
        co_return co_await ecdsa_reshare_remaining_party_v1_1_0(std::move(root), std::move(key_pair).value(), ids, t,
                                                                keys);
      });
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

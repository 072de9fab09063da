// Reshare: an Ed25519 key moved to a new party set or threshold, the key and
// chain code unchanged. Holders of the old key that belong to the new set
// ("remaining" parties) deal their Lagrange-weighted shares; new parties
// deal zero and adopt the key and chain code the holders announce. There is
// no confirmation round: a party whose session ends early keeps nothing new.
#include <algorithm>
#include <utility>
#include <vector>

#include "ed25519_run_common.hpp"
#include "pellam/codec.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

// What a party announces on the tossed tag: a holder the compressed group
// key then the chain code (64 bytes), a new party the option absent.
using Announcement = std::optional<std::array<std::uint8_t, 64>>;

std::array<std::uint8_t, 32> key_of(const std::array<std::uint8_t, 64>& a) {
  std::array<std::uint8_t, 32> out{};
  std::copy_n(a.begin(), 32, out.begin());
  return out;
}
std::array<std::uint8_t, 32> chain_code_of(const std::array<std::uint8_t, 64>& a) {
  std::array<std::uint8_t, 32> out{};
  std::copy_n(a.begin() + 32, 32, out.begin());
  return out;
}

Error sync_failed() { return Error(EngineError(EngineError::PublicKeyAndChaincodeSyncFailed)); }

asio::awaitable<ed25519_run::ResharingOutcome> new_party_reshare_task(mpc::Executor reshare,
                                                                      std::array<std::uint8_t, 64> adopted,
                                                                      mpc::NumberOfParties threshold) {
  auto run =
      frost_ed25519::frost_keygen_two_rounds(std::move(reshare), key_of(adopted), chain_code_of(adopted), threshold);
  co_return co_await std::move(run);
}

asio::awaitable<ed25519_run::ResharingOutcome> remaining_party_reshare_task(mpc::Executor reshare,
                                                                            frost_ed25519::FrostKeyShare key_share,
                                                                            std::vector<mpc::PartyId> holders,
                                                                            mpc::NumberOfParties threshold) {
  auto run =
      frost_ed25519::frost_reshare_two_rounds(std::move(reshare), std::move(key_share), std::move(holders), threshold);
  co_return co_await std::move(run);
}

// Both roles after the announcements: the resharing and the transport keys
// as two tasks under the tossed tag.
template <class ReshareTask>
asio::awaitable<Result<Ed25519SecretShare, Error>> run_reshare_steps(const mpc::Executor& tag, ReshareTask resharing,
                                                                     std::vector<noise::PublicKey> session_keys) {
  auto reshare_spawn = mpc::spawn_on_current_runtime(std::move(resharing));
  auto reshare_task = co_await std::move(reshare_spawn);
  auto keys_spawn = mpc::spawn_on_current_runtime(refresh_transport_keys(
      mpc::child_executor(tag, ed25519_run::kReshareTransportKeysLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);
  auto joining = join_both(std::move(keys_task), std::move(reshare_task));
  ed25519_run::JoinedSteps joined = co_await std::move(joining);
  co_return ed25519_run::new_share_from_steps(std::move(joined));
}

asio::awaitable<Result<Ed25519SecretShare, Error>> ed25519_reshare_new_party_latest(
    mpc::Executor root, mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  mpc::Executor tag = std::move(fresh).value();

  if (auto sent = mpc::broadcast(tag, Announcement()); !sent.ok()) {
    co_return Err(Error(EngineError::executor(std::move(sent).error())));
  }
  Announcement adopted;
  {
    auto stream = mpc::receive_from_others<Announcement>(tag);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(Error(EngineError::executor(std::move(*item).error())));
      const Announcement& announced = item->value().value;
      if (!announced) continue;
      if (!adopted) {
        adopted = announced;
      } else if (*adopted != *announced) {
        co_return Err(sync_failed());
      }
    }
  }
  // No holder in the session: there is no key to take a share of.
  if (!adopted) co_return Err(sync_failed());

  auto resharing =
      new_party_reshare_task(mpc::child_executor(tag, ed25519_run::kReshareLabel), *adopted, new_threshold);
  auto steps = run_reshare_steps(tag, std::move(resharing), std::move(session_keys));
  co_return co_await std::move(steps);
}

asio::awaitable<Result<Ed25519SecretShare, Error>> ed25519_reshare_remaining_party_latest(
    mpc::Executor root, frost_ed25519::FrostKeyShare key_share, std::vector<mpc::PartyId> remaining_party_ids,
    mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  std::array<std::uint8_t, 64> own{};
  const auto key = key_share.group_public_key.to_bytes();
  std::copy(key.begin(), key.end(), own.begin());
  std::copy(key_share.chain_code.begin(), key_share.chain_code.end(), own.begin() + 32);

  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  mpc::Executor tag = std::move(fresh).value();

  if (auto sent = mpc::broadcast(tag, Announcement(own)); !sent.ok()) {
    co_return Err(Error(EngineError::executor(std::move(sent).error())));
  }
  std::size_t holders_announced = 0;
  {
    auto stream = mpc::receive_from_others<Announcement>(tag);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(Error(EngineError::executor(std::move(*item).error())));
      const Announcement& announced = item->value().value;
      if (!announced) continue;
      if (*announced != own) co_return Err(sync_failed());
      ++holders_announced;
    }
  }
  if (holders_announced + 1 != remaining_party_ids.size()) co_return Err(sync_failed());

  std::sort(remaining_party_ids.begin(), remaining_party_ids.end());
  auto resharing = remaining_party_reshare_task(mpc::child_executor(tag, ed25519_run::kReshareLabel),
                                                std::move(key_share), std::move(remaining_party_ids), new_threshold);
  auto steps = run_reshare_steps(tag, std::move(resharing), std::move(session_keys));
  co_return co_await std::move(steps);
}

std::vector<noise::PublicKey> session_keys_of(const KeygenIds& keygen_ids) {
  return std::vector<noise::PublicKey>(keygen_ids.begin(), keygen_ids.end());
}

}  // namespace

asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_reshare_new_party(RoomArgs room,
                                                                                 std::uint16_t new_threshold,
                                                                                 noise::TransportKeypair own_keypair,
                                                                                 KeygenIds keygen_ids) {
  if (!keygen_ids.contains(own_keypair.public_key())) {
    co_return Err(Error(EngineError::current_party_missing_in_remaining_parties(own_keypair.public_key())));
  }
  const std::size_t n = keygen_ids.size();
  if (n > mpc::kMaxParties) co_return Err(too_many_parties(n));
  auto threshold = ed25519_run::checked_threshold(new_threshold, n);
  if (!threshold.ok()) co_return threshold.take_error();

  auto open = open_session_party_set(room.server, room.room, std::move(own_keypair), session_keys_of(keygen_ids),
                                     std::string(ed25519_run::kReshare.operation), static_cast<std::uint16_t>(n),
                                     new_threshold, room.config);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());

  HandlerRegistry<Ed25519SecretShare> registry(std::move(opened).value());
  registry.options = room.options;
  registry.extend_prologue(ed25519_run::kReshare.stage);
  registry.register_version_handler(Version::v1_1_0(),
                                    [t = *threshold, keys = session_keys_of(keygen_ids)](mpc::Executor root) {
                                      return ed25519_reshare_new_party_latest(std::move(root), t, keys);
                                    });
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_reshare_remaining_party(RoomArgs room,
                                                                                       std::uint16_t new_threshold,
                                                                                       const Ed25519SecretShare& share,
                                                                                       KeygenIds keygen_ids) {
  // Own key, then enough remaining holders, then the size of the new set.
  const noise::PublicKey own_key = share.transport_keypair.public_key();
  if (!keygen_ids.contains(own_key)) {
    co_return Err(Error(EngineError::current_party_missing_in_remaining_parties(own_key)));
  }
  std::vector<mpc::PartyId> remaining_party_ids;
  for (const auto& [old_id, key] : share.partyid_pubkey_map) {
    if (keygen_ids.contains(noise::PublicKey{key.bytes})) remaining_party_ids.push_back(old_id);
  }
  if (remaining_party_ids.size() < share.threshold().value()) {
    co_return Err(
        Error(EngineError::insufficient_remaining_parties(remaining_party_ids.size(), share.threshold().value())));
  }
  const std::size_t n = keygen_ids.size();
  if (n > mpc::kMaxParties) co_return Err(too_many_parties(n));
  auto threshold = ed25519_run::checked_threshold(new_threshold, n);
  if (!threshold.ok()) co_return threshold.take_error();

  auto open = open_session_party_set(room.server, room.room, share.transport_keypair, session_keys_of(keygen_ids),
                                     std::string(ed25519_run::kReshare.operation), static_cast<std::uint16_t>(n),
                                     new_threshold, room.config);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  LUMENAR_ASSERT(opened->party_map.has_value(), "Bug! We passed a Set, so we should have a map ready");

  HandlerRegistry<Ed25519SecretShare> registry(std::move(opened).value());
  registry.options = room.options;
  registry.extend_prologue(ed25519_run::kReshare.stage);
  registry.register_version_handler(Version::v1_1_0(),
                                    [stored = &share, ids = std::move(remaining_party_ids), t = *threshold,
                                     keys = session_keys_of(keygen_ids)](mpc::Executor root) {
                                      return ed25519_reshare_remaining_party_latest(
                                          std::move(root), ed25519_share_v1_to_v2_chaincode(*stored), ids, t, keys);
                                    });
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

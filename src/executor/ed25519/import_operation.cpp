// Import: a whole Ed25519 private key held by one party (the importer)
// becomes a threshold sharing among every party of the session. The importer
// holds the key as a one-party share and deals it as the only holder; every
// recipient deals zero and checks that the result is the announced key.
// There is no confirmation round: a party whose session ends early has no
// share while the others hold theirs.
#include <algorithm>
#include <utility>
#include <vector>

#include "../ecdsa/import_watch.hpp"
#include "ed25519_run_common.hpp"
#include "pellam/codec.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

// The compressed imported key, then the chain code.
using Announcement = std::array<std::uint8_t, 64>;

asio::awaitable<ed25519_run::ResharingOutcome> importer_reshare_task(mpc::Executor reshare,
                                                                     frost_ed25519::FrostKeyShare one_party,
                                                                     mpc::NumberOfParties threshold) {
  std::vector<mpc::PartyId> holders{one_party.party_id};
  auto run =
      frost_ed25519::frost_reshare_two_rounds(std::move(reshare), std::move(one_party), std::move(holders), threshold);
  co_return co_await std::move(run);
}

asio::awaitable<ed25519_run::ResharingOutcome> recipient_reshare_task(mpc::Executor reshare, Announcement announced,
                                                                      mpc::NumberOfParties threshold) {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 32> chain_code{};
  std::copy_n(announced.begin(), 32, key.begin());
  std::copy_n(announced.begin() + 32, 32, chain_code.begin());
  auto run = frost_ed25519::frost_keygen_two_rounds(std::move(reshare), key, chain_code, threshold);
  co_return co_await std::move(run);
}

asio::awaitable<Result<Ed25519SecretShare, Error>> ed25519_import_importer_latest(
    mpc::Executor root, mpc::NumberOfParties threshold, frost_ed25519::Ed25519PrivateKey private_key,
    std::vector<noise::PublicKey> session_keys) {
  auto made = frost_ed25519::signing_key_from_private_key(private_key, std::array<std::uint8_t, 32>{});
  private_key.bytes.wipe();
  if (!made.ok()) co_return Err(Error(EngineError(EngineError::InvalidImportedPrivateKey)));
  std::optional<frost_ed25519::FrostKeyShare> one_party(std::move(made).value());

  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  const mpc::Executor tag = std::move(fresh).value();

  auto keys_spawn = mpc::spawn_on_current_runtime(refresh_transport_keys(
      mpc::child_executor(tag, ed25519_run::kRefreshTransportKeysLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);
  {
    // Sent before any resharing message, and the instance closed at once.
    const mpc::Executor broadcast = mpc::child_executor(tag, ed25519_run::kImportBroadcastLabel);
    Announcement announcement{};
    const auto key = one_party->group_public_key.to_bytes();
    std::copy(key.begin(), key.end(), announcement.begin());
    std::copy(one_party->chain_code.begin(), one_party->chain_code.end(), announcement.begin() + 32);
    auto sent = mpc::broadcast(broadcast, announcement);
    if (!sent.ok()) co_return Err(Error(EngineError::executor(std::move(sent).error())));
  }
  auto reshare_spawn = mpc::spawn_on_current_runtime(importer_reshare_task(
      mpc::child_executor(tag, ed25519_run::kImportReshareLabel), std::move(*one_party), threshold));
  one_party.reset();
  auto reshare_task = co_await std::move(reshare_spawn);

  auto joining = join_both(std::move(keys_task), std::move(reshare_task));
  ed25519_run::JoinedSteps joined = co_await std::move(joining);
  co_return ed25519_run::new_share_from_steps(std::move(joined));
}

asio::awaitable<Result<Ed25519SecretShare, Error>> ed25519_import_recipient_latest(
    mpc::Executor root, mpc::NumberOfParties threshold, std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  const mpc::Executor tag = std::move(fresh).value();

  auto keys_spawn = mpc::spawn_on_current_runtime(refresh_transport_keys(
      mpc::child_executor(tag, ed25519_run::kRefreshTransportKeysLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);

  // The first announcement from any party; its sender is taken as the
  // importer, and any other party announcing while the resharing runs ends
  // the import (see import_watch.hpp).
  mpc::Executor broadcast = mpc::child_executor(tag, ed25519_run::kImportBroadcastLabel);
  std::vector<mpc::PartyId> others;
  for (mpc::PartyId p : broadcast.parties()) {
    if (p != broadcast.party_id()) others.push_back(p);
  }
  if (others.empty()) {
    co_return Err(Error(EngineError::executor(BoxedError(ImportAnnouncementError::no_importer(tag.party_id())))));
  }
  broadcast.begin_receive(std::move(others));
  auto first = co_await broadcast.next_from_waited();
  if (!first.ok()) co_return Err(Error(EngineError::executor(BoxedError(std::move(first).error()))));
  const mpc::PartyId importer = first->from;
  auto decoded = pellam::decode_message<Announcement>(first->payload);
  if (!decoded.ok()) co_return Err(Error(EngineError::executor(BoxedError(std::move(decoded).error()))));

  auto reshare_spawn = mpc::spawn_on_current_runtime(
      recipient_reshare_task(mpc::child_executor(tag, ed25519_run::kImportReshareLabel), *decoded, threshold));
  auto reshare_task = co_await std::move(reshare_spawn);

  auto watching = join_watching_announcements(std::move(keys_task), std::move(reshare_task), &broadcast, importer);
  auto [joined, conflict] = co_await std::move(watching);
  co_return ed25519_run::new_share_from_steps(std::move(joined), std::move(conflict));
}

}  // namespace

asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_import_importer(RoomArgs room, std::uint16_t threshold,
                                                                               SecretArray<32> private_key, bool is_raw,
                                                                               noise::TransportKeypair own_keypair,
                                                                               KeygenIds keygen_ids) {
  using Form = frost_ed25519::Ed25519PrivateKey::Form;
  frost_ed25519::Ed25519PrivateKey key{is_raw ? Form::Raw : Form::Seed, std::move(private_key)};
  auto run = ed25519_run::run_import<Ed25519SecretShare>(
      std::move(room), threshold, std::move(own_keypair), std::move(keygen_ids), ed25519_run::kImport.operation,
      ed25519_run::kImport.stage, Version::v1_1_0(),
      [key = std::move(key)](mpc::NumberOfParties t, std::vector<noise::PublicKey> keys) mutable {
        return [t, key = std::move(key), keys = std::move(keys)](mpc::Executor root) {
          return ed25519_import_importer_latest(std::move(root), t, key, keys);
        };
      });
  co_return co_await std::move(run);
}

asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_import_recipient(RoomArgs room, std::uint16_t threshold,
                                                                                noise::TransportKeypair own_keypair,
                                                                                KeygenIds keygen_ids) {
  auto run = ed25519_run::run_import<Ed25519SecretShare>(
      std::move(room), threshold, std::move(own_keypair), std::move(keygen_ids), ed25519_run::kImport.operation,
      ed25519_run::kImport.stage, Version::v1_1_0(), [](mpc::NumberOfParties t, std::vector<noise::PublicKey> keys) {
        return [t, keys = std::move(keys)](mpc::Executor root) {
          return ed25519_import_recipient_latest(std::move(root), t, keys);
        };
      });
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

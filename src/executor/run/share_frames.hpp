// The handlers of the operations that produce a new share of an existing or
// imported key (refresh, reshare, import), written once for every scheme.
// Each takes the session's root handle, tosses a fresh tag with every party
// and runs the resharing and the transport-key step as two tasks under it.
// Included by those operations only.
//
// A scheme (or protocol generation) `S` gives what differs between schemes:
//   Share, KeyPair             the stored share and the key it holds
//   kKeySize                   bytes of the group key in an announcement
//   kReshareLayout, kImportLayout
//                              where key and chain code stand in the
//                              reshare and the import announcement
//   kTransportKeysLabel, kReshareTransportKeysLabel, kRefreshLabel,
//   kReshareLabel, kImportBroadcastLabel, kImportReshareLabel
//                              child labels under the tossed tag
//   kPartiesCheckedBeforeToss  refresh counts the parties before the toss
//   kReleasesTagBeforeJoin     the tossed tag is dropped once both tasks run
//   kImportFailure             how the import's resharing failure is reported
//   public_key_bytes(key_pair) the group key as announced
//   check_announced_key(key)   the check of a key before it is adopted
//   refresh(exec, key_pair), holder(exec, key_pair, holders, t),
//   new_party(exec, t, key, chain_code)
//                              the resharing protocol's calls
//   stored(key_pair)           the key as the new share stores it
// and, for the runs, kRefreshRun, kReshareRun, kImportRun (the runs' names)
// and checked_threshold(t, n).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "executor/engine_error.hpp"
#include "import_watch.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/task.hpp"
#include "pellam/codec.hpp"
#include "share_session.hpp"
#include "sub_tasks.hpp"
#include "transport_keys.hpp"

namespace lumenar::executor::run {

// Where the group key and the chain code stand in an announcement.
struct AnnouncementLayout {
  std::size_t key_at;
  std::size_t chain_code_at;
};

using ChainCode = std::array<std::uint8_t, 32>;
template <class S>
using AnnouncedKey = std::array<std::uint8_t, S::kKeySize>;
// A holder's group key and chain code, in the scheme's layout.
template <class S>
using Announcement = std::array<std::uint8_t, S::kKeySize + 32>;

template <class S>
Announcement<S> announcement_of(const typename S::KeyPair& key_pair, AnnouncementLayout layout) {
  Announcement<S> out{};
  const AnnouncedKey<S> key = S::public_key_bytes(key_pair);
  std::copy(key.begin(), key.end(), out.begin() + layout.key_at);
  std::copy(key_pair.chain_code.begin(), key_pair.chain_code.end(), out.begin() + layout.chain_code_at);
  return out;
}
template <class S>
AnnouncedKey<S> key_of(const Announcement<S>& announced, AnnouncementLayout layout) {
  AnnouncedKey<S> out{};
  std::copy_n(announced.begin() + layout.key_at, out.size(), out.begin());
  return out;
}
template <class S>
ChainCode chain_code_of(const Announcement<S>& announced, AnnouncementLayout layout) {
  ChainCode out{};
  std::copy_n(announced.begin() + layout.chain_code_at, out.size(), out.begin());
  return out;
}

// Out of the templates: g++ 12 cannot name the enumerators inside them.
inline Error sync_failed() { return Error(EngineError(EngineError::PublicKeyAndChaincodeSyncFailed)); }
inline Error invalid_imported_key() { return Error(EngineError(EngineError::InvalidImportedPrivateKey)); }

// Every holder must take part: the new shares are dealt over all of them.
inline std::optional<Error> missing_holders(const mpc::Executor& exec, mpc::NumberOfParties party_count) {
  const std::size_t parties = exec.parties().size();
  if (parties == party_count.value()) return std::nullopt;
  return Error(EngineError::invalid_number_of_parties(party_count.value(), parties));
}

// The new share from the two sub-tasks, or the first failure in the order of
// steps_outcome.
template <class S, class Outcome>
Result<typename S::Share, Error> new_share(JoinedStepsOf<Outcome> joined,
                                           std::optional<BoxedError> conflict = std::nullopt,
                                           ResharingFailure failure = ResharingFailure::Executor) {
  auto outcome = steps_outcome(std::move(joined), std::move(conflict), failure);
  if (!outcome.ok()) return outcome.take_error();
  auto& [fresh, key] = outcome.value();
  return typename S::Share{S::stored(std::move(key)), std::move(fresh.keypair), std::move(fresh.party_keys)};
}

// After the toss: the transport-key step and `dealing` (made on the child
// `dealing_label`) as two tasks, in that order, joined into the new share.
template <class S, class MakeDealing>
boost::asio::awaitable<Result<typename S::Share, Error>> keys_beside_dealing(mpc::Executor tag,
                                                                             std::string_view dealing_label,
                                                                             std::vector<noise::PublicKey> session_keys,
                                                                             MakeDealing dealing) {
  auto keys_spawn = mpc::spawn_on_current_runtime(
      refresh_transport_keys(mpc::child_executor(tag, S::kTransportKeysLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);
  auto dealing_spawn = mpc::spawn_on_current_runtime(dealing(mpc::child_executor(tag, dealing_label)));
  auto dealing_task = co_await std::move(dealing_spawn);
  if constexpr (S::kReleasesTagBeforeJoin) {
    mpc::Executor released = std::move(tag);
  }

  auto joining = join_both(std::move(keys_task), std::move(dealing_task));
  auto joined = co_await std::move(joining);
  co_return new_share<S>(std::move(joined));
}

// ---- Refresh ----

// Every party of the session deals its share anew with the key's own
// threshold, and takes a new transport key.
template <class S>
boost::asio::awaitable<Result<typename S::Share, Error>> refresh_steps(mpc::Executor root, typename S::KeyPair key_pair,
                                                                       std::vector<noise::PublicKey> session_keys) {
  if (S::kPartiesCheckedBeforeToss) {
    if (auto missing = missing_holders(root, key_pair.party_count)) co_return Err(std::move(*missing));
  }
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(executor_error(std::move(fresh).error()));
  mpc::Executor tag = std::move(fresh).value();
  if (!S::kPartiesCheckedBeforeToss) {
    if (auto missing = missing_holders(tag, key_pair.party_count)) co_return Err(std::move(*missing));
  }

  auto steps = keys_beside_dealing<S>(std::move(tag), S::kRefreshLabel, std::move(session_keys),
                                      [key_pair = std::move(key_pair)](mpc::Executor refresh) mutable {
                                        return S::refresh(std::move(refresh), std::move(key_pair));
                                      });
  co_return co_await std::move(steps);
}

// A refresh run: the session of the share's parties, its hash bound to the
// group key and the stage name, and the handlers `register_handlers(registry)`
// adds.
template <class S, class GroupKey, class RegisterHandlers>
boost::asio::awaitable<Result<typename S::Share, Error>> run_refresh(const RoomArgs& room,
                                                                     const typename S::Share& share, GroupKey group_key,
                                                                     RegisterHandlers register_handlers) {
  auto open = open_share_session<typename S::Share>(room, share, S::kRefreshRun);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  HandlerRegistry<typename S::Share> registry = std::move(opened).value();
  registry.extend_prologue(group_key);
  registry.extend_prologue(S::kRefreshRun.stage);
  register_handlers(registry);
  auto running = run_with_handlers(std::move(registry));
  co_return co_await std::move(running);
}

// ---- Reshare ----
//
// Every party announces on the tossed tag before the resharing: a holder its
// group key and chain code, a new party the option absent. Holders compare
// the bytes as they are.

template <class S>
using ReshareAnnouncement = std::optional<Announcement<S>>;

// Both roles after the announcements: the resharing and the transport keys
// as two tasks under the tossed tag.
template <class S, class Resharing>
boost::asio::awaitable<Result<typename S::Share, Error>> reshare_steps(const mpc::Executor& tag, Resharing resharing,
                                                                       std::vector<noise::PublicKey> session_keys) {
  auto reshare_spawn = mpc::spawn_on_current_runtime(std::move(resharing));
  auto reshare_task = co_await std::move(reshare_spawn);
  auto keys_spawn = mpc::spawn_on_current_runtime(
      refresh_transport_keys(mpc::child_executor(tag, S::kReshareTransportKeysLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);
  auto joining = join_both(std::move(keys_task), std::move(reshare_task));
  auto joined = co_await std::move(joining);
  co_return new_share<S>(std::move(joined));
}

// A party without a share: adopts the holders' announced key and chain
// code, which must all agree.
template <class S>
boost::asio::awaitable<Result<typename S::Share, Error>> reshare_new_party_steps(
    mpc::Executor root, mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(executor_error(std::move(fresh).error()));
  mpc::Executor tag = std::move(fresh).value();

  if (auto sent = mpc::broadcast(tag, ReshareAnnouncement<S>()); !sent.ok()) {
    co_return Err(executor_error(std::move(sent).error()));
  }
  std::optional<Announcement<S>> adopted;
  {
    auto stream = mpc::receive_from_others<ReshareAnnouncement<S>>(tag);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(executor_error(std::move(*item).error()));
      const ReshareAnnouncement<S>& announced = item->value().value;
      if (!announced) continue;
      if (!adopted) {
        // The key is checked once, when adopted; later ones must equal it.
        if (auto checked = S::check_announced_key(key_of<S>(*announced, S::kReshareLayout)); !checked.ok()) {
          co_return Err(executor_error(BoxedError(std::move(checked).error())));
        }
        adopted = *announced;
      } else if (*adopted != *announced) {
        co_return Err(sync_failed());
      }
    }
  }
  // No holder in the session: there is nothing to adopt.
  if (!adopted) co_return Err(sync_failed());

  auto resharing = S::new_party(mpc::child_executor(tag, S::kReshareLabel), new_threshold,
                                key_of<S>(*adopted, S::kReshareLayout), chain_code_of<S>(*adopted, S::kReshareLayout));
  auto steps = reshare_steps<S>(tag, std::move(resharing), std::move(session_keys));
  co_return co_await std::move(steps);
}

// A holder: `remaining_party_ids` are the old ids of the holders in the new
// set, its own included; each of the others must announce the same key.
template <class S>
boost::asio::awaitable<Result<typename S::Share, Error>> reshare_remaining_party_steps(
    mpc::Executor root, typename S::KeyPair key_pair, std::vector<mpc::PartyId> remaining_party_ids,
    mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(executor_error(std::move(fresh).error()));
  mpc::Executor tag = std::move(fresh).value();

  const Announcement<S> own = announcement_of<S>(key_pair, S::kReshareLayout);
  if (auto sent = mpc::broadcast(tag, ReshareAnnouncement<S>(own)); !sent.ok()) {
    co_return Err(executor_error(std::move(sent).error()));
  }
  std::size_t holders_announced = 0;
  {
    auto stream = mpc::receive_from_others<ReshareAnnouncement<S>>(tag);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(executor_error(std::move(*item).error()));
      const ReshareAnnouncement<S>& announced = item->value().value;
      if (!announced) continue;
      if (*announced != own) co_return Err(sync_failed());
      ++holders_announced;
    }
  }
  if (holders_announced + 1 != remaining_party_ids.size()) co_return Err(sync_failed());

  std::sort(remaining_party_ids.begin(), remaining_party_ids.end());
  auto resharing = S::holder(mpc::child_executor(tag, S::kReshareLabel), std::move(key_pair),
                             std::move(remaining_party_ids), new_threshold);
  auto steps = reshare_steps<S>(tag, std::move(resharing), std::move(session_keys));
  co_return co_await std::move(steps);
}

// ---- Import ----
//
// The importer announces the key and chain code on the child "... Import
// broadcast" before any resharing message, then deals the whole key as the
// only holder; every recipient deals zero, adopting the announced key.

// Both roles' start: the toss, then the transport-key step as a task under
// the fresh tag.
struct TagWithKeys {
  mpc::Executor tag;
  mpc::JoinHandle<TransportKeysOutcome> keys;
};

template <class S>
boost::asio::awaitable<Result<TagWithKeys, Error>> toss_and_start_keys(mpc::Executor root,
                                                                       std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(executor_error(std::move(fresh).error()));
  mpc::Executor tag = std::move(fresh).value();

  auto keys_spawn = mpc::spawn_on_current_runtime(
      refresh_transport_keys(mpc::child_executor(tag, S::kTransportKeysLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);
  co_return TagWithKeys{std::move(tag), std::move(keys_task)};
}

// The importer; `one_party` is the whole key as a one-party share, absent
// when the private key was not one.
template <class S>
boost::asio::awaitable<Result<typename S::Share, Error>> import_importer_steps(
    mpc::Executor root, mpc::NumberOfParties threshold, std::optional<typename S::KeyPair> one_party,
    std::vector<noise::PublicKey> session_keys) {
  if (!one_party) co_return Err(invalid_imported_key());

  auto start = toss_and_start_keys<S>(std::move(root), std::move(session_keys));
  auto started = co_await std::move(start);
  if (!started.ok()) co_return started.take_error();
  const mpc::Executor& tag = started->tag;
  {
    // Sent before any resharing message, and the instance closed at once.
    const mpc::Executor broadcast = mpc::child_executor(tag, S::kImportBroadcastLabel);
    auto sent = mpc::broadcast(broadcast, announcement_of<S>(*one_party, S::kImportLayout));
    if (!sent.ok()) co_return Err(executor_error(std::move(sent).error()));
  }
  // The importer is the only holder: its weight over itself is 1, so it
  // deals the whole key.
  std::vector<mpc::PartyId> holders{one_party->party_id};
  auto reshare_spawn = mpc::spawn_on_current_runtime(S::holder(mpc::child_executor(tag, S::kImportReshareLabel),
                                                               std::move(*one_party), std::move(holders), threshold));
  one_party.reset();
  auto reshare_task = co_await std::move(reshare_spawn);

  auto joining = join_both(std::move(started->keys), std::move(reshare_task));
  auto joined = co_await std::move(joining);
  co_return new_share<S>(std::move(joined), std::nullopt, S::kImportFailure);
}

// Every other party: the first announcement from any party, its sender taken
// as the importer; any other party announcing while the resharing runs ends
// the import (see import_watch.hpp).
template <class S>
boost::asio::awaitable<Result<typename S::Share, Error>> import_recipient_steps(
    mpc::Executor root, mpc::NumberOfParties threshold, std::vector<noise::PublicKey> session_keys) {
  auto start = toss_and_start_keys<S>(std::move(root), std::move(session_keys));
  auto started = co_await std::move(start);
  if (!started.ok()) co_return started.take_error();
  const mpc::Executor& tag = started->tag;

  mpc::Executor broadcast = mpc::child_executor(tag, S::kImportBroadcastLabel);
  std::vector<mpc::PartyId> others;
  for (mpc::PartyId p : broadcast.parties()) {
    if (p != broadcast.party_id()) others.push_back(p);
  }
  if (others.empty()) co_return Err(executor_error(BoxedError(ImportAnnouncementError::no_importer(tag.party_id()))));
  broadcast.begin_receive(std::move(others));
  auto first = co_await broadcast.next_from_waited();
  if (!first.ok()) co_return Err(executor_error(BoxedError(std::move(first).error())));
  const mpc::PartyId importer = first->from;
  auto decoded = pellam::decode_message<Announcement<S>>(first->payload);
  if (!decoded.ok()) co_return Err(executor_error(BoxedError(std::move(decoded).error())));
  const AnnouncedKey<S> expected_key = key_of<S>(*decoded, S::kImportLayout);
  if (auto checked = S::check_announced_key(expected_key); !checked.ok()) {
    co_return Err(executor_error(BoxedError(std::move(checked).error())));
  }

  auto reshare_spawn =
      mpc::spawn_on_current_runtime(S::new_party(mpc::child_executor(tag, S::kImportReshareLabel), threshold,
                                                 expected_key, chain_code_of<S>(*decoded, S::kImportLayout)));
  auto reshare_task = co_await std::move(reshare_spawn);

  auto watching = join_watching_announcements(std::move(started->keys), std::move(reshare_task), &broadcast, importer);
  auto [joined, conflict] = co_await std::move(watching);
  co_return new_share<S>(std::move(joined), std::move(conflict), S::kImportFailure);
}

// ---- Runs over a new party set ----

// A new threshold checked against the n parties of the new sharing.
using ThresholdCheck = Result<mpc::NumberOfParties, Error> (*)(std::uint16_t threshold, std::size_t n);

// A reshare or import run after its checks: the session over `keys` (n of
// them, threshold t) opened under `name`, its stage closing the hash, then
// the handlers `register_handlers(registry)` adds.
template <class Share, class RegisterHandlers>
boost::asio::awaitable<Result<Share, Error>> run_on_party_set(RoomArgs room, noise::TransportKeypair own_keypair,
                                                              std::vector<noise::PublicKey> keys, OperationName name,
                                                              std::uint16_t threshold,
                                                              RegisterHandlers register_handlers) {
  const auto n = static_cast<std::uint16_t>(keys.size());
  auto open = open_party_set_session<Share>(std::move(room), std::move(own_keypair), std::move(keys), name.operation, n,
                                            threshold);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  HandlerRegistry<Share> registry = std::move(opened).value();
  registry.extend_prologue(name.stage);
  register_handlers(registry);
  auto running = run_with_handlers(std::move(registry));
  co_return co_await std::move(running);
}

// A reshare's new party: its own key among the new set's, the set's size and
// the new threshold checked before any connection, then the run over the set
// with the handlers `register_handlers(registry, t, keys)` adds.
template <class S, class RegisterHandlers>
boost::asio::awaitable<Result<typename S::Share, Error>> run_reshare_new_party(RoomArgs room,
                                                                               std::uint16_t new_threshold,
                                                                               noise::TransportKeypair own_keypair,
                                                                               KeygenIds keygen_ids,
                                                                               RegisterHandlers register_handlers) {
  if (!keygen_ids.contains(own_keypair.public_key())) {
    co_return Err(Error(EngineError::current_party_missing_in_remaining_parties(own_keypair.public_key())));
  }
  const std::size_t n = keygen_ids.size();
  if (n > mpc::kMaxParties) co_return Err(too_many_parties(n));
  auto t = S::checked_threshold(new_threshold, n);
  if (!t.ok()) co_return t.take_error();

  auto running = run_on_party_set<typename S::Share>(std::move(room), std::move(own_keypair),
                                                     session_keys_of(keygen_ids), S::kReshareRun, new_threshold,
                                                     [&](HandlerRegistry<typename S::Share>& registry) {
                                                       register_handlers(registry, *t, session_keys_of(keygen_ids));
                                                     });
  co_return co_await std::move(running);
}

// A reshare's holder: its own key among the new set's, enough holders of
// `share` staying, the set's size and the new threshold checked before any
// connection, then the run over the set with the handlers
// `register_handlers(registry, remaining_party_ids, t, keys)` adds.
template <class S, class RegisterHandlers>
boost::asio::awaitable<Result<typename S::Share, Error>> run_reshare_remaining_party(
    RoomArgs room, std::uint16_t new_threshold, const typename S::Share& share, KeygenIds keygen_ids,
    RegisterHandlers register_handlers) {
  const noise::PublicKey own_key = share.transport_keypair.public_key();
  if (!keygen_ids.contains(own_key)) {
    co_return Err(Error(EngineError::current_party_missing_in_remaining_parties(own_key)));
  }
  auto remaining = remaining_holders(share, keygen_ids);
  if (!remaining.ok()) co_return remaining.take_error();
  const std::size_t n = keygen_ids.size();
  if (n > mpc::kMaxParties) co_return Err(too_many_parties(n));
  auto t = S::checked_threshold(new_threshold, n);
  if (!t.ok()) co_return t.take_error();

  auto running = run_on_party_set<typename S::Share>(
      std::move(room), share.transport_keypair, session_keys_of(keygen_ids), S::kReshareRun, new_threshold,
      [&](HandlerRegistry<typename S::Share>& registry) {
        register_handlers(registry, std::move(remaining).value(), *t, session_keys_of(keygen_ids));
      });
  co_return co_await std::move(running);
}

// Either role of an import: the parties (the given keys and the own one) and
// the threshold checked before any connection, then the run over them with
// the handlers `register_handlers(registry, t, parties)` adds.
template <class S, class RegisterHandlers>
boost::asio::awaitable<Result<typename S::Share, Error>> run_import(RoomArgs room, std::uint16_t threshold,
                                                                    noise::TransportKeypair own_keypair,
                                                                    KeygenIds keygen_ids,
                                                                    RegisterHandlers register_handlers) {
  auto parties = import_parties(own_keypair, std::move(keygen_ids));
  if (!parties.ok()) co_return parties.take_error();
  auto t = S::checked_threshold(threshold, parties->size());
  if (!t.ok()) co_return t.take_error();

  std::vector<noise::PublicKey> keys = *parties;
  auto running =
      run_on_party_set<typename S::Share>(std::move(room), std::move(own_keypair), std::move(keys), S::kImportRun,
                                          threshold, [&](HandlerRegistry<typename S::Share>& registry) {
                                            register_handlers(registry, *t, std::move(parties).value());
                                          });
  co_return co_await std::move(running);
}

}  // namespace lumenar::executor::run

// What every scheme's operation runs share: the names a run goes by, the
// party maps between a stored share and a session, the checks made before a
// room is joined, and the sessions opened on a party set or a stored share.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/result.hpp"
#include "executor/operations.hpp"
#include "executor/engine_error.hpp"
#include "executor/secret_share.hpp"
#include "executor/session.hpp"
#include "mpc_infra/party.hpp"
#include "noise_kk/noise.hpp"

namespace lumenar::executor::run {

// The operation name goes to the relay as the join request's `op`; the stage
// name closes the session hash. Both must match between parties byte for
// byte, and both roles of a two-role operation use the same pair.
struct OperationName {
  std::string_view operation;
  std::string_view stage;
};

// A stored share's map as the session takes it, and back.
mpc::PartyMap<noise::PublicKey> session_parties(const PartyPublicKeyMap& map);
PartyPublicKeyMap share_parties(const mpc::PartyMap<noise::PublicKey>& map);

// The transport keys a session was opened with: no new key may repeat one.
std::vector<noise::PublicKey> session_keys_of(const PartyPublicKeyMap& map);
std::vector<noise::PublicKey> session_keys_of(const KeygenIds& keygen_ids);

// A protocol failure as the run reports it.
inline Error executor_error(BoxedError e) { return Error(EngineError::executor(std::move(e))); }

// A threshold outside 1..=8192, refused before any connection.
Result<mpc::NumberOfParties, Error> checked_threshold(std::uint16_t threshold);
// A party count above 8192 as NumberOfPartiesTooHigh (counts past u16 shown as 65535).
Error too_many_parties(std::size_t n);

// The parties of an import: the given keys and the own one, each once; more
// than 8192 is NumberOfPartiesTooHigh, before any connection.
Result<std::vector<noise::PublicKey>, Error> import_parties(const noise::TransportKeypair& own, KeygenIds keygen_ids);

// The old ids of the holders of `share` that stay in the new set, found by
// their transport keys; fewer than the share's threshold cannot reshare.
template <class Share>
Result<std::vector<mpc::PartyId>, Error> remaining_holders(const Share& share, const KeygenIds& keygen_ids) {
  std::vector<mpc::PartyId> out;
  for (const auto& [old_id, key] : share.partyid_pubkey_map) {
    if (keygen_ids.contains(noise::PublicKey{key.bytes})) out.push_back(old_id);
  }
  if (out.size() < share.threshold().value()) {
    return Err(Error(EngineError::insufficient_remaining_parties(out.size(), share.threshold().value())));
  }
  return out;
}

// Opens the session of a run over a party set: `keys` present in the room,
// n and t in the join request and the session hash. The registry carries
// the room's run options and the session's party map.
template <class T>
boost::asio::awaitable<Result<HandlerRegistry<T>, Error>> open_party_set_session(RoomArgs room,
                                                                                 noise::TransportKeypair own_keypair,
                                                                                 std::vector<noise::PublicKey> keys,
                                                                                 std::string_view operation,
                                                                                 std::uint16_t n, std::uint16_t t) {
  auto open = open_session_party_set(room.server, room.room, std::move(own_keypair), std::move(keys),
                                     std::string(operation), n, t, room.config);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  LUMENAR_ASSERT(opened->party_map.has_value(), "Bug! We passed a Set, so we should have a map ready");
  HandlerRegistry<T> registry(std::move(opened).value());
  registry.options = room.options;
  co_return registry;
}

// Opens the session of a run on a stored share (of any scheme): the share's
// parties present in the room, with the share's party count and threshold in
// the join request and the session hash. The registry carries the room's run
// options.
template <class T, class Share>
boost::asio::awaitable<Result<HandlerRegistry<T>, Error>> open_share_session(const RoomArgs& room, const Share& share,
                                                                             OperationName name) {
  auto open = open_session_key_share(room.server, room.room, share.transport_keypair,
                                     session_parties(share.partyid_pubkey_map), std::string(name.operation),
                                     share.party_count().value(), share.threshold().value(), room.config);
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<T> registry(std::move(*opened));
  registry.options = room.options;
  co_return registry;
}

// An export's session and the party it exports to.
template <class T>
struct ExportSession {
  HandlerRegistry<T> registry;
  mpc::PartyId target;
};

// Opens the session of an export of `share` to the party whose transport key
// is `export_to`: the target found in the share's map before anything else,
// then a session whose hash binds the group key, the target and the stage
// name, so that parties naming different targets never complete their
// handshakes.
template <class T, class Share, class GroupKey>
boost::asio::awaitable<Result<ExportSession<T>, Error>> open_export_session(const RoomArgs& room, const Share& share,
                                                                            noise::PublicKey export_to,
                                                                            OperationName name, GroupKey group_key) {
  std::optional<mpc::PartyId> target;
  for (const auto& [id, key] : share.partyid_pubkey_map) {
    if (key.bytes == export_to.k) {
      target = id;
      break;
    }
  }
  if (!target) co_return Err(Error(EngineError::party_not_found(export_to)));

  auto open = open_share_session<T>(room, share, name);
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());
  ExportSession<T> out{std::move(*opened), *target};
  out.registry.extend_prologue(group_key);
  out.registry.extend_prologue(export_to.k);
  out.registry.extend_prologue(name.stage);
  co_return out;
}

}  // namespace lumenar::executor::run

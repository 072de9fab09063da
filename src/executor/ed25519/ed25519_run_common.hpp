// What the Ed25519 operation runs share: their names and child labels, the
// share converted for the FROST layer, and the new share a share-producing
// handler builds from its two sub-tasks.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "../ecdsa/ecdsa_run_common.hpp"
#include "../ecdsa/share_handlers.hpp"
#include "../ecdsa/sub_tasks.hpp"
#include "../ecdsa/transport_keys.hpp"
#include "executor/ed25519_operations.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/key_share.hpp"

namespace lumenar::executor::ed25519_run {

using ecdsa_run::OperationName;

inline constexpr OperationName kKeygen{"ed25519_keygen", "ED25519 KEYGEN"};
inline constexpr OperationName kSign{"ed25519_sign", "ED25519 SIGNING"};
inline constexpr OperationName kRefresh{"ed25519_refresh", "ED25519 REFRESH"};
inline constexpr OperationName kReshare{"ed25519_reshare", "ED25519 RESHARE"};
// The stage name has a capital "Full"; the handler's child label does not.
inline constexpr OperationName kImport{"ed25519_import", "ED25519 Full Private Key Import"};
inline constexpr OperationName kExtract{"ed25519_extract", "ED25519 Full private-key extraction"};

// Child labels under a handler's tossed tag. The two transport-key labels
// differ in case between refresh (and import) and resharing; peers derive
// them byte for byte. Import uses the refresh one.
inline constexpr std::string_view kExtractLabel = "ED25519 full private-key extraction";
inline constexpr std::string_view kRefreshTransportKeysLabel = "ED25519 transport key refresh";
inline constexpr std::string_view kRefreshLabel = "Ed25519 Refresh";
inline constexpr std::string_view kRefreshReshareLabel = "reshare";
inline constexpr std::string_view kReshareTransportKeysLabel = "Ed25519 transport key refresh";
inline constexpr std::string_view kReshareLabel = "Ed25519 Reshare";
inline constexpr std::string_view kImportBroadcastLabel = "ED25519 Import broadcast";
inline constexpr std::string_view kImportReshareLabel = "ED25519 Import Reshare subroutine";

using ResharingOutcome = Result<frost_ed25519::FrostKeyShare, frost_ed25519::FrostReshareRoundError>;
using JoinedSteps = Result<std::pair<TransportKeysOutcome, ResharingOutcome>, mpc::JoinFailure>;

// The new format-2 share from the two sub-tasks, failures in this order: a
// task that ended abnormally (JoinFailed), the transport-key step's error,
// the resharing's error (both as Executor errors carrying them).
// A handler-level `conflict` found while the tasks ran comes between the
// last two.
Result<Ed25519SecretShare, Error> new_share_from_steps(JoinedSteps joined,
                                                       std::optional<BoxedError> conflict = std::nullopt);

// The outputs of the two sub-tasks of a share-producing handler, failures in
// this order: a task that ended abnormally (JoinFailed), the transport-key
// step's error, a handler-level `conflict` found while the tasks ran, the
// resharing's error (the last three as Executor errors carrying them).
template <class Key, class E>
Result<std::pair<NewTransportKeys, Key>, Error> steps_outcome(JoinedStepsOf<Result<Key, E>> joined,
                                                              std::optional<BoxedError> conflict = std::nullopt) {
  if (!joined.ok()) return Err(Error(EngineError::join_failed(JoinError(BoxedError(std::move(joined).error())))));
  auto& [keys, resharing] = joined.value();
  if (!keys.ok()) return Err(Error(EngineError::executor(std::move(keys).error())));
  if (conflict) return Err(Error(EngineError::executor(std::move(*conflict))));
  if (!resharing.ok()) return Err(Error(EngineError::executor(BoxedError(std::move(resharing).error()))));
  return std::pair<NewTransportKeys, Key>(std::move(keys).value(), std::move(resharing).value());
}

// A threshold outside 1..=8192, or one the n parties of the new sharing
// cannot reach, refused before the session opens: the key generation could
// not deal it.
Result<mpc::NumberOfParties, Error> checked_threshold(std::uint16_t threshold, std::size_t n);

// The transport keys a session was opened with: no new key may repeat one.
std::vector<noise::PublicKey> session_keys_of(const PartyPublicKeyMap& map);

// The parties of an import: the given keys and the own one, each once; more
// than 8192 is NumberOfPartiesTooHigh, before any connection.
Result<std::vector<noise::PublicKey>, Error> import_parties(const noise::TransportKeypair& own, KeygenIds keygen_ids);

// Either role of an import: the parties and the threshold checked, the
// party-set session opened under `operation`, `stage` closing its hash, then
// the handler that `handler_for(t, parties)` makes, under `version`.
template <class T, class MakeHandler>
boost::asio::awaitable<Result<T, Error>> run_import(RoomArgs room, std::uint16_t threshold,
                                                    noise::TransportKeypair own_keypair, KeygenIds keygen_ids,
                                                    std::string_view operation, std::string_view stage, Version version,
                                                    MakeHandler handler_for) {
  auto parties = import_parties(own_keypair, std::move(keygen_ids));
  if (!parties.ok()) co_return parties.take_error();
  auto t = checked_threshold(threshold, parties->size());
  if (!t.ok()) co_return t.take_error();

  auto open = open_session_party_set(room.server, room.room, std::move(own_keypair), *parties, std::string(operation),
                                     static_cast<std::uint16_t>(parties->size()), threshold, room.config);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  HandlerRegistry<T> registry(std::move(opened).value());
  registry.options = room.options;
  registry.extend_prologue(stage);
  registry.register_version_handler(version, handler_for(*t, *parties));
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor::ed25519_run

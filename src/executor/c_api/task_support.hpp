// What the tasks of the asynchronous functions share: the run's room record
// made from the checked arguments, a run's failure as the task reports it,
// and the texts of a new Ed25519 share.
#pragma once

#include <string>
#include <utility>

#include "crypto/hex.hpp"
#include "executor/c_api.hpp"
#include "executor/ecdsa_operations.hpp"

namespace lumenar::executor::c_api {

inline executor::RoomArgs run_room(Room room) {
  return executor::RoomArgs{.server = std::move(room.server), .room = room.uuid};
}

// Code -8 with the run's Error as context.
inline FfiError run_failure(executor::Error error) { return operation_failure(BoxedError(std::move(error))); }

// The public key of an Ed25519 share (compressed, 64 hex characters) and the
// share text that `encode` makes.
template <class Share>
Result<std::pair<TaskText, TaskText>, FfiError> edwards_key_share_texts(Result<Share, executor::Error> run,
                                                                        ShareText (*encode)(const Share&)) {
  if (!run) return Err(run_failure(std::move(run).error()));
  const std::string key = crypto::to_hex(run->public_key().to_bytes());
  return std::pair<TaskText, TaskText>(TaskText(key.begin(), key.end()), encode(*run));
}

}  // namespace lumenar::executor::c_api

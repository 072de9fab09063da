// What the tasks of the asynchronous functions share: the run's room record
// made from the checked arguments, a run's failure as the task reports it,
// and the texts of a new Ed25519 share.
#pragma once

#include <cstdint>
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

// The body of every function that makes or receives a key among n parties
// (t of them to sign): the same arguments read in the same order, handed to
// `make_task` (Room, KeygenParams) -> task.
template <class Callback, class MakeTask>
ResultFFI spawn_keygen(Callback* callback, void* ctx, MakeTask make_task, std::uint16_t n, std::uint16_t t,
                       ConstStr keygen_secret, const ::RoomArgs& room, ConstStrArray keygen_ids) noexcept {
  return spawn_checked(
      callback, ctx,
      [&make_task](Room where, std::uint16_t parties, std::uint16_t threshold, noise::TransportKeypair keypair,
                   KeygenIdSet ids) {
        return make_task(std::move(where), KeygenParams{.n = parties,
                                                        .t = threshold,
                                                        .own_keypair = std::move(keypair),
                                                        .keygen_ids = std::move(ids)});
      },
      [&] { return read_room(room); }, [&] { return checked(read_number_of_parties(n), n); },
      [&] { return checked(read_number_of_parties(t), t); }, [&] { return read_keygen_secret(keygen_secret); },
      [&] { return read_keygen_ids(keygen_ids); });
}

}  // namespace lumenar::executor::c_api

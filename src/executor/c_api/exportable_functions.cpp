// The asynchronous exportable Ed25519 functions and their tasks: arguments
// checked in each function's fixed order on the caller's thread, then one
// detached task that runs the operation and reports through the callback
// exactly once.
#include "crypto/hex.hpp"
#include "executor/c_api.hpp"
#include "executor/exportable_operations.hpp"
#include "task_support.hpp"

namespace lumenar::executor::c_api {
namespace {

Result<std::pair<TaskText, TaskText>, FfiError> key_share_texts(
    Result<ExportableEd25519SecretShare, executor::Error> run) {
  return edwards_key_share_texts(std::move(run), &encode_exportable_key_share);
}

// Each run's awaitable is made in a statement of its own: g++ 12 destroys
// temporaries of a co_await expression twice.

DoubleTaskBody receive_key_task(Room room, KeygenParams params) {
  auto run = run_exportable_ed25519_receive_key(run_room(std::move(room)), std::move(params));
  auto share = co_await std::move(run);
  co_return key_share_texts(std::move(share));
}

SingleTaskBody sign_task(Room room, std::vector<std::uint8_t> message, ExportableEd25519SecretShare share) {
  ExportableSignParams params{.secret_share = &share, .message = std::move(message)};
  auto run = run_exportable_ed25519_sign(run_room(std::move(room)), std::move(params));
  auto signature = co_await std::move(run);
  if (!signature) co_return Err(run_failure(std::move(signature).error()));
  const std::string text = crypto::to_hex(*signature);
  co_return TaskText(text.begin(), text.end());
}

DoubleTaskBody refresh_task(Room room, ExportableEd25519SecretShare share) {
  auto run = run_exportable_ed25519_refresh(run_room(std::move(room)), share);
  auto fresh = co_await std::move(run);
  co_return key_share_texts(std::move(fresh));
}

SingleTaskBody export_task(Room room, ExportableEd25519SecretShare share, noise::PublicKey export_to) {
  auto run = run_exportable_ed25519_export(run_room(std::move(room)),
                                           ExportableExportParams{.secret_share = &share, .export_to = export_to});
  auto key = co_await std::move(run);
  if (!key) co_return Err(run_failure(std::move(key).error()));
  if (!key->has_value()) co_return TaskText();
  // The text is wiped when the frame releases it, after the callback.
  TaskText text(128, '\0');
  crypto::to_hex_into((*key)->seed.span(), std::span<char>(text.data(), 64));
  crypto::to_hex_into((*key)->public_key, std::span<char>(text.data() + 64, 64));
  key->reset();
  co_return text;
}

DoubleTaskBody import_recipient_task(Room room, std::uint16_t threshold, noise::TransportKeypair keypair,
                                     KeygenIdSet keygen_ids) {
  auto run = run_exportable_ed25519_import_recipient(run_room(std::move(room)), threshold, std::move(keypair),
                                                     std::move(keygen_ids));
  auto share = co_await std::move(run);
  co_return key_share_texts(std::move(share));
}

DoubleTaskBody import_importer_task(Room room, std::uint16_t threshold, noise::TransportKeypair keypair,
                                    KeygenIdSet keygen_ids, SecretArray<32> seed) {
  auto run = run_exportable_ed25519_import_importer(run_room(std::move(room)), threshold, std::move(seed),
                                                    std::move(keypair), std::move(keygen_ids));
  auto share = co_await std::move(run);
  co_return key_share_texts(std::move(share));
}

}  // namespace
}  // namespace lumenar::executor::c_api

using namespace lumenar;
using namespace lumenar::executor::c_api;
using lumenar::executor::KeygenParams;

extern "C" ResultFFI karvo_exportable_ed25519_receive_key(uint16_t n, uint16_t t, ConstStr keygen_secret,
                                                          ::RoomArgs room, ConstStrArray keygen_ids,
                                                          DoubleResultCallback callback, void* ctx) {
  return spawn_keygen(
      callback, ctx, [](Room where, KeygenParams params) { return receive_key_task(std::move(where), std::move(params)); }, n, t,
      keygen_secret, room, keygen_ids);
}

extern "C" ResultFFI karvo_exportable_ed25519_sign(ConstStr secret_share, ConstStr message, ::RoomArgs room,
                                                   SingleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx, sign_task, [&] { return read_room(room); }, [&] { return read_message_hex(message); },
      [&] { return read_exportable_share(secret_share); });
}

extern "C" ResultFFI karvo_exportable_ed25519_refresh(ConstStr secret_share, ::RoomArgs room,
                                                      DoubleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx, refresh_task, [&] { return read_room(room); },
      [&] { return read_exportable_share(secret_share); });
}

extern "C" ResultFFI karvo_exportable_ed25519_export_full_private_key(ConstStr secret_share, ConstStr export_to,
                                                                      ::RoomArgs room, SingleResultCallback callback,
                                                                      void* ctx) {
  return spawn_checked(
      callback, ctx, export_task, [&] { return read_room(room); }, [&] { return read_exportable_share(secret_share); },
      [&] { return read_export_to(export_to); });
}

extern "C" ResultFFI karvo_exportable_ed25519_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                                           ConstStrArray keygen_ids, ::RoomArgs room,
                                                                           DoubleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx, import_recipient_task, [&] { return read_room(room); },
      [&] { return checked(read_number_of_parties(threshold), threshold); },
      [&] { return read_keygen_secret(keygen_secret); }, [&] { return read_keygen_ids(keygen_ids); });
}

extern "C" ResultFFI karvo_exportable_ed25519_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                                          ConstStr keygen_secret, ::RoomArgs room,
                                                                          ConstStrArray keygen_ids,
                                                                          DoubleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx, import_importer_task, [&] { return read_room(room); },
      [&] { return checked(read_number_of_parties(threshold), threshold); },
      [&] { return read_keygen_secret(keygen_secret); }, [&] { return read_keygen_ids(keygen_ids); },
      [&] { return read_private_key(private_key); });
}

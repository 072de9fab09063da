// The asynchronous Ed25519 functions and their tasks: arguments checked in
// each function's fixed order on the caller's thread, then one detached task
// that runs the operation and reports through the callback exactly once.
#include "crypto/hex.hpp"
#include "executor/c_api.hpp"
#include "executor/ed25519_operations.hpp"
#include "frost_ed25519/keys.hpp"
#include "task_support.hpp"

namespace lumenar::executor::c_api {
namespace {

Result<std::pair<TaskText, TaskText>, FfiError> key_share_texts(Result<Ed25519SecretShare, executor::Error> run) {
  return edwards_key_share_texts(std::move(run), &encode_ed25519_key_share);
}

// Only 0 (an RFC 8032 seed) and 1 (the raw scalar) name a form: any other
// byte is a caller's mistake, not a request to import the seed form.
Result<bool, FfiError> read_is_raw(std::uint8_t is_raw) {
  if (is_raw > 1) return Err(FfiError(ErrorKind::InvalidPrivateKey));
  return is_raw == 1;
}

// ---- Tasks: each owns its inputs until its run has ended ----
//
// Each run's awaitable is made in a statement of its own: g++ 12 destroys
// temporaries of a co_await expression twice.

DoubleTaskBody ed25519_keygen_task(Room room, KeygenParams params) {
  auto run = run_ed25519_keygen(run_room(std::move(room)), std::move(params));
  auto share = co_await std::move(run);
  co_return key_share_texts(std::move(share));
}

SingleTaskBody ed25519_sign_task(Room room, Ed25519SecretShare share, std::vector<std::uint8_t> message,
                                 std::vector<std::uint32_t> path) {
  Ed25519SignParams params{.secret_share = &share, .message = std::move(message), .derivation_path = std::move(path)};
  auto run = run_ed25519_sign(run_room(std::move(room)), std::move(params));
  auto signature = co_await std::move(run);
  if (!signature) co_return Err(run_failure(std::move(signature).error()));
  const std::string text = crypto::to_hex(*signature);
  co_return TaskText(text.begin(), text.end());
}

SingleTaskBody ed25519_export_task(Room room, Ed25519SecretShare share, noise::PublicKey export_to) {
  auto run = run_ed25519_extract(run_room(std::move(room)),
                                 Ed25519ExportParams{.secret_share = &share, .export_to = export_to});
  auto key = co_await std::move(run);
  if (!key) co_return Err(run_failure(std::move(key).error()));
  // Parties other than the target get the empty text.
  if (!key->has_value()) co_return TaskText();
  SecretString text = frost_ed25519::encode_ed25519_xprv(**key);
  co_return TaskText(text.begin(), text.end());
}

DoubleTaskBody ed25519_refresh_task(Room room, Ed25519SecretShare share) {
  auto run = run_ed25519_refresh(run_room(std::move(room)), share);
  auto fresh = co_await std::move(run);
  co_return key_share_texts(std::move(fresh));
}

DoubleTaskBody ed25519_reshare_new_party_task(Room room, std::uint16_t new_threshold, noise::TransportKeypair keypair,
                                              KeygenIdSet keygen_ids) {
  auto run = run_ed25519_reshare_new_party(run_room(std::move(room)), new_threshold, std::move(keypair),
                                           std::move(keygen_ids));
  auto share = co_await std::move(run);
  co_return key_share_texts(std::move(share));
}

DoubleTaskBody ed25519_reshare_remaining_party_task(Room room, std::uint16_t new_threshold, Ed25519SecretShare share,
                                                    KeygenIdSet keygen_ids) {
  auto run =
      run_ed25519_reshare_remaining_party(run_room(std::move(room)), new_threshold, share, std::move(keygen_ids));
  auto fresh = co_await std::move(run);
  co_return key_share_texts(std::move(fresh));
}

DoubleTaskBody ed25519_import_importer_task(Room room, std::uint16_t threshold, SecretArray<32> private_key,
                                            bool is_raw, noise::TransportKeypair keypair, KeygenIdSet keygen_ids) {
  auto run = run_ed25519_import_importer(run_room(std::move(room)), threshold, std::move(private_key), is_raw,
                                         std::move(keypair), std::move(keygen_ids));
  auto share = co_await std::move(run);
  co_return key_share_texts(std::move(share));
}

DoubleTaskBody ed25519_import_recipient_task(Room room, std::uint16_t threshold, noise::TransportKeypair keypair,
                                             KeygenIdSet keygen_ids) {
  auto run =
      run_ed25519_import_recipient(run_room(std::move(room)), threshold, std::move(keypair), std::move(keygen_ids));
  auto share = co_await std::move(run);
  co_return key_share_texts(std::move(share));
}

}  // namespace
}  // namespace lumenar::executor::c_api

using namespace lumenar;
using namespace lumenar::executor::c_api;
using lumenar::executor::Ed25519SecretShare;
using lumenar::executor::KeygenParams;

extern "C" ResultFFI karvo_ed25519_keygen(uint16_t n, uint16_t t, ConstStr keygen_secret, ::RoomArgs room,
                                          ConstStrArray keygen_ids, DoubleResultCallback callback, void* ctx) {
  return spawn_keygen(
      callback, ctx, [](Room where, KeygenParams params) { return ed25519_keygen_task(std::move(where), std::move(params)); }, n, t,
      keygen_secret, room, keygen_ids);
}

extern "C" ResultFFI karvo_ed25519_sign(ConstStr secret_share, ConstStr message, ::RoomArgs room,
                                        U32Array derivation_path, SingleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx,
      [](Room where, std::vector<std::uint8_t> bytes, Ed25519SecretShare share, std::vector<std::uint32_t> path) {
        return ed25519_sign_task(std::move(where), std::move(share), std::move(bytes), std::move(path));
      },
      [&] { return read_room(room); }, [&] { return read_message_hex(message); },
      [&] { return read_ed25519_share(secret_share); }, [&] { return read_derivation_path(derivation_path); });
}

extern "C" ResultFFI karvo_ed25519_refresh(ConstStr secret_share, ::RoomArgs room, DoubleResultCallback callback,
                                           void* ctx) {
  return spawn_checked(
      callback, ctx, ed25519_refresh_task, [&] { return read_room(room); },
      [&] { return read_ed25519_share(secret_share); });
}

extern "C" ResultFFI karvo_ed25519_reshare_new_party(uint16_t new_threshold, ConstStr keygen_secret,
                                                     ConstStrArray keygen_ids, ::RoomArgs room,
                                                     DoubleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx, ed25519_reshare_new_party_task, [&] { return read_room(room); },
      [&] { return checked(read_number_of_parties(new_threshold), new_threshold); },
      [&] { return read_keygen_secret(keygen_secret); }, [&] { return read_keygen_ids(keygen_ids); });
}

extern "C" ResultFFI karvo_ed25519_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                           ConstStrArray keygen_ids, ::RoomArgs room,
                                                           DoubleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx, ed25519_reshare_remaining_party_task, [&] { return read_room(room); },
      [&] { return checked(read_number_of_parties(new_threshold), new_threshold); },
      [&] { return read_ed25519_share(secret_share); }, [&] { return read_keygen_ids(keygen_ids); });
}

extern "C" ResultFFI karvo_ed25519_export_full_private_key(ConstStr secret_share, ConstStr export_to, ::RoomArgs room,
                                                           SingleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx, ed25519_export_task, [&] { return read_room(room); },
      [&] { return read_ed25519_share(secret_share); }, [&] { return read_export_to(export_to); });
}

extern "C" ResultFFI karvo_ed25519_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                                ConstStrArray keygen_ids, ::RoomArgs room,
                                                                DoubleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx, ed25519_import_recipient_task, [&] { return read_room(room); },
      [&] { return checked(read_number_of_parties(threshold), threshold); },
      [&] { return read_keygen_secret(keygen_secret); }, [&] { return read_keygen_ids(keygen_ids); });
}

extern "C" ResultFFI karvo_ed25519_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                               ConstStr keygen_secret, ::RoomArgs room,
                                                               ConstStrArray keygen_ids, uint8_t is_raw,
                                                               DoubleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx,
      [](Room where, std::uint16_t t, noise::TransportKeypair keypair, KeygenIdSet ids, SecretArray<32> key, bool raw) {
        return ed25519_import_importer_task(std::move(where), t, std::move(key), raw, std::move(keypair),
                                            std::move(ids));
      },
      [&] { return read_room(room); }, [&] { return checked(read_number_of_parties(threshold), threshold); },
      [&] { return read_keygen_secret(keygen_secret); }, [&] { return read_keygen_ids(keygen_ids); },
      [&] { return read_private_key(private_key); }, [&] { return read_is_raw(is_raw); });
}

// The asynchronous ECDSA functions and their tasks: arguments checked in
// each function's fixed order on the caller's thread, then one detached task
// that runs the operation and reports through the callback exactly once.
#include "crypto/hex.hpp"
#include "ecdsa/keys.hpp"
#include "executor/c_api.hpp"
#include "executor/ecdsa_operations.hpp"
#include "task_support.hpp"

namespace lumenar::executor::c_api {
namespace {

// The public key (uncompressed SEC1, 130 hex characters) and the share text.
Result<std::pair<TaskText, TaskText>, FfiError> key_share_texts(Result<EcdsaSecretShare, executor::Error> run) {
  if (!run) return Err(run_failure(std::move(run).error()));
  const std::string key = crypto::to_hex(uncompressed_public_key(*run));
  return std::pair<TaskText, TaskText>(TaskText(key.begin(), key.end()), encode_ecdsa_key_share(*run));
}

// The record with the recovery id moved to 27..30 (8-bit wrap), in hex.
TaskText signature_text(SignatureRecord record) {
  LUMENAR_ASSERT(record.size() > 64, "Signature record without a recovery id. Bug!");
  record[64] = static_cast<std::uint8_t>(record[64] + 27);
  const std::string text = crypto::to_hex(record);
  return TaskText(text.begin(), text.end());
}

// ---- Tasks: each owns its inputs until its run has ended ----
//
// Each run's awaitable is made in a statement of its own: g++ 12 destroys
// temporaries of a co_await expression twice.

DoubleTaskBody ecdsa_keygen_task(Room room, KeygenParams params) {
  auto run = run_ecdsa_keygen(run_room(std::move(room)), std::move(params));
  auto share = co_await std::move(run);
  co_return key_share_texts(std::move(share));
}

SingleTaskBody ecdsa_sign_task(Room room, EcdsaSecretShare share, std::array<std::uint8_t, 32> msg_hash,
                               std::vector<std::uint32_t> path) {
  SignParams params{.secret_share = &share, .msg_hash = msg_hash, .derivation_path = std::move(path)};
  auto run = run_ecdsa_sign(run_room(std::move(room)), std::move(params));
  auto record = co_await std::move(run);
  if (!record) co_return Err(run_failure(std::move(record).error()));
  co_return signature_text(std::move(record).value());
}

SingleTaskBody ecdsa_export_task(Room room, EcdsaSecretShare share, noise::PublicKey export_to) {
  auto run = run_ecdsa_extract(run_room(std::move(room)), ExportParams{.secret_share = &share, .export_to = export_to});
  auto key = co_await std::move(run);
  if (!key) co_return Err(run_failure(std::move(key).error()));
  // Parties other than the target get the empty text.
  if (!key->has_value()) co_return TaskText();
  co_return ecdsa::encode_xprv(**key);
}

DoubleTaskBody ecdsa_refresh_task(Room room, EcdsaSecretShare share) {
  auto run = run_ecdsa_refresh(run_room(std::move(room)), share);
  auto fresh = co_await std::move(run);
  co_return key_share_texts(std::move(fresh));
}

DoubleTaskBody ecdsa_reshare_new_party_task(Room room, std::uint16_t new_threshold, noise::TransportKeypair keypair,
                                            KeygenIdSet keygen_ids) {
  auto run = run_ecdsa_reshare_new_party(run_room(std::move(room)), new_threshold, std::move(keypair),
                                         std::move(keygen_ids));
  auto share = co_await std::move(run);
  co_return key_share_texts(std::move(share));
}

DoubleTaskBody ecdsa_reshare_remaining_party_task(Room room, std::uint16_t new_threshold, EcdsaSecretShare share,
                                                  KeygenIdSet keygen_ids) {
  auto run =
      run_ecdsa_reshare_remaining_party(run_room(std::move(room)), new_threshold, share, std::move(keygen_ids));
  auto fresh = co_await std::move(run);
  co_return key_share_texts(std::move(fresh));
}

DoubleTaskBody ecdsa_import_importer_task(Room room, std::uint16_t threshold, SecretArray<32> private_key,
                                          std::optional<std::array<std::uint8_t, 32>> chain_code,
                                          noise::TransportKeypair keypair, KeygenIdSet keygen_ids) {
  auto run = run_ecdsa_import_importer(run_room(std::move(room)), threshold, std::move(private_key), chain_code,
                                       std::move(keypair), std::move(keygen_ids));
  auto share = co_await std::move(run);
  if (chain_code) secure_wipe(chain_code->data(), chain_code->size());
  co_return key_share_texts(std::move(share));
}

DoubleTaskBody ecdsa_import_recipient_task(Room room, std::uint16_t threshold, noise::TransportKeypair keypair,
                                           KeygenIdSet keygen_ids) {
  auto run =
      run_ecdsa_import_recipient(run_room(std::move(room)), threshold, std::move(keypair), std::move(keygen_ids));
  auto share = co_await std::move(run);
  co_return key_share_texts(std::move(share));
}

}  // namespace
}  // namespace lumenar::executor::c_api

using namespace lumenar;
using namespace lumenar::executor::c_api;
using lumenar::executor::EcdsaSecretShare;
using lumenar::executor::KeygenParams;

extern "C" ResultFFI karvo_ecdsa_keygen(uint16_t n, uint16_t t, ConstStr keygen_secret, ::RoomArgs room,
                                        ConstStrArray keygen_ids, DoubleResultCallback callback, void* ctx) {
  return spawn_keygen(
      callback, ctx, [](Room where, KeygenParams params) { return ecdsa_keygen_task(std::move(where), std::move(params)); }, n, t,
      keygen_secret, room, keygen_ids);
}

extern "C" ResultFFI karvo_ecdsa_sign(ConstStr secret_share, ConstStr msg_hash, ::RoomArgs room,
                                      U32Array derivation_path, SingleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx,
      [](Room where, std::array<std::uint8_t, 32> hash, EcdsaSecretShare share, std::vector<std::uint32_t> path) {
        return ecdsa_sign_task(std::move(where), std::move(share), hash, std::move(path));
      },
      [&] { return read_room(room); }, [&] { return read_message_hash(msg_hash); },
      [&] { return read_ecdsa_share(secret_share); }, [&] { return read_derivation_path(derivation_path); });
}

extern "C" ResultFFI karvo_ecdsa_refresh(ConstStr secret_share, ::RoomArgs room, DoubleResultCallback callback,
                                         void* ctx) {
  return spawn_checked(callback, ctx, ecdsa_refresh_task, [&] { return read_room(room); },
                       [&] { return read_ecdsa_share(secret_share); });
}

extern "C" ResultFFI karvo_ecdsa_reshare_new_party(uint16_t new_threshold, ConstStr keygen_secret,
                                                   ConstStrArray keygen_ids, ::RoomArgs room,
                                                   DoubleResultCallback callback, void* ctx) {
  return spawn_checked(callback, ctx, ecdsa_reshare_new_party_task, [&] { return read_room(room); },
                       [&] { return checked(read_number_of_parties(new_threshold), new_threshold); },
                       [&] { return read_keygen_secret(keygen_secret); }, [&] { return read_keygen_ids(keygen_ids); });
}

extern "C" ResultFFI karvo_ecdsa_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                         ConstStrArray keygen_ids, ::RoomArgs room,
                                                         DoubleResultCallback callback, void* ctx) {
  return spawn_checked(callback, ctx, ecdsa_reshare_remaining_party_task, [&] { return read_room(room); },
                       [&] { return checked(read_number_of_parties(new_threshold), new_threshold); },
                       [&] { return read_ecdsa_share(secret_share); }, [&] { return read_keygen_ids(keygen_ids); });
}

extern "C" ResultFFI karvo_ecdsa_export_full_private_key(ConstStr secret_share, ConstStr export_to, ::RoomArgs room,
                                                         SingleResultCallback callback, void* ctx) {
  return spawn_checked(callback, ctx, ecdsa_export_task, [&] { return read_room(room); },
                       [&] { return read_ecdsa_share(secret_share); }, [&] { return read_export_to(export_to); });
}

extern "C" ResultFFI karvo_ecdsa_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                              ConstStrArray keygen_ids, ::RoomArgs room,
                                                              DoubleResultCallback callback, void* ctx) {
  return spawn_checked(callback, ctx, ecdsa_import_recipient_task, [&] { return read_room(room); },
                       [&] { return checked(read_number_of_parties(threshold), threshold); },
                       [&] { return read_keygen_secret(keygen_secret); }, [&] { return read_keygen_ids(keygen_ids); });
}

extern "C" ResultFFI karvo_ecdsa_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                             ConstStr keygen_secret, ::RoomArgs room,
                                                             ConstStrArray keygen_ids, ConstStr chaincode,
                                                             DoubleResultCallback callback, void* ctx) {
  return spawn_checked(
      callback, ctx,
      [](Room where, std::uint16_t t, noise::TransportKeypair keypair, KeygenIdSet ids, SecretArray<32> key,
         std::optional<std::array<std::uint8_t, 32>> chain_code) {
        return ecdsa_import_importer_task(std::move(where), t, std::move(key), chain_code, std::move(keypair),
                                          std::move(ids));
      },
      [&] { return read_room(room); }, [&] { return checked(read_number_of_parties(threshold), threshold); },
      [&] { return read_keygen_secret(keygen_secret); }, [&] { return read_keygen_ids(keygen_ids); },
      [&] { return read_private_key(private_key); }, [&] { return read_chaincode(chaincode); });
}

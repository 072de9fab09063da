// The asynchronous ECDSA functions: each one of the kinds of function_kinds.hpp
// over the ECDSA runs, with what the scheme makes of its values.
#include "crypto/hex.hpp"
#include "ecdsa/keys.hpp"
#include "executor/c_api.hpp"
#include "executor/ecdsa_operations.hpp"
#include "function_kinds.hpp"

namespace lumenar::executor::c_api {
namespace {

// The ECDSA scheme for function_kinds.hpp: shares read by read_ecdsa_share, a sign message that
// must be a 32-byte hash in 64 hex digits, and exported keys as encode_xprv text.
struct Ecdsa {
  using Share = EcdsaSecretShare;
  static constexpr auto read_share = &read_ecdsa_share;
  static constexpr auto read_message = &read_message_hash;

  // The public key (uncompressed SEC1, 130 hex characters) and the share text.
  static Result<std::pair<TaskText, TaskText>, FfiError> share_texts(Result<Share, executor::Error> run) {
    // A failed run becomes the -8 operation failure, with the run's error as context.
    if (!run) return Err(run_failure(std::move(run).error()));
    const std::string key = crypto::to_hex(uncompressed_public_key(*run));
    // The pair holds the public key first, then the share text from encode_ecdsa_key_share.
    return std::pair<TaskText, TaskText>(TaskText(key.begin(), key.end()), encode_ecdsa_key_share(*run));
  }

  // The record with the recovery id moved to 27..30 (8-bit wrap), in hex.
  static TaskText signature_text(SignatureRecord record) {
    // Index 64 must exist; the first 64 bytes are left as they are.
    LUMENAR_ASSERT(record.size() > 64, "Signature record without a recovery id. Bug!");
    // The byte wraps modulo 256: a recovery id of 0 becomes 27, and 3 becomes 30.
    record[64] = static_cast<std::uint8_t>(record[64] + 27);
    return hex_text(record);
  }

  static constexpr auto exported_text = &ecdsa::encode_xprv;
};

}  // namespace
}  // namespace lumenar::executor::c_api

using namespace lumenar;
using namespace lumenar::executor::c_api;

extern "C" ResultFFI karvo_ecdsa_keygen(uint16_t n, uint16_t t, ConstStr keygen_secret, ::RoomArgs room,
                                        ConstStrArray keygen_ids, DoubleResultCallback callback, void* ctx) {
  // n and t are each checked by read_number_of_parties. The readers are listed in the order room,
  // n, t, keygen secret, keygen ids.
  return spawn_keygen<Ecdsa, executor::run_ecdsa_keygen>(n, t, keygen_secret, room, keygen_ids, callback, ctx);
}

extern "C" ResultFFI karvo_ecdsa_sign(ConstStr secret_share, ConstStr msg_hash, ::RoomArgs room,
                                      U32Array derivation_path, SingleResultCallback callback, void* ctx) {
  // The derivation path reader comes last, after room, message hash and share. An empty path is
  // read as an empty vector.
  return spawn_sign<Ecdsa, executor::run_ecdsa_sign>(secret_share, msg_hash, room, callback, ctx,
                                                     [&] { return read_derivation_path(derivation_path); });
}

extern "C" ResultFFI karvo_ecdsa_refresh(ConstStr secret_share, ::RoomArgs room, DoubleResultCallback callback,
                                         void* ctx) {
  // Reads the room, then the share. The run's new share comes back as public key and share text.
  return spawn_refresh<Ecdsa, executor::run_ecdsa_refresh>(secret_share, room, callback, ctx);
}

extern "C" ResultFFI karvo_ecdsa_reshare_new_party(uint16_t new_threshold, ConstStr keygen_secret,
                                                   ConstStrArray keygen_ids, ::RoomArgs room,
                                                   DoubleResultCallback callback, void* ctx) {
  // A party joining a reshare brings no share, only its keygen secret and the keygen ids, read
  // after the room and threshold.
  return spawn_new_party<Ecdsa, executor::run_ecdsa_reshare_new_party>(new_threshold, keygen_secret, keygen_ids, room,
                                                                       callback, ctx);
}

extern "C" ResultFFI karvo_ecdsa_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                         ConstStrArray keygen_ids, ::RoomArgs room,
                                                         DoubleResultCallback callback, void* ctx) {
  // A party already holding a share brings it in place of a keygen secret.
  return spawn_remaining_party<Ecdsa, executor::run_ecdsa_reshare_remaining_party>(new_threshold, secret_share,
                                                                                   keygen_ids, room, callback, ctx);
}

extern "C" ResultFFI karvo_ecdsa_export_full_private_key(ConstStr secret_share, ConstStr export_to, ::RoomArgs room,
                                                         SingleResultCallback callback, void* ctx) {
  // The target's callback gets the key as encode_xprv text, and every other party gets the empty
  // text.
  return spawn_export<Ecdsa, executor::run_ecdsa_extract>(secret_share, export_to, room, callback, ctx);
}

extern "C" ResultFFI karvo_ecdsa_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                              ConstStrArray keygen_ids, ::RoomArgs room,
                                                              DoubleResultCallback callback, void* ctx) {
  // Takes the same arguments and reading order as the reshare's new party; only the run differs.
  return spawn_new_party<Ecdsa, executor::run_ecdsa_import_recipient>(threshold, keygen_secret, keygen_ids, room,
                                                                      callback, ctx);
}

extern "C" ResultFFI karvo_ecdsa_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                             ConstStr keygen_secret, ::RoomArgs room,
                                                             ConstStrArray keygen_ids, ConstStr chaincode,
                                                             DoubleResultCallback callback, void* ctx) {
  // The chain code reader runs after the private key. An empty chain code reaches the run as none.
  return spawn_importer<Ecdsa, executor::run_ecdsa_import_importer>(threshold, private_key, keygen_secret, room,
                                                                    keygen_ids, callback, ctx,
                                                                    [&] { return read_chaincode(chaincode); });
}

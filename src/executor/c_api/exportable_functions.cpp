// The asynchronous exportable Ed25519 functions: each one of the kinds of
// function_kinds.hpp over the exportable runs, with what the scheme makes of
// its values.
#include <span>

#include "crypto/hex.hpp"
#include "executor/c_api.hpp"
#include "executor/exportable_operations.hpp"
#include "function_kinds.hpp"

namespace lumenar::executor::c_api {
namespace {

// The exportable scheme combines the shared Edwards behaviour (hex messages, 128-character
// signatures) with the exportable share reader and encoder, and uses its own export text.
struct Exportable : EdwardsScheme<ExportableEd25519SecretShare, &read_exportable_share, &encode_exportable_key_share> {
  // The seed and then its public key, 128 hex characters.
  static TaskText exported_text(const frost_ed25519::Ed25519SigningKey& key) {
    // The 32-byte seed and the 32-byte public key, each 64 hex digits, fill the 128 characters
    // with no separator.
    TaskText text(128, '\0');
    crypto::to_hex_into(key.seed.span(), std::span<char>(text.data(), 64));
    // The second half starts at offset 64, right after the seed's digits.
    crypto::to_hex_into(key.public_key, std::span<char>(text.data() + 64, 64));
    return text;
  }
};

}  // namespace
}  // namespace lumenar::executor::c_api

using namespace lumenar;
using namespace lumenar::executor::c_api;

extern "C" ResultFFI karvo_exportable_ed25519_receive_key(uint16_t n, uint16_t t, ConstStr keygen_secret,
                                                          ::RoomArgs room, ConstStrArray keygen_ids,
                                                          DoubleResultCallback callback, void* ctx) {
  // Receiving the key takes the keygen kind's arguments: room, n, t, keygen secret and keygen ids.
  return spawn_keygen<Exportable, executor::run_exportable_ed25519_receive_key>(n, t, keygen_secret, room, keygen_ids,
                                                                                callback, ctx);
}

extern "C" ResultFFI karvo_exportable_ed25519_sign(ConstStr secret_share, ConstStr message, ::RoomArgs room,
                                                   SingleResultCallback callback, void* ctx) {
  // There is no derivation path reader, so the run's parameters hold only the share and the
  // message.
  return spawn_sign<Exportable, executor::run_exportable_ed25519_sign>(secret_share, message, room, callback, ctx);
}

extern "C" ResultFFI karvo_exportable_ed25519_refresh(ConstStr secret_share, ::RoomArgs room,
                                                      DoubleResultCallback callback, void* ctx) {
  // Returns the new public key and share text, as the other schemes' refresh does.
  return spawn_refresh<Exportable, executor::run_exportable_ed25519_refresh>(secret_share, room, callback, ctx);
}

extern "C" ResultFFI karvo_exportable_ed25519_export_full_private_key(ConstStr secret_share, ConstStr export_to,
                                                                      ::RoomArgs room, SingleResultCallback callback,
                                                                      void* ctx) {
  // The target gets seed and public key as 128 hex characters; other parties get the empty text.
  return spawn_export<Exportable, executor::run_exportable_ed25519_export>(secret_share, export_to, room, callback,
                                                                           ctx);
}

extern "C" ResultFFI karvo_exportable_ed25519_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                                           ConstStrArray keygen_ids, ::RoomArgs room,
                                                                           DoubleResultCallback callback, void* ctx) {
  // Reads room, threshold, keygen secret and keygen ids, as the other recipients do.
  return spawn_new_party<Exportable, executor::run_exportable_ed25519_import_recipient>(
      threshold, keygen_secret, keygen_ids, room, callback, ctx);
}

extern "C" ResultFFI karvo_exportable_ed25519_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                                          ConstStr keygen_secret, ::RoomArgs room,
                                                                          ConstStrArray keygen_ids,
                                                                          DoubleResultCallback callback, void* ctx) {
  // There are no form readers: the run gets threshold, private key, keypair and ids, with the key
  // read after the keygen ids.
  return spawn_importer<Exportable, executor::run_exportable_ed25519_import_importer>(
      threshold, private_key, keygen_secret, room, keygen_ids, callback, ctx);
}

// The asynchronous Ed25519 functions: each one of the kinds of
// function_kinds.hpp over the Ed25519 runs, with what the scheme makes of its
// values.
#include "crypto/hex.hpp"
#include "executor/c_api.hpp"
#include "executor/ed25519_operations.hpp"
#include "frost_ed25519/keys.hpp"
#include "function_kinds.hpp"

namespace lumenar::executor::c_api {
namespace {

// The Ed25519 scheme combines the shared Edwards behaviour (hex messages of any length,
// 128-character signatures, compressed public keys) with the Ed25519 share reader and encoder. It
// exports keys as encode_ed25519_xprv text.
struct Ed25519 : EdwardsScheme<Ed25519SecretShare, &read_ed25519_share, &encode_ed25519_key_share> {
  static constexpr auto exported_text = &frost_ed25519::encode_ed25519_xprv;
};

// Only 0 (an RFC 8032 seed) and 1 (the raw scalar) name a form: any other
// byte is a caller's mistake, not a request to import the seed form.
Result<bool, FfiError> read_is_raw(std::uint8_t is_raw) {
  // Any value above 1, such as 2 or 255, fails as InvalidPrivateKey with no context.
  if (is_raw > 1) return Err(FfiError(ErrorKind::InvalidPrivateKey));
  // 1 yields true, the raw scalar; 0 yields false, the seed.
  return is_raw == 1;
}

}  // namespace
}  // namespace lumenar::executor::c_api

using namespace lumenar;
using namespace lumenar::executor::c_api;

extern "C" ResultFFI karvo_ed25519_keygen(uint16_t n, uint16_t t, ConstStr keygen_secret, ::RoomArgs room,
                                          ConstStrArray keygen_ids, DoubleResultCallback callback, void* ctx) {
  // Uses the same keygen kind as ECDSA, reading room, n, t, keygen secret and keygen ids in that
  // order.
  return spawn_keygen<Ed25519, executor::run_ed25519_keygen>(n, t, keygen_secret, room, keygen_ids, callback, ctx);
}

extern "C" ResultFFI karvo_ed25519_sign(ConstStr secret_share, ConstStr message, ::RoomArgs room,
                                        U32Array derivation_path, SingleResultCallback callback, void* ctx) {
  // Unlike ECDSA, the message is hex of any length read by read_message_hex, not a 32-byte hash.
  // The derivation path is still read last.
  return spawn_sign<Ed25519, executor::run_ed25519_sign>(secret_share, message, room, callback, ctx,
                                                         [&] { return read_derivation_path(derivation_path); });
}

extern "C" ResultFFI karvo_ed25519_refresh(ConstStr secret_share, ::RoomArgs room, DoubleResultCallback callback,
                                           void* ctx) {
  // Reads the room and share, and returns the new public key and share text.
  return spawn_refresh<Ed25519, executor::run_ed25519_refresh>(secret_share, room, callback, ctx);
}

extern "C" ResultFFI karvo_ed25519_reshare_new_party(uint16_t new_threshold, ConstStr keygen_secret,
                                                     ConstStrArray keygen_ids, ::RoomArgs room,
                                                     DoubleResultCallback callback, void* ctx) {
  // Reads the room, the new threshold, the keygen secret, then the keygen ids.
  return spawn_new_party<Ed25519, executor::run_ed25519_reshare_new_party>(new_threshold, keygen_secret, keygen_ids,
                                                                           room, callback, ctx);
}

extern "C" ResultFFI karvo_ed25519_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                           ConstStrArray keygen_ids, ::RoomArgs room,
                                                           DoubleResultCallback callback, void* ctx) {
  // The holder's share takes the place of the keygen secret.
  return spawn_remaining_party<Ed25519, executor::run_ed25519_reshare_remaining_party>(new_threshold, secret_share,
                                                                                       keygen_ids, room, callback, ctx);
}

extern "C" ResultFFI karvo_ed25519_export_full_private_key(ConstStr secret_share, ConstStr export_to, ::RoomArgs room,
                                                           SingleResultCallback callback, void* ctx) {
  // Only the export target gets encode_ed25519_xprv text; the others get the empty text.
  return spawn_export<Ed25519, executor::run_ed25519_extract>(secret_share, export_to, room, callback, ctx);
}

extern "C" ResultFFI karvo_ed25519_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                                ConstStrArray keygen_ids, ::RoomArgs room,
                                                                DoubleResultCallback callback, void* ctx) {
  // Takes the same arguments and reading order as the reshare's new party.
  return spawn_new_party<Ed25519, executor::run_ed25519_import_recipient>(threshold, keygen_secret, keygen_ids, room,
                                                                          callback, ctx);
}

extern "C" ResultFFI karvo_ed25519_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                               ConstStr keygen_secret, ::RoomArgs room,
                                                               ConstStrArray keygen_ids, uint8_t is_raw,
                                                               DoubleResultCallback callback, void* ctx) {
  // is_raw is read after the private key, and its flag reaches the run right after the key, before
  // the keypair and ids.
  return spawn_importer<Ed25519, executor::run_ed25519_import_importer>(
      threshold, private_key, keygen_secret, room, keygen_ids, callback, ctx, [&] { return read_is_raw(is_raw); });
}

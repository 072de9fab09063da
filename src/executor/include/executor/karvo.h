/* The engine's C interface.
 *
 * Every function returns a ResultFFI: code 0 with an empty message on
 * success, otherwise a negative FfiErrorKind code and a message that the
 * caller owns and frees with karvo_dealloc_heap_string. Nothing unwinds out
 * of these functions; an internal failure is reported as code -254.
 *
 * Ownership:
 *  - inputs (ConstStr, ConstStrArray, U32Array) are borrowed for the call
 *    and copied; the caller may free them as soon as the function returns;
 *  - every HeapString the engine hands out (a failure message, a
 *    synchronous out-parameter, the message a callback receives) belongs to
 *    its receiver, which frees it once with karvo_dealloc_heap_string;
 *  - result strings given to a callback are borrowed for the duration of
 *    the callback only: copy what you keep;
 *  - the ctx of an asynchronous call belongs to the engine from a
 *    successful return until its one callback, and stays with the caller
 *    when the call fails (then no callback ever comes).
 *
 * Texts are UTF-8 and never NUL-terminated; a length of 0 is the empty text
 * whatever the pointer. Asynchronous functions validate all arguments on the
 * caller's thread, then run the operation on the engine's own threads and
 * call the callback exactly once, on one of those threads, possibly before
 * the function has returned, but never from inside the call itself (also
 * when the call is made from a callback, on an engine thread).
 */
#ifndef LUMENAR_EXECUTOR_KARVO_H
#define LUMENAR_EXECUTOR_KARVO_H

#include <stdint.h>

#include "executor/karvo_error_kinds.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KARVO_EXPORT __attribute__((visibility("default")))
#else
#define KARVO_EXPORT
#endif

/* A borrowed string: `len` bytes of UTF-8 at `ptr`. */
typedef struct ConstStr {
  const char* ptr;
  uint64_t len;
} ConstStr;

/* A borrowed list of strings. */
typedef struct ConstStrArray {
  const ConstStr* ptr;
  uint64_t len;
} ConstStrArray;

/* A borrowed list of unsigned 32-bit values (a derivation path). */
typedef struct U32Array {
  const uint32_t* ptr;
  uint64_t len;
} U32Array;

/* The room of a room-based operation. */
typedef struct RoomArgs {
  ConstStr room_uuid;
  ConstStr host_url;
} RoomArgs;

/* A UTF-8 string allocated by the engine, exactly `len` bytes, no
 * terminator. The receiver frees it with karvo_dealloc_heap_string. An empty
 * HeapString is (NULL, 0). */
typedef struct HeapString {
  char* ptr;
  uint64_t len;
} HeapString;

/* The status of every engine function and of every callback. */
typedef struct ResultFFI {
  HeapString message;
  int32_t code;
} ResultFFI;

/* The codes of ResultFFI, from karvo_error_kinds.h: FFI_ERROR_KIND_INVALID_UUID = -1,
 * ..., FFI_ERROR_KIND_PLATFORM_ERROR = -255. -5, -7 and 0 are not kinds (0 is success). */
typedef enum FfiErrorKind {
#define KARVO_C_ENUMERATOR(code, suffix, name, text, wrapped, prefix) FFI_ERROR_KIND_##suffix = (code),
  KARVO_ERROR_KINDS(KARVO_C_ENUMERATOR)
#undef KARVO_C_ENUMERATOR
} FfiErrorKind;

/* Completion of an operation with one result string. On failure the
 * result is (NULL, 0) and `status` carries the code and its message. */
typedef void (*SingleResultCallback)(void* ctx, const char* result, uint64_t result_len, ResultFFI status);

/* Completion of an operation with two result strings (public key, secret
 * share). On failure both are (NULL, 0). */
typedef void (*DoubleResultCallback)(void* ctx, const char* first, uint64_t first_len, const char* second,
                                     uint64_t second_len, ResultFFI status);

/* Frees a HeapString the engine handed out. Does nothing for a null pointer
 * or a length of 0. May be called from any thread. */
KARVO_EXPORT void karvo_dealloc_heap_string(char* ptr, uint64_t len);

/* ---- Synchronous functions: answer at once on the caller's thread. ---- */

/* A new keygen identity: the identifier (base58 of an X25519 public key) and
 * the secret (64 lowercase hex characters). Either out-pointer null: -253. */
KARVO_EXPORT ResultFFI karvo_init_keygen(HeapString* keygen_id_out, HeapString* keygen_secret_out);

/* The party's export identifier (base58 of its transport public key). */
KARVO_EXPORT ResultFFI karvo_ecdsa_get_export_id(ConstStr secret_share, HeapString* export_id_out);
KARVO_EXPORT ResultFFI karvo_ed25519_get_export_id(ConstStr secret_share, HeapString* export_id_out);
KARVO_EXPORT ResultFFI karvo_exportable_ed25519_get_export_id(ConstStr secret_share, HeapString* export_id_out);

/* The exportable share's Ed25519 group public key, 64 lowercase hex characters. */
KARVO_EXPORT ResultFFI karvo_exportable_ed25519_get_pubkey(ConstStr secret_share, HeapString* pubkey_out);

/* The child private key of an extended private key along a non-hardened
 * path, 64 lowercase hex characters. */
KARVO_EXPORT ResultFFI karvo_ecdsa_derive_private_key_from_xpriv(ConstStr xpriv, U32Array derivation_path,
                                                                  HeapString* key_out);

/* The share's ECDSA group public key derived along a non-hardened path,
 * 130 lowercase hex characters (uncompressed SEC1). */
KARVO_EXPORT ResultFFI karvo_ecdsa_derive_pubkey(ConstStr secret_share, U32Array derivation_path,
                                                  HeapString* pubkey_out);

/* The share's Ed25519 group public key derived along a non-hardened path,
 * 64 lowercase hex characters (compressed). */
KARVO_EXPORT ResultFFI karvo_ed25519_derive_pubkey(ConstStr secret_share, U32Array derivation_path,
                                                    HeapString* pubkey_out);

/* ---- Asynchronous functions: validate, then complete through the callback. ---- */

/* Asks the relay at `host_url` for a new room for `n` parties (1..=8192);
 * the callback receives the room identifier, 32 lowercase hex digits. */
KARVO_EXPORT ResultFFI karvo_create_room(ConstStr host_url, uint16_t n, ConstStr api_key,
                                         SingleResultCallback callback, void* ctx);

/* ECDSA operations in a room. Each reads `room.host_url` first (-2), then
 * `room.room_uuid` (-1), then its other arguments in the order listed under
 * it, and reports the first failure; a null callback is -253, checked last.
 * Party counts and thresholds must lie in 1..=8192 (-6); how they relate
 * to each other is checked by the operation (-8 through the callback).
 *
 * Key-producing operations deliver (public key, secret share): the public
 * key as 130 lowercase hex characters of its uncompressed SEC1 form, the
 * share as the text to keep and hand back to later operations. */

/* Checks: n, t (-6), keygen_secret (-9), keygen_ids (-10). */
KARVO_EXPORT ResultFFI karvo_ecdsa_keygen(uint16_t n, uint16_t t, ConstStr keygen_secret, RoomArgs room,
                                          ConstStrArray keygen_ids, DoubleResultCallback callback, void* ctx);

/* Checks: msg_hash, 64 hex digits (-4); secret_share (-3); derivation_path,
 * null with a count (-11); its elements are checked by the operation. The
 * callback receives lowercase hex of r (32 bytes), s (32 bytes), the
 * recovery id plus 27 (1 byte) and the DER form of (r, s). */
KARVO_EXPORT ResultFFI karvo_ecdsa_sign(ConstStr secret_share, ConstStr msg_hash, RoomArgs room,
                                        U32Array derivation_path, SingleResultCallback callback, void* ctx);

/* Checks: secret_share (-3). */
KARVO_EXPORT ResultFFI karvo_ecdsa_refresh(ConstStr secret_share, RoomArgs room, DoubleResultCallback callback,
                                           void* ctx);

/* Checks: new_threshold (-6), keygen_secret (-9), keygen_ids (-10). */
KARVO_EXPORT ResultFFI karvo_ecdsa_reshare_new_party(uint16_t new_threshold, ConstStr keygen_secret,
                                                     ConstStrArray keygen_ids, RoomArgs room,
                                                     DoubleResultCallback callback, void* ctx);

/* Checks: new_threshold (-6), secret_share (-3), keygen_ids (-10). */
KARVO_EXPORT ResultFFI karvo_ecdsa_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                           ConstStrArray keygen_ids, RoomArgs room,
                                                           DoubleResultCallback callback, void* ctx);

/* Checks: secret_share (-3), export_to, a keygen identifier (-10). The
 * callback receives the extended private key (base58 with checksum) at the
 * export_to party and the empty result (NULL, 0) at every other party. */
KARVO_EXPORT ResultFFI karvo_ecdsa_export_full_private_key(ConstStr secret_share, ConstStr export_to, RoomArgs room,
                                                           SingleResultCallback callback, void* ctx);

/* Checks: threshold (-6), keygen_secret (-9), keygen_ids (-10). */
KARVO_EXPORT ResultFFI karvo_ecdsa_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                                ConstStrArray keygen_ids, RoomArgs room,
                                                                DoubleResultCallback callback, void* ctx);

/* Checks: threshold (-6), keygen_secret (-9), keygen_ids (-10), private_key,
 * 64 hex digits (-15), chaincode, empty for none or 64 hex digits (-20). */
KARVO_EXPORT ResultFFI karvo_ecdsa_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                               ConstStr keygen_secret, RoomArgs room,
                                                               ConstStrArray keygen_ids, ConstStr chaincode,
                                                               DoubleResultCallback callback, void* ctx);

/* Ed25519 (FROST) operations in a room, read and checked as the ECDSA ones.
 * Key-producing operations deliver (public key, secret share): the public
 * key as 64 lowercase hex characters of its compressed form. */

/* Checks: n, t (-6), keygen_secret (-9), keygen_ids (-10). */
KARVO_EXPORT ResultFFI karvo_ed25519_keygen(uint16_t n, uint16_t t, ConstStr keygen_secret, RoomArgs room,
                                            ConstStrArray keygen_ids, DoubleResultCallback callback, void* ctx);

/* Checks: message, hex of any even length, empty too (-4); secret_share
 * (-3); derivation_path, null with a count (-11). The callback receives the
 * 64-byte signature R || z in lowercase hex (128 characters). */
KARVO_EXPORT ResultFFI karvo_ed25519_sign(ConstStr secret_share, ConstStr message, RoomArgs room,
                                          U32Array derivation_path, SingleResultCallback callback, void* ctx);

/* Checks: secret_share (-3). */
KARVO_EXPORT ResultFFI karvo_ed25519_refresh(ConstStr secret_share, RoomArgs room, DoubleResultCallback callback,
                                             void* ctx);

/* Checks: new_threshold (-6), keygen_secret (-9), keygen_ids (-10). */
KARVO_EXPORT ResultFFI karvo_ed25519_reshare_new_party(uint16_t new_threshold, ConstStr keygen_secret,
                                                       ConstStrArray keygen_ids, RoomArgs room,
                                                       DoubleResultCallback callback, void* ctx);

/* Checks: new_threshold (-6), secret_share (-3), keygen_ids (-10). */
KARVO_EXPORT ResultFFI karvo_ed25519_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                             ConstStrArray keygen_ids, RoomArgs room,
                                                             DoubleResultCallback callback, void* ctx);

/* Checks: secret_share (-3), export_to, a keygen identifier (-10). The
 * callback receives the extended private key (base58 with checksum,
 * version 04 20 B9 00) at the export_to party, the empty result elsewhere. */
KARVO_EXPORT ResultFFI karvo_ed25519_export_full_private_key(ConstStr secret_share, ConstStr export_to, RoomArgs room,
                                                             SingleResultCallback callback, void* ctx);

/* Checks: threshold (-6), keygen_secret (-9), keygen_ids (-10). */
KARVO_EXPORT ResultFFI karvo_ed25519_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                                  ConstStrArray keygen_ids, RoomArgs room,
                                                                  DoubleResultCallback callback, void* ctx);

/* Checks: threshold (-6), keygen_secret (-9), keygen_ids (-10), private_key,
 * 64 hex digits (-15), is_raw (a C bool: 1 for the raw secret scalar, 0 for
 * an RFC 8032 seed; any other byte -15). */
KARVO_EXPORT ResultFFI karvo_ed25519_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                                 ConstStr keygen_secret, RoomArgs room,
                                                                 ConstStrArray keygen_ids, uint8_t is_raw,
                                                                 DoubleResultCallback callback, void* ctx);

/* Exportable Ed25519 operations in a room: the key is a standard 32-byte
 * seed that a threshold of holders can later hand whole to one party. Every
 * session runs protocol version v1.2.0 or above. Key-producing operations
 * deliver (public key, secret share) as the Ed25519 ones. */

/* The receiving side of a key another party of the room samples and deals.
 * Checks: n, t (-6), keygen_secret (-9), keygen_ids (-10). */
KARVO_EXPORT ResultFFI karvo_exportable_ed25519_receive_key(uint16_t n, uint16_t t, ConstStr keygen_secret,
                                                            RoomArgs room, ConstStrArray keygen_ids,
                                                            DoubleResultCallback callback, void* ctx);

/* Checks: message, hex of any even length, empty too (-4); secret_share
 * (-3). No derivation: the stored key signs. The callback receives R || z in
 * lowercase hex (128 characters). */
KARVO_EXPORT ResultFFI karvo_exportable_ed25519_sign(ConstStr secret_share, ConstStr message, RoomArgs room,
                                                     SingleResultCallback callback, void* ctx);

/* Checks: secret_share (-3). */
KARVO_EXPORT ResultFFI karvo_exportable_ed25519_refresh(ConstStr secret_share, RoomArgs room,
                                                        DoubleResultCallback callback, void* ctx);

/* Checks: secret_share (-3), export_to (-10). The callback receives, at the
 * export_to party, the seed followed by its compressed public key in
 * lowercase hex (128 characters); the empty result elsewhere. */
KARVO_EXPORT ResultFFI karvo_exportable_ed25519_export_full_private_key(ConstStr secret_share, ConstStr export_to,
                                                                        RoomArgs room, SingleResultCallback callback,
                                                                        void* ctx);

/* Checks: threshold (-6), keygen_secret (-9), keygen_ids (-10). */
KARVO_EXPORT ResultFFI karvo_exportable_ed25519_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                                             ConstStrArray keygen_ids, RoomArgs room,
                                                                             DoubleResultCallback callback, void* ctx);

/* Checks: threshold (-6), keygen_secret (-9), keygen_ids (-10), private_key,
 * 64 hex digits of an RFC 8032 seed (-15). */
KARVO_EXPORT ResultFFI karvo_exportable_ed25519_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                                            ConstStr keygen_secret, RoomArgs room,
                                                                            ConstStrArray keygen_ids,
                                                                            DoubleResultCallback callback, void* ctx);

#ifdef __cplusplus
}
#endif

#endif /* LUMENAR_EXECUTOR_KARVO_H */

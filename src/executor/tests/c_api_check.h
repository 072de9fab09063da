/* The engine's C interface called from C (c_api_check.c), for
 * c_api_test.cpp: a few self-contained checks, each returning 0 or the
 * number of the first check that failed, and one dispatcher for the
 * synchronous functions that makes the call with C records and hands back
 * copies of what it got, every engine string already freed. */
#ifndef LUMENAR_C_API_CHECK_H
#define LUMENAR_C_API_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include "executor/karvo.h"

#ifdef __cplusplus
extern "C" {
#endif

int karvo_c_check_init_keygen(char* keygen_id, size_t keygen_id_size);
int karvo_c_check_bad_share(void);
int karvo_c_check_create_room_validation(void);

/* The synchronous functions that read a share or an extended key. */
typedef enum KarvoCheckSyncFunction {
  KARVO_C_CHECK_ECDSA_GET_EXPORT_ID,
  KARVO_C_CHECK_ED25519_GET_EXPORT_ID,
  KARVO_C_CHECK_EXPORTABLE_ED25519_GET_EXPORT_ID,
  KARVO_C_CHECK_EXPORTABLE_ED25519_GET_PUBKEY,
  KARVO_C_CHECK_ECDSA_DERIVE_PUBKEY,
  KARVO_C_CHECK_ECDSA_DERIVE_PRIVATE_KEY_FROM_XPRIV
} KarvoCheckSyncFunction;

/* What one synchronous call gave back. A text longer than its buffer is cut
 * (and so never equals an expected text of its full length). */
typedef struct KarvoCheckSyncResult {
  int32_t code;
  int message_null; /* the message pointer was NULL */
  char message[512];
  uint64_t message_len;
  int out_written; /* the out-parameter was written */
  char out[256];
  uint64_t out_len;
} KarvoCheckSyncResult;

/* Calls `f` with `text` (the share, or the extended private key) and, for
 * the two derive functions, `path`; with a null out-pointer when `null_out`
 * is non-zero. The message and the out-parameter are copied, then freed
 * with karvo_dealloc_heap_string. */
KarvoCheckSyncResult karvo_c_check_sync_call(KarvoCheckSyncFunction f, ConstStr text, U32Array path, int null_out);

#ifdef __cplusplus
}
#endif

#endif /* LUMENAR_C_API_CHECK_H */

/* The ECDSA functions of the engine's C interface called from C: one
 * dispatcher that makes a call with C records, and a C callback that
 * records what it receives. Used by c_api_ecdsa_test.cpp. */
#ifndef LUMENAR_C_API_ECDSA_CHECK_H
#define LUMENAR_C_API_ECDSA_CHECK_H

#include <stdint.h>

#include "executor/karvo.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum KarvoCheckFunction {
  KARVO_CHECK_KEYGEN,
  KARVO_CHECK_SIGN,
  KARVO_CHECK_REFRESH,
  KARVO_CHECK_RESHARE_NEW_PARTY,
  KARVO_CHECK_RESHARE_REMAINING_PARTY,
  KARVO_CHECK_EXPORT,
  KARVO_CHECK_IMPORT_RECIPIENT,
  KARVO_CHECK_IMPORT_IMPORTER
} KarvoCheckFunction;

/* Every argument any of the functions takes; each reads the ones it has.
 * `t` is also the threshold and new threshold of the others. */
typedef struct KarvoCheckArgs {
  uint16_t n;
  uint16_t t;
  ConstStr keygen_secret;
  ConstStr secret_share;
  ConstStr msg_hash;
  ConstStr export_to;
  ConstStr private_key;
  ConstStr chaincode;
  RoomArgs room;
  ConstStrArray keygen_ids;
  U32Array derivation_path;
  int null_callback; /* pass a null callback */
} KarvoCheckArgs;

/* What the callbacks of one call delivered. The texts are copies (malloc),
 * released by karvo_check_delivery_free. */
typedef struct KarvoCheckDelivery KarvoCheckDelivery;

KarvoCheckDelivery* karvo_check_delivery_new(void);
void karvo_check_delivery_free(KarvoCheckDelivery* d);

/* Makes the call, with the recording callback (single or double, as the
 * function wants) and `d` as ctx, then marks `d` as returned. */
ResultFFI karvo_check_call(KarvoCheckFunction f, const KarvoCheckArgs* a, KarvoCheckDelivery* d);

/* Waits up to `timeout_ms` for at least `calls` callback calls; returns the
 * number of calls seen. */
int karvo_check_wait(KarvoCheckDelivery* d, int calls, int timeout_ms);

/* The record of the last callback call (read after karvo_check_wait). */
typedef struct KarvoCheckView {
  int calls;
  int before_return; /* some call came before the function had returned */
  int32_t code;
  const char* message; /* the status message, NUL-terminated copy; "" when none */
  uint64_t message_len;
  int message_null;
  const char* first; /* NULL when the callback passed NULL */
  uint64_t first_len;
  const char* second;
  uint64_t second_len;
} KarvoCheckView;
KarvoCheckView karvo_check_view(KarvoCheckDelivery* d);

#ifdef __cplusplus
}
#endif

#endif /* LUMENAR_C_API_ECDSA_CHECK_H */

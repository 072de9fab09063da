/* The ECDSA functions called from strict C11: records passed by value as a
 * C caller passes them, callbacks that are C functions. */
#include "c_api_ecdsa_check.h"

#include <stdlib.h>
#include <string.h>
#include <threads.h>
#include <time.h>

struct KarvoCheckDelivery {
  mtx_t mutex;
  cnd_t changed;
  int returned;
  int calls;
  int before_return;
  int32_t code;
  char* message;
  uint64_t message_len;
  int message_null;
  char* first;
  uint64_t first_len;
  char* second;
  uint64_t second_len;
};

/* A NUL-terminated copy of (p, n); NULL for a NULL pointer. */
static char* copy_of(const char* p, uint64_t n) {
  char* out;
  if (p == NULL) return NULL;
  out = (char*)malloc((size_t)n + 1);
  if (out == NULL) abort();
  if (n > 0) memcpy(out, p, (size_t)n);
  out[n] = '\0';
  return out;
}

static void clear_texts(KarvoCheckDelivery* d) {
  free(d->message);
  free(d->first);
  free(d->second);
  d->message = NULL;
  d->first = NULL;
  d->second = NULL;
}

KarvoCheckDelivery* karvo_check_delivery_new(void) {
  KarvoCheckDelivery* d = (KarvoCheckDelivery*)calloc(1, sizeof *d);
  if (d == NULL) abort();
  if (mtx_init(&d->mutex, mtx_plain) != thrd_success || cnd_init(&d->changed) != thrd_success) abort();
  return d;
}

void karvo_check_delivery_free(KarvoCheckDelivery* d) {
  if (d == NULL) return;
  clear_texts(d);
  cnd_destroy(&d->changed);
  mtx_destroy(&d->mutex);
  free(d);
}

static void record(KarvoCheckDelivery* d, const char* first, uint64_t first_len, const char* second,
                   uint64_t second_len, ResultFFI status) {
  mtx_lock(&d->mutex);
  d->calls += 1;
  if (!d->returned) d->before_return = 1;
  clear_texts(d);
  d->code = status.code;
  d->message_null = status.message.ptr == NULL;
  d->message = copy_of(status.message.ptr == NULL ? "" : status.message.ptr,
                       status.message.ptr == NULL ? 0 : status.message.len);
  d->message_len = status.message.ptr == NULL ? 0 : status.message.len;
  d->first = copy_of(first, first_len);
  d->first_len = first_len;
  d->second = copy_of(second, second_len);
  d->second_len = second_len;
  cnd_broadcast(&d->changed);
  mtx_unlock(&d->mutex);
  /* The message is the receiver's. */
  karvo_dealloc_heap_string(status.message.ptr, status.message.len);
}

static void record_single(void* ctx, const char* result, uint64_t result_len, ResultFFI status) {
  record((KarvoCheckDelivery*)ctx, result, result_len, NULL, 0, status);
}

static void record_double(void* ctx, const char* first, uint64_t first_len, const char* second, uint64_t second_len,
                          ResultFFI status) {
  record((KarvoCheckDelivery*)ctx, first, first_len, second, second_len, status);
}

ResultFFI karvo_check_call(KarvoCheckFunction f, const KarvoCheckArgs* a, KarvoCheckDelivery* d) {
  SingleResultCallback single = a->null_callback ? NULL : record_single;
  DoubleResultCallback dual = a->null_callback ? NULL : record_double;
  ResultFFI r;
  switch (f) {
    case KARVO_CHECK_KEYGEN:
      r = karvo_ecdsa_keygen(a->n, a->t, a->keygen_secret, a->room, a->keygen_ids, dual, d);
      break;
    case KARVO_CHECK_SIGN:
      r = karvo_ecdsa_sign(a->secret_share, a->msg_hash, a->room, a->derivation_path, single, d);
      break;
    case KARVO_CHECK_REFRESH:
      r = karvo_ecdsa_refresh(a->secret_share, a->room, dual, d);
      break;
    case KARVO_CHECK_RESHARE_NEW_PARTY:
      r = karvo_ecdsa_reshare_new_party(a->t, a->keygen_secret, a->keygen_ids, a->room, dual, d);
      break;
    case KARVO_CHECK_RESHARE_REMAINING_PARTY:
      r = karvo_ecdsa_reshare_remaining_party(a->t, a->secret_share, a->keygen_ids, a->room, dual, d);
      break;
    case KARVO_CHECK_EXPORT:
      r = karvo_ecdsa_export_full_private_key(a->secret_share, a->export_to, a->room, single, d);
      break;
    case KARVO_CHECK_IMPORT_RECIPIENT:
      r = karvo_ecdsa_import_private_key_recipient(a->t, a->keygen_secret, a->keygen_ids, a->room, dual, d);
      break;
    case KARVO_CHECK_IMPORT_IMPORTER:
    default:
      r = karvo_ecdsa_import_private_key_importer(a->t, a->private_key, a->keygen_secret, a->room, a->keygen_ids,
                                                   a->chaincode, dual, d);
      break;
  }
  mtx_lock(&d->mutex);
  d->returned = 1;
  mtx_unlock(&d->mutex);
  return r;
}

int karvo_check_wait(KarvoCheckDelivery* d, int calls, int timeout_ms) {
  struct timespec until;
  int seen;
  timespec_get(&until, TIME_UTC);
  until.tv_sec += timeout_ms / 1000;
  until.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  mtx_lock(&d->mutex);
  while (d->calls < calls) {
    if (cnd_timedwait(&d->changed, &d->mutex, &until) != thrd_success) break;
  }
  seen = d->calls;
  mtx_unlock(&d->mutex);
  return seen;
}

KarvoCheckView karvo_check_view(KarvoCheckDelivery* d) {
  KarvoCheckView v;
  mtx_lock(&d->mutex);
  v.calls = d->calls;
  v.before_return = d->before_return;
  v.code = d->code;
  v.message = d->message == NULL ? "" : d->message;
  v.message_len = d->message_len;
  v.message_null = d->message_null;
  v.first = d->first;
  v.first_len = d->first_len;
  v.second = d->second;
  v.second_len = d->second_len;
  mtx_unlock(&d->mutex);
  return v;
}

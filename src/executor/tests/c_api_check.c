/* The engine's C interface driven from C: compiled as strict C11, called by
 * c_api_test.cpp. Each check returns 0 on success or the number of the
 * first check that failed; the synchronous dispatcher at the end makes one
 * call and hands back what it got. */
#include "c_api_check.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static ConstStr text_of(const char* s) {
  ConstStr out;
  out.ptr = s;
  out.len = (uint64_t)strlen(s);
  return out;
}

static int is_lower_hex(const char* p, uint64_t n) {
  uint64_t i;
  for (i = 0; i < n; ++i) {
    if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'f'))) return 0;
  }
  return 1;
}

/* A keygen identity, its export identifier round trip through a failing
 * share, and every string freed once. */
int karvo_c_check_init_keygen(char* keygen_id, size_t keygen_id_size) {
  HeapString id = {NULL, 0};
  HeapString secret = {NULL, 0};
  ResultFFI r = karvo_init_keygen(&id, &secret);
  if (r.code != 0 || r.message.ptr != NULL || r.message.len != 0) return 1;
  if (secret.len != 64 || !is_lower_hex(secret.ptr, secret.len)) return 2;
  if (id.len < 32 || id.len > 44 || id.len + 1 > keygen_id_size) return 3;
  memcpy(keygen_id, id.ptr, (size_t)id.len);
  keygen_id[id.len] = '\0';
  karvo_dealloc_heap_string(id.ptr, id.len);
  karvo_dealloc_heap_string(secret.ptr, secret.len);

  /* Null out-pointer: -253, nothing written. */
  id.ptr = NULL;
  id.len = 0;
  r = karvo_init_keygen(&id, NULL);
  if (r.code != FFI_ERROR_KIND_NULL_POINTER || id.ptr != NULL) return 4;
  if (r.message.len != strlen("Error Kind: Null pointer") ||
      memcmp(r.message.ptr, "Error Kind: Null pointer", (size_t)r.message.len) != 0)
    return 5;
  karvo_dealloc_heap_string(r.message.ptr, r.message.len);
  return 0;
}

/* A bad share reported with its code; no out-parameter written. */
int karvo_c_check_bad_share(void) {
  HeapString out = {NULL, 0};
  ResultFFI r = karvo_ecdsa_get_export_id(text_of("abc"), &out);
  if (r.code != FFI_ERROR_KIND_INVALID_SECRET_SHARE || out.ptr != NULL || r.message.ptr == NULL) return 1;
  karvo_dealloc_heap_string(r.message.ptr, r.message.len);
  /* Freeing nothing does nothing. */
  karvo_dealloc_heap_string(NULL, 10);
  karvo_dealloc_heap_string(out.ptr, 0);
  return 0;
}

/* The callback of a C caller: records what it was given. */
typedef struct CheckContext {
  int calls;
  int32_t code;
  char result[64];
  uint64_t result_len;
} CheckContext;

static void record_single(void* ctx, const char* result, uint64_t result_len, ResultFFI status) {
  CheckContext* c = (CheckContext*)ctx;
  c->calls += 1;
  c->code = status.code;
  c->result_len = result_len;
  if (result != NULL && result_len < sizeof c->result) memcpy(c->result, result, (size_t)result_len);
  karvo_dealloc_heap_string(status.message.ptr, status.message.len);
}

/* Validation failures of an asynchronous call: returned at once, no callback. */
int karvo_c_check_create_room_validation(void) {
  CheckContext c;
  ResultFFI r;
  memset(&c, 0, sizeof c);
  r = karvo_create_room(text_of("relay.example:443"), 0, text_of("key"), record_single, &c);
  if (r.code != FFI_ERROR_KIND_EXECUTOR_ERROR) return 1;
  karvo_dealloc_heap_string(r.message.ptr, r.message.len);
  r = karvo_create_room(text_of("relay example"), 3, text_of("key"), record_single, &c);
  if (r.code != FFI_ERROR_KIND_INVALID_HOST_URL) return 2;
  karvo_dealloc_heap_string(r.message.ptr, r.message.len);
  if (c.calls != 0) return 3;
  return 0;
}

/* Copies `s` into `buf` as far as it goes, NUL-terminated; the length copied. */
static uint64_t copy_into(char* buf, size_t size, HeapString s) {
  size_t n = s.ptr == NULL ? 0 : (size_t)s.len;
  if (n > size - 1) n = size - 1;
  if (n > 0) memcpy(buf, s.ptr, n);
  buf[n] = '\0';
  return (uint64_t)n;
}

KarvoCheckSyncResult karvo_c_check_sync_call(KarvoCheckSyncFunction f, ConstStr text, U32Array path, int null_out) {
  KarvoCheckSyncResult got;
  HeapString out = {NULL, 0};
  HeapString* out_ptr = null_out ? NULL : &out;
  ResultFFI r;
  memset(&got, 0, sizeof got);
  switch (f) {
    case KARVO_C_CHECK_ECDSA_GET_EXPORT_ID:
      r = karvo_ecdsa_get_export_id(text, out_ptr);
      break;
    case KARVO_C_CHECK_ED25519_GET_EXPORT_ID:
      r = karvo_ed25519_get_export_id(text, out_ptr);
      break;
    case KARVO_C_CHECK_EXPORTABLE_ED25519_GET_EXPORT_ID:
      r = karvo_exportable_ed25519_get_export_id(text, out_ptr);
      break;
    case KARVO_C_CHECK_EXPORTABLE_ED25519_GET_PUBKEY:
      r = karvo_exportable_ed25519_get_pubkey(text, out_ptr);
      break;
    case KARVO_C_CHECK_ECDSA_DERIVE_PUBKEY:
      r = karvo_ecdsa_derive_pubkey(text, path, out_ptr);
      break;
    case KARVO_C_CHECK_ECDSA_DERIVE_PRIVATE_KEY_FROM_XPRIV:
    default:
      r = karvo_ecdsa_derive_private_key_from_xpriv(text, path, out_ptr);
      break;
  }
  got.code = r.code;
  got.message_null = r.message.ptr == NULL;
  got.message_len = copy_into(got.message, sizeof got.message, r.message);
  got.out_written = out.ptr != NULL || out.len != 0;
  got.out_len = copy_into(got.out, sizeof got.out, out);
  /* Both are the caller's: freed once each. */
  karvo_dealloc_heap_string(r.message.ptr, r.message.len);
  karvo_dealloc_heap_string(out.ptr, out.len);
  return got;
}

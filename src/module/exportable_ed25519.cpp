#include "module/exportable_ed25519.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/secret.hpp"
#include "crypto/hex.hpp"
#include "executor/karvo.h"
#include "module/args.hpp"
#include "module/bridge.hpp"
#include "module/engine_calls.hpp"
#include "module/native_class.hpp"
#include "module/once_cell.hpp"
#include "module/values.hpp"
#include "scheme_methods.hpp"
#include "wrapper/ed25519.hpp"
#include "wrapper/ffi.hpp"
#include "wrapper/oneshot.hpp"

namespace lumenar::module {
namespace {

namespace asio = boost::asio;
using bridge::Outcome;
using scheme::kArgs;
using scheme::method;
using scheme::value_error;
using wrapper::Ed25519;
using wrapper::SecretText;

// Only init_keygen and create_room are the wrapper's; their failures, like
// every other, are RuntimeErrors that name the operation.
struct ExportableTraits {
  using Scheme = Ed25519;
  static constexpr std::string_view kClass = "PyExportableEd25519";
  static constexpr auto* make_keygen_result = &make_ed25519_keygen_result;

  static PyError wrapper_error(std::string_view operation, const wrapper::KarvoError& error) {
    return PyError::lazy(ExcKind::Runtime, std::string(operation) + " failed: " + error.to_string());
  }
};

using Methods = scheme::Methods<ExportableTraits>;

GilOnceCell exportable_cell;

// ---- The direct engine calls --------------------------------------------------
//
// A callback sends the result text(s), or the MPC error text of a failure, on
// the one-shot channel whose sending end its context boxes; it frees the box
// and the engine's message, and never touches Python.

using SingleValue = Result<SecretText, std::string>;
using DoubleValue = Result<std::pair<SecretText, SecretText>, std::string>;

template <class Value>
struct CallContext {
  wrapper::OneShotSender<Value> sender;
};

// "MPC error {code}", then ": " and the engine's message when there is one.
std::string mpc_error_text(const ResultFFI& status) {
  std::string out = "MPC error " + std::to_string(status.code);
  if (status.message.ptr != nullptr && status.message.len != 0) {
    out += ": ";
    out.append(status.message.ptr, status.message.len);
  }
  return out;
}

SecretText copied(const char* ptr, std::uint64_t len) {
  if (ptr == nullptr || len == 0) return SecretText();
  return SecretText(ptr, ptr + len);
}

// The body of both callbacks: `results()` makes the value of a success.
template <class Value, class Results>
void deliver(void* ctx, ResultFFI status, Results results) noexcept {
  std::unique_ptr<CallContext<Value>> context(static_cast<CallContext<Value>*>(ctx));
  try {
    if (status.code != 0) {
      std::string text = mpc_error_text(status);
      karvo_dealloc_heap_string(status.message.ptr, status.message.len);
      context->sender.send(Value(Err(std::move(text))));
      return;
    }
    context->sender.send(Value(results()));
  } catch (...) {
    // Dropping the sender closes the channel: the body reports it.
  }
}

extern "C" void lumenar_exportable_single_cb(void* ctx, const char* result, uint64_t result_len, ResultFFI status) {
  deliver<SingleValue>(ctx, status, [&] { return copied(result, result_len); });
}

extern "C" void lumenar_exportable_double_cb(void* ctx, const char* first, uint64_t first_len, const char* second,
                                             uint64_t second_len, ResultFFI status) {
  deliver<DoubleValue>(ctx, status, [&] {
    return std::pair<SecretText, SecretText>(copied(first, first_len), copied(second, second_len));
  });
}

Outcome runtime_error(std::string text) { return Outcome::error(PyError::lazy(ExcKind::Runtime, std::move(text))); }

// Calls `call(callback, ctx)`, the engine function named `function`, and
// awaits its callback: the value, or the RuntimeError text of the failure.
template <class Value, class Callback, class Call>
asio::awaitable<Result<typename Value::value_type, std::string>> direct_call(std::string_view function,
                                                                             Callback callback, Call call) {
  auto [sender, receiver] = wrapper::make_oneshot<Value>();
  auto context = std::make_unique<CallContext<Value>>(CallContext<Value>{std::move(sender)});
  ResultFFI started = call(callback, static_cast<void*>(context.get()));
  if (started.code != 0) {
    std::string text = mpc_error_text(started);
    karvo_dealloc_heap_string(started.message.ptr, started.message.len);
    co_return Err(std::string(function) + " failed (sync): " + text);
  }
  context.release();  // the callback frees it
  auto receive = engine_calls::track(receiver.receive());
  wrapper::Received<Value> got = co_await std::move(receive);
  if (got.status != wrapper::Received<Value>::Status::Value) co_return Err(std::string(function) + " channel dropped");
  if (!got.value->ok()) co_return Err(std::string(function) + " failed: " + got.value->error());
  co_return std::move(*got.value).value();
}

// Hex to bytes; a failure as the decoder's text ("Odd number of digits", ...).
Result<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text) {
  auto bytes = crypto::from_hex(text);
  if (!bytes.ok()) return Err(bytes.error().to_string());
  return std::move(bytes).value();
}

// Wiped like the secret it renders.
SecretText secret_hex(const SecretBytes& bytes) {
  SecretText out(bytes.size() * 2, '\0');
  crypto::to_hex_into(bytes, std::span<char>(out.data(), out.size()));
  return out;
}

std::string_view view(const SecretText& text) { return std::string_view(text.data(), text.size()); }

// The (public key, share) result of a key-producing call.
Outcome key_share_outcome(Result<std::pair<SecretText, SecretText>, std::string> made) {
  if (!made.ok()) return runtime_error(std::move(made).error());
  return Outcome::value([made = std::move(made).value()]() -> PyResult<Ref> {
    auto key = decode_hex(view(made.first));
    if (!key.ok()) return Err(PyError::lazy(ExcKind::Runtime, "pubkey hex decode: " + key.error()));
    if (key->size() != 32) return Err(PyError::lazy(ExcKind::Runtime, "pubkey hex decode: Invalid string length"));
    return make_ed25519_keygen_result(std::span<const std::uint8_t, 32>(key->data(), 32), view(made.second));
  });
}

// The room record of a direct call: the body's own copies of both texts.
RoomArgs room_args(const std::string& room, const std::string& host) {
  return RoomArgs{wrapper::const_str(room), wrapper::const_str(host)};
}

// ---- Synchronous methods ----------------------------------------------------------

// One synchronous engine call with one out-parameter: its text, or the
// RuntimeError `prefix` and the MPC error text.
PyResult<std::string> sync_text(std::string_view prefix, ResultFFI (*call)(ConstStr, HeapString*),
                                const SecretBytes& share) {
  HeapString out{nullptr, 0};
  const ResultFFI status =
      call(wrapper::const_str(std::string_view(reinterpret_cast<const char*>(share.data()), share.size())), &out);
  if (status.code != 0) {
    std::string text = mpc_error_text(status);
    karvo_dealloc_heap_string(status.message.ptr, status.message.len);
    karvo_dealloc_heap_string(out.ptr, out.len);
    return Err(PyError::lazy(ExcKind::Runtime, std::string(prefix) + text));
  }
  std::string text = out.ptr == nullptr ? std::string() : std::string(out.ptr, out.len);
  karvo_dealloc_heap_string(out.ptr, out.len);
  return text;
}

PyObject* exportable_derive_pubkey(PyObject*, PyObject* args, PyObject* kwargs) {
  return method("PyExportableEd25519.derive_pubkey", std::array{"secret_share", "_derivation_path"}, args, kwargs,
                [](auto& a) -> PyResult<Ref> {
                  SecretBytes share = LUMENAR_TRY(extract_secret_str(a[0], "secret_share"));
                  // Accepted for callers of PyEd25519; this scheme has no derivation.
                  (void)LUMENAR_TRY(extract_u32_list(a[1], "_derivation_path"));
                  std::string text =
                      LUMENAR_TRY(sync_text("get_pubkey failed: ", &karvo_exportable_ed25519_get_pubkey, share));
                  auto key = decode_hex(text);
                  if (!key.ok()) return Err(PyError::lazy(ExcKind::Runtime, "pubkey hex decode: " + key.error()));
                  return make_int_list(*key);
                });
}

PyObject* exportable_export_id(PyObject*, PyObject* args, PyObject* kwargs) {
  return method(
      "PyExportableEd25519.export_id", std::array{"secret_share"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
        SecretBytes share = LUMENAR_TRY(extract_secret_str(a[0], "secret_share"));
        std::string text = LUMENAR_TRY(sync_text("export_id failed: ", &karvo_exportable_ed25519_get_export_id, share));
        return make_str(text);
      });
}

// ---- Asynchronous methods -----------------------------------------------------------
//
// Arguments converted at the call; the checks, then one direct engine call,
// when the body runs. No temporaries inside a co_await expression (g++ 12).

constexpr std::string_view kReceiveKey = "karvo_exportable_ed25519_receive_key";
constexpr std::string_view kSign = "karvo_exportable_ed25519_sign";
constexpr std::string_view kRefresh = "karvo_exportable_ed25519_refresh";
constexpr std::string_view kExport = "karvo_exportable_ed25519_export_full_private_key";
constexpr std::string_view kImportRecipient = "karvo_exportable_ed25519_import_private_key_recipient";
constexpr std::string_view kImportImporter = "karvo_exportable_ed25519_import_private_key_importer";

PyObject* exportable_receive_key(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(
      "PyExportableEd25519.receive_key", scheme::KeygenArgs::kNames, args, kwargs, [&](auto& a) -> PyResult<Ref> {
        scheme::KeygenArgs key = LUMENAR_TRY(scheme::KeygenArgs::read(a));
        return bridge::spawn(
            [host = Methods::scheme_of(self).host_url(), key = std::move(key)]() -> asio::awaitable<Outcome> {
              if (auto refusal = key.refusal()) co_return std::move(*refusal);
              const SecretText secret_text = secret_hex(key.secret);
              const wrapper::ConstStrList id_list(key.ids);
              auto call = direct_call<DoubleValue>(kReceiveKey, &lumenar_exportable_double_cb, [&](auto cb, void* ctx) {
                return karvo_exportable_ed25519_receive_key(key.n, key.t, wrapper::const_str(view(secret_text)),
                                                            room_args(key.room, host), id_list.view(), cb, ctx);
              });
              auto made = co_await std::move(call);
              co_return key_share_outcome(std::move(made));
            });
      });
}

PyObject* exportable_sign(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(
      "PyExportableEd25519.sign", std::array{"room_uuid", "secret_share", "message", "_derivation_path"}, args, kwargs,
      [&](auto& a) -> PyResult<Ref> {
        std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
        SecretBytes share = LUMENAR_TRY(extract_secret_str(a[1], "secret_share"));
        SecretBytes message = LUMENAR_TRY(extract_byte_list(a[2], "message"));
        // Accepted for callers of PyEd25519; the stored key always signs.
        (void)LUMENAR_TRY(extract_u32_list(a[3], "_derivation_path"));
        return bridge::spawn([host = Methods::scheme_of(self).host_url(), room = std::move(room),
                              share = std::move(share),
                              message = crypto::to_hex(message)]() -> asio::awaitable<Outcome> {
          auto call = direct_call<SingleValue>(kSign, &lumenar_exportable_single_cb, [&](auto cb, void* ctx) {
            return karvo_exportable_ed25519_sign(wrapper::const_str(scheme::view_of(scheme::secret_text(share))),
                                                 wrapper::const_str(message), room_args(room, host), cb, ctx);
          });
          auto signature = co_await std::move(call);
          if (!signature.ok()) co_return runtime_error(std::move(signature).error());
          auto bytes = decode_hex(view(*signature));
          if (!bytes.ok()) co_return runtime_error("signature hex decode: " + bytes.error());
          co_return Outcome::value([bytes = std::move(bytes).value()] { return make_int_list(bytes); });
        });
      });
}

PyObject* exportable_refresh(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(
      "PyExportableEd25519.refresh", std::array{"room_uuid", "secret_share"}, args, kwargs,
      [&](auto& a) -> PyResult<Ref> {
        std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
        SecretBytes share = LUMENAR_TRY(extract_secret_str(a[1], "secret_share"));
        return bridge::spawn([host = Methods::scheme_of(self).host_url(), room = std::move(room),
                              share = scheme::secret_text(share)]() -> asio::awaitable<Outcome> {
          auto call = direct_call<DoubleValue>(kRefresh, &lumenar_exportable_double_cb, [&](auto cb, void* ctx) {
            return karvo_exportable_ed25519_refresh(wrapper::const_str(view(share)), room_args(room, host), cb, ctx);
          });
          auto made = co_await std::move(call);
          co_return key_share_outcome(std::move(made));
        });
      });
}

PyObject* exportable_export_full_private_key(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(
      "PyExportableEd25519.export_full_private_key", std::array{"room_uuid", "secret_share", "export_to"}, args, kwargs,
      [&](auto& a) -> PyResult<Ref> {
        std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
        SecretBytes share = LUMENAR_TRY(extract_secret_str(a[1], "secret_share"));
        std::string export_to = LUMENAR_TRY(extract_str(a[2], "export_to"));
        return bridge::spawn([host = Methods::scheme_of(self).host_url(), room = std::move(room),
                              share = scheme::secret_text(share),
                              export_to = std::move(export_to)]() -> asio::awaitable<Outcome> {
          auto call = direct_call<SingleValue>(kExport, &lumenar_exportable_single_cb, [&](auto cb, void* ctx) {
            return karvo_exportable_ed25519_export_full_private_key(
                wrapper::const_str(view(share)), wrapper::const_str(export_to), room_args(room, host), cb, ctx);
          });
          auto exported = co_await std::move(call);
          if (!exported.ok()) co_return runtime_error(std::move(exported).error());
          // The seed's text stays in wiped storage until the str is made.
          co_return Outcome::value([key = std::move(exported).value()]() -> PyResult<Ref> {
            if (key.empty()) return Ref::borrow(Py_None);
            return make_str(view(key));
          });
        });
      });
}

PyObject* exportable_import_private_key_recipient(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(
      "PyExportableEd25519.import_private_key_recipient",
      std::array{"room_uuid", "threshold", "keygen_secret", "keygen_ids"}, args, kwargs, [&](auto& a) -> PyResult<Ref> {
        std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
        std::uint16_t threshold = LUMENAR_TRY(extract_u16(a[1], "threshold"));
        SecretBytes secret = LUMENAR_TRY(extract_byte_list(a[2], "keygen_secret"));
        std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[3], "keygen_ids"));
        return bridge::spawn([host = Methods::scheme_of(self).host_url(), room = std::move(room), threshold,
                              secret = std::move(secret), ids = std::move(ids)]() -> asio::awaitable<Outcome> {
          if (secret.size() != 32) co_return value_error("keygen_secret must be 32 bytes");
          const SecretText secret_text = secret_hex(secret);
          const wrapper::ConstStrList id_list(ids);
          auto call =
              direct_call<DoubleValue>(kImportRecipient, &lumenar_exportable_double_cb, [&](auto cb, void* ctx) {
                return karvo_exportable_ed25519_import_private_key_recipient(
                    threshold, wrapper::const_str(view(secret_text)), id_list.view(), room_args(room, host), cb, ctx);
              });
          auto made = co_await std::move(call);
          co_return key_share_outcome(std::move(made));
        });
      });
}

PyObject* exportable_import_private_key_importer(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(
      "PyExportableEd25519.import_private_key_importer",
      std::array{"room_uuid", "threshold", "private_key", "_is_raw", "keygen_secret", "keygen_ids"}, args, kwargs,
      [&](auto& a) -> PyResult<Ref> {
        std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
        std::uint16_t threshold = LUMENAR_TRY(extract_u16(a[1], "threshold"));
        SecretBytes private_key = LUMENAR_TRY(extract_byte_list(a[2], "private_key"));
        // Accepted for callers of PyEd25519; the key is always an RFC 8032 seed.
        (void)LUMENAR_TRY(extract_bool(a[3], "_is_raw"));
        SecretBytes secret = LUMENAR_TRY(extract_byte_list(a[4], "keygen_secret"));
        std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[5], "keygen_ids"));
        return bridge::spawn([host = Methods::scheme_of(self).host_url(), room = std::move(room), threshold,
                              private_key = std::move(private_key), secret = std::move(secret),
                              ids = std::move(ids)]() -> asio::awaitable<Outcome> {
          if (secret.size() != 32) co_return value_error("keygen_secret must be 32 bytes");
          if (private_key.size() != 32) co_return value_error("private_key must be 32 bytes");
          // Both hex texts are wiped when the body ends.
          const SecretText key_text = secret_hex(private_key);
          const SecretText secret_text = secret_hex(secret);
          const wrapper::ConstStrList id_list(ids);
          auto call = direct_call<DoubleValue>(kImportImporter, &lumenar_exportable_double_cb, [&](auto cb, void* ctx) {
            return karvo_exportable_ed25519_import_private_key_importer(threshold, wrapper::const_str(view(key_text)),
                                                                        wrapper::const_str(view(secret_text)),
                                                                        room_args(room, host), id_list.view(), cb, ctx);
          });
          auto made = co_await std::move(call);
          co_return key_share_outcome(std::move(made));
        });
      });
}

// The doc bodies are the class's published texts, kept as they are; that no
// confirmation round follows the key-producing methods is said in the type
// stub beside them.
// In the order of the class's method table.
PyMethodDef exportable_methods[] = {
    {"init_keygen", method_cast(&Methods::init_keygen), kArgs,
     "init_keygen($self)\n--\n\nShared with regular Ed25519 \u2014 uses the MPC init_keygen primitive."},
    {"create_room", method_cast(&Methods::create_room), kArgs,
     "create_room($self, n, api_key)\n--\n\nShared with regular Ed25519 \u2014 uses `karvo_create_room`."},
    {"receive_key", method_cast(&exportable_receive_key), kArgs,
     "receive_key($self, room_uuid, n, t, keygen_secret, keygen_ids)\n--\n\n"
     "Client-side key generation for ExportableEd25519.\n"
     "The server calls sampleKey; this client calls receiveKey.\n"
     "\n"
     "keygen_secret: 32 raw bytes from init_keygen\n"
     "keygen_ids: base58 IDs from all other parties"},
    {"sign", method_cast(&exportable_sign), kArgs,
     "sign($self, room_uuid, secret_share, message, _derivation_path)\n--\n\n"
     "Sign a message using ExportableEd25519.\n"
     "\n"
     "message: raw bytes of the message to sign (will be hex-encoded for C SDK)\n"
     "_derivation_path: accepted for API compatibility, ignored (no derivation support)"},
    {"derive_pubkey", method_cast(&exportable_derive_pubkey), kArgs,
     "derive_pubkey($self, secret_share, _derivation_path)\n--\n\n"
     "Get the public key for a secret share (synchronous).\n"
     "_derivation_path: accepted for API compatibility, ignored."},
    {"export_id", method_cast(&exportable_export_id), kArgs,
     "export_id($self, secret_share)\n--\n\nGet the export ID for a key share (synchronous)."},
    {"refresh", method_cast(&exportable_refresh), kArgs,
     "refresh($self, room_uuid, secret_share)\n--\n\n"
     "Refresh key shares without changing the public key."},
    {"export_full_private_key", method_cast(&exportable_export_full_private_key), kArgs,
     "export_full_private_key($self, room_uuid, secret_share, export_to)\n--\n\n"
     "Export the full private key. Exporter receives a hex string; others get None."},
    {"import_private_key_recipient", method_cast(&exportable_import_private_key_recipient), kArgs,
     "import_private_key_recipient($self, room_uuid, threshold, keygen_secret, keygen_ids)\n--\n\n"
     "Import a private key \u2014 recipient side (no private key, receives a share)."},
    {"import_private_key_importer", method_cast(&exportable_import_private_key_importer), kArgs,
     "import_private_key_importer($self, room_uuid, threshold, private_key, _is_raw, keygen_secret, keygen_ids)\n--\n\n"
     "Import a private key \u2014 importer side (holds the private key).\n"
     "\n"
     "private_key: 32 raw bytes of the Ed25519 private key\n"
     "_is_raw: accepted for API compatibility (ExportableEd25519 always uses raw/hex encoding)"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyResult<PyObject*> exportable_ed25519_type() {
  return Methods::class_object(exportable_cell,
                               "Python wrapper for the ExportableEd25519 MPC protocol.\n"
                               "\n"
                               "Used for Solana (SVM) wallets. The server calls `sampleKey` and the\n"
                               "client calls `receiveKey` (this class).",
                               exportable_methods);
}

}  // namespace lumenar::module

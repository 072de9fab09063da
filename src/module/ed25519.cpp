#include "module/ed25519.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "module/args.hpp"
#include "module/bridge.hpp"
#include "module/engine_calls.hpp"
#include "module/native_class.hpp"
#include "module/once_cell.hpp"
#include "module/values.hpp"
#include "wrapper/ed25519.hpp"

namespace lumenar::module {
namespace {

namespace asio = boost::asio;
using bridge::Outcome;
using wrapper::Ed25519;
using wrapper::KarvoError;

GilOnceCell ed25519_cell;

// ---- Doc texts --------------------------------------------------------------
//
// The operations that hand out new shares say what cancelling does and that
// nothing confirms the outcome to every party.

#define LUMENAR_STARTS_NOTHING                                                                  \
  "Cancelling the awaitable before the operation has begun starts nothing. Once it has begun, " \
  "cancelling only stops the waiting: the session runs to its end with the other parties and "  \
  "the share it makes for this party is discarded."
#define LUMENAR_NO_CONFIRMATION                                                              \
  "There is no confirmation round: a party may fail, or be cancelled, after others already " \
  "hold their new shares. "

constexpr const char* kKeygenDoc =
    "keygen($self, room_uuid, n, t, keygen_secret, keygen_ids)\n--\n\n"
    "A new n-party key with threshold t; every party receives its share.\n\n" LUMENAR_STARTS_NOTHING;
constexpr const char* kRefreshDoc =
    "refresh($self, room_uuid, secret_share)\n--\n\n"
    "New shares of the same key for the same parties.\n\n" LUMENAR_NO_CONFIRMATION
    "Keep the old share until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;
constexpr const char* kReshareNewDoc =
    "reshare_new_party($self, room_uuid, new_threshold, keygen_secret, keygen_ids)\n--\n\n"
    "Joins a resharing as a party without a share, and receives one.\n\n" LUMENAR_NO_CONFIRMATION
    "The remaining parties keep their old shares until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;
constexpr const char* kReshareRemainingDoc =
    "reshare_remaining_party($self, room_uuid, new_threshold, secret_share, keygen_ids)\n--\n\n"
    "Reshares the key to a new party set or threshold, as a party that holds a share.\n\n" LUMENAR_NO_CONFIRMATION
    "Keep the old share until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;
constexpr const char* kImportImporterDoc =
    "import_private_key_importer($self, room_uuid, threshold, private_key, is_raw, keygen_secret, keygen_ids)\n--\n\n"
    "Splits an existing private key into shares, as the party that holds it: the 32 bytes are the secret "
    "scalar itself when is_raw is True, an RFC 8032 seed when it is False.\n\n" LUMENAR_NO_CONFIRMATION
    "Keep the private key until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;
constexpr const char* kImportRecipientDoc =
    "import_private_key_recipient($self, room_uuid, threshold, keygen_secret, keygen_ids)\n--\n\n"
    "Receives a share of a private key that another party imports.\n\n" LUMENAR_NO_CONFIRMATION
    "The importer keeps the private key until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;

#undef LUMENAR_STARTS_NOTHING
#undef LUMENAR_NO_CONFIRMATION

// ---- Shared pieces ------------------------------------------------------------

const Ed25519& scheme_of(PyObject* self) { return Native<Ed25519>::of(self); }

Outcome value_error(const char* text) { return Outcome::error(PyError::lazy(ExcKind::Value, text)); }

// 32 bytes into wiped storage; checked by the caller.
SecretArray<32> secret32(const SecretBytes& bytes) {
  return SecretArray<32>(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

wrapper::SecretText secret_text(const SecretBytes& bytes) { return wrapper::SecretText(bytes.begin(), bytes.end()); }

Ed25519::Share share_of(const SecretBytes& bytes) { return Ed25519::Share{secret_text(bytes)}; }

std::string_view view_of(const wrapper::SecretText& text) { return std::string_view(text.data(), text.size()); }

Outcome key_share_outcome(Result<Ed25519::KeyShareResult, KarvoError> result) {
  if (!result) return Outcome::error(to_py_err(result.error()));
  return Outcome::value([made = std::move(result).value()]() -> PyResult<Ref> {
    return make_ed25519_keygen_result(made.first.bytes, view_of(made.second.text));
  });
}

// Every method: arguments matched, then `body` converts them and answers.
template <std::size_t N, class Body>
PyObject* method(const char* function, const std::array<const char*, N>& names, PyObject* args, PyObject* kwargs,
                 Body&& body) {
  return guarded([&]() -> PyResult<Ref> {
    std::array<PyObject*, N> values = LUMENAR_TRY(parse_arguments(function, names, args, kwargs));
    return body(values);
  });
}

// ---- Constructor ----------------------------------------------------------------

PyObject* ed25519_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return method("PyEd25519.__new__", std::array{"host_url"}, args, kwargs, [&](auto& a) -> PyResult<Ref> {
    std::string host_url = LUMENAR_TRY(extract_str(a[0], "host_url"));
    return Native<Ed25519>::wrap(reinterpret_cast<PyObject*>(type), Ed25519(std::move(host_url)));
  });
}

// ---- Synchronous methods ----------------------------------------------------------

PyObject* ed25519_init_keygen(PyObject*, PyObject* args, PyObject* kwargs) {
  return method("PyEd25519.init_keygen", std::array<const char*, 0>{}, args, kwargs, [](auto&) -> PyResult<Ref> {
    auto made = Ed25519::init_keygen();
    if (!made) return Err(to_py_err(made.error()));
    auto& [id, secret] = *made;
    return make_init_keygen_result(std::move(id), secret.span());
  });
}

PyObject* ed25519_derive_pubkey(PyObject*, PyObject* args, PyObject* kwargs) {
  return method("PyEd25519.derive_pubkey", std::array{"secret_share", "derivation_path"}, args, kwargs,
                [](auto& a) -> PyResult<Ref> {
                  SecretBytes share = LUMENAR_TRY(extract_secret_str(a[0], "secret_share"));
                  std::vector<std::uint32_t> path = LUMENAR_TRY(extract_u32_list(a[1], "derivation_path"));
                  auto key = Ed25519::derive_pubkey(share_of(share), path);
                  if (!key) return Err(to_py_err(key.error()));
                  return make_int_list(key->bytes);
                });
}

PyObject* ed25519_export_id(PyObject*, PyObject* args, PyObject* kwargs) {
  return method("PyEd25519.export_id", std::array{"secret_share"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    SecretBytes share = LUMENAR_TRY(extract_secret_str(a[0], "secret_share"));
    auto id = Ed25519::export_id(share_of(share));
    if (!id) return Err(to_py_err(id.error()));
    return make_str(*id);
  });
}

// ---- Asynchronous methods -----------------------------------------------------------
//
// Arguments are converted at the call; each body holds only native values,
// runs its checks first (their ValueError surfaces at the await), then makes
// its one wrapper call. A coroutine is never called with temporaries inside a
// co_await expression: g++ 12 destroys such by-value arguments twice.

PyObject* ed25519_create_room(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method("PyEd25519.create_room", std::array{"n", "api_key"}, args, kwargs, [&](auto& a) -> PyResult<Ref> {
    std::uint16_t n = LUMENAR_TRY(extract_u16(a[0], "n"));
    SecretBytes api_key = LUMENAR_TRY(extract_secret_str(a[1], "api_key"));
    return bridge::spawn([scheme = scheme_of(self), n, api_key = std::move(api_key)]() -> asio::awaitable<Outcome> {
      if (n == 0) co_return value_error("n must be > 0");
      auto call = engine_calls::track(scheme.create_room(n, secret_text(api_key)));
      auto room = co_await std::move(call);
      if (!room) co_return Outcome::error(to_py_err(room.error()));
      co_return Outcome::value([room = std::move(room).value()] { return make_str(room); });
    });
  });
}

PyObject* ed25519_keygen(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(
      "PyEd25519.keygen", std::array{"room_uuid", "n", "t", "keygen_secret", "keygen_ids"}, args, kwargs,
      [&](auto& a) -> PyResult<Ref> {
        std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
        std::uint16_t n = LUMENAR_TRY(extract_u16(a[1], "n"));
        std::uint16_t t = LUMENAR_TRY(extract_u16(a[2], "t"));
        SecretBytes secret = LUMENAR_TRY(extract_byte_list(a[3], "keygen_secret"));
        std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[4], "keygen_ids"));
        return bridge::spawn([scheme = scheme_of(self), room = std::move(room), n, t, secret = std::move(secret),
                              ids = std::move(ids)]() mutable -> asio::awaitable<Outcome> {
          if (n == 0) co_return value_error("n must be > 0");
          if (t == 0) co_return value_error("t must be > 0");
          if (secret.size() != 32) co_return value_error("keygen_secret must be 32 bytes");
          auto call = engine_calls::track(scheme.keygen(std::move(room), n, t, secret32(secret), std::move(ids)));
          auto made = co_await std::move(call);
          co_return key_share_outcome(std::move(made));
        });
      });
}

PyObject* ed25519_sign(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(
      "PyEd25519.sign", std::array{"room_uuid", "secret_share", "message", "derivation_path"}, args, kwargs,
      [&](auto& a) -> PyResult<Ref> {
        std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
        SecretBytes share = LUMENAR_TRY(extract_secret_str(a[1], "secret_share"));
        SecretBytes message = LUMENAR_TRY(extract_byte_list(a[2], "message"));
        std::vector<std::uint32_t> path = LUMENAR_TRY(extract_u32_list(a[3], "derivation_path"));
        return bridge::spawn([scheme = scheme_of(self), room = std::move(room), share = std::move(share),
                              message = std::vector<std::uint8_t>(message.begin(), message.end()),
                              path = std::move(path)]() mutable -> asio::awaitable<Outcome> {
          auto call =
              engine_calls::track(scheme.sign(std::move(room), share_of(share), std::move(message), std::move(path)));
          auto signature = co_await std::move(call);
          if (!signature) co_return Outcome::error(to_py_err(signature.error()));
          co_return Outcome::value([signature = std::move(signature).value()] { return make_int_list(signature); });
        });
      });
}

PyObject* ed25519_refresh(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method("PyEd25519.refresh", std::array{"room_uuid", "secret_share"}, args, kwargs,
                [&](auto& a) -> PyResult<Ref> {
                  std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
                  SecretBytes share = LUMENAR_TRY(extract_secret_str(a[1], "secret_share"));
                  return bridge::spawn([scheme = scheme_of(self), room = std::move(room),
                                        share = std::move(share)]() mutable -> asio::awaitable<Outcome> {
                    auto call = engine_calls::track(scheme.refresh(std::move(room), share_of(share)));
                    auto made = co_await std::move(call);
                    co_return key_share_outcome(std::move(made));
                  });
                });
}

PyObject* ed25519_export_full_private_key(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method("PyEd25519.export_full_private_key", std::array{"room_uuid", "secret_share", "export_to"}, args, kwargs,
                [&](auto& a) -> PyResult<Ref> {
                  std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
                  SecretBytes share = LUMENAR_TRY(extract_secret_str(a[1], "secret_share"));
                  std::string export_to = LUMENAR_TRY(extract_str(a[2], "export_to"));
                  return bridge::spawn([scheme = scheme_of(self), room = std::move(room), share = std::move(share),
                                        export_to = std::move(export_to)]() mutable -> asio::awaitable<Outcome> {
                    auto call = engine_calls::track(
                        scheme.export_full_private_key(std::move(room), share_of(share), std::move(export_to)));
                    auto exported = co_await std::move(call);
                    if (!exported) co_return Outcome::error(to_py_err(exported.error()));
                    co_return Outcome::value([key = std::move(exported).value()]() -> PyResult<Ref> {
                      if (!key) return Ref::borrow(Py_None);
                      return make_str(view_of(*key));
                    });
                  });
                });
}

PyObject* ed25519_import_private_key_importer(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method("PyEd25519.import_private_key_importer",
                std::array{"room_uuid", "threshold", "private_key", "is_raw", "keygen_secret", "keygen_ids"}, args,
                kwargs, [&](auto& a) -> PyResult<Ref> {
                  std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
                  std::uint16_t threshold = LUMENAR_TRY(extract_u16(a[1], "threshold"));
                  SecretBytes private_key = LUMENAR_TRY(extract_byte_list(a[2], "private_key"));
                  bool is_raw = LUMENAR_TRY(extract_bool(a[3], "is_raw"));
                  SecretBytes secret = LUMENAR_TRY(extract_byte_list(a[4], "keygen_secret"));
                  std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[5], "keygen_ids"));
                  return bridge::spawn([scheme = scheme_of(self), room = std::move(room), threshold, is_raw,
                                        private_key = std::move(private_key), secret = std::move(secret),
                                        ids = std::move(ids)]() mutable -> asio::awaitable<Outcome> {
                    if (threshold == 0) co_return value_error("threshold must be > 0");
                    if (private_key.size() != 32) co_return value_error("private_key must be 32 bytes");
                    if (secret.size() != 32) co_return value_error("keygen_secret must be 32 bytes");
                    auto call = engine_calls::track(scheme.import_private_key_importer(
                        std::move(room), threshold, secret32(private_key), secret32(secret), std::move(ids), is_raw));
                    auto made = co_await std::move(call);
                    co_return key_share_outcome(std::move(made));
                  });
                });
}

// A party that holds no share yet and receives one: a room, a threshold, its
// keygen secret and the keygen ids (import recipient, new party of a reshare).
template <auto Call>
PyObject* new_share_holder(const char* function, const char* threshold_name, PyObject* self, PyObject* args,
                           PyObject* kwargs) {
  return method(
      function, std::array{"room_uuid", threshold_name, "keygen_secret", "keygen_ids"}, args, kwargs,
      [&](auto& a) -> PyResult<Ref> {
        std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
        std::uint16_t threshold = LUMENAR_TRY(extract_u16(a[1], threshold_name));
        SecretBytes secret = LUMENAR_TRY(extract_byte_list(a[2], "keygen_secret"));
        std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[3], "keygen_ids"));
        return bridge::spawn([scheme = scheme_of(self), room = std::move(room), threshold, secret = std::move(secret),
                              ids = std::move(ids)]() mutable -> asio::awaitable<Outcome> {
          if (threshold == 0) co_return value_error("threshold must be > 0");
          if (secret.size() != 32) co_return value_error("keygen_secret must be 32 bytes");
          auto call = engine_calls::track((scheme.*Call)(std::move(room), threshold, secret32(secret), std::move(ids)));
          auto made = co_await std::move(call);
          co_return key_share_outcome(std::move(made));
        });
      });
}

PyObject* ed25519_import_private_key_recipient(PyObject* self, PyObject* args, PyObject* kwargs) {
  return new_share_holder<&Ed25519::import_private_key_recipient>("PyEd25519.import_private_key_recipient", "threshold",
                                                                  self, args, kwargs);
}

PyObject* ed25519_reshare_new_party(PyObject* self, PyObject* args, PyObject* kwargs) {
  return new_share_holder<&Ed25519::reshare_new_party>("PyEd25519.reshare_new_party", "new_threshold", self, args,
                                                       kwargs);
}

PyObject* ed25519_reshare_remaining_party(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(
      "PyEd25519.reshare_remaining_party", std::array{"room_uuid", "new_threshold", "secret_share", "keygen_ids"}, args,
      kwargs, [&](auto& a) -> PyResult<Ref> {
        std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
        std::uint16_t threshold = LUMENAR_TRY(extract_u16(a[1], "new_threshold"));
        SecretBytes share = LUMENAR_TRY(extract_secret_str(a[2], "secret_share"));
        std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[3], "keygen_ids"));
        return bridge::spawn([scheme = scheme_of(self), room = std::move(room), threshold, share = std::move(share),
                              ids = std::move(ids)]() mutable -> asio::awaitable<Outcome> {
          if (threshold == 0) co_return value_error("threshold must be > 0");
          auto call = engine_calls::track(
              scheme.reshare_remaining_party(std::move(room), threshold, share_of(share), std::move(ids)));
          auto made = co_await std::move(call);
          co_return key_share_outcome(std::move(made));
        });
      });
}

constexpr int kArgs = METH_VARARGS | METH_KEYWORDS;

// In the order of the class's method table.
PyMethodDef ed25519_methods[] = {
    {"init_keygen", method_cast(&ed25519_init_keygen), kArgs, "init_keygen($self)\n--\n\n"},
    {"create_room", method_cast(&ed25519_create_room), kArgs, "create_room($self, n, api_key)\n--\n\n"},
    {"keygen", method_cast(&ed25519_keygen), kArgs, kKeygenDoc},
    {"sign", method_cast(&ed25519_sign), kArgs,
     "sign($self, room_uuid, secret_share, msg_hash, derivation_path)\n--\n\n"},
    {"derive_pubkey", method_cast(&ed25519_derive_pubkey), kArgs,
     "derive_pubkey($self, secret_share, derivation_path)\n--\n\n"},
    {"refresh", method_cast(&ed25519_refresh), kArgs, kRefreshDoc},
    {"export_id", method_cast(&ed25519_export_id), kArgs, "export_id($self, secret_share)\n--\n\n"},
    {"export_full_private_key", method_cast(&ed25519_export_full_private_key), kArgs,
     "export_full_private_key($self, room_uuid, secret_share, export_to)\n--\n\n"},
    {"import_private_key_importer", method_cast(&ed25519_import_private_key_importer), kArgs, kImportImporterDoc},
    {"import_private_key_recipient", method_cast(&ed25519_import_private_key_recipient), kArgs, kImportRecipientDoc},
    {"reshare_new_party", method_cast(&ed25519_reshare_new_party), kArgs, kReshareNewDoc},
    {"reshare_remaining_party", method_cast(&ed25519_reshare_remaining_party), kArgs, kReshareRemainingDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyResult<PyObject*> ed25519_type() {
  return ed25519_cell.get_or_try_init([] {
    return create_class(ClassSpec{"PyEd25519", "(host_url)", "", Native<Ed25519>::basic_size(),
                                  &Native<Ed25519>::dealloc, &ed25519_new, ed25519_methods, nullptr});
  });
}

}  // namespace lumenar::module

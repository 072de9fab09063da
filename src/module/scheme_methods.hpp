// The methods every threshold-scheme class has alike (PyEcdsa, PyEd25519, ...):
// one class template over a small traits struct, so that a scheme's own file
// keeps only what differs (signing, public keys, the importer, its method table).
// Included only by the scheme files of this module.
#pragma once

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
#include "module/values.hpp"
#include "wrapper/conversions.hpp"
#include "wrapper/error.hpp"

namespace lumenar::module::scheme {

// ---- Doc texts --------------------------------------------------------------
//
// The operations that hand out new shares say what cancelling does and that
// nothing confirms the outcome to every party. The two texts stay defined for
// a scheme's own docs (its importer); each scheme file undefines them after.

#define LUMENAR_STARTS_NOTHING                                                                  \
  "Cancelling the awaitable before the operation has begun starts nothing. Once it has begun, " \
  "cancelling only stops the waiting: the session runs to its end with the other parties and "  \
  "the share it makes for this party is discarded."
#define LUMENAR_NO_CONFIRMATION                                                              \
  "There is no confirmation round: a party may fail, or be cancelled, after others already " \
  "hold their new shares. "

inline constexpr const char* kKeygenDoc =
    "keygen($self, room_uuid, n, t, keygen_secret, keygen_ids)\n--\n\n"
    "A new n-party key with threshold t; every party receives its share.\n\n" LUMENAR_STARTS_NOTHING;
inline constexpr const char* kRefreshDoc =
    "refresh($self, room_uuid, secret_share)\n--\n\n"
    "New shares of the same key for the same parties.\n\n" LUMENAR_NO_CONFIRMATION
    "Keep the old share until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;
inline constexpr const char* kReshareNewDoc =
    "reshare_new_party($self, room_uuid, new_threshold, keygen_secret, keygen_ids)\n--\n\n"
    "Joins a resharing as a party without a share, and receives one.\n\n" LUMENAR_NO_CONFIRMATION
    "The remaining parties keep their old shares until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;
inline constexpr const char* kReshareRemainingDoc =
    "reshare_remaining_party($self, room_uuid, new_threshold, secret_share, keygen_ids)\n--\n\n"
    "Reshares the key to a new party set or threshold, as a party that holds a share.\n\n" LUMENAR_NO_CONFIRMATION
    "Keep the old share until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;
inline constexpr const char* kImportRecipientDoc =
    "import_private_key_recipient($self, room_uuid, threshold, keygen_secret, keygen_ids)\n--\n\n"
    "Receives a share of a private key that another party imports.\n\n" LUMENAR_NO_CONFIRMATION
    "The importer keeps the private key until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;

inline constexpr int kArgs = METH_VARARGS | METH_KEYWORDS;

// ---- Shared pieces ------------------------------------------------------------

inline bridge::Outcome value_error(const char* text) {
  return bridge::Outcome::error(PyError::lazy(ExcKind::Value, text));
}

// 32 bytes into wiped storage; checked by the caller.
inline SecretArray<32> secret32(const SecretBytes& bytes) {
  return SecretArray<32>(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

inline wrapper::SecretText secret_text(const SecretBytes& bytes) {
  return wrapper::SecretText(bytes.begin(), bytes.end());
}

inline std::string_view view_of(const wrapper::SecretText& text) { return std::string_view(text.data(), text.size()); }

// Every method: arguments matched, then `body` converts them and answers.
template <std::size_t N, class Body>
PyObject* method(std::string_view function, const std::array<const char*, N>& names, PyObject* args, PyObject* kwargs,
                 Body&& body) {
  return guarded([&]() -> PyResult<Ref> {
    std::array<PyObject*, N> values = LUMENAR_TRY(parse_arguments(function, names, args, kwargs));
    return body(values);
  });
}

// ---- The common methods ----------------------------------------------------------
//
// `Traits` names the wrapper class (`Scheme`), the Python class (`kClass`, the
// prefix of every function name in the texts) and the maker of the
// (public key, share) result (`make_keygen_result`).
//
// Arguments are converted at the call; each body holds only native values,
// runs its checks first (their ValueError surfaces at the await), then makes
// its one wrapper call. A coroutine is never called with temporaries inside a
// co_await expression: g++ 12 destroys such by-value arguments twice.

template <class Traits>
struct Methods {
  using Scheme = typename Traits::Scheme;
  using Outcome = bridge::Outcome;

  // "PyEcdsa.keygen": the callable's name in argument errors.
  static std::string qualified(std::string_view method_name) {
    std::string text(Traits::kClass);
    text += '.';
    text += method_name;
    return text;
  }

  static const Scheme& scheme_of(PyObject* self) { return Native<Scheme>::of(self); }

  static typename Scheme::Share share_of(const SecretBytes& bytes) {
    return typename Scheme::Share{secret_text(bytes)};
  }

  static Outcome key_share_outcome(Result<typename Scheme::KeyShareResult, wrapper::KarvoError> result) {
    if (!result) return Outcome::error(to_py_err(result.error()));
    return Outcome::value([made = std::move(result).value()]() -> PyResult<Ref> {
      return Traits::make_keygen_result(made.first.bytes, view_of(made.second.text));
    });
  }

  // ---- Constructor ----

  static PyObject* new_(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("__new__");
    return method(name, std::array{"host_url"}, args, kwargs, [&](auto& a) -> PyResult<Ref> {
      std::string host_url = LUMENAR_TRY(extract_str(a[0], "host_url"));
      return Native<Scheme>::wrap(reinterpret_cast<PyObject*>(type), Scheme(std::move(host_url)));
    });
  }

  // ---- Synchronous methods ----

  static PyObject* init_keygen(PyObject*, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("init_keygen");
    return method(name, std::array<const char*, 0>{}, args, kwargs, [](auto&) -> PyResult<Ref> {
      auto made = Scheme::init_keygen();
      if (!made) return Err(to_py_err(made.error()));
      auto& [id, secret] = *made;
      return make_init_keygen_result(std::move(id), secret.span());
    });
  }

  static PyObject* export_id(PyObject*, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("export_id");
    return method(name, std::array{"secret_share"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
      SecretBytes share = LUMENAR_TRY(extract_secret_str(a[0], "secret_share"));
      auto id = Scheme::export_id(share_of(share));
      if (!id) return Err(to_py_err(id.error()));
      return make_str(*id);
    });
  }

  // ---- Asynchronous methods ----

  static PyObject* create_room(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("create_room");
    return method(name, std::array{"n", "api_key"}, args, kwargs, [&](auto& a) -> PyResult<Ref> {
      std::uint16_t n = LUMENAR_TRY(extract_u16(a[0], "n"));
      SecretBytes api_key = LUMENAR_TRY(extract_secret_str(a[1], "api_key"));
      return bridge::spawn(
          [scheme = scheme_of(self), n, api_key = std::move(api_key)]() -> boost::asio::awaitable<Outcome> {
            if (n == 0) co_return value_error("n must be > 0");
            auto call = engine_calls::track(scheme.create_room(n, secret_text(api_key)));
            auto room = co_await std::move(call);
            if (!room) co_return Outcome::error(to_py_err(room.error()));
            co_return Outcome::value([room = std::move(room).value()] { return make_str(room); });
          });
    });
  }

  static PyObject* keygen(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("keygen");
    return method(
        name, std::array{"room_uuid", "n", "t", "keygen_secret", "keygen_ids"}, args, kwargs,
        [&](auto& a) -> PyResult<Ref> {
          std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
          std::uint16_t n = LUMENAR_TRY(extract_u16(a[1], "n"));
          std::uint16_t t = LUMENAR_TRY(extract_u16(a[2], "t"));
          SecretBytes secret = LUMENAR_TRY(extract_byte_list(a[3], "keygen_secret"));
          std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[4], "keygen_ids"));
          return bridge::spawn([scheme = scheme_of(self), room = std::move(room), n, t, secret = std::move(secret),
                                ids = std::move(ids)]() mutable -> boost::asio::awaitable<Outcome> {
            if (n == 0) co_return value_error("n must be > 0");
            if (t == 0) co_return value_error("t must be > 0");
            if (secret.size() != 32) co_return value_error("keygen_secret must be 32 bytes");
            auto call = engine_calls::track(scheme.keygen(std::move(room), n, t, secret32(secret), std::move(ids)));
            auto made = co_await std::move(call);
            co_return key_share_outcome(std::move(made));
          });
        });
  }

  static PyObject* refresh(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("refresh");
    return method(name, std::array{"room_uuid", "secret_share"}, args, kwargs, [&](auto& a) -> PyResult<Ref> {
      std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
      SecretBytes share = LUMENAR_TRY(extract_secret_str(a[1], "secret_share"));
      return bridge::spawn([scheme = scheme_of(self), room = std::move(room),
                            share = std::move(share)]() mutable -> boost::asio::awaitable<Outcome> {
        auto call = engine_calls::track(scheme.refresh(std::move(room), share_of(share)));
        auto made = co_await std::move(call);
        co_return key_share_outcome(std::move(made));
      });
    });
  }

  static PyObject* export_full_private_key(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("export_full_private_key");
    return method(
        name, std::array{"room_uuid", "secret_share", "export_to"}, args, kwargs, [&](auto& a) -> PyResult<Ref> {
          std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
          SecretBytes share = LUMENAR_TRY(extract_secret_str(a[1], "secret_share"));
          std::string export_to = LUMENAR_TRY(extract_str(a[2], "export_to"));
          return bridge::spawn([scheme = scheme_of(self), room = std::move(room), share = std::move(share),
                                export_to = std::move(export_to)]() mutable -> boost::asio::awaitable<Outcome> {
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

  static PyObject* import_private_key_recipient(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("import_private_key_recipient");
    return new_share_holder<&Scheme::import_private_key_recipient>(name, "threshold", self, args, kwargs);
  }

  static PyObject* reshare_new_party(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("reshare_new_party");
    return new_share_holder<&Scheme::reshare_new_party>(name, "new_threshold", self, args, kwargs);
  }

  static PyObject* reshare_remaining_party(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("reshare_remaining_party");
    return method(
        name, std::array{"room_uuid", "new_threshold", "secret_share", "keygen_ids"}, args, kwargs,
        [&](auto& a) -> PyResult<Ref> {
          std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
          std::uint16_t threshold = LUMENAR_TRY(extract_u16(a[1], "new_threshold"));
          SecretBytes share = LUMENAR_TRY(extract_secret_str(a[2], "secret_share"));
          std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[3], "keygen_ids"));
          return bridge::spawn([scheme = scheme_of(self), room = std::move(room), threshold, share = std::move(share),
                                ids = std::move(ids)]() mutable -> boost::asio::awaitable<Outcome> {
            if (threshold == 0) co_return value_error("threshold must be > 0");
            auto call = engine_calls::track(
                scheme.reshare_remaining_party(std::move(room), threshold, share_of(share), std::move(ids)));
            auto made = co_await std::move(call);
            co_return key_share_outcome(std::move(made));
          });
        });
  }

 private:
  // A party that holds no share yet and receives one: a room, a threshold, its
  // keygen secret and the keygen ids (import recipient, new party of a reshare).
  template <auto Call>
  static PyObject* new_share_holder(std::string_view name, const char* threshold_name, PyObject* self, PyObject* args,
                                    PyObject* kwargs) {
    return method(
        name, std::array{"room_uuid", threshold_name, "keygen_secret", "keygen_ids"}, args, kwargs,
        [&](auto& a) -> PyResult<Ref> {
          std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
          std::uint16_t threshold = LUMENAR_TRY(extract_u16(a[1], threshold_name));
          SecretBytes secret = LUMENAR_TRY(extract_byte_list(a[2], "keygen_secret"));
          std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[3], "keygen_ids"));
          return bridge::spawn([scheme = scheme_of(self), room = std::move(room), threshold, secret = std::move(secret),
                                ids = std::move(ids)]() mutable -> boost::asio::awaitable<Outcome> {
            if (threshold == 0) co_return value_error("threshold must be > 0");
            if (secret.size() != 32) co_return value_error("keygen_secret must be 32 bytes");
            auto call =
                engine_calls::track((scheme.*Call)(std::move(room), threshold, secret32(secret), std::move(ids)));
            auto made = co_await std::move(call);
            co_return key_share_outcome(std::move(made));
          });
        });
  }
};

}  // namespace lumenar::module::scheme

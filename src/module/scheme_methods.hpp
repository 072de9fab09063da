// The methods every threshold-scheme class has alike (PyEcdsa, PyEd25519, ...):
// one class template over a small traits struct, so that a scheme's own file
// keeps only what differs (its types' conversions, its texts, the methods
// only it has). Included only by the scheme files of this module.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "module/args.hpp"
#include "module/bridge.hpp"
#include "module/engine_calls.hpp"
#include "module/native_class.hpp"
#include "module/once_cell.hpp"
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
// Ends with a space so that the next literal continues the same paragraph once adjacent string
// literals are joined.
#define LUMENAR_NO_CONFIRMATION                                                              \
  "There is no confirmation round: a party may fail, or be cancelled, after others already " \
  "hold their new shares. "

// Each doc opens with "name($self, ...)\n--\n\n", so CPython reads that part as
// __text_signature__; the listed parameters mirror the names the method parses.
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
// This text says threshold, the name that import_private_key_recipient passes to new_share_holder.
inline constexpr const char* kImportRecipientDoc =
    "import_private_key_recipient($self, room_uuid, threshold, keygen_secret, keygen_ids)\n--\n\n"
    "Receives a share of a private key that another party imports.\n\n" LUMENAR_NO_CONFIRMATION
    "The importer keeps the private key until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;

// Each method accepts positional and keyword arguments; parse_arguments arranges them in the order
// of the method's names array.
inline constexpr int kArgs = METH_VARARGS | METH_KEYWORDS;

// ---- Shared pieces ------------------------------------------------------------

inline bridge::Outcome value_error(const char* text) {
  // A lazy ValueError holds only text, so a coroutine running on a worker thread can make it
  // without the GIL.
  return bridge::Outcome::error(PyError::lazy(ExcKind::Value, text));
}

// 32 bytes into wiped storage; checked by the caller.
inline SecretArray<32> secret32(const SecretBytes& bytes) {
  // Requires bytes to hold at least 32 bytes and ignores any beyond them; each call site first
  // refuses sizes other than 32.
  return SecretArray<32>(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

inline wrapper::SecretText secret_text(const SecretBytes& bytes) {
  // Copies the bytes into the wrapper's text type; the SecretBytes keeps its own copy.
  return wrapper::SecretText(bytes.begin(), bytes.end());
}

// The view points into text's storage and is valid only while text lives, so key_share_outcome
// uses it inside the maker that owns the result.
inline std::string_view view_of(const wrapper::SecretText& text) { return std::string_view(text.data(), text.size()); }

// Every method: arguments matched, then `body` converts them and answers.
template <std::size_t N, class Body>
PyObject* method(std::string_view function, const std::array<const char*, N>& names, PyObject* args, PyObject* kwargs,
                 Body&& body) {
  // When matching fails, LUMENAR_TRY returns at once and body never runs; the PyResult then
  // becomes the PyObject* returned to CPython.
  return guarded([&]() -> PyResult<Ref> {
    std::array<PyObject*, N> values = LUMENAR_TRY(parse_arguments(function, names, args, kwargs));
    return body(values);
  });
}

// ---- The common methods ----------------------------------------------------------
//
// `Traits` names the wrapper class (`Scheme`), the Python class (`kClass`, the
// prefix of every function name in the texts) and the maker of the
// (public key, share) result (`make_keygen_result`). The classes over the
// wrapper's room operations add: `public_key_value` (derive_pubkey's
// result), `kSignInput` with `sign_input` (sign's third parameter and its
// conversion), `signature_value`, and the importer's parameters
// (`kImporterNames`, with `import_options` for those between private_key and
// keygen_secret: `NoImportOptions` where there are none), and the docs that
// differ (`kSignDoc`, `kImporterDoc`). A class that raises its own errors
// for a failed init_keygen or create_room gives `wrapper_error`.
//
// Arguments are converted at the call; each body holds only native values,
// runs its checks first (their ValueError surfaces at the await), then makes
// its one wrapper call. A coroutine is never called with temporaries inside a
// co_await expression: g++ 12 destroys such by-value arguments twice.

// A new key's parameters, shared by every class: converted in parameter
// order at the call, checked when the body runs.
struct KeygenArgs {
  // This order fixes the index of each argument in read and matches the parameters listed in
  // kKeygenDoc.
  static constexpr std::array kNames{"room_uuid", "n", "t", "keygen_secret", "keygen_ids"};

  std::string room;
  std::uint16_t n = 0;
  std::uint16_t t = 0;
  SecretBytes secret;
  std::vector<std::string> ids;

  // Fields are converted in parameter order, so the TypeError raised is the one for the first bad
  // argument; range and length checks wait for refusal.
  static PyResult<KeygenArgs> read(const std::array<PyObject*, kNames.size()>& a) {
    KeygenArgs out;
    out.room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
    out.n = LUMENAR_TRY(extract_u16(a[1], "n"));
    out.t = LUMENAR_TRY(extract_u16(a[2], "t"));
    out.secret = LUMENAR_TRY(extract_byte_list(a[3], "keygen_secret"));
    out.ids = LUMENAR_TRY(extract_str_list(a[4], "keygen_ids"));
    return out;
  }

  // The ValueError of the first check that fails.
  std::optional<bridge::Outcome> refusal() const {
    // Example: n = 3, t = 0 and a 32-byte secret; n passes, the t test fails, and the awaitable
    // ends with ValueError "t must be > 0".
    if (n == 0) return value_error("n must be > 0");
    if (t == 0) return value_error("t must be > 0");
    if (secret.size() != 32) return value_error("keygen_secret must be 32 bytes");
    return std::nullopt;
  }
};

// The importer's parameters of a scheme without options of its own.
struct NoImportOptions {
  // Five names, so kOptions in import_private_key_importer is 0 and keygen_secret sits at index 3.
  static constexpr std::array kImporterNames{"room_uuid", "threshold", "private_key", "keygen_secret", "keygen_ids"};
  // An empty tuple, which std::apply expands into no trailing arguments.
  static PyResult<std::tuple<>> import_options(PyObject* const*) { return std::tuple<>(); }
};

// Each method is a static function with CPython's (self, args, kwargs) shape so that method_table
// can list it. The synchronous ones answer at once; the asynchronous ones convert their arguments
// with the GIL held, then pass a coroutine to bridge::spawn and return what spawn returns.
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

  // The Scheme stored in the Python instance; the coroutines take a copy of it rather than keeping
  // this reference.
  static const Scheme& scheme_of(PyObject* self) { return Native<Scheme>::of(self); }

  // A wrapper error of `operation` (init_keygen, create_room) as the class
  // raises it: KarvoError, unless the traits have their own
  // (`wrapper_error`).
  static PyError wrapper_error(std::string_view operation, const wrapper::KarvoError& error) {
    // Decided at compile time: the requires-expression holds only when Traits declares a
    // wrapper_error callable with these arguments.
    if constexpr (requires { Traits::wrapper_error(operation, error); }) {
      return Traits::wrapper_error(operation, error);
    } else {
      return to_py_err(error);
    }
  }

  // Builds the wrapper's share from a fresh copy of the text each time; the caller's SecretBytes
  // is left unchanged.
  static typename Scheme::Share share_of(const SecretBytes& bytes) {
    return typename Scheme::Share{secret_text(bytes)};
  }

  // A failure becomes a lazy KarvoError right away. A success is wrapped in a maker that builds
  // the Python result only when it is called, since make_keygen_result needs the GIL; made.first
  // is the public key and made.second the share.
  static Outcome key_share_outcome(Result<typename Scheme::KeyShareResult, wrapper::KarvoError> result) {
    if (!result) return Outcome::error(to_py_err(result.error()));
    // The result is moved into the capture, so the share text lives as long as the maker and
    // view_of's view stays valid.
    return Outcome::value([made = std::move(result).value()]() -> PyResult<Ref> {
      return Traits::make_keygen_result(made.first.bytes, view_of(made.second.text));
    });
  }

  // ---- Constructor ----

  static PyObject* new_(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // A function-local static: the name is built on the first call and reused in every later
    // argument error.
    static const std::string name = qualified("__new__");
    return method(name, std::array{"host_url"}, args, kwargs, [&](auto& a) -> PyResult<Ref> {
      std::string host_url = LUMENAR_TRY(extract_str(a[0], "host_url"));
      // type is the class being instantiated, so wrap makes an instance of it holding the Scheme
      // built from host_url.
      return Native<Scheme>::wrap(reinterpret_cast<PyObject*>(type), Scheme(std::move(host_url)));
    });
  }

  // ---- Synchronous methods ----

  static PyObject* init_keygen(PyObject*, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("init_keygen");
    return method(name, std::array<const char*, 0>{}, args, kwargs, [](auto&) -> PyResult<Ref> {
      auto made = Scheme::init_keygen();
      // The wrapper's error goes through wrapper_error, so a scheme's traits can choose the
      // exception raised for init_keygen.
      if (!made) return Err(wrapper_error("init_keygen", made.error()));
      auto& [id, secret] = *made;
      // The id is moved into the result; the secret is read through its span and copied into wiped
      // storage by make_init_keygen_result.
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

  static PyObject* derive_pubkey(PyObject*, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("derive_pubkey");
    return method(name, std::array{"secret_share", "derivation_path"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
      SecretBytes share = LUMENAR_TRY(extract_secret_str(a[0], "secret_share"));
      std::vector<std::uint32_t> path = LUMENAR_TRY(extract_u32_list(a[1], "derivation_path"));
      auto key = Scheme::derive_pubkey(share_of(share), path);
      if (!key) return Err(to_py_err(key.error()));
      // Traits decides the Python form of the derived public key.
      return Traits::public_key_value(*key);
    });
  }

  // ---- Asynchronous methods ----

  static PyObject* create_room(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("create_room");
    // self is captured by reference, but the lambda runs only while method runs; the coroutine
    // keeps its own copy of the Scheme.
    return method(name, std::array{"n", "api_key"}, args, kwargs, [&](auto& a) -> PyResult<Ref> {
      std::uint16_t n = LUMENAR_TRY(extract_u16(a[0], "n"));
      SecretBytes api_key = LUMENAR_TRY(extract_secret_str(a[1], "api_key"));
      return bridge::spawn(
          [scheme = scheme_of(self), n, api_key = std::move(api_key)]() -> boost::asio::awaitable<Outcome> {
            // Checked before track, so a refused call never reaches the engine.
            if (n == 0) co_return value_error("n must be > 0");
            auto call = engine_calls::track(scheme.create_room(n, secret_text(api_key)));
            auto room = co_await std::move(call);
            if (!room) co_return Outcome::error(wrapper_error("create_room", room.error()));
            // The room string is moved into the maker, and make_str runs only when the maker is
            // called.
            co_return Outcome::value([room = std::move(room).value()] { return make_str(room); });
          });
    });
  }

  static PyObject* keygen(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("keygen");
    return method(name, KeygenArgs::kNames, args, kwargs, [&](auto& a) -> PyResult<Ref> {
      // All five arguments are converted here with the GIL held; the checks in refusal run later,
      // inside the coroutine.
      KeygenArgs key = LUMENAR_TRY(KeygenArgs::read(a));
      return bridge::spawn(
          [scheme = scheme_of(self), key = std::move(key)]() mutable -> boost::asio::awaitable<Outcome> {
            // The first failing check ends the coroutine with its ValueError before the engine is
            // contacted.
            if (auto refusal = key.refusal()) co_return std::move(*refusal);
            auto call = engine_calls::track(
                scheme.keygen(std::move(key.room), key.n, key.t, secret32(key.secret), std::move(key.ids)));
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
        // refresh makes no checks of its own; any problem with the share comes back as the
        // wrapper's error and becomes KarvoError in key_share_outcome.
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
            // The exported value is optional: when it is empty the answer is None, with a new
            // reference made by borrow; otherwise it is the key text as a str.
            co_return Outcome::value([key = std::move(exported).value()]() -> PyResult<Ref> {
              if (!key) return Ref::borrow(Py_None);
              return make_str(view_of(*key));
            });
          });
        });
  }

  static PyObject* sign(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("sign");
    // The third name comes from Traits, so the keyword and its errors use the scheme's own
    // parameter name.
    return method(name, std::array{"room_uuid", "secret_share", Traits::kSignInput, "derivation_path"}, args, kwargs,
                  [&](auto& a) -> PyResult<Ref> {
                    std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
                    SecretBytes share = LUMENAR_TRY(extract_secret_str(a[1], "secret_share"));
                    // sign_input gets no parameter name; it reports its own argument errors.
                    typename Scheme::SignInput input = LUMENAR_TRY(Traits::sign_input(a[2]));
                    std::vector<std::uint32_t> path = LUMENAR_TRY(extract_u32_list(a[3], "derivation_path"));
                    return bridge::spawn([scheme = scheme_of(self), room = std::move(room), share = std::move(share),
                                          input = std::move(input),
                                          path = std::move(path)]() mutable -> boost::asio::awaitable<Outcome> {
                      auto call = engine_calls::track(
                          scheme.sign(std::move(room), share_of(share), std::move(input), std::move(path)));
                      auto signature = co_await std::move(call);
                      if (!signature) co_return Outcome::error(to_py_err(signature.error()));
                      // Traits decides the Python form of the signature.
                      co_return Outcome::value(
                          [signature = std::move(signature).value()] { return Traits::signature_value(signature); });
                    });
                  });
  }

  // The scheme's own options (`import_options`) stand between private_key
  // and keygen_secret and go last to the wrapper.
  static PyObject* import_private_key_importer(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("import_private_key_importer");
    // The options are the importer's names beyond the five fixed ones. Example: NoImportOptions
    // has five names, giving 0, so keygen_secret is a[3]; a scheme with one option reads that
    // option at a[3] and keygen_secret at a[4].
    constexpr std::size_t kOptions = Traits::kImporterNames.size() - 5;
    return method(name, Traits::kImporterNames, args, kwargs, [&](auto& a) -> PyResult<Ref> {
      std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
      std::uint16_t threshold = LUMENAR_TRY(extract_u16(a[1], "threshold"));
      SecretBytes private_key = LUMENAR_TRY(extract_byte_list(a[2], "private_key"));
      // import_options gets a pointer to the first option slot and reads its kOptions values from
      // there.
      auto options = LUMENAR_TRY(Traits::import_options(&a[3]));
      SecretBytes secret = LUMENAR_TRY(extract_byte_list(a[3 + kOptions], "keygen_secret"));
      std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[4 + kOptions], "keygen_ids"));
      // threshold and options are captured by copy; the buffers and strings are moved in.
      return bridge::spawn([scheme = scheme_of(self), room = std::move(room), threshold, options,
                            private_key = std::move(private_key), secret = std::move(secret),
                            ids = std::move(ids)]() mutable -> boost::asio::awaitable<Outcome> {
        if (threshold == 0) co_return value_error("threshold must be > 0");
        // Both 32-byte buffers are checked before secret32 reads them.
        if (private_key.size() != 32) co_return value_error("private_key must be 32 bytes");
        if (secret.size() != 32) co_return value_error("keygen_secret must be 32 bytes");
        // std::apply unpacks the options tuple into trailing arguments, so the fixed arguments
        // come first and the options last; with no options the call takes only the five.
        auto call = engine_calls::track(std::apply(
            [&](auto... option) {
              return scheme.import_private_key_importer(std::move(room), threshold, secret32(private_key),
                                                        secret32(secret), std::move(ids), option...);
            },
            options));
        auto made = co_await std::move(call);
        co_return key_share_outcome(std::move(made));
      });
    });
  }

  static PyObject* import_private_key_recipient(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const std::string name = qualified("import_private_key_recipient");
    // The recipient and the new reshare party take the same arguments, so both use
    // new_share_holder, differing only in the member function and the threshold's name.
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
            // Only the threshold is checked here; the share is passed on for the wrapper to judge.
            if (threshold == 0) co_return value_error("threshold must be > 0");
            auto call = engine_calls::track(
                scheme.reshare_remaining_party(std::move(room), threshold, share_of(share), std::move(ids)));
            auto made = co_await std::move(call);
            co_return key_share_outcome(std::move(made));
          });
        });
  }

  // ---- The class ----

  // The method table: the common methods in their order, the scheme's own
  // (`own`) after export_full_private_key; null-terminated.
  template <std::size_t N>
  static std::array<PyMethodDef, 13 + N> method_table(const std::array<PyMethodDef, N>& own) {
    // 13 is these eight entries plus the four in after and its null terminator; own adds N more.
    // Example: an own of 2 entries gives a table of 15.
    const PyMethodDef before[] = {
        {"init_keygen", method_cast(&init_keygen), kArgs, "init_keygen($self)\n--\n\n"},
        {"create_room", method_cast(&create_room), kArgs, "create_room($self, n, api_key)\n--\n\n"},
        {"keygen", method_cast(&keygen), kArgs, kKeygenDoc},
        {"sign", method_cast(&sign), kArgs, Traits::kSignDoc},
        {"derive_pubkey", method_cast(&derive_pubkey), kArgs,
         "derive_pubkey($self, secret_share, derivation_path)\n--\n\n"},
        {"refresh", method_cast(&refresh), kArgs, kRefreshDoc},
        {"export_id", method_cast(&export_id), kArgs, "export_id($self, secret_share)\n--\n\n"},
        {"export_full_private_key", method_cast(&export_full_private_key), kArgs,
         "export_full_private_key($self, room_uuid, secret_share, export_to)\n--\n\n"},
    };
    const PyMethodDef after[] = {
        {"import_private_key_importer", method_cast(&import_private_key_importer), kArgs, Traits::kImporterDoc},
        {"import_private_key_recipient", method_cast(&import_private_key_recipient), kArgs, kImportRecipientDoc},
        {"reshare_new_party", method_cast(&reshare_new_party), kArgs, kReshareNewDoc},
        {"reshare_remaining_party", method_cast(&reshare_remaining_party), kArgs, kReshareRemainingDoc},
        {nullptr, nullptr, 0, nullptr},
    };
    // Value-initialized, then filled in three runs; before, own and after together cover all 13 +
    // N slots.
    std::array<PyMethodDef, 13 + N> table{};
    auto at = std::copy(std::begin(before), std::end(before), table.begin());
    at = std::copy(own.begin(), own.end(), at);
    std::copy(std::begin(after), std::end(after), at);
    return table;
  }

  // The class object, made once: text signature "(host_url)", `doc` its doc
  // body, `methods` its null-terminated table (static storage).
  static PyResult<PyObject*> class_object(GilOnceCell& cell, const char* doc, PyMethodDef* methods) {
    // The getset pointer is null, so create_class gives the class only its __module__ placeholder,
    // and new_ serves as its constructor.
    return cell.get_or_try_init([&] {
      return create_class(ClassSpec{Traits::kClass.data(), "(host_url)", doc, Native<Scheme>::basic_size(),
                                    &Native<Scheme>::dealloc, &new_, methods, nullptr});
    });
  }

 private:
  // A party that holds no share yet and receives one: a room, a threshold, its
  // keygen secret and the keygen ids (import recipient, new party of a reshare).
  template <auto Call>
  static PyObject* new_share_holder(std::string_view name, const char* threshold_name, PyObject* self, PyObject* args,
                                    PyObject* kwargs) {
    // threshold_name is both the keyword the caller must use and the parameter named in conversion
    // errors.
    return method(
        name, std::array{"room_uuid", threshold_name, "keygen_secret", "keygen_ids"}, args, kwargs,
        [&](auto& a) -> PyResult<Ref> {
          std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
          std::uint16_t threshold = LUMENAR_TRY(extract_u16(a[1], threshold_name));
          SecretBytes secret = LUMENAR_TRY(extract_byte_list(a[2], "keygen_secret"));
          std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[3], "keygen_ids"));
          return bridge::spawn([scheme = scheme_of(self), room = std::move(room), threshold, secret = std::move(secret),
                                ids = std::move(ids)]() mutable -> boost::asio::awaitable<Outcome> {
            // Checked in the same order as the importer: threshold first, then the secret's
            // length.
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

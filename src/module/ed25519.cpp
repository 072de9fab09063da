#include "module/ed25519.hpp"

#include <array>
#include <cstdint>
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
#include "scheme_methods.hpp"
#include "wrapper/ed25519.hpp"

namespace lumenar::module {
namespace {

namespace asio = boost::asio;
using bridge::Outcome;
using scheme::kArgs;
using scheme::method;
using scheme::secret32;
using scheme::value_error;
using wrapper::Ed25519;

GilOnceCell ed25519_cell;

struct Ed25519Traits {
  using Scheme = Ed25519;
  static constexpr std::string_view kClass = "PyEd25519";
  static constexpr auto* make_keygen_result = &make_ed25519_keygen_result;
};

using Methods = scheme::Methods<Ed25519Traits>;

constexpr const char* kImportImporterDoc =
    "import_private_key_importer($self, room_uuid, threshold, private_key, is_raw, keygen_secret, keygen_ids)\n--\n\n"
    "Splits an existing private key into shares, as the party that holds it: the 32 bytes are the secret "
    "scalar itself when is_raw is True, an RFC 8032 seed when it is False.\n\n" LUMENAR_NO_CONFIRMATION
    "Keep the private key until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;

#undef LUMENAR_STARTS_NOTHING
#undef LUMENAR_NO_CONFIRMATION

// ---- Synchronous methods ----------------------------------------------------------

PyObject* ed25519_derive_pubkey(PyObject*, PyObject* args, PyObject* kwargs) {
  return method("PyEd25519.derive_pubkey", std::array{"secret_share", "derivation_path"}, args, kwargs,
                [](auto& a) -> PyResult<Ref> {
                  SecretBytes share = LUMENAR_TRY(extract_secret_str(a[0], "secret_share"));
                  std::vector<std::uint32_t> path = LUMENAR_TRY(extract_u32_list(a[1], "derivation_path"));
                  auto key = Ed25519::derive_pubkey(Methods::share_of(share), path);
                  if (!key) return Err(to_py_err(key.error()));
                  return make_int_list(key->bytes);
                });
}

// ---- Asynchronous methods -----------------------------------------------------------
//
// As the common ones: arguments converted at the call, checks first, one
// wrapper call, no temporaries inside a co_await expression (g++ 12).

PyObject* ed25519_sign(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(
      "PyEd25519.sign", std::array{"room_uuid", "secret_share", "message", "derivation_path"}, args, kwargs,
      [&](auto& a) -> PyResult<Ref> {
        std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
        SecretBytes share = LUMENAR_TRY(extract_secret_str(a[1], "secret_share"));
        SecretBytes message = LUMENAR_TRY(extract_byte_list(a[2], "message"));
        std::vector<std::uint32_t> path = LUMENAR_TRY(extract_u32_list(a[3], "derivation_path"));
        return bridge::spawn([scheme = Methods::scheme_of(self), room = std::move(room), share = std::move(share),
                              message = std::vector<std::uint8_t>(message.begin(), message.end()),
                              path = std::move(path)]() mutable -> asio::awaitable<Outcome> {
          auto call = engine_calls::track(
              scheme.sign(std::move(room), Methods::share_of(share), std::move(message), std::move(path)));
          auto signature = co_await std::move(call);
          if (!signature) co_return Outcome::error(to_py_err(signature.error()));
          co_return Outcome::value([signature = std::move(signature).value()] { return make_int_list(signature); });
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
                  return bridge::spawn([scheme = Methods::scheme_of(self), room = std::move(room), threshold, is_raw,
                                        private_key = std::move(private_key), secret = std::move(secret),
                                        ids = std::move(ids)]() mutable -> asio::awaitable<Outcome> {
                    if (threshold == 0) co_return value_error("threshold must be > 0");
                    if (private_key.size() != 32) co_return value_error("private_key must be 32 bytes");
                    if (secret.size() != 32) co_return value_error("keygen_secret must be 32 bytes");
                    auto call = engine_calls::track(scheme.import_private_key_importer(
                        std::move(room), threshold, secret32(private_key), secret32(secret), std::move(ids), is_raw));
                    auto made = co_await std::move(call);
                    co_return Methods::key_share_outcome(std::move(made));
                  });
                });
}

// In the order of the class's method table.
PyMethodDef ed25519_methods[] = {
    {"init_keygen", method_cast(&Methods::init_keygen), kArgs, "init_keygen($self)\n--\n\n"},
    {"create_room", method_cast(&Methods::create_room), kArgs, "create_room($self, n, api_key)\n--\n\n"},
    {"keygen", method_cast(&Methods::keygen), kArgs, scheme::kKeygenDoc},
    {"sign", method_cast(&ed25519_sign), kArgs,
     "sign($self, room_uuid, secret_share, message, derivation_path)\n--\n\n"},
    {"derive_pubkey", method_cast(&ed25519_derive_pubkey), kArgs,
     "derive_pubkey($self, secret_share, derivation_path)\n--\n\n"},
    {"refresh", method_cast(&Methods::refresh), kArgs, scheme::kRefreshDoc},
    {"export_id", method_cast(&Methods::export_id), kArgs, "export_id($self, secret_share)\n--\n\n"},
    {"export_full_private_key", method_cast(&Methods::export_full_private_key), kArgs,
     "export_full_private_key($self, room_uuid, secret_share, export_to)\n--\n\n"},
    {"import_private_key_importer", method_cast(&ed25519_import_private_key_importer), kArgs, kImportImporterDoc},
    {"import_private_key_recipient", method_cast(&Methods::import_private_key_recipient), kArgs,
     scheme::kImportRecipientDoc},
    {"reshare_new_party", method_cast(&Methods::reshare_new_party), kArgs, scheme::kReshareNewDoc},
    {"reshare_remaining_party", method_cast(&Methods::reshare_remaining_party), kArgs, scheme::kReshareRemainingDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyResult<PyObject*> ed25519_type() {
  return ed25519_cell.get_or_try_init([] {
    return create_class(ClassSpec{"PyEd25519", "(host_url)", "", Native<Ed25519>::basic_size(),
                                  &Native<Ed25519>::dealloc, &Methods::new_, ed25519_methods, nullptr});
  });
}

}  // namespace lumenar::module

#include "module/ecdsa.hpp"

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
#include "wrapper/ecdsa.hpp"

namespace lumenar::module {
namespace {

namespace asio = boost::asio;
using bridge::Outcome;
using scheme::kArgs;
using scheme::method;
using scheme::secret32;
using scheme::value_error;
using wrapper::Ecdsa;

GilOnceCell ecdsa_cell;

struct EcdsaTraits {
  using Scheme = Ecdsa;
  static constexpr std::string_view kClass = "PyEcdsa";
  static constexpr auto* make_keygen_result = &make_ecdsa_keygen_result;
};

using Methods = scheme::Methods<EcdsaTraits>;

constexpr const char* kImportImporterDoc =
    "import_private_key_importer($self, room_uuid, threshold, private_key, keygen_secret, keygen_ids)\n--\n\n"
    "Splits an existing private key into shares, as the party that holds it.\n\n" LUMENAR_NO_CONFIRMATION
    "Keep the private key until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;

#undef LUMENAR_STARTS_NOTHING
#undef LUMENAR_NO_CONFIRMATION

// ---- Synchronous methods ----------------------------------------------------------

PyObject* ecdsa_derive_pubkey(PyObject*, PyObject* args, PyObject* kwargs) {
  return method("PyEcdsa.derive_pubkey", std::array{"secret_share", "derivation_path"}, args, kwargs,
                [](auto& a) -> PyResult<Ref> {
                  SecretBytes share = LUMENAR_TRY(extract_secret_str(a[0], "secret_share"));
                  std::vector<std::uint32_t> path = LUMENAR_TRY(extract_u32_list(a[1], "derivation_path"));
                  auto key = Ecdsa::derive_pubkey(Methods::share_of(share), path);
                  if (!key) return Err(to_py_err(key.error()));
                  Ref uncompressed = LUMENAR_TRY(make_int_list(key->bytes));
                  Ref compressed = LUMENAR_TRY(make_int_list(compress_sec1(key->bytes)));
                  return checked(PyTuple_Pack(2, uncompressed.get(), compressed.get()));
                });
}

PyObject* ecdsa_derive_private_key_from_xpriv(PyObject*, PyObject* args, PyObject* kwargs) {
  return method("PyEcdsa.derive_private_key_from_xpriv", std::array{"xpriv", "derivation_path"}, args, kwargs,
                [](auto& a) -> PyResult<Ref> {
                  SecretBytes xpriv = LUMENAR_TRY(extract_secret_str(a[0], "xpriv"));
                  std::vector<std::uint32_t> path = LUMENAR_TRY(extract_u32_list(a[1], "derivation_path"));
                  auto key = Ecdsa::derive_private_key_from_xpriv(
                      std::string_view(reinterpret_cast<const char*>(xpriv.data()), xpriv.size()), path);
                  if (!key) return Err(to_py_err(key.error()));
                  return make_int_list(key->span());
                });
}

// ---- Asynchronous methods -----------------------------------------------------------
//
// As the common ones: arguments converted at the call, checks first, one
// wrapper call, no temporaries inside a co_await expression (g++ 12).

PyObject* ecdsa_sign(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(
      "PyEcdsa.sign", std::array{"room_uuid", "secret_share", "msg_hash", "derivation_path"}, args, kwargs,
      [&](auto& a) -> PyResult<Ref> {
        std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
        SecretBytes share = LUMENAR_TRY(extract_secret_str(a[1], "secret_share"));
        std::array<std::uint8_t, 32> hash = LUMENAR_TRY(extract_message_hash(a[2], "msg_hash"));
        std::vector<std::uint32_t> path = LUMENAR_TRY(extract_u32_list(a[3], "derivation_path"));
        return bridge::spawn([scheme = Methods::scheme_of(self), room = std::move(room), share = std::move(share), hash,
                              path = std::move(path)]() mutable -> asio::awaitable<Outcome> {
          auto call = engine_calls::track(
              scheme.sign(std::move(room), Methods::share_of(share), wrapper::MessageHash{hash}, std::move(path)));
          auto signature = co_await std::move(call);
          if (!signature) co_return Outcome::error(to_py_err(signature.error()));
          co_return Outcome::value(
              [signature = std::move(signature).value()] { return make_ecdsa_signature(signature.bytes()); });
        });
      });
}

PyObject* ecdsa_import_private_key_importer(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method("PyEcdsa.import_private_key_importer",
                std::array{"room_uuid", "threshold", "private_key", "keygen_secret", "keygen_ids"}, args, kwargs,
                [&](auto& a) -> PyResult<Ref> {
                  std::string room = LUMENAR_TRY(extract_str(a[0], "room_uuid"));
                  std::uint16_t threshold = LUMENAR_TRY(extract_u16(a[1], "threshold"));
                  SecretBytes private_key = LUMENAR_TRY(extract_byte_list(a[2], "private_key"));
                  SecretBytes secret = LUMENAR_TRY(extract_byte_list(a[3], "keygen_secret"));
                  std::vector<std::string> ids = LUMENAR_TRY(extract_str_list(a[4], "keygen_ids"));
                  return bridge::spawn([scheme = Methods::scheme_of(self), room = std::move(room), threshold,
                                        private_key = std::move(private_key), secret = std::move(secret),
                                        ids = std::move(ids)]() mutable -> asio::awaitable<Outcome> {
                    if (threshold == 0) co_return value_error("threshold must be > 0");
                    if (private_key.size() != 32) co_return value_error("private_key must be 32 bytes");
                    if (secret.size() != 32) co_return value_error("keygen_secret must be 32 bytes");
                    auto call = engine_calls::track(scheme.import_private_key_importer(
                        std::move(room), threshold, secret32(private_key), secret32(secret), std::move(ids)));
                    auto made = co_await std::move(call);
                    co_return Methods::key_share_outcome(std::move(made));
                  });
                });
}

// In the order of the class's method table.
PyMethodDef ecdsa_methods[] = {
    {"init_keygen", method_cast(&Methods::init_keygen), kArgs, "init_keygen($self)\n--\n\n"},
    {"create_room", method_cast(&Methods::create_room), kArgs, "create_room($self, n, api_key)\n--\n\n"},
    {"keygen", method_cast(&Methods::keygen), kArgs, scheme::kKeygenDoc},
    {"sign", method_cast(&ecdsa_sign), kArgs,
     "sign($self, room_uuid, secret_share, msg_hash, derivation_path)\n--\n\n"},
    {"derive_pubkey", method_cast(&ecdsa_derive_pubkey), kArgs,
     "derive_pubkey($self, secret_share, derivation_path)\n--\n\n"},
    {"refresh", method_cast(&Methods::refresh), kArgs, scheme::kRefreshDoc},
    {"export_id", method_cast(&Methods::export_id), kArgs, "export_id($self, secret_share)\n--\n\n"},
    {"export_full_private_key", method_cast(&Methods::export_full_private_key), kArgs,
     "export_full_private_key($self, room_uuid, secret_share, export_to)\n--\n\n"},
    {"derive_private_key_from_xpriv", method_cast(&ecdsa_derive_private_key_from_xpriv), kArgs,
     "derive_private_key_from_xpriv($self, xpriv, derivation_path)\n--\n\n"},
    {"import_private_key_importer", method_cast(&ecdsa_import_private_key_importer), kArgs, kImportImporterDoc},
    {"import_private_key_recipient", method_cast(&Methods::import_private_key_recipient), kArgs,
     scheme::kImportRecipientDoc},
    {"reshare_new_party", method_cast(&Methods::reshare_new_party), kArgs, scheme::kReshareNewDoc},
    {"reshare_remaining_party", method_cast(&Methods::reshare_remaining_party), kArgs, scheme::kReshareRemainingDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyResult<PyObject*> ecdsa_type() {
  return ecdsa_cell.get_or_try_init([] {
    return create_class(ClassSpec{"PyEcdsa", "(host_url)", "", Native<Ecdsa>::basic_size(), &Native<Ecdsa>::dealloc,
                                  &Methods::new_, ecdsa_methods, nullptr});
  });
}

}  // namespace lumenar::module

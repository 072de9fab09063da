#include "module/ecdsa.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "module/args.hpp"
#include "module/native_class.hpp"
#include "module/once_cell.hpp"
#include "module/values.hpp"
#include "scheme_methods.hpp"
#include "wrapper/ecdsa.hpp"

namespace lumenar::module {
namespace {

using wrapper::Ecdsa;

struct EcdsaTraits : scheme::NoImportOptions {
  using Scheme = Ecdsa;
  static constexpr std::string_view kClass = "PyEcdsa";
  static constexpr auto* make_keygen_result = &make_ecdsa_keygen_result;

  // The uncompressed and the compressed form.
  static PyResult<Ref> public_key_value(const Ecdsa::Key& key) {
    Ref uncompressed = LUMENAR_TRY(make_int_list(key.bytes));
    Ref compressed = LUMENAR_TRY(make_int_list(compress_sec1(key.bytes)));
    return checked(PyTuple_Pack(2, uncompressed.get(), compressed.get()));
  }

  static constexpr const char* kSignInput = "msg_hash";
  static PyResult<wrapper::MessageHash> sign_input(PyObject* value) {
    return wrapper::MessageHash{LUMENAR_TRY(extract_message_hash(value, kSignInput))};
  }
  static PyResult<Ref> signature_value(const wrapper::EcdsaSignature& signature) {
    return make_ecdsa_signature(signature.bytes());
  }

  static constexpr const char* kSignDoc = "sign($self, room_uuid, secret_share, msg_hash, derivation_path)\n--\n\n";
  static constexpr const char* kImporterDoc =
      "import_private_key_importer($self, room_uuid, threshold, private_key, keygen_secret, keygen_ids)\n--\n\n"
      "Splits an existing private key into shares, as the party that holds it.\n\n" LUMENAR_NO_CONFIRMATION
      "Keep the private key until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;
};

#undef LUMENAR_STARTS_NOTHING
#undef LUMENAR_NO_CONFIRMATION

using Methods = scheme::Methods<EcdsaTraits>;

GilOnceCell ecdsa_cell;

PyObject* ecdsa_derive_private_key_from_xpriv(PyObject*, PyObject* args, PyObject* kwargs) {
  return scheme::method("PyEcdsa.derive_private_key_from_xpriv", std::array{"xpriv", "derivation_path"}, args, kwargs,
                        [](auto& a) -> PyResult<Ref> {
                          SecretBytes xpriv = LUMENAR_TRY(extract_secret_str(a[0], "xpriv"));
                          std::vector<std::uint32_t> path = LUMENAR_TRY(extract_u32_list(a[1], "derivation_path"));
                          auto key = Ecdsa::derive_private_key_from_xpriv(
                              std::string_view(reinterpret_cast<const char*>(xpriv.data()), xpriv.size()), path);
                          if (!key) return Err(to_py_err(key.error()));
                          return make_int_list(key->span());
                        });
}

auto ecdsa_methods = Methods::method_table(std::array{
    PyMethodDef{"derive_private_key_from_xpriv", method_cast(&ecdsa_derive_private_key_from_xpriv), scheme::kArgs,
                "derive_private_key_from_xpriv($self, xpriv, derivation_path)\n--\n\n"},
});

}  // namespace

PyResult<PyObject*> ecdsa_type() { return Methods::class_object(ecdsa_cell, "", ecdsa_methods.data()); }

}  // namespace lumenar::module

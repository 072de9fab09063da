#include "module/ed25519.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "module/args.hpp"
#include "module/native_class.hpp"
#include "module/once_cell.hpp"
#include "module/values.hpp"
#include "scheme_methods.hpp"
#include "wrapper/ed25519.hpp"

namespace lumenar::module {
namespace {

using wrapper::Ed25519;

struct Ed25519Traits {
  using Scheme = Ed25519;
  static constexpr std::string_view kClass = "PyEd25519";
  static constexpr auto* make_keygen_result = &make_ed25519_keygen_result;

  static PyResult<Ref> public_key_value(const Ed25519::Key& key) { return make_int_list(key.bytes); }

  // Any bytes, signed as they are.
  static constexpr const char* kSignInput = "message";
  static PyResult<std::vector<std::uint8_t>> sign_input(PyObject* value) {
    SecretBytes message = LUMENAR_TRY(extract_byte_list(value, kSignInput));
    return std::vector<std::uint8_t>(message.begin(), message.end());
  }
  static PyResult<Ref> signature_value(const Ed25519::Signature& signature) { return make_int_list(signature); }

  // is_raw: the 32 bytes are the secret scalar itself, not an RFC 8032 seed.
  static constexpr std::array kImporterNames{"room_uuid", "threshold",     "private_key",
                                             "is_raw",    "keygen_secret", "keygen_ids"};
  static PyResult<std::tuple<bool>> import_options(PyObject* const* values) {
    return std::tuple<bool>(LUMENAR_TRY(extract_bool(values[0], "is_raw")));
  }

  static constexpr const char* kSignDoc = "sign($self, room_uuid, secret_share, message, derivation_path)\n--\n\n";
  static constexpr const char* kImporterDoc =
      "import_private_key_importer($self, room_uuid, threshold, private_key, is_raw, keygen_secret, keygen_ids)\n--\n\n"
      "Splits an existing private key into shares, as the party that holds it: the 32 bytes are the secret "
      "scalar itself when is_raw is True, an RFC 8032 seed when it is False.\n\n" LUMENAR_NO_CONFIRMATION
      "Keep the private key until every party has reported success.\n\n" LUMENAR_STARTS_NOTHING;
};

#undef LUMENAR_STARTS_NOTHING
#undef LUMENAR_NO_CONFIRMATION

using Methods = scheme::Methods<Ed25519Traits>;

GilOnceCell ed25519_cell;

auto ed25519_methods = Methods::method_table(std::array<PyMethodDef, 0>{});

}  // namespace

PyResult<PyObject*> ed25519_type() { return Methods::class_object(ed25519_cell, "", ed25519_methods.data()); }

}  // namespace lumenar::module

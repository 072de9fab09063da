#include "module/values.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "module/args.hpp"
#include "module/native_class.hpp"
#include "module/once_cell.hpp"

namespace lumenar::module {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Lowercase hex into wiped memory: the input may be a secret.
SecretBytes secret_hex(Bytes bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  SecretBytes out(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(kDigits[bytes[i] >> 4]);
    out[2 * i + 1] = static_cast<std::uint8_t>(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

// A str from stored text, strict UTF-8 (share texts are ASCII).
PyResult<Ref> text_str(Bytes text) {
  return checked(PyUnicode_FromStringAndSize(reinterpret_cast<const char*>(text.data()),
                                             static_cast<Py_ssize_t>(text.size())));
}

SecretBytes secret_copy(std::string_view text) { return SecretBytes(text.begin(), text.end()); }

// Getters and methods: `self` is checked by CPython's descriptors.
template <class T, class F>
PyObject* getter(PyObject* self, F&& read) {
  return guarded([&]() -> PyResult<Ref> { return read(Native<T>::of(self)); });
}

#define LUMENAR_GETTER(Type, name, body)                                             \
  PyObject* get_##name(PyObject* self, void*) {                                      \
    return getter<Type>(self, [](const Type& v) -> PyResult<Ref> { body; });         \
  }

// ---- PyMessageHash ----------------------------------------------------------

GilOnceCell message_hash_cell;

PyObject* message_hash_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyResult<Ref> {
    auto [hex_arg] = LUMENAR_TRY(parse_arguments("PyMessageHash.__new__", std::array{"hex_str"}, args, kwargs));
    std::string hex_str = LUMENAR_TRY(extract_str(hex_arg, "hex_str"));
    auto decoded = crypto::from_hex(hex_str);
    if (!decoded) return raise(ExcKind::Value, decoded.error().to_string());
    if (decoded->size() != 32) return raise(ExcKind::Value, "MessageHash must be exactly 32 bytes");
    std::array<std::uint8_t, 32> bytes{};
    std::copy(decoded->begin(), decoded->end(), bytes.begin());
    return make_message_hash(bytes);
  });
}

template <crypto::Digest32 (*Hash)(crypto::Bytes)>
PyObject* message_hash_digest(PyObject*, PyObject* args, PyObject* kwargs, const char* function) {
  return guarded([&]() -> PyResult<Ref> {
    auto [data_arg] = LUMENAR_TRY(parse_arguments(function, std::array{"data"}, args, kwargs));
    Bytes data = LUMENAR_TRY(extract_bytes_object(data_arg, "data"));
    return make_message_hash(Hash(data));
  });
}

PyObject* message_hash_sha256(PyObject* self, PyObject* args, PyObject* kwargs) {
  return message_hash_digest<&crypto::sha256>(self, args, kwargs, "PyMessageHash.sha256");
}
PyObject* message_hash_keccak256(PyObject* self, PyObject* args, PyObject* kwargs) {
  return message_hash_digest<&crypto::keccak256>(self, args, kwargs, "PyMessageHash.keccak256");
}

PyObject* message_hash_to_hex(PyObject* self, PyObject*) {
  return getter<MessageHash>(self, [](const MessageHash& h) { return make_str(crypto::to_hex(h.bytes)); });
}
PyObject* message_hash_as_bytes(PyObject* self, PyObject*) {
  return getter<MessageHash>(self, [](const MessageHash& h) { return make_bytes(h.bytes); });
}

PyMethodDef message_hash_methods[] = {
    {"sha256", method_cast(&message_hash_sha256), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "sha256(data)\n--\n\n"},
    {"keccak256", method_cast(&message_hash_keccak256), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "keccak256(data)\n--\n\n"},
    {"to_hex", method_cast(&message_hash_to_hex), METH_NOARGS, "to_hex($self)\n--\n\n"},
    {"as_bytes", method_cast(&message_hash_as_bytes), METH_NOARGS, "as_bytes($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- PyInitKeygenResult -----------------------------------------------------

GilOnceCell init_keygen_result_cell;

PyObject* init_keygen_result_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyResult<Ref> {
    auto [id_arg, secret_arg] = LUMENAR_TRY(parse_arguments(
        "PyInitKeygenResult.__new__", std::array{"keygen_id", "keygen_secret"}, args, kwargs));
    std::string keygen_id = LUMENAR_TRY(extract_str(id_arg, "keygen_id"));
    SecretBytes keygen_secret = LUMENAR_TRY(extract_byte_list(secret_arg, "keygen_secret"));
    PyObject* type = LUMENAR_TRY(init_keygen_result_type());
    return Native<InitKeygenResult>::wrap(type, InitKeygenResult{std::move(keygen_id), std::move(keygen_secret)});
  });
}

LUMENAR_GETTER(InitKeygenResult, keygen_id, return make_str(v.keygen_id))
LUMENAR_GETTER(InitKeygenResult, keygen_secret, return make_int_list(v.keygen_secret))

PyObject* init_keygen_result_secret_hex(PyObject* self, PyObject*) {
  return getter<InitKeygenResult>(
      self, [](const InitKeygenResult& v) { return text_str(secret_hex(v.keygen_secret)); });
}

PyMethodDef init_keygen_result_methods[] = {
    {"keygen_secret_hex", method_cast(&init_keygen_result_secret_hex), METH_NOARGS,
     "keygen_secret_hex($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef init_keygen_result_getset[] = {
    {"keygen_id", &get_keygen_id, nullptr, nullptr, nullptr},
    {"keygen_secret", &get_keygen_secret, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- PyEcdsaKeygenResult ----------------------------------------------------

GilOnceCell ecdsa_keygen_result_cell;

LUMENAR_GETTER(EcdsaKeygenResult, pubkey_uncompressed, return make_int_list(v.pubkey_uncompressed))
LUMENAR_GETTER(EcdsaKeygenResult, pubkey_compressed, return make_int_list(v.pubkey_compressed))
LUMENAR_GETTER(EcdsaKeygenResult, ecdsa_secret_share, return text_str(v.secret_share))

PyGetSetDef ecdsa_keygen_result_getset[] = {
    {"pubkey_uncompressed", &get_pubkey_uncompressed, nullptr, nullptr, nullptr},
    {"pubkey_compressed", &get_pubkey_compressed, nullptr, nullptr, nullptr},
    {"secret_share", &get_ecdsa_secret_share, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- PyEcdsaSignature -------------------------------------------------------

GilOnceCell ecdsa_signature_cell;

LUMENAR_GETTER(EcdsaSignature, r, return make_int_list(v.r))
LUMENAR_GETTER(EcdsaSignature, s, return make_int_list(v.s))
LUMENAR_GETTER(EcdsaSignature, v, return checked(PyLong_FromLong(v.v)))
LUMENAR_GETTER(EcdsaSignature, der, return make_int_list(v.der))

PyGetSetDef ecdsa_signature_getset[] = {
    {"r", &get_r, nullptr, nullptr, nullptr},
    {"s", &get_s, nullptr, nullptr, nullptr},
    {"v", &get_v, nullptr, nullptr, nullptr},
    {"der", &get_der, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- PyEd25519KeygenResult --------------------------------------------------

GilOnceCell ed25519_keygen_result_cell;

LUMENAR_GETTER(Ed25519KeygenResult, pubkey, return make_int_list(v.pubkey))
LUMENAR_GETTER(Ed25519KeygenResult, ed25519_secret_share, return text_str(v.secret_share))

PyGetSetDef ed25519_keygen_result_getset[] = {
    {"pubkey", &get_pubkey, nullptr, nullptr, nullptr},
    {"secret_share", &get_ed25519_secret_share, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef LUMENAR_GETTER

template <class T>
PyResult<PyObject*> class_type(GilOnceCell& cell, const char* name, const char* text_signature,
                               newfunc constructor, PyMethodDef* methods, PyGetSetDef* getset) {
  return cell.get_or_try_init([&] {
    return create_class(ClassSpec{name, text_signature, "", Native<T>::basic_size(), &Native<T>::dealloc,
                                  constructor, methods, getset});
  });
}

}  // namespace

PyResult<PyObject*> message_hash_type() {
  return class_type<MessageHash>(message_hash_cell, "PyMessageHash", "(hex_str)", &message_hash_new,
                                 message_hash_methods, nullptr);
}
PyResult<PyObject*> init_keygen_result_type() {
  return class_type<InitKeygenResult>(init_keygen_result_cell, "PyInitKeygenResult",
                                      "(keygen_id, keygen_secret)", &init_keygen_result_new,
                                      init_keygen_result_methods, init_keygen_result_getset);
}
PyResult<PyObject*> ecdsa_keygen_result_type() {
  return class_type<EcdsaKeygenResult>(ecdsa_keygen_result_cell, "PyEcdsaKeygenResult", nullptr, nullptr,
                                       nullptr, ecdsa_keygen_result_getset);
}
PyResult<PyObject*> ecdsa_signature_type() {
  return class_type<EcdsaSignature>(ecdsa_signature_cell, "PyEcdsaSignature", nullptr, nullptr, nullptr,
                                    ecdsa_signature_getset);
}
PyResult<PyObject*> ed25519_keygen_result_type() {
  return class_type<Ed25519KeygenResult>(ed25519_keygen_result_cell, "PyEd25519KeygenResult", nullptr,
                                         nullptr, nullptr, ed25519_keygen_result_getset);
}

PyResult<Ref> make_message_hash(const std::array<std::uint8_t, 32>& bytes) {
  PyObject* type = LUMENAR_TRY(message_hash_type());
  return Native<MessageHash>::wrap(type, MessageHash{bytes});
}

PyResult<Ref> make_init_keygen_result(std::string keygen_id, std::span<const std::uint8_t, 32> keygen_secret) {
  PyObject* type = LUMENAR_TRY(init_keygen_result_type());
  return Native<InitKeygenResult>::wrap(
      type, InitKeygenResult{std::move(keygen_id), SecretBytes(keygen_secret.begin(), keygen_secret.end())});
}

std::array<std::uint8_t, 33> compress_sec1(std::span<const std::uint8_t, 65> uncompressed) noexcept {
  std::array<std::uint8_t, 33> out{};
  out[0] = static_cast<std::uint8_t>(0x02 | (uncompressed[64] & 1));
  std::copy(uncompressed.begin() + 1, uncompressed.begin() + 33, out.begin() + 1);
  return out;
}

PyResult<Ref> make_ecdsa_keygen_result(std::span<const std::uint8_t, 65> pubkey, std::string_view secret_share) {
  PyObject* type = LUMENAR_TRY(ecdsa_keygen_result_type());
  EcdsaKeygenResult value{{}, compress_sec1(pubkey), secret_copy(secret_share)};
  std::copy(pubkey.begin(), pubkey.end(), value.pubkey_uncompressed.begin());
  return Native<EcdsaKeygenResult>::wrap(type, std::move(value));
}

PyResult<Ref> make_ecdsa_signature(std::span<const std::uint8_t> record) {
  LUMENAR_ASSERT(record.size() >= 73 && record.size() <= 137,
                 "A signature record of 73 to 137 bytes reaches the module. Bug!");
  PyObject* type = LUMENAR_TRY(ecdsa_signature_type());
  EcdsaSignature value{{}, {}, record[64], std::vector<std::uint8_t>(record.begin() + 65, record.end())};
  std::copy(record.begin(), record.begin() + 32, value.r.begin());
  std::copy(record.begin() + 32, record.begin() + 64, value.s.begin());
  return Native<EcdsaSignature>::wrap(type, std::move(value));
}

PyResult<Ref> make_ed25519_keygen_result(std::span<const std::uint8_t, 32> pubkey, std::string_view secret_share) {
  PyObject* type = LUMENAR_TRY(ed25519_keygen_result_type());
  Ed25519KeygenResult value{{}, secret_copy(secret_share)};
  std::copy(pubkey.begin(), pubkey.end(), value.pubkey.begin());
  return Native<Ed25519KeygenResult>::wrap(type, std::move(value));
}

PyResult<std::array<std::uint8_t, 32>> extract_message_hash(PyObject* value, std::string_view param) {
  PyObject* type = LUMENAR_TRY(message_hash_type());
  if (!PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(type))) {
    return Err(PyError::lazy(ExcKind::Type, cannot_convert(value, "PyMessageHash")).for_argument(param));
  }
  return Native<MessageHash>::of(value).bytes;
}

PyError to_py_err(const Error& error) { return PyError::lazy(ExcKind::Karvo, error.to_string()); }

}  // namespace lumenar::module

// The value classes: PyMessageHash, PyInitKeygenResult, PyEcdsaKeygenResult,
// PyEcdsaSignature and PyEd25519KeygenResult, and the conversion of the
// wrapper's errors into KarvoError.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/secret.hpp"
#include "module/py_error.hpp"
#include "module/python.hpp"
#include "module/ref.hpp"

namespace lumenar::module {

// What each class stores.
struct MessageHash {
  std::array<std::uint8_t, 32> bytes;
};
struct InitKeygenResult {
  std::string keygen_id;
  SecretBytes keygen_secret;  // any length when built from Python
};
struct EcdsaKeygenResult {
  std::array<std::uint8_t, 65> pubkey_uncompressed;
  std::array<std::uint8_t, 33> pubkey_compressed;
  SecretBytes secret_share;  // the share text
};
struct EcdsaSignature {
  std::array<std::uint8_t, 32> r;
  std::array<std::uint8_t, 32> s;
  std::uint8_t v;
  std::vector<std::uint8_t> der;
};
struct Ed25519KeygenResult {
  std::array<std::uint8_t, 32> pubkey;
  SecretBytes secret_share;  // the share text
};

// GIL. The type objects, created once per process on first use.
PyResult<PyObject*> message_hash_type();
PyResult<PyObject*> init_keygen_result_type();
PyResult<PyObject*> ecdsa_keygen_result_type();
PyResult<PyObject*> ecdsa_signature_type();
PyResult<PyObject*> ed25519_keygen_result_type();

// GIL. Result objects from the wrapper's values. Share texts and secrets are
// copied into wiped storage; the caller wipes its own copies.
PyResult<Ref> make_message_hash(const std::array<std::uint8_t, 32>& bytes);
PyResult<Ref> make_init_keygen_result(std::string keygen_id, std::span<const std::uint8_t, 32> keygen_secret);
// The compressed form is computed from the same 65 bytes, unchecked.
PyResult<Ref> make_ecdsa_keygen_result(std::span<const std::uint8_t, 65> pubkey, std::string_view secret_share);
// `record` is the engine's signature record: r, s, v, then DER (73 to 137 bytes,
// checked by the wrapper; anything else is a bug and panics).
PyResult<Ref> make_ecdsa_signature(std::span<const std::uint8_t> record);
PyResult<Ref> make_ed25519_keygen_result(std::span<const std::uint8_t, 32> pubkey, std::string_view secret_share);

// GIL. The 32 bytes of a PyMessageHash argument (TypeError for anything else).
PyResult<std::array<std::uint8_t, 32>> extract_message_hash(PyObject* value, std::string_view param);

// 0x02 or 0x03 by the parity of the last byte, then X; the first input byte is ignored.
std::array<std::uint8_t, 33> compress_sec1(std::span<const std::uint8_t, 65> uncompressed) noexcept;

// A wrapper error as KarvoError carrying its display text. Touches no Python
// object until raised, so bodies call it without the GIL.
PyError to_py_err(const Error& error);

}  // namespace lumenar::module

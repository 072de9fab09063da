// The synchronous C functions: local answers on the caller's thread, no
// runtime, no network. Out-parameters are written only on success, and
// only after every other check.
#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "ecdsa/keys.hpp"
#include "executor/c_api.hpp"
#include "frost_ed25519/keys.hpp"
#include "executor/engine_error.hpp"

namespace lumenar::executor::c_api {
namespace {

// Lowercase hex of secret bytes, in storage that is wiped when released.
SecretText secret_hex(std::span<const std::uint8_t> bytes) {
  // Two hex characters per byte, so the size is exact: 32 bytes give 64 characters, and
  // to_hex_into fills the buffer in place.
  SecretText out(2 * bytes.size(), '\0');
  crypto::to_hex_into(bytes, out);
  return out;
}

// A keygen id is the base58 text of the public key's bytes, so a share and the keypair it was made
// from give the same id.
std::string keygen_id_text(const noise::PublicKey& key) { return crypto::base58_encode(key.k); }

template <class Share>
ResultFFI export_id(ConstStr secret_share, HeapString* export_id_out,
                    Result<Share, FfiError> (*read)(ConstStr)) noexcept {
  // The id comes from the share's transport public key, so the same share always gives the same
  // id. A share that fails to read returns that error, and the out-pointer is never looked at.
  return guard_ffi([&]() -> Result<void, FfiError> {
    const Share share = LUMENAR_TRY(read(secret_share));
    const std::string id = keygen_id_text(share.transport_keypair.public_key());
    LUMENAR_TRY(check_out(export_id_out));
    *export_id_out = make_heap_string(id);
    return {};
  });
}

// The public key of a share's key along a path, as `derive` gives it in hex;
// no key: an element of the path cannot be derived.
template <class Share, class Derive>
ResultFFI derive_pubkey(ConstStr secret_share, U32Array derivation_path, HeapString* pubkey_out,
                        Result<Share, FfiError> (*read)(ConstStr), Derive derive) noexcept {
  // derive maps any failure along the path to nullopt. The error then carries the whole path, not
  // the element that failed.
  return guard_ffi([&]() -> Result<void, FfiError> {
    const Share share = LUMENAR_TRY(read(secret_share));
    const auto path = LUMENAR_TRY(read_derivation_path(derivation_path));
    const std::optional<std::string> key = derive(share, path);
    if (!key) {
      return Err(FfiError(ErrorKind::InvalidDerivationElement,
                          BoxedError(executor::Error(executor::EngineError::invalid_derivation_path(path)))));
    }
    LUMENAR_TRY(check_out(pubkey_out));
    *pubkey_out = make_heap_string(*key);
    return {};
  });
}

}  // namespace
}  // namespace lumenar::executor::c_api

using namespace lumenar;
using namespace lumenar::executor::c_api;

// A fresh transport keypair is generated on every call. The id and the secret hex are both made
// before the pointer check, and a null in either pointer fails the whole call.
extern "C" ResultFFI karvo_init_keygen(HeapString* keygen_id_out, HeapString* keygen_secret_out) {
  return guard_ffi([&]() -> Result<void, FfiError> {
    const noise::TransportKeypair pair = noise::generate_keypair();
    const std::string id = keygen_id_text(pair.public_key());
    const SecretText secret = secret_hex(pair.secret());
    if (keygen_id_out == nullptr || keygen_secret_out == nullptr) return Err(FfiError(ErrorKind::NullPointer));
    HeapString id_text = make_heap_string(id);
    HeapString secret_text;
    try {
      secret_text = make_heap_string(secret);
    } catch (...) {
      // If the second copy throws, the first is freed before rethrowing. Neither out-pointer has
      // been written yet, so nothing leaks to the caller.
      karvo_dealloc_heap_string(id_text.ptr, id_text.len);
      throw;
    }
    *keygen_id_out = id_text;
    *keygen_secret_out = secret_text;
    return {};
  });
}

extern "C" ResultFFI karvo_ecdsa_get_export_id(ConstStr secret_share, HeapString* export_id_out) {
  // The three export-id functions differ only in the share type and the reader used.
  return export_id<executor::EcdsaSecretShare>(secret_share, export_id_out, &read_ecdsa_share);
}

extern "C" ResultFFI karvo_ed25519_get_export_id(ConstStr secret_share, HeapString* export_id_out) {
  return export_id<executor::Ed25519SecretShare>(secret_share, export_id_out, &read_ed25519_share);
}

extern "C" ResultFFI karvo_exportable_ed25519_get_export_id(ConstStr secret_share, HeapString* export_id_out) {
  return export_id<executor::ExportableEd25519SecretShare>(secret_share, export_id_out, &read_exportable_share);
}

extern "C" ResultFFI karvo_exportable_ed25519_get_pubkey(ConstStr secret_share, HeapString* pubkey_out) {
  return guard_ffi([&]() -> Result<void, FfiError> {
    const auto share = LUMENAR_TRY(read_exportable_share(secret_share));
    // Only the group public key is encoded, in hex, with no derivation path.
    const std::string key = crypto::to_hex(share.key_share.key_share.group_public_key.to_bytes());
    LUMENAR_TRY(check_out(pubkey_out));
    *pubkey_out = make_heap_string(key);
    return {};
  });
}

extern "C" ResultFFI karvo_ecdsa_derive_private_key_from_xpriv(ConstStr xpriv, U32Array derivation_path,
                                                                HeapString* key_out) {
  return guard_ffi([&]() -> Result<void, FfiError> {
    auto text = read_const_str(xpriv);
    // An unreadable string and an undecodable key both report InvalidXpriv, each keeping its own
    // cause as context.
    if (!text) return Err(FfiError(ErrorKind::InvalidXpriv, BoxedError(std::move(text).error())));
    auto decoded = ecdsa::decode_xprv(*text);
    if (!decoded) return Err(FfiError(ErrorKind::InvalidXpriv, BoxedError(decoded.error())));
    const auto path = LUMENAR_TRY(read_derivation_path(derivation_path));
    // Only the key and its chain code count: derive as from a root.
    ecdsa::ExtendedPrivateKey root = std::move(decoded).value();
    // Depth, parent fingerprint and child number only describe where the key sat; clearing them
    // makes the path start at a root.
    root.depth = 0;
    root.parent_fingerprint = {};
    root.child_number = 0;
    const auto child = ecdsa::derive_private_along_path(root, path);
    // Unlike derive_pubkey, this failure carries no path as context.
    if (!child) return Err(FfiError(ErrorKind::InvalidDerivationElement));
    // The child's private key leaves as hex in wiped storage before it is copied into the out
    // string.
    const SecretText key = secret_hex(child->key.to_bytes().span());
    LUMENAR_TRY(check_out(key_out));
    *key_out = make_heap_string(key);
    return {};
  });
}

extern "C" ResultFFI karvo_ecdsa_derive_pubkey(ConstStr secret_share, U32Array derivation_path, HeapString* pubkey_out) {
  return derive_pubkey(
      secret_share, derivation_path, pubkey_out, &read_ecdsa_share,
      [](const executor::EcdsaSecretShare& share, const std::vector<std::uint32_t>& path) {
        const auto derived = executor::derive_share_keypair(share, path);
        if (!derived) return std::optional<std::string>();
        // The ECDSA key is encoded as an uncompressed point before hex.
        return std::optional(crypto::to_hex(ecdsa::encode_point_uncompressed(derived->key_pair.public_key)));
      });
}

extern "C" ResultFFI karvo_ed25519_derive_pubkey(ConstStr secret_share, U32Array derivation_path,
                                                 HeapString* pubkey_out) {
  return derive_pubkey(secret_share, derivation_path, pubkey_out, &read_ed25519_share,
                       [](const executor::Ed25519SecretShare& share, const std::vector<std::uint32_t>& path) {
                         const auto derived =
                             frost_ed25519::derive_key_share(executor::ed25519_share_v1_to_v2_chaincode(share), path);
                         if (!derived) return std::optional<std::string>();
                         return std::optional(crypto::to_hex(derived->group_public_key.to_bytes()));
                       });
}

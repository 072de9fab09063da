// ECDSA's own operations: the key derivation from an extended private key,
// and the importer, which passes no chain code.
#include "ecdsa_calls.hpp"
#include "wrapper/ffi.hpp"

namespace lumenar::wrapper {

// ok_and<1> provides one output slot. The first lambda makes the engine call that fills it, and
// the second decodes the hex text it returns into exactly 32 key bytes.
Result<SecretArray<32>, KarvoError> Ecdsa::derive_private_key_from_xpriv(std::string_view xpriv,
                                                                         std::span<const std::uint32_t> path) {
  return ok_and<1>(
      [&](OutParams<1>& out) {
        return karvo_ecdsa_derive_private_key_from_xpriv(const_str(xpriv), u32_array(path), out[0]);
      },
      [](OutParams<1>& out) -> Result<SecretArray<32>, KarvoError> {
        auto text = LUMENAR_TRY(out.text(0));
        SecretArray<32> key;
        // A decode that fails gives a generic error, so the key text never shows in a message.
        if (!crypto::from_hex_into(text, key.span()).ok()) return Err(KarvoError::internal("internal FFI error"));
        return key;
      });
}

boost::asio::awaitable<Result<Ecdsa::KeyShareResult, KarvoError>> detail::ecdsa_import_private_key_importer(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, std::uint16_t threshold,
    SecretArray<32> private_key, KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids) {
  // The empty string in the last place is the chain code passed to the shared importer.
  return RoomCalls<Ecdsa>::import_private_key_importer(fns, std::move(host_url), std::move(room_uuid), threshold,
                                                       std::move(private_key), std::move(keygen_secret),
                                                       std::move(keygen_ids), const_str({}));
}

boost::asio::awaitable<Result<Ecdsa::KeyShareResult, KarvoError>> Ecdsa::import_private_key_importer(
    std::string room_uuid, std::uint16_t threshold, SecretArray<32> private_key, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids) const {
  // Binds the engine's function table and this object's host URL, then forwards every argument by
  // move.
  return detail::ecdsa_import_private_key_importer(detail::kEngineEcdsa, host_url(), std::move(room_uuid), threshold,
                                                   std::move(private_key), std::move(keygen_secret),
                                                   std::move(keygen_ids));
}

}  // namespace lumenar::wrapper

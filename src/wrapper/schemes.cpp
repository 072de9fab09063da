// The scheme objects and the operations they share.
#include "wrapper/ecdsa.hpp"
#include "wrapper/ed25519.hpp"
#include "wrapper/ffi.hpp"
#include "wrapper/shared.hpp"

namespace lumenar::wrapper {
namespace {

template <class S>
Result<std::string, KarvoError> export_id_of(const SecretShare<S>& share,
                                             ResultFFI (*get)(ConstStr, HeapString*)) {
  return ok_and<1>([&](OutParams<1>& out) { return get(const_str(share.text), out[0]); },
                   [](OutParams<1>& out) -> Result<std::string, KarvoError> {
                     auto text = LUMENAR_TRY(out.text(0));
                     return std::string(text.begin(), text.end());
                   });
}

}  // namespace

Result<std::pair<KeygenId, KeygenPrivateKey>, KarvoError> init_keygen() {
  return ok_and<2>([](OutParams<2>& out) { return karvo_init_keygen(out[0], out[1]); },
                   [](OutParams<2>& out) -> Result<std::pair<KeygenId, KeygenPrivateKey>, KarvoError> {
                     auto id = LUMENAR_TRY(out.text(0));
                     auto secret_hex = LUMENAR_TRY(out.text(1));
                     KeygenPrivateKey secret;
                     if (!crypto::from_hex_into(secret_hex, secret.span()).ok()) {
                       return Err(KarvoError::internal("internal FFI error"));
                     }
                     return std::pair<KeygenId, KeygenPrivateKey>(KeygenId(id.begin(), id.end()), secret);
                   });
}

boost::asio::awaitable<Result<std::string, KarvoError>> create_room(std::string host_url, std::uint16_t n,
                                                                     SecretText api_key) {
  auto call = [&](SingleResultCallback cb, void* ctx) {
    return karvo_create_room(const_str(host_url), n, const_str(api_key), cb, ctx);
  };
  auto room = co_await async_ffi_single<std::string>(call);
  co_return room;
}

// ---- Ecdsa ----

Result<std::pair<KeygenId, KeygenPrivateKey>, KarvoError> Ecdsa::init_keygen() { return wrapper::init_keygen(); }

Result<Ecdsa::Key, KarvoError> Ecdsa::derive_pubkey(const Share& secret_share, std::span<const std::uint32_t> path) {
  return ok_and<1>(
      [&](OutParams<1>& out) {
        return karvo_ecdsa_derive_pubkey(const_str(secret_share.text), u32_array(path), out[0]);
      },
      [](OutParams<1>& out) -> Result<Key, KarvoError> { return parse_ffi<Key>(LUMENAR_TRY(out.text(0))); });
}

Result<SecretArray<32>, KarvoError> Ecdsa::derive_private_key_from_xpriv(std::string_view xpriv,
                                                                         std::span<const std::uint32_t> path) {
  return ok_and<1>(
      [&](OutParams<1>& out) {
        return karvo_ecdsa_derive_private_key_from_xpriv(const_str(xpriv), u32_array(path), out[0]);
      },
      [](OutParams<1>& out) -> Result<SecretArray<32>, KarvoError> {
        auto text = LUMENAR_TRY(out.text(0));
        SecretArray<32> key;
        if (!crypto::from_hex_into(text, key.span()).ok()) return Err(KarvoError::internal("internal FFI error"));
        return key;
      });
}

Result<std::string, KarvoError> Ecdsa::export_id(const Share& secret_share) {
  return export_id_of(secret_share, &karvo_ecdsa_get_export_id);
}

boost::asio::awaitable<Result<std::string, KarvoError>> Ecdsa::create_room(std::uint16_t n, SecretText api_key) const {
  return wrapper::create_room(host_url_, n, std::move(api_key));
}

// ---- Ed25519 ----

Result<std::pair<KeygenId, KeygenPrivateKey>, KarvoError> Ed25519::init_keygen() { return wrapper::init_keygen(); }

Result<std::string, KarvoError> Ed25519::export_id(const Share& secret_share) {
  return export_id_of(secret_share, &karvo_ed25519_get_export_id);
}

Result<Ed25519::Key, KarvoError> Ed25519::derive_pubkey(const Share& secret_share,
                                                        std::span<const std::uint32_t> path) {
  return ok_and<1>(
      [&](OutParams<1>& out) {
        return karvo_ed25519_derive_pubkey(const_str(secret_share.text), u32_array(path), out[0]);
      },
      [](OutParams<1>& out) -> Result<Key, KarvoError> { return parse_ffi<Key>(LUMENAR_TRY(out.text(0))); });
}

boost::asio::awaitable<Result<std::string, KarvoError>> Ed25519::create_room(std::uint16_t n,
                                                                              SecretText api_key) const {
  return wrapper::create_room(host_url_, n, std::move(api_key));
}

}  // namespace lumenar::wrapper

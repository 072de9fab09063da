// The ECDSA room operations: typed arguments rendered into the engine's
// text forms, one asynchronous call each, results parsed back.
#include "ecdsa_calls.hpp"
#include "wrapper/ffi.hpp"

namespace lumenar::wrapper {
namespace detail {
namespace {

::RoomArgs room_args(const std::string& room_uuid, const std::string& host_url) noexcept {
  return ::RoomArgs{const_str(room_uuid), const_str(host_url)};
}

ConstStr hex_str(const Hex64& digits) noexcept { return ConstStr{digits.data(), digits.size()}; }
ConstStr hex_str(const SecretHex64& digits) noexcept { return const_str(digits.view()); }

}  // namespace

const EcdsaFunctions kEngineEcdsa{
    .keygen = &karvo_ecdsa_keygen,
    .sign = &karvo_ecdsa_sign,
    .refresh = &karvo_ecdsa_refresh,
    .reshare_new_party = &karvo_ecdsa_reshare_new_party,
    .reshare_remaining_party = &karvo_ecdsa_reshare_remaining_party,
    .import_private_key_importer = &karvo_ecdsa_import_private_key_importer,
    .import_private_key_recipient = &karvo_ecdsa_import_private_key_recipient,
    .export_full_private_key = &karvo_ecdsa_export_full_private_key,
};

// The argument records below borrow from this coroutine's frame, which
// outlives the call and the wait for its callback.

boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_keygen(const EcdsaFunctions& fns,
                                                                        std::string host_url, std::string room_uuid,
                                                                        std::uint16_t n, std::uint16_t t,
                                                                        KeygenPrivateKey keygen_secret,
                                                                        std::vector<KeygenId> keygen_ids) {
  const SecretHex64 secret = to_ffi(keygen_secret);
  const ConstStrList ids(keygen_ids);
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return fns.keygen(n, t, hex_str(secret), room_args(room_uuid, host_url), ids.view(), cb, ctx);
  };
  auto result = co_await async_ffi_double<Ecdsa::Key, Ecdsa::Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<EcdsaSignature, KarvoError>> ecdsa_sign(const EcdsaFunctions& fns, std::string host_url,
                                                                      std::string room_uuid, Ecdsa::Share secret_share,
                                                                      MessageHash msg_hash,
                                                                      std::vector<std::uint32_t> derivation_path) {
  const Hex64 hash = to_ffi(msg_hash);
  auto call = [&](SingleResultCallback cb, void* ctx) {
    return fns.sign(const_str(secret_share.text), hex_str(hash), room_args(room_uuid, host_url),
                    u32_array(derivation_path), cb, ctx);
  };
  auto result = co_await async_ffi_single<EcdsaSignature>(call);
  co_return result;
}

boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_refresh(const EcdsaFunctions& fns,
                                                                         std::string host_url, std::string room_uuid,
                                                                         Ecdsa::Share secret_share) {
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return fns.refresh(const_str(secret_share.text), room_args(room_uuid, host_url), cb, ctx);
  };
  auto result = co_await async_ffi_double<Ecdsa::Key, Ecdsa::Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_reshare_new_party(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, std::uint16_t new_threshold,
    KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids) {
  const SecretHex64 secret = to_ffi(keygen_secret);
  const ConstStrList ids(keygen_ids);
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return fns.reshare_new_party(new_threshold, hex_str(secret), ids.view(), room_args(room_uuid, host_url), cb, ctx);
  };
  auto result = co_await async_ffi_double<Ecdsa::Key, Ecdsa::Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_reshare_remaining_party(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, std::uint16_t new_threshold,
    Ecdsa::Share secret_share, std::vector<KeygenId> keygen_ids) {
  const ConstStrList ids(keygen_ids);
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return fns.reshare_remaining_party(new_threshold, const_str(secret_share.text), ids.view(),
                                       room_args(room_uuid, host_url), cb, ctx);
  };
  auto result = co_await async_ffi_double<Ecdsa::Key, Ecdsa::Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_import_private_key_importer(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, std::uint16_t threshold,
    SecretArray<32> private_key, KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids) {
  const SecretHex64 key = to_ffi(private_key);
  const SecretHex64 secret = to_ffi(keygen_secret);
  const ConstStrList ids(keygen_ids);
  // No chain code: the engine picks the imported key's own.
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return fns.import_private_key_importer(threshold, hex_str(key), hex_str(secret), room_args(room_uuid, host_url),
                                           ids.view(), const_str({}), cb, ctx);
  };
  auto result = co_await async_ffi_double<Ecdsa::Key, Ecdsa::Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_import_private_key_recipient(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, std::uint16_t threshold,
    KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids) {
  const SecretHex64 secret = to_ffi(keygen_secret);
  const ConstStrList ids(keygen_ids);
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return fns.import_private_key_recipient(threshold, hex_str(secret), ids.view(), room_args(room_uuid, host_url),
                                            cb, ctx);
  };
  auto result = co_await async_ffi_double<Ecdsa::Key, Ecdsa::Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<std::optional<SecretText>, KarvoError>> ecdsa_export_full_private_key(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, Ecdsa::Share secret_share,
    std::string export_to) {
  auto call = [&](SingleResultCallback cb, void* ctx) {
    return fns.export_full_private_key(const_str(secret_share.text), const_str(export_to),
                                       room_args(room_uuid, host_url), cb, ctx);
  };
  auto key = co_await async_ffi_single<SecretText>(call);
  if (!key) co_return key.take_error();
  // The engine's empty text: this party is not the export target.
  if (key->empty()) co_return std::optional<SecretText>();
  co_return std::optional<SecretText>(std::move(key).value());
}

}  // namespace detail

// ---- Ecdsa: the room {room_uuid, host_url()} with the engine's functions ----

boost::asio::awaitable<Result<Ecdsa::KeyShareResult, KarvoError>> Ecdsa::keygen(std::string room_uuid, std::uint16_t n,
                                                                                std::uint16_t t,
                                                                                KeygenPrivateKey keygen_secret,
                                                                                std::vector<KeygenId> keygen_ids) const {
  return detail::ecdsa_keygen(detail::kEngineEcdsa, host_url_, std::move(room_uuid), n, t, std::move(keygen_secret),
                              std::move(keygen_ids));
}

boost::asio::awaitable<Result<EcdsaSignature, KarvoError>> Ecdsa::sign(std::string room_uuid, Share secret_share,
                                                                       MessageHash msg_hash,
                                                                       std::vector<std::uint32_t> derivation_path) const {
  return detail::ecdsa_sign(detail::kEngineEcdsa, host_url_, std::move(room_uuid), std::move(secret_share), msg_hash,
                            std::move(derivation_path));
}

boost::asio::awaitable<Result<Ecdsa::KeyShareResult, KarvoError>> Ecdsa::refresh(std::string room_uuid,
                                                                                 Share secret_share) const {
  return detail::ecdsa_refresh(detail::kEngineEcdsa, host_url_, std::move(room_uuid), std::move(secret_share));
}

boost::asio::awaitable<Result<Ecdsa::KeyShareResult, KarvoError>> Ecdsa::reshare_new_party(
    std::string room_uuid, std::uint16_t new_threshold, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids) const {
  return detail::ecdsa_reshare_new_party(detail::kEngineEcdsa, host_url_, std::move(room_uuid), new_threshold,
                                         std::move(keygen_secret), std::move(keygen_ids));
}

boost::asio::awaitable<Result<Ecdsa::KeyShareResult, KarvoError>> Ecdsa::reshare_remaining_party(
    std::string room_uuid, std::uint16_t new_threshold, Share secret_share, std::vector<KeygenId> keygen_ids) const {
  return detail::ecdsa_reshare_remaining_party(detail::kEngineEcdsa, host_url_, std::move(room_uuid), new_threshold,
                                               std::move(secret_share), std::move(keygen_ids));
}

boost::asio::awaitable<Result<Ecdsa::KeyShareResult, KarvoError>> Ecdsa::import_private_key_importer(
    std::string room_uuid, std::uint16_t threshold, SecretArray<32> private_key, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids) const {
  return detail::ecdsa_import_private_key_importer(detail::kEngineEcdsa, host_url_, std::move(room_uuid), threshold,
                                                   std::move(private_key), std::move(keygen_secret),
                                                   std::move(keygen_ids));
}

boost::asio::awaitable<Result<Ecdsa::KeyShareResult, KarvoError>> Ecdsa::import_private_key_recipient(
    std::string room_uuid, std::uint16_t threshold, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids) const {
  return detail::ecdsa_import_private_key_recipient(detail::kEngineEcdsa, host_url_, std::move(room_uuid), threshold,
                                                    std::move(keygen_secret), std::move(keygen_ids));
}

boost::asio::awaitable<Result<std::optional<SecretText>, KarvoError>> Ecdsa::export_full_private_key(
    std::string room_uuid, Share secret_share, std::string export_to) const {
  return detail::ecdsa_export_full_private_key(detail::kEngineEcdsa, host_url_, std::move(room_uuid),
                                               std::move(secret_share), std::move(export_to));
}

}  // namespace lumenar::wrapper

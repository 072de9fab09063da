// The Ed25519 room operations: typed arguments rendered into the engine's
// text forms, one asynchronous call each, results parsed back.
#include "wrapper/ed25519.hpp"

#include "executor/karvo.h"
#include "wrapper/ffi.hpp"

namespace lumenar::wrapper {
namespace {

using Key = Ed25519::Key;
using Share = Ed25519::Share;

::RoomArgs room_args(const std::string& room_uuid, const std::string& host_url) noexcept {
  return ::RoomArgs{const_str(room_uuid), const_str(host_url)};
}

ConstStr hex_str(const SecretHex64& digits) noexcept { return const_str(digits.view()); }

// The argument records below borrow from each coroutine's frame, which
// outlives the call and the wait for its callback.

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> keygen_call(std::string host_url,
                                                                                std::string room_uuid, std::uint16_t n,
                                                                                std::uint16_t t,
                                                                                KeygenPrivateKey keygen_secret,
                                                                                std::vector<KeygenId> keygen_ids) {
  const SecretHex64 secret = to_ffi(keygen_secret);
  const ConstStrList ids(keygen_ids);
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return karvo_ed25519_keygen(n, t, hex_str(secret), room_args(room_uuid, host_url), ids.view(), cb, ctx);
  };
  auto result = co_await async_ffi_double<Key, Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<Ed25519::Signature, KarvoError>> sign_call(std::string host_url, std::string room_uuid,
                                                                         Share secret_share,
                                                                         std::vector<std::uint8_t> message,
                                                                         std::vector<std::uint32_t> derivation_path) {
  const std::string message_hex = to_ffi(message);
  auto call = [&](SingleResultCallback cb, void* ctx) {
    return karvo_ed25519_sign(const_str(secret_share.text), const_str(message_hex), room_args(room_uuid, host_url),
                              u32_array(derivation_path), cb, ctx);
  };
  auto result = co_await async_ffi_single<Ed25519::Signature>(call);
  co_return result;
}

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> refresh_call(std::string host_url,
                                                                                 std::string room_uuid,
                                                                                 Share secret_share) {
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return karvo_ed25519_refresh(const_str(secret_share.text), room_args(room_uuid, host_url), cb, ctx);
  };
  auto result = co_await async_ffi_double<Key, Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> reshare_new_party_call(
    std::string host_url, std::string room_uuid, std::uint16_t new_threshold, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids) {
  const SecretHex64 secret = to_ffi(keygen_secret);
  const ConstStrList ids(keygen_ids);
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return karvo_ed25519_reshare_new_party(new_threshold, hex_str(secret), ids.view(), room_args(room_uuid, host_url),
                                           cb, ctx);
  };
  auto result = co_await async_ffi_double<Key, Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> reshare_remaining_party_call(
    std::string host_url, std::string room_uuid, std::uint16_t new_threshold, Share secret_share,
    std::vector<KeygenId> keygen_ids) {
  const ConstStrList ids(keygen_ids);
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return karvo_ed25519_reshare_remaining_party(new_threshold, const_str(secret_share.text), ids.view(),
                                                 room_args(room_uuid, host_url), cb, ctx);
  };
  auto result = co_await async_ffi_double<Key, Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> import_importer_call(
    std::string host_url, std::string room_uuid, std::uint16_t threshold, SecretArray<32> private_key,
    KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids, bool is_raw) {
  const SecretHex64 key = to_ffi(private_key);
  const SecretHex64 secret = to_ffi(keygen_secret);
  const ConstStrList ids(keygen_ids);
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return karvo_ed25519_import_private_key_importer(threshold, hex_str(key), hex_str(secret),
                                                     room_args(room_uuid, host_url), ids.view(),
                                                     static_cast<std::uint8_t>(is_raw ? 1 : 0), cb, ctx);
  };
  auto result = co_await async_ffi_double<Key, Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> import_recipient_call(
    std::string host_url, std::string room_uuid, std::uint16_t threshold, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids) {
  const SecretHex64 secret = to_ffi(keygen_secret);
  const ConstStrList ids(keygen_ids);
  auto call = [&](DoubleResultCallback cb, void* ctx) {
    return karvo_ed25519_import_private_key_recipient(threshold, hex_str(secret), ids.view(),
                                                      room_args(room_uuid, host_url), cb, ctx);
  };
  auto result = co_await async_ffi_double<Key, Share>(call);
  co_return result;
}

boost::asio::awaitable<Result<std::optional<SecretText>, KarvoError>> export_call(std::string host_url,
                                                                                  std::string room_uuid,
                                                                                  Share secret_share,
                                                                                  std::string export_to) {
  auto call = [&](SingleResultCallback cb, void* ctx) {
    return karvo_ed25519_export_full_private_key(const_str(secret_share.text), const_str(export_to),
                                                 room_args(room_uuid, host_url), cb, ctx);
  };
  auto key = co_await async_ffi_single<SecretText>(call);
  if (!key) co_return key.take_error();
  // The engine's empty text: this party is not the export target.
  if (key->empty()) co_return std::optional<SecretText>();
  co_return std::optional<SecretText>(std::move(key).value());
}

}  // namespace

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> Ed25519::keygen(
    std::string room_uuid, std::uint16_t n, std::uint16_t t, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids) const {
  return keygen_call(host_url_, std::move(room_uuid), n, t, std::move(keygen_secret), std::move(keygen_ids));
}

boost::asio::awaitable<Result<Ed25519::Signature, KarvoError>> Ed25519::sign(
    std::string room_uuid, Share secret_share, std::vector<std::uint8_t> message,
    std::vector<std::uint32_t> derivation_path) const {
  return sign_call(host_url_, std::move(room_uuid), std::move(secret_share), std::move(message),
                   std::move(derivation_path));
}

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> Ed25519::refresh(std::string room_uuid,
                                                                                     Share secret_share) const {
  return refresh_call(host_url_, std::move(room_uuid), std::move(secret_share));
}

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> Ed25519::reshare_new_party(
    std::string room_uuid, std::uint16_t new_threshold, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids) const {
  return reshare_new_party_call(host_url_, std::move(room_uuid), new_threshold, std::move(keygen_secret),
                                std::move(keygen_ids));
}

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> Ed25519::reshare_remaining_party(
    std::string room_uuid, std::uint16_t new_threshold, Share secret_share, std::vector<KeygenId> keygen_ids) const {
  return reshare_remaining_party_call(host_url_, std::move(room_uuid), new_threshold, std::move(secret_share),
                                      std::move(keygen_ids));
}

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> Ed25519::import_private_key_importer(
    std::string room_uuid, std::uint16_t threshold, SecretArray<32> private_key, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids, bool is_raw) const {
  return import_importer_call(host_url_, std::move(room_uuid), threshold, std::move(private_key),
                              std::move(keygen_secret), std::move(keygen_ids), is_raw);
}

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> Ed25519::import_private_key_recipient(
    std::string room_uuid, std::uint16_t threshold, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids) const {
  return import_recipient_call(host_url_, std::move(room_uuid), threshold, std::move(keygen_secret),
                               std::move(keygen_ids));
}

boost::asio::awaitable<Result<std::optional<SecretText>, KarvoError>> Ed25519::export_full_private_key(
    std::string room_uuid, Share secret_share, std::string export_to) const {
  return export_call(host_url_, std::move(room_uuid), std::move(secret_share), std::move(export_to));
}

}  // namespace lumenar::wrapper

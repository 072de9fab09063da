// The room operations of the schemes: typed arguments rendered into the
// engine's text forms, one asynchronous call each over a table of the
// scheme's engine functions, results parsed back. The scheme objects use the
// engine's own table; tests give recorders (which see exactly what would
// cross the C interface).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "executor/karvo.h"
#include "wrapper/ecdsa.hpp"
#include "wrapper/ed25519.hpp"
#include "wrapper/ffi.hpp"
#include "wrapper/scheme.hpp"

namespace lumenar::wrapper::detail {

// A scheme's asynchronous engine functions. They take the same arguments in
// every scheme but one: what the importer passes after the keygen ids.
template <class ImportOption>
struct RoomFunctions {
  ResultFFI (*keygen)(std::uint16_t n, std::uint16_t t, ConstStr keygen_secret, RoomArgs room, ConstStrArray keygen_ids,
                      DoubleResultCallback callback, void* ctx);
  ResultFFI (*sign)(ConstStr secret_share, ConstStr message, RoomArgs room, U32Array derivation_path,
                    SingleResultCallback callback, void* ctx);
  ResultFFI (*refresh)(ConstStr secret_share, RoomArgs room, DoubleResultCallback callback, void* ctx);
  ResultFFI (*reshare_new_party)(std::uint16_t new_threshold, ConstStr keygen_secret, ConstStrArray keygen_ids,
                                 RoomArgs room, DoubleResultCallback callback, void* ctx);
  ResultFFI (*reshare_remaining_party)(std::uint16_t new_threshold, ConstStr secret_share, ConstStrArray keygen_ids,
                                       RoomArgs room, DoubleResultCallback callback, void* ctx);
  ResultFFI (*import_private_key_importer)(std::uint16_t threshold, ConstStr private_key, ConstStr keygen_secret,
                                           RoomArgs room, ConstStrArray keygen_ids, ImportOption option,
                                           DoubleResultCallback callback, void* ctx);
  ResultFFI (*import_private_key_recipient)(std::uint16_t threshold, ConstStr keygen_secret, ConstStrArray keygen_ids,
                                            RoomArgs room, DoubleResultCallback callback, void* ctx);
  ResultFFI (*export_full_private_key)(ConstStr secret_share, ConstStr export_to, RoomArgs room,
                                       SingleResultCallback callback, void* ctx);
};

// The engine's functions of scheme S.
template <class S>
struct Engine;

// A scheme's functions are named karvo_<prefix>_<operation>.
#define LUMENAR_SCHEME_ENGINE(Scheme, prefix, ImportOption)                             \
  template <>                                                                           \
  struct Engine<Scheme> {                                                               \
    using Functions = RoomFunctions<ImportOption>;                                      \
    static constexpr Functions rooms{                                                   \
        .keygen = &karvo_##prefix##_keygen,                                             \
        .sign = &karvo_##prefix##_sign,                                                 \
        .refresh = &karvo_##prefix##_refresh,                                           \
        .reshare_new_party = &karvo_##prefix##_reshare_new_party,                       \
        .reshare_remaining_party = &karvo_##prefix##_reshare_remaining_party,           \
        .import_private_key_importer = &karvo_##prefix##_import_private_key_importer,   \
        .import_private_key_recipient = &karvo_##prefix##_import_private_key_recipient, \
        .export_full_private_key = &karvo_##prefix##_export_full_private_key,           \
    };                                                                                  \
    static constexpr auto derive_pubkey = &karvo_##prefix##_derive_pubkey;              \
    static constexpr auto get_export_id = &karvo_##prefix##_get_export_id;              \
  }

// ECDSA's importer passes a chain code; Ed25519's the key form (1: the raw
// scalar, 0: an RFC 8032 seed).
LUMENAR_SCHEME_ENGINE(Ecdsa, ecdsa, ConstStr);
LUMENAR_SCHEME_ENGINE(Ed25519, ed25519, std::uint8_t);

#undef LUMENAR_SCHEME_ENGINE

inline ::RoomArgs room_args(const std::string& room_uuid, const std::string& host_url) noexcept {
  return ::RoomArgs{const_str(room_uuid), const_str(host_url)};
}

inline ConstStr text_arg(const Hex64& digits) noexcept { return ConstStr{digits.data(), digits.size()}; }
inline ConstStr text_arg(const SecretHex64& digits) noexcept { return const_str(digits.view()); }
inline ConstStr text_arg(const std::string& text) noexcept { return const_str(text); }

// Each takes its arguments by value (the awaitable owns them) and makes one
// call of its function; `fns` must outlive the awaitable. The argument
// records borrow from the coroutine's frame, which outlives the call and the
// wait for its callback.
template <class S>
struct RoomCalls {
  using Functions = typename Engine<S>::Functions;
  using Key = typename S::Key;
  using Share = typename S::Share;
  using KeyShareResult = typename S::KeyShareResult;
  using Outcome = boost::asio::awaitable<Result<KeyShareResult, KarvoError>>;

  // A party that holds no share yet and receives one: a threshold, its
  // keygen secret and the keygen ids (new party of a reshare, import
  // recipient).
  template <auto Function>
  static Outcome new_share_holder(const Functions& fns, std::string host_url, std::string room_uuid,
                                  std::uint16_t threshold, KeygenPrivateKey keygen_secret,
                                  std::vector<KeygenId> keygen_ids) {
    const SecretHex64 secret = to_ffi(keygen_secret);
    const ConstStrList ids(keygen_ids);
    auto call = [&](DoubleResultCallback cb, void* ctx) {
      return (fns.*Function)(threshold, text_arg(secret), ids.view(), room_args(room_uuid, host_url), cb, ctx);
    };
    auto result = co_await async_ffi_double<Key, Share>(call);
    co_return result;
  }

  static constexpr auto& reshare_new_party = new_share_holder<&Functions::reshare_new_party>;
  static constexpr auto& import_private_key_recipient = new_share_holder<&Functions::import_private_key_recipient>;

  static Outcome keygen(const Functions& fns, std::string host_url, std::string room_uuid, std::uint16_t n,
                        std::uint16_t t, KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids) {
    const SecretHex64 secret = to_ffi(keygen_secret);
    const ConstStrList ids(keygen_ids);
    auto call = [&](DoubleResultCallback cb, void* ctx) {
      return fns.keygen(n, t, text_arg(secret), room_args(room_uuid, host_url), ids.view(), cb, ctx);
    };
    auto result = co_await async_ffi_double<Key, Share>(call);
    co_return result;
  }

  // The input in the engine's text form: 64 hex digits of a hash, or two
  // per byte of a message.
  static boost::asio::awaitable<Result<typename S::Signature, KarvoError>> sign(
      const Functions& fns, std::string host_url, std::string room_uuid, Share secret_share,
      typename S::SignInput message, std::vector<std::uint32_t> derivation_path) {
    const auto rendered = to_ffi(message);
    auto call = [&](SingleResultCallback cb, void* ctx) {
      return fns.sign(const_str(secret_share.text), text_arg(rendered), room_args(room_uuid, host_url),
                      u32_array(derivation_path), cb, ctx);
    };
    auto result = co_await async_ffi_single<typename S::Signature>(call);
    co_return result;
  }

  static Outcome refresh(const Functions& fns, std::string host_url, std::string room_uuid, Share secret_share) {
    auto call = [&](DoubleResultCallback cb, void* ctx) {
      return fns.refresh(const_str(secret_share.text), room_args(room_uuid, host_url), cb, ctx);
    };
    auto result = co_await async_ffi_double<Key, Share>(call);
    co_return result;
  }

  static Outcome reshare_remaining_party(const Functions& fns, std::string host_url, std::string room_uuid,
                                         std::uint16_t new_threshold, Share secret_share,
                                         std::vector<KeygenId> keygen_ids) {
    const ConstStrList ids(keygen_ids);
    auto call = [&](DoubleResultCallback cb, void* ctx) {
      return fns.reshare_remaining_party(new_threshold, const_str(secret_share.text), ids.view(),
                                         room_args(room_uuid, host_url), cb, ctx);
    };
    auto result = co_await async_ffi_double<Key, Share>(call);
    co_return result;
  }

  template <class ImportOption>
  static Outcome import_private_key_importer(const Functions& fns, std::string host_url, std::string room_uuid,
                                             std::uint16_t threshold, SecretArray<32> private_key,
                                             KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids,
                                             ImportOption option) {
    const SecretHex64 key = to_ffi(private_key);
    const SecretHex64 secret = to_ffi(keygen_secret);
    const ConstStrList ids(keygen_ids);
    auto call = [&](DoubleResultCallback cb, void* ctx) {
      return fns.import_private_key_importer(threshold, text_arg(key), text_arg(secret), room_args(room_uuid, host_url),
                                             ids.view(), option, cb, ctx);
    };
    auto result = co_await async_ffi_double<Key, Share>(call);
    co_return result;
  }

  static boost::asio::awaitable<Result<std::optional<SecretText>, KarvoError>> export_full_private_key(
      const Functions& fns, std::string host_url, std::string room_uuid, Share secret_share, std::string export_to) {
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
};

}  // namespace lumenar::wrapper::detail

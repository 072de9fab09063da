// The asynchronous C functions by kind. Each kind reads its arguments in its
// contract's order and makes its task, once for every scheme; a scheme's C
// function names the kind, the scheme and the scheme's run:
//
//   return spawn_refresh<Ecdsa, executor::run_ecdsa_refresh>(secret_share, room, callback, ctx);
//
// A scheme is a struct of what its functions make of its values:
//   Share                  its secret share;
//   read_share             reads secret_share (-3);
//   share_texts            a new share's public key and share text, or the run's failure;
// and, for the kinds it has,
//   read_message           reads what sign signs (-4);
//   signature_text         a signature in the text its sign returns;
//   exported_text          the key at the export target, in the text export returns.
// The Ed25519 schemes start from EdwardsScheme.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "crypto/hex.hpp"
#include "executor/c_api.hpp"
#include "executor/operations.hpp"

namespace lumenar::executor::c_api {

inline executor::RoomArgs run_room(Room room) {
  return executor::RoomArgs{.server = std::move(room.server), .room = room.uuid};
}

// Code -8 with the run's Error as context.
inline FfiError run_failure(executor::Error error) { return operation_failure(BoxedError(std::move(error))); }

// Lowercase hex of a run's bytes (a signature, say).
inline TaskText hex_text(std::span<const std::uint8_t> bytes) {
  const std::string text = crypto::to_hex(bytes);
  return TaskText(text.begin(), text.end());
}

// What the Ed25519 schemes share: a message of any length in hex, the
// signature in hex (128 characters), and a new share's public key
// (compressed, 64 hex characters) with the share text that `encode` makes.
template <class ShareType, Result<ShareType, FfiError> (*read)(ConstStr), ShareText (*encode)(const ShareType&)>
struct EdwardsScheme {
  using Share = ShareType;
  static constexpr auto read_share = read;
  static constexpr auto read_message = &read_message_hex;
  static constexpr auto signature_text = &hex_text;

  static Result<std::pair<TaskText, TaskText>, FfiError> share_texts(Result<Share, executor::Error> run) {
    if (!run) return Err(run_failure(std::move(run).error()));
    const std::string key = crypto::to_hex(run->public_key().to_bytes());
    return std::pair<TaskText, TaskText>(TaskText(key.begin(), key.end()), encode(*run));
  }
};

// ---- Tasks: each owns its inputs until its run has ended ----
//
// Each run's awaitable is made in a statement of its own: g++ 12 destroys
// temporaries of a co_await expression twice.

// The task of every function whose run yields the party's new share: the run
// gets the values in the task's order, a share by reference to the task's own
// copy. A chain code is wiped once the run has ended.
template <class Scheme, auto operation, class... Values>
DoubleTaskBody share_task(Room room, Values... values) {
  auto run = operation(run_room(std::move(room)), std::move(values)...);
  auto share = co_await std::move(run);
  (detail::wipe_read_value(values), ...);
  co_return Scheme::share_texts(std::move(share));
}

namespace detail {
// The parameters record of a run that takes (RoomArgs, Params).
template <auto operation>
struct RunParams;
template <class Outcome, class Params, Outcome (*operation)(executor::RoomArgs, Params)>
struct RunParams<operation> {
  using type = Params;
};
}  // namespace detail

// `path`: the derivation path of the schemes that sign along one.
template <class Scheme, auto operation, class Message, class... Path>
SingleTaskBody sign_task(Room room, Message message, typename Scheme::Share share, Path... path) {
  typename detail::RunParams<operation>::type params{&share, std::move(message), std::move(path)...};
  auto run = operation(run_room(std::move(room)), std::move(params));
  auto signature = co_await std::move(run);
  if (!signature) co_return Err(run_failure(std::move(signature).error()));
  co_return Scheme::signature_text(std::move(signature).value());
}

template <class Scheme, auto operation>
SingleTaskBody export_task(Room room, typename Scheme::Share share, noise::PublicKey export_to) {
  executor::ExportArgs<typename Scheme::Share> args{.secret_share = &share, .export_to = export_to};
  auto run = operation(run_room(std::move(room)), std::move(args));
  auto key = co_await std::move(run);
  if (!key) co_return Err(run_failure(std::move(key).error()));
  // Parties other than the target get the empty text.
  if (!key->has_value()) co_return TaskText();
  // The key goes as soon as its text is made; the text is wiped when the
  // frame releases it, after the callback.
  TaskText text = Scheme::exported_text(**key);
  key->reset();
  co_return text;
}

// ---- Entries: one per kind, each one spawn_checked call ----

// Makes or receives a key among n parties, t of them to sign.
template <class Scheme, auto operation>
ResultFFI spawn_keygen(std::uint16_t n, std::uint16_t t, ConstStr keygen_secret, const ::RoomArgs& room,
                       ConstStrArray keygen_ids, DoubleResultCallback callback, void* ctx) noexcept {
  return spawn_checked(
      callback, ctx,
      [](Room where, std::uint16_t parties, std::uint16_t threshold, noise::TransportKeypair keypair, KeygenIdSet ids) {
        return share_task<Scheme, operation>(
            std::move(where),
            KeygenParams{
                .n = parties, .t = threshold, .own_keypair = std::move(keypair), .keygen_ids = std::move(ids)});
      },
      [&] { return read_room(room); }, [&] { return checked(read_number_of_parties(n), n); },
      [&] { return checked(read_number_of_parties(t), t); }, [&] { return read_keygen_secret(keygen_secret); },
      [&] { return read_keygen_ids(keygen_ids); });
}

// `read_path`: the derivation path's reader, for the schemes that sign along one.
template <class Scheme, auto operation, class... PathReader>
ResultFFI spawn_sign(ConstStr secret_share, ConstStr message, const ::RoomArgs& room, SingleResultCallback callback,
                     void* ctx, PathReader... read_path) noexcept {
  return spawn_checked(
      callback, ctx, [](auto... values) { return sign_task<Scheme, operation>(std::move(values)...); },
      [&] { return read_room(room); }, [&] { return Scheme::read_message(message); },
      [&] { return Scheme::read_share(secret_share); }, read_path...);
}

template <class Scheme, auto operation>
ResultFFI spawn_refresh(ConstStr secret_share, const ::RoomArgs& room, DoubleResultCallback callback,
                        void* ctx) noexcept {
  return spawn_checked(
      callback, ctx, share_task<Scheme, operation, typename Scheme::Share>, [&] { return read_room(room); },
      [&] { return Scheme::read_share(secret_share); });
}

template <class Scheme, auto operation>
ResultFFI spawn_export(ConstStr secret_share, ConstStr export_to, const ::RoomArgs& room, SingleResultCallback callback,
                       void* ctx) noexcept {
  return spawn_checked(
      callback, ctx, export_task<Scheme, operation>, [&] { return read_room(room); },
      [&] { return Scheme::read_share(secret_share); }, [&] { return read_export_to(export_to); });
}

// A party without a share that takes one under `threshold`: a reshare's new
// party, an import's recipient.
template <class Scheme, auto operation>
ResultFFI spawn_new_party(std::uint16_t threshold, ConstStr keygen_secret, ConstStrArray keygen_ids,
                          const ::RoomArgs& room, DoubleResultCallback callback, void* ctx) noexcept {
  return spawn_checked(
      callback, ctx, share_task<Scheme, operation, std::uint16_t, noise::TransportKeypair, KeygenIdSet>,
      [&] { return read_room(room); }, [&] { return checked(read_number_of_parties(threshold), threshold); },
      [&] { return read_keygen_secret(keygen_secret); }, [&] { return read_keygen_ids(keygen_ids); });
}

// A holder of the key that keeps a share under the new threshold.
template <class Scheme, auto operation>
ResultFFI spawn_remaining_party(std::uint16_t new_threshold, ConstStr secret_share, ConstStrArray keygen_ids,
                                const ::RoomArgs& room, DoubleResultCallback callback, void* ctx) noexcept {
  return spawn_checked(
      callback, ctx, share_task<Scheme, operation, std::uint16_t, typename Scheme::Share, KeygenIdSet>,
      [&] { return read_room(room); }, [&] { return checked(read_number_of_parties(new_threshold), new_threshold); },
      [&] { return Scheme::read_share(secret_share); }, [&] { return read_keygen_ids(keygen_ids); });
}

// The party that brings the private key to an import. `read_form`: the
// readers of what the scheme takes with the key (a chain code, the key's
// form), after the key.
template <class Scheme, auto operation, class... FormReader>
ResultFFI spawn_importer(std::uint16_t threshold, ConstStr private_key, ConstStr keygen_secret, const ::RoomArgs& room,
                         ConstStrArray keygen_ids, DoubleResultCallback callback, void* ctx,
                         FormReader... read_form) noexcept {
  return spawn_checked(
      callback, ctx,
      [](Room where, std::uint16_t t, noise::TransportKeypair keypair, KeygenIdSet ids, SecretArray<32> key,
         auto... form) {
        return share_task<Scheme, operation>(std::move(where), t, std::move(key), std::move(form)...,
                                             std::move(keypair), std::move(ids));
      },
      [&] { return read_room(room); }, [&] { return checked(read_number_of_parties(threshold), threshold); },
      [&] { return read_keygen_secret(keygen_secret); }, [&] { return read_keygen_ids(keygen_ids); },
      [&] { return read_private_key(private_key); }, read_form...);
}

}  // namespace lumenar::executor::c_api

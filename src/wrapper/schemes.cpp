// The scheme objects' common part, and the operations every scheme shares.
#include "room_calls.hpp"
#include "wrapper/ecdsa.hpp"
#include "wrapper/ed25519.hpp"
#include "wrapper/ffi.hpp"
#include "wrapper/shared.hpp"

namespace lumenar::wrapper {

// Calls the engine with two output slots: the first receives the keygen id as text, the second the
// secret as hex. The id is kept as text, while the secret is decoded into the fixed-size key. Hex
// that does not decode becomes the Internal "internal FFI error", the same wording the tests
// expect for other malformed engine output.
Result<std::pair<KeygenId, KeygenPrivateKey>, KarvoError> init_keygen() {
  return ok_and<2>([](OutParams<2>& out) { return karvo_init_keygen(out[0], out[1]); },
                   [](OutParams<2>& out) -> Result<std::pair<KeygenId, KeygenPrivateKey>, KarvoError> {
                     auto id = LUMENAR_TRY(out.text(0));
                     auto secret_hex = LUMENAR_TRY(out.text(1));
                     KeygenPrivateKey secret;
                     // On a failed decode, the partly written key is discarded and the error
                     // returned in its place.
                     if (!crypto::from_hex_into(secret_hex, secret.span()).ok()) {
                       return Err(KarvoError::internal("internal FFI error"));
                     }
                     return std::pair<KeygenId, KeygenPrivateKey>(KeygenId(id.begin(), id.end()), secret);
                   });
}

// The parameters are taken by value, so the coroutine frame owns them. The lambda captures them by
// reference, and the frame lives until the callback has delivered the room identifier.
boost::asio::awaitable<Result<std::string, KarvoError>> create_room(std::string host_url, std::uint16_t n,
                                                                     SecretText api_key) {
  auto call = [&](SingleResultCallback cb, void* ctx) {
    return karvo_create_room(const_str(host_url), n, const_str(api_key), cb, ctx);
  };
  // The engine's single text result is parsed as a std::string, and that text is the room
  // identifier.
  auto room = co_await async_ffi_single<std::string>(call);
  co_return room;
}

// ---- RoomScheme: the room {room_uuid, host_url()} with the scheme's engine functions ----

template <class S>
Result<std::pair<KeygenId, KeygenPrivateKey>, KarvoError> RoomScheme<S>::init_keygen() {
  // The wrapper:: qualifier selects the free function; an unqualified call would resolve to this
  // member and recurse.
  return wrapper::init_keygen();
}

// Runs synchronously with no room involved. The share text and the derivation path go to the
// scheme's engine function, and its one output is parsed into the scheme's Key. Text that does not
// parse is returned as parse_ffi's error, not as a key.
template <class S>
Result<typename RoomScheme<S>::Key, KarvoError> RoomScheme<S>::derive_pubkey(const Share& secret_share,
                                                                             std::span<const std::uint32_t> path) {
  return ok_and<1>(
      [&](OutParams<1>& out) {
        return detail::Engine<S>::derive_pubkey(const_str(secret_share.text), u32_array(path), out[0]);
      },
      [](OutParams<1>& out) -> Result<Key, KarvoError> { return parse_ffi<Key>(LUMENAR_TRY(out.text(0))); });
}

// The export identifier is the engine's text copied as it is, with no further check.
template <class S>
Result<std::string, KarvoError> RoomScheme<S>::export_id(const Share& secret_share) {
  return ok_and<1>(
      [&](OutParams<1>& out) { return detail::Engine<S>::get_export_id(const_str(secret_share.text), out[0]); },
      [](OutParams<1>& out) -> Result<std::string, KarvoError> {
        auto text = LUMENAR_TRY(out.text(0));
        return std::string(text.begin(), text.end());
      });
}

// host_url_ is copied into the free function's by-value parameter and api_key is moved. The
// returned awaitable therefore does not borrow from this object.
template <class S>
boost::asio::awaitable<Result<std::string, KarvoError>> RoomScheme<S>::create_room(std::uint16_t n,
                                                                                   SecretText api_key) const {
  return wrapper::create_room(host_url_, n, std::move(api_key));
}

// Every room operation below passes Engine<S>::rooms, a static constexpr table. It outlives any
// awaitable, which meets RoomCalls' requirement that the table outlive the call.
template <class S>
boost::asio::awaitable<Result<typename RoomScheme<S>::KeyShareResult, KarvoError>> RoomScheme<S>::keygen(
    std::string room_uuid, std::uint16_t n, std::uint16_t t, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids) const {
  return detail::RoomCalls<S>::keygen(detail::Engine<S>::rooms, host_url_, std::move(room_uuid), n, t,
                                      std::move(keygen_secret), std::move(keygen_ids));
}

// The message is rendered by RoomCalls into the engine's text form: hex of a hash, or two digits
// per byte of a message.
template <class S>
boost::asio::awaitable<Result<typename RoomScheme<S>::Signature, KarvoError>> RoomScheme<S>::sign(
    std::string room_uuid, Share secret_share, SignInput message, std::vector<std::uint32_t> derivation_path) const {
  return detail::RoomCalls<S>::sign(detail::Engine<S>::rooms, host_url_, std::move(room_uuid), std::move(secret_share),
                                    std::move(message), std::move(derivation_path));
}

// Needs only the share; the key and the new share come back through the double callback.
template <class S>
boost::asio::awaitable<Result<typename RoomScheme<S>::KeyShareResult, KarvoError>> RoomScheme<S>::refresh(
    std::string room_uuid, Share secret_share) const {
  return detail::RoomCalls<S>::refresh(detail::Engine<S>::rooms, host_url_, std::move(room_uuid),
                                       std::move(secret_share));
}

// Goes through RoomCalls' new_share_holder with the reshare_new_party entry, since this party has
// no share yet.
template <class S>
boost::asio::awaitable<Result<typename RoomScheme<S>::KeyShareResult, KarvoError>> RoomScheme<S>::reshare_new_party(
    std::string room_uuid, std::uint16_t new_threshold, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids) const {
  return detail::RoomCalls<S>::reshare_new_party(detail::Engine<S>::rooms, host_url_, std::move(room_uuid),
                                                 new_threshold, std::move(keygen_secret), std::move(keygen_ids));
}

// Passes the party's current share instead of a keygen secret, together with the new threshold and
// the keygen ids.
template <class S>
boost::asio::awaitable<Result<typename RoomScheme<S>::KeyShareResult, KarvoError>>
RoomScheme<S>::reshare_remaining_party(std::string room_uuid, std::uint16_t new_threshold, Share secret_share,
                                       std::vector<KeygenId> keygen_ids) const {
  return detail::RoomCalls<S>::reshare_remaining_party(detail::Engine<S>::rooms, host_url_, std::move(room_uuid),
                                                       new_threshold, std::move(secret_share), std::move(keygen_ids));
}

// Shares new_share_holder with reshare_new_party; only the table entry it calls differs.
template <class S>
boost::asio::awaitable<Result<typename RoomScheme<S>::KeyShareResult, KarvoError>>
RoomScheme<S>::import_private_key_recipient(std::string room_uuid, std::uint16_t threshold,
                                            KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids) const {
  return detail::RoomCalls<S>::import_private_key_recipient(detail::Engine<S>::rooms, host_url_, std::move(room_uuid),
                                                            threshold, std::move(keygen_secret), std::move(keygen_ids));
}

// Resolves to an empty optional at every party that is not the export target.
template <class S>
boost::asio::awaitable<Result<std::optional<SecretText>, KarvoError>> RoomScheme<S>::export_full_private_key(
    std::string room_uuid, Share secret_share, std::string export_to) const {
  return detail::RoomCalls<S>::export_full_private_key(detail::Engine<S>::rooms, host_url_, std::move(room_uuid),
                                                       std::move(secret_share), std::move(export_to));
}

// The member definitions live only in this file, so each scheme's RoomScheme must be instantiated
// here. Without these two lines, code elsewhere that uses Ecdsa or Ed25519 fails to link.
template class RoomScheme<Ecdsa>;
template class RoomScheme<Ed25519>;

}  // namespace lumenar::wrapper

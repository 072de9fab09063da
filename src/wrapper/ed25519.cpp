// Ed25519's own operation: the importer, which passes the key's form.
#include "wrapper/ed25519.hpp"

#include "room_calls.hpp"

namespace lumenar::wrapper {

boost::asio::awaitable<Result<Ed25519::KeyShareResult, KarvoError>> Ed25519::import_private_key_importer(
    std::string room_uuid, std::uint16_t threshold, SecretArray<32> private_key, KeygenPrivateKey keygen_secret,
    std::vector<KeygenId> keygen_ids, bool is_raw) const {
  // Passes the key's form as a byte: 1 when is_raw, else 0, over the engine's Ed25519 table.
  return detail::RoomCalls<Ed25519>::import_private_key_importer(
      detail::Engine<Ed25519>::rooms, host_url(), std::move(room_uuid), threshold, std::move(private_key),
      std::move(keygen_secret), std::move(keygen_ids), static_cast<std::uint8_t>(is_raw ? 1 : 0));
}

}  // namespace lumenar::wrapper

// What the relay hands a party, as hostile bytes. The first byte picks the
// reader:
//   0  a WebSocketMessage frame (routed message or the relay's error text);
//   1  the relay's first message: a frame whose payload is the room's
//      clients, then everything a session builds from that roster without
//      I/O (the parties present, their Noise states, the client maps);
//   2  a room identifier as the room-creation reply carries it;
//   3  the reply body of room creation under a Content-Type header;
//   4  a host text as a caller gives it.
// Nothing may crash; a decoded frame or roster must write out and read back
// as itself.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "executor/room_handshake.hpp"
#include "fuzz_support.hpp"
#include "mpc_infra/encrypted_transport.hpp"
#include "noise_kk/noise.hpp"
#include "reply_text.hpp"
#include "server_tools/framing.hpp"
#include "server_tools/room.hpp"
#include "server_tools/timeout_socket.hpp"

namespace {

using namespace lumenar;
using fuzz::check;
using fuzz::Input;

noise::TransportKeypair fixed_pair(std::uint8_t seed) {
  std::array<std::uint8_t, 32> secret{};
  secret.fill(seed);
  return std::move(noise::keypair_from_secret(secret)).value();
}

void frame(std::span<const std::uint8_t> bytes) {
  auto message = relay::decode_websocket_message(bytes);
  if (message.ok()) {
    const auto again = relay::encode_routed(message->from, message->to, message->payload);
    auto back = relay::decode_websocket_message(again);
    check(back.ok() && back->from == message->from && back->to == message->to && back->payload == message->payload);
    return;
  }
  if (message.error().kind() == relay::RelayMessageError::Kind::ServerError) {
    const std::string& text = message.error().server_text();
    auto back = relay::decode_websocket_message(relay::encode_error_text(text));
    check(!back.ok() && back.error().kind() == relay::RelayMessageError::Kind::ServerError &&
          back.error().server_text() == text);
  }
}

// The session set-up after the roster, as build_executor runs it, without
// the handshakes: parties from the roster's own keys and from a stored
// share's map, each checked against the roster.
void from_roster(mpc::ClientId own_client, const relay::RoomClients& clients) {
  static const noise::TransportKeypair own = fixed_pair(7);
  mpc::RoomRoster roster(clients.begin(), clients.end());

  std::vector<noise::PublicKey> others;
  for (const auto& [id, key] : roster) {
    if (auto valid = noise::validate_public_key(key); valid.ok()) others.push_back(*valid);
  }
  auto set = executor::room_handshake_party_set(nullptr, own, own_client, roster, others);
  if (set.ok()) {
    auto states = mpc::init_noise_states(set->noise_parties, own);
    check(states.ok());  // the own key is one of the parties by construction
    (void)mpc::map_parties_to_clients(roster, own_client, states->ids, states->keys);
  }

  // A stored share of three parties, the own one among them.
  static const mpc::PartyMap<noise::PublicKey> share_parties = [] {
    mpc::PartyMap<noise::PublicKey> m;
    m.insert(mpc::PartyId(1), own.public_key());
    m.insert(mpc::PartyId(2), fixed_pair(8).public_key());
    m.insert(mpc::PartyId(3), fixed_pair(9).public_key());
    return m;
  }();
  auto known = executor::room_handshake_known_parties(nullptr, own, own_client, roster, share_parties);
  if (known.ok()) {
    auto states = mpc::init_noise_states(known->noise_parties, own);
    if (states.ok()) (void)mpc::map_parties_to_clients(roster, own_client, states->ids, states->keys);
  }
}

void first_message(std::span<const std::uint8_t> bytes) {
  auto message = relay::decode_websocket_message(bytes);
  if (!message.ok() || message->from != relay::kRelayClientId) return;
  auto clients = relay::decode_room_clients(message->payload);
  if (!clients.ok()) return;
  // Written in ascending order, a later equal id having replaced the earlier.
  auto back = relay::decode_room_clients(relay::encode_room_clients(*clients));
  check(back.ok() && *back == *clients);
  from_roster(message->to, *clients);
}

void room_uuid(std::string_view text) {
  auto room = relay::parse_room_uuid(text);
  if (!room.ok()) {
    (void)relay::room_uuid_parse_error_display(room.error());
    return;
  }
  const std::string shown = relay::display_room_uuid(*room);
  check(shown.size() == 32);
  auto back = relay::parse_room_uuid(shown);
  check(back.ok() && *back == *room);
}

void host(std::string_view text) {
  auto server = relay::RoomServer::from_host(text, true);
  if (!server.ok()) return;
  (void)relay::split_authority(server->authority(), 443);
  const std::array<std::uint8_t, 32> key{};
  (void)relay::join_room_uri(*server, relay::RoomUuid{}, key, relay::JoinRoomQuery::for_operation("op", 2, 3)).text();
  (void)relay::room_creation_uri(*server, 3).text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  switch (in.u8() % 5) {
    case 0:
      frame(in.rest());
      break;
    case 1:
      first_message(in.rest());
      break;
    case 2:
      room_uuid(in.text(in.rest()));
      break;
    case 3: {
      const auto header = in.piece();
      const std::string_view type = in.text(header);
      const std::optional<std::string_view> content_type =
          header.empty() ? std::nullopt : std::optional<std::string_view>(type);
      const std::string body = relay::detail::decode_reply_body(content_type, in.text(in.rest()));
      room_uuid(body);
      break;
    }
    case 4:
      host(in.text(in.rest()));
      break;
  }
  return 0;
}

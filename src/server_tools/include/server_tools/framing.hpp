// Relay messages: every binary WebSocket message between a party and the
// relay carries one Pellam-encoded WebSocketMessage:
//   case 0 ErrorText: a text from the relay;
//   case 1 Routed: from ClientId, to ClientId, payload byte string.
// Parties only write Routed messages.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "mpc_infra/party.hpp"
#include "server_tools/client_id.hpp"
#include "server_tools/relay_errors.hpp"
#include "server_tools/ws_connect.hpp"

namespace lumenar::relay {

struct RoutedMessage {
  ClientId from;
  ClientId to;
  std::vector<std::uint8_t> payload;
};

// A message for another party of the session.
struct OutgoingMessage {
  std::vector<std::uint8_t> payload;
  mpc::PartyId to;
};

// The relay stream ended (closed, or after a client error).
struct EndOfStream {};

// One result of reading the relay.
using RelayRead = std::variant<RoutedMessage, RelayMessageError, EndOfStream>;

// Exactly 5 + c + n bytes: 01, from, to, n as a compact integer, payload.
std::vector<std::uint8_t> encode_routed(ClientId from, ClientId to, std::span<const std::uint8_t> payload);
// 00, the text's length as a compact integer, the UTF-8 bytes.
std::vector<std::uint8_t> encode_error_text(std::string_view text);

// Decodes one relay message: a Routed message, or the relay's error text as
// ServerError, or DeserializationError. Bytes after the message are ignored.
Result<RoutedMessage, RelayMessageError> decode_websocket_message(std::span<const std::uint8_t> bytes);

// Addresses `message` to the recipient's connection and hands it to the
// socket (no flush). A recipient without a ClientId: UnknownParty, nothing sent.
Result<void, WsExecutorError> write_websocket_message(RelaySocket& socket, ClientId own,
                                                      const mpc::PartyMap<ClientId>& clients,
                                                      OutgoingMessage message);

// The next Routed message, relay error, or the end of the stream.
boost::asio::awaitable<RelayRead> read_relay_message(RelaySocket& socket);

}  // namespace lumenar::relay

/*
 * Turns relay messages into and out of the Pellam byte layout and moves them over a RelaySocket.
 * The encoders write the bytes by hand: a one-byte case tag, little-endian 16-bit ClientIds, and a
 * compact length before the payload or text. decode reads the same layout through a
 * pellam::Reader. decode_websocket_message maps that result onto RelayMessageError. The socket
 * functions are built on these: write_websocket_message addresses and queues a message, and
 * read_relay_message turns one socket read into a RelayRead.
 */
#include "server_tools/framing.hpp"

#include <cstring>

#include "base/fatal.hpp"
#include "pellam/reader.hpp"
#include "pellam/writer.hpp"

namespace asio = boost::asio;

namespace lumenar::relay {
namespace {

// Values for which compact_size returns 1 are stored as that single byte. Otherwise the prefix 251
// + k is followed by the k low bytes of n, lowest first; for example, a size of 3 gives prefix 253
// and two bytes.
void put_compact(std::vector<std::uint8_t>& out, std::uint64_t n) {
  const std::size_t size = pellam::compact_size(n);
  if (size == 1) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  const std::size_t k = size - 1;
  out.push_back(static_cast<std::uint8_t>(251 + k));
  for (std::size_t i = 0; i < k; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// Low byte first, which matches the 2-byte little-endian ClientId wire form.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A Routed message, or the text of an ErrorText message.
using Decoded = std::variant<RoutedMessage, std::string>;

Result<Decoded, pellam::PellamError> decode(std::span<const std::uint8_t> bytes) {
  pellam::Reader r(bytes, pellam::Budget::Unlimited);
  // Two cases are possible. Tag 0 is ErrorText; the only other tag is read as Routed.
  const std::uint32_t tag = LUMENAR_TRY(r.discriminant(2));
  if (tag == 0) {
    const std::string_view text = LUMENAR_TRY(r.text());
    return Decoded(std::string(text));
  }
  const ClientId from = LUMENAR_TRY(pellam::Codec<ClientId>::read(r));
  const ClientId to = LUMENAR_TRY(pellam::Codec<ClientId>::read(r));
  // The length is checked against what is left before anything is stored.
  const auto payload = LUMENAR_TRY(r.byte_string());
  return Decoded(RoutedMessage{from, to, std::vector<std::uint8_t>(payload.begin(), payload.end())});
}

}  // namespace

std::vector<std::uint8_t> encode_routed(ClientId from, ClientId to, std::span<const std::uint8_t> payload) {
  // Lengths above kMaxCompact have no compact encoding, so the process stops instead of emitting a
  // bad frame.
  if (payload.size() > pellam::kMaxCompact) fatal("Should never fail serializing a WebSocketMessage");
  std::vector<std::uint8_t> out;
  // The 5 fixed bytes are the tag and the two 2-byte ClientIds.
  out.reserve(5 + pellam::compact_size(payload.size()) + payload.size());
  out.push_back(1);
  put_u16(out, from.get());
  put_u16(out, to.get());
  put_compact(out, payload.size());
  const std::size_t at = out.size();
  out.resize(at + payload.size());
  // An empty span may have a null data pointer, so memcpy is skipped for it.
  if (!payload.empty()) std::memcpy(out.data() + at, payload.data(), payload.size());
  return out;
}

std::vector<std::uint8_t> encode_error_text(std::string_view text) {
  if (text.size() > pellam::kMaxCompact) fatal("Should never fail serializing a WebSocketMessage");
  std::vector<std::uint8_t> out;
  out.reserve(1 + pellam::compact_size(text.size()) + text.size());
  out.push_back(0);
  put_compact(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

Result<RoutedMessage, RelayMessageError> decode_websocket_message(std::span<const std::uint8_t> bytes) {
  auto decoded = decode(bytes);
  if (!decoded) return Err(RelayMessageError::deserialization(RelayDecodeError(decoded.error())));
  // An ErrorText from the relay is reported as a ServerError, never as a decoded message.
  if (auto* text = std::get_if<std::string>(&*decoded)) return Err(RelayMessageError::server(std::move(*text)));
  return std::get<RoutedMessage>(std::move(*decoded));
}

Result<void, WsExecutorError> write_websocket_message(RelaySocket& socket, ClientId own,
                                                      const mpc::PartyMap<ClientId>& clients,
                                                      OutgoingMessage message) {
  const ClientId* to = clients.get(message.to);
  if (to == nullptr) return Err(WsExecutorError::unknown_party(message.to));
  // The message is only queued here; the caller still has to flush it.
  auto queued = socket.queue(encode_routed(own, *to, message.payload));
  if (!queued) return Err(WsExecutorError::websocket(RelayMessageError::websocket(std::move(queued).error())));
  return {};
}

asio::awaitable<RelayRead> read_relay_message(RelaySocket& socket) {
  WsReadEvent ev = co_await socket.read();
  switch (ev.kind) {
    case WsReadEvent::Kind::End:
      co_return EndOfStream{};
    case WsReadEvent::Kind::Error:
      co_return RelayMessageError::websocket(std::move(*ev.error));
    case WsReadEvent::Kind::Binary:
      break;
  }
  // Only the Binary case reaches this point.
  auto decoded = decode_websocket_message(ev.data);
  if (!decoded) co_return std::move(decoded).error();
  co_return std::move(*decoded);
}

}  // namespace lumenar::relay

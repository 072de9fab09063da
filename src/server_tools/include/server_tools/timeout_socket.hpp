// The relay link under one timer, and the room roster.
//
// Every operation on the connection runs under the limit `duration` (the
// roster limit until the roster is read, then the session limit). The four
// time-limited operations share one deadline and one `armed` flag: the first
// operation to wait arms the deadline at now + duration, and any operation
// that completes disarms it. An operation still waiting then re-arms at once,
// so a receive left pending gets a fresh limit from the moment a send or
// flush completes. The link fails on time only when nothing on the
// connection completes for a whole `duration`.
//
// The socket belongs to one task at a time; run it on a strand.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/error.hpp"
#include "server_tools/client_id.hpp"
#include "server_tools/framing.hpp"
#include "server_tools/relay_errors.hpp"
#include "server_tools/ws_connect.hpp"

namespace lumenar::relay {

struct LinkConfig {
  // Until the relay's first message (the roster) has arrived.
  std::chrono::nanoseconds roster_limit{std::chrono::seconds(900)};
  // Every operation afterwards.
  std::chrono::nanoseconds session_limit{std::chrono::seconds(30)};
};

// Every connection of the room with its X25519 transport public key.
using TransportKey = std::array<std::uint8_t, 32>;
using RoomClients = std::unordered_map<ClientId, TransportKey>;

// Reads a roster: count, then (ClientId, 32-byte key) entries in ascending
// ClientId order; an equal ClientId replaces the earlier key; bytes after the
// last entry are ignored.
Result<RoomClients, pellam::PellamError> decode_room_clients(std::span<const std::uint8_t> bytes);
// Writes a roster in ascending ClientId order.
std::vector<std::uint8_t> encode_room_clients(const RoomClients& clients);

// The failure of a time-limited wait for the connection.
using DeadlineError = std::variant<WsClientError, TimeoutError>;

// The result of a time-limited receive.
using TimedRelayRead = std::variant<RoutedMessage, RelayMessageError, EndOfStream, TimeoutError>;

class TimeoutSocket {
 public:
  explicit TimeoutSocket(RelaySocket socket, LinkConfig config = {});
  TimeoutSocket(const TimeoutSocket&) = delete;
  TimeoutSocket& operator=(const TimeoutSocket&) = delete;

  std::chrono::nanoseconds duration() const noexcept { return duration_; }
  bool armed() const noexcept { return armed_; }
  const LinkConfig& config() const noexcept { return config_; }
  // Sets the limit and restarts the deadline at now + `d`.
  void set_duration(std::chrono::nanoseconds d);

  // The next relay read (Routed, relay error, end of stream) or a time-out.
  // Cancelling the wait loses no message.
  boost::asio::awaitable<TimedRelayRead> receive_relay_message();
  // Completes when the connection accepts a further message.
  boost::asio::awaitable<Result<void, DeadlineError>> send_ready_with_deadline();
  // Writes out every message handed over.
  boost::asio::awaitable<Result<void, DeadlineError>> flush_with_deadline();
  // Sends a close message (no code, no reason) and flushes it.
  boost::asio::awaitable<Result<void, WsExecutorError>> close_with_deadline();

  RelaySocket& connection() noexcept { return socket_; }

 private:
  struct Waiter;

  template <class T>
  boost::asio::awaitable<std::optional<T>> limited(boost::asio::awaitable<T> op);
  boost::asio::awaitable<void> until_deadline();
  // An operation completed: disarm, and give whatever still waits a fresh deadline.
  void operation_completed();

  RelaySocket socket_;
  LinkConfig config_;
  std::chrono::nanoseconds duration_;
  std::chrono::steady_clock::time_point deadline_{};
  bool armed_ = false;
  std::vector<Waiter*> waiters_;  // the deadlines being waited on (a receive and a send at most)
};

// send readiness, write, flush: one relay message to the party `message.to`.
// A time-out becomes OperationTimedOut, a client error Websocket.
boost::asio::awaitable<Result<void, WsExecutorError>> websocket_sink_send(TimeoutSocket& socket, ClientId own,
                                                                         const mpc::PartyMap<ClientId>& clients,
                                                                         OutgoingMessage message);

// The relay's first message: own ClientId (its `to`) and the room's clients.
// Afterwards the socket's limit is the session limit.
boost::asio::awaitable<Result<std::pair<ClientId, RoomClients>, RelayClientError>> receive_room_clients(
    TimeoutSocket& socket);

}  // namespace lumenar::relay

// The session's WebSocket connection to the relay, and opening it with retries.
//
// Every coroutine here must run on a strand (or a single-threaded context):
// the connection's timers and reads share the caller's executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "server_tools/relay_errors.hpp"
#include "server_tools/room.hpp"

namespace lumenar::relay {

struct ConnectConfig {
  // Pause after the first failed attempt; it doubles after each further one.
  std::chrono::milliseconds first_pause{64};
  // The failure of an attempt made when the pause has reached this ends the
  // call: 64 ms .. 8192 ms gives 9 attempts.
  std::chrono::milliseconds pause_limit{16'384};
  // Bound of one attempt (resolution, TCP, TLS and the opening handshake), so
  // that a relay which accepts and then stalls cannot hold a session forever.
  std::chrono::milliseconds attempt_timeout{10'000};
  // Largest incoming message (and frame).
  std::size_t max_message_bytes = 4u << 20;
  // Largest amount of data handed over but not yet written.
  std::size_t max_write_buffer_bytes = 128u << 20;
};

// One result of reading the connection.
struct WsReadEvent {
  enum class Kind : std::uint8_t { Binary, End, Error };
  Kind kind = Kind::End;
  std::vector<std::uint8_t> data;        // Binary
  std::optional<WsClientError> error;    // Error
};

// An open WebSocket connection in the client role (TLS for "wss").
// Dropping it closes the connection without a close message.
class RelaySocket {
 public:
  struct Impl;

  RelaySocket(RelaySocket&&) noexcept;
  RelaySocket& operator=(RelaySocket&&) noexcept;
  RelaySocket(const RelaySocket&) = delete;
  RelaySocket& operator=(const RelaySocket&) = delete;
  ~RelaySocket();

  boost::asio::any_io_executor get_executor() const;

  // The next binary message; text messages are skipped, pings answered.
  // After a close message or a client error every read yields End.
  // Cancelling the wait loses nothing: the read goes on and the next call
  // receives its result.
  boost::asio::awaitable<WsReadEvent> read();

  // Hands one binary message over without writing it.
  Result<void, WsClientError> queue(std::vector<std::uint8_t> message);
  // Writes every message handed over.
  boost::asio::awaitable<Result<void, WsClientError>> flush();
  // Ready for a further message: nothing is held back (write buffer size 0),
  // so this writes out what is pending.
  boost::asio::awaitable<Result<void, WsClientError>> ready();
  // Sends a close message without status code or reason.
  boost::asio::awaitable<Result<void, WsClientError>> close();

  std::size_t max_message_bytes() const noexcept;
  // True when read() would complete without waiting.
  bool read_ready() const noexcept;
  // True when messages are handed over but not yet written.
  bool has_queued() const noexcept;

  explicit RelaySocket(std::shared_ptr<Impl> impl) noexcept;

 private:
  std::shared_ptr<Impl> impl_;
};

// One attempt: resolution, TCP (TCP_NODELAY), TLS for "wss", opening handshake.
boost::asio::awaitable<Result<RelaySocket, WsClientError>> connect_ws(const Uri& uri, ConnectConfig config = {});

// Up to 9 attempts with pauses 64, 128, ... 8192 ms; the last failure ends
// the call as RelayClientError WebsocketError.
boost::asio::awaitable<Result<RelaySocket, RelayClientError>> connect_ws_with_backoff(Uri uri,
                                                                                     ConnectConfig config = {});

}  // namespace lumenar::relay

// The errors of the relay link: the WebSocket client's own error, reading
// relay messages, the time limits, the transport and the session set-up.
#pragma once

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/error.hpp"
#include "server_tools/client_id.hpp"

namespace lumenar::relay {

// An operating-system, TLS or protocol-library failure code.
class SystemError final : public Error {
 public:
  explicit SystemError(const boost::system::error_code& ec)
      : category_(ec.category().name()), code_(ec.value()), message_(ec.message()) {}
  int code() const noexcept { return code_; }
  void display(std::string& out) const override { out += message_; }
  void debug(DebugWriter& w) const override;

 private:
  std::string category_;
  int code_;
  std::string message_;
};

// The WebSocket client's error. The text starts with the kind of failure.
class WsClientError final : public Error {
 public:
  enum class Kind : std::uint8_t {
    ConnectionClosed,  // "Connection closed normally"
    AlreadyClosed,     // "Trying to work with closed connection"
    Io,                // "IO error: ..."
    Tls,               // "TLS error: ..."
    Capacity,          // "Space limit exceeded: ..."
    Protocol,          // "WebSocket protocol error: ..."
    WriteBufferFull,   // "Write buffer is full"
    Url,               // "URL error: ..."
    Http,              // "HTTP error: 404 Not Found"
    HttpFormat,        // "HTTP format error: ..."
  };

  static WsClientError io(const boost::system::error_code& ec) {
    WsClientError e(Kind::Io, ec.message());
    e.system_.emplace(ec);
    return e;
  }
  // An I/O failure whose text is given here rather than taken from the code.
  static WsClientError io(const boost::system::error_code& ec, std::string detail) {
    WsClientError e(Kind::Io, std::move(detail));
    e.system_.emplace(ec);
    return e;
  }
  static WsClientError of(Kind k, std::string detail = {}) { return WsClientError(k, std::move(detail)); }
  static WsClientError http(std::uint16_t status);

  Kind kind() const noexcept { return kind_; }
  std::uint16_t http_status() const noexcept { return status_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override { return system_ ? &*system_ : nullptr; }

 private:
  WsClientError(Kind k, std::string detail) : kind_(k), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  std::uint16_t status_ = 0;
  std::optional<SystemError> system_;
};

// The error of a failed connection attempt: the client's error under the name Error.
class ConnectError final : public Error {
 public:
  explicit ConnectError(WsClientError inner) : inner_(std::move(inner)) {}
  const WsClientError& inner() const noexcept { return inner_; }
  void display(std::string& out) const override { inner_.display(out); }
  void debug(DebugWriter& w) const override { w.tuple("Error").field(inner_).finish(); }
  const Error* source() const noexcept override { return inner_.source(); }

 private:
  WsClientError inner_;
};

// Decoding one relay message failed.
class RelayDecodeError final : public Error {
 public:
  explicit RelayDecodeError(pellam::PellamError e) : inner_(e) {}
  const pellam::PellamError& pellam() const noexcept { return inner_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override { w.tuple("Pellam").field(inner_).finish(); }
  const Error* source() const noexcept override { return &inner_; }

 private:
  pellam::PellamError inner_;
};

// Reading from the relay failed, or the relay reported an error.
class RelayMessageError final : public Error {
 public:
  enum class Kind : std::uint8_t { WebSocketError, DeserializationError, ServerError };

  static RelayMessageError websocket(WsClientError e) { return RelayMessageError(std::move(e)); }
  static RelayMessageError deserialization(RelayDecodeError e) { return RelayMessageError(e); }
  static RelayMessageError server(std::string text) { return RelayMessageError(std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  // WebSocketError only.
  const WsClientError* client_error() const noexcept { return client_ ? &*client_ : nullptr; }
  // DeserializationError only.
  const RelayDecodeError* decode_error() const noexcept { return decode_ ? &*decode_ : nullptr; }
  // ServerError only: the relay's text.
  const std::string& server_text() const noexcept { return text_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override;

 private:
  explicit RelayMessageError(WsClientError e) : kind_(Kind::WebSocketError), client_(std::move(e)) {}
  explicit RelayMessageError(RelayDecodeError e) : kind_(Kind::DeserializationError), decode_(e) {}
  explicit RelayMessageError(std::string text) : kind_(Kind::ServerError), text_(std::move(text)) {}
  Kind kind_;
  std::optional<WsClientError> client_;
  std::optional<RelayDecodeError> decode_;
  std::string text_;
};

// Writes a duration as a debug form does: 30s, 1.5s, 250ms, 10µs, 0ns.
std::string format_duration(std::chrono::nanoseconds d);

// A time-limited operation waited for `duration` without completing.
class TimeoutError final : public Error {
 public:
  explicit TimeoutError(std::chrono::nanoseconds waited) noexcept : waited_(waited) {}
  std::chrono::nanoseconds waited() const noexcept { return waited_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  std::chrono::nanoseconds waited_;
};

// The error of the relay WebSocket transport.
class WsExecutorError final : public Error {
 public:
  enum class Kind : std::uint8_t {
    Websocket,
    SocketClosed,
    TooManyUnexpectedMessages,
    OperationTimedOut,
    UnknownClient,
    UnknownParty,
  };

  static WsExecutorError websocket(RelayMessageError e) { return WsExecutorError(std::move(e)); }
  static WsExecutorError socket_closed() { return WsExecutorError(Kind::SocketClosed); }
  static WsExecutorError too_many_unexpected_messages() { return WsExecutorError(Kind::TooManyUnexpectedMessages); }
  static WsExecutorError operation_timed_out(TimeoutError e) {
    WsExecutorError out(Kind::OperationTimedOut);
    out.timeout_ = e;
    return out;
  }
  static WsExecutorError unknown_client(ClientId id) {
    WsExecutorError out(Kind::UnknownClient);
    out.client_ = id;
    return out;
  }
  static WsExecutorError unknown_party(mpc::PartyId id) {
    WsExecutorError out(Kind::UnknownParty);
    out.party_ = id;
    return out;
  }

  Kind kind() const noexcept { return kind_; }
  const RelayMessageError* message_error() const noexcept { return message_ ? &*message_ : nullptr; }
  const TimeoutError* timeout() const noexcept { return timeout_ ? &*timeout_ : nullptr; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override;

 private:
  explicit WsExecutorError(Kind k) : kind_(k) {}
  explicit WsExecutorError(RelayMessageError e) : kind_(Kind::Websocket), message_(std::move(e)) {}
  Kind kind_;
  std::optional<RelayMessageError> message_;
  std::optional<TimeoutError> timeout_;
  std::optional<ClientId> client_;
  std::optional<mpc::PartyId> party_;
};

// The direction in which the transport failed.
class RelayIoError final : public Error {
 public:
  enum class Kind : std::uint8_t { Send, Receive };
  static RelayIoError send(WsExecutorError e) { return RelayIoError(Kind::Send, std::move(e)); }
  static RelayIoError receive(WsExecutorError e) { return RelayIoError(Kind::Receive, std::move(e)); }

  Kind kind() const noexcept { return kind_; }
  const WsExecutorError& inner() const noexcept { return inner_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override { return &inner_; }

 private:
  RelayIoError(Kind k, WsExecutorError e) : kind_(k), inner_(std::move(e)) {}
  Kind kind_;
  WsExecutorError inner_;
};

// The error of joining a room and setting up the session over the relay.
class RelayClientError final : public Error {
 public:
  enum class Kind : std::uint8_t {
    SocketClosed,
    ReceivedMessageFromSelf,
    WebsocketError,
    DeserializeFailed,
    HandShakeFailed,
    OperationTimedOut,
    PublicKeyMismatch,
  };

  static RelayClientError socket_closed() { return RelayClientError(Kind::SocketClosed); }
  static RelayClientError received_message_from_self() { return RelayClientError(Kind::ReceivedMessageFromSelf); }
  // Holds a RelayMessageError of a read or the ConnectError of the last attempt.
  static RelayClientError websocket_error(BoxedError e) {
    RelayClientError out(Kind::WebsocketError);
    out.boxed_.emplace(std::move(e));
    return out;
  }
  static RelayClientError deserialize_failed(pellam::PellamError e) {
    RelayClientError out(Kind::DeserializeFailed);
    out.pellam_.emplace(e);
    return out;
  }
  // Holds the error of the encrypted channels' handshakes.
  static RelayClientError handshake_failed(BoxedError e) {
    RelayClientError out(Kind::HandShakeFailed);
    out.boxed_.emplace(std::move(e));
    return out;
  }
  static RelayClientError operation_timed_out(TimeoutError e) {
    RelayClientError out(Kind::OperationTimedOut);
    out.timeout_.emplace(e);
    return out;
  }
  static RelayClientError public_key_mismatch() { return RelayClientError(Kind::PublicKeyMismatch); }

  Kind kind() const noexcept { return kind_; }
  // WebsocketError and HandShakeFailed: the held error.
  const Error* held() const noexcept { return boxed_ ? &boxed_->get() : nullptr; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override;

 private:
  explicit RelayClientError(Kind k) : kind_(k) {}
  Kind kind_;
  std::optional<BoxedError> boxed_;
  std::optional<pellam::PellamError> pellam_;
  std::optional<TimeoutError> timeout_;
};

}  // namespace lumenar::relay

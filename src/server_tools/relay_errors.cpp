/*
 * Gives each relay error type its readable text (display), its debug form and its link in an error
 * chain (source). A kind that wraps another error hands the work to the error it holds. Where
 * display prints a held error's text with no prefix of its own, source skips past that error to
 * its source, so a chain does not repeat the same text. format_duration produces the wait that
 * timeout errors show.
 */
#include "server_tools/relay_errors.hpp"

#include "http_status.hpp"

namespace lumenar::relay {
namespace {

// Text written into a debug form as it is.
struct RawText {
  // Text that is already in final form, such as a formatted duration.
  std::string_view text;
};
// Goes through w.raw rather than through a string's debug form, so the text appears exactly as it
// stands.
void debug_fmt(DebugWriter& w, const RawText& t) { w.raw(t.text); }

// Variant names for the debug form, one per enumerator.
const char* client_kind_name(WsClientError::Kind k) {
  switch (k) {
    case WsClientError::Kind::ConnectionClosed: return "ConnectionClosed";
    case WsClientError::Kind::AlreadyClosed: return "AlreadyClosed";
    case WsClientError::Kind::Io: return "Io";
    case WsClientError::Kind::Tls: return "Tls";
    case WsClientError::Kind::Capacity: return "Capacity";
    case WsClientError::Kind::Protocol: return "Protocol";
    case WsClientError::Kind::WriteBufferFull: return "WriteBufferFull";
    case WsClientError::Kind::Url: return "Url";
    case WsClientError::Kind::Http: return "Http";
    case WsClientError::Kind::HttpFormat: return "HttpFormat";
  }
  // Reached only by a value outside the enumerators.
  return "Io";
}

}  // namespace

// The code is widened to int64 so the record prints it as a plain signed number whatever its
// stored type.
void SystemError::debug(DebugWriter& w) const {
  w.record("SystemError")
      .field("category", category_)
      .field("code", static_cast<std::int64_t>(code_))
      .field("message", message_)
      .finish();
}

// The detail holds the status's text for display ("HTTP error: " plus that text), and the number
// is kept separately because the debug form prints only Http(status).
WsClientError WsClientError::http(std::uint16_t status) {
  WsClientError e(Kind::Http, detail::status_text(status));
  e.status_ = status;
  return e;
}

// The kinds that end in return have fixed text and ignore detail_; the kinds that end in break add
// detail_ after their prefix.
void WsClientError::display(std::string& out) const {
  switch (kind_) {
    case Kind::ConnectionClosed: out += "Connection closed normally"; return;
    case Kind::AlreadyClosed: out += "Trying to work with closed connection"; return;
    case Kind::Io: out += "IO error: "; break;
    case Kind::Tls: out += "TLS error: "; break;
    case Kind::Capacity: out += "Space limit exceeded: "; break;
    case Kind::Protocol: out += "WebSocket protocol error: "; break;
    case Kind::WriteBufferFull: out += "Write buffer is full"; return;
    case Kind::Url: out += "URL error: "; break;
    case Kind::Http: out += "HTTP error: "; break;
    case Kind::HttpFormat: out += "HTTP format error: "; break;
  }
  out += detail_;
}

// The bare-name kinds carry no payload. Io prints the held system error, so an Io value must hold
// one. Every remaining kind prints its name with the detail text.
void WsClientError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::ConnectionClosed:
    case Kind::AlreadyClosed:
    case Kind::WriteBufferFull:
      w.raw(client_kind_name(kind_));
      return;
    case Kind::Io:
      w.tuple("Io").field(*system_).finish();
      return;
    case Kind::Http:
      w.tuple("Http").field(status_).finish();
      return;
    default:
      w.tuple(client_kind_name(kind_)).field(detail_).finish();
      return;
  }
}

// The inner pellam error's text follows the fixed prefix directly.
void RelayDecodeError::display(std::string& out) const {
  out += "Pellam deserialization failed: ";
  inner_.display(out);
}

// WebSocketError adds no prefix of its own, which is why source() below passes through to the
// client error's source.
void RelayMessageError::display(std::string& out) const {
  switch (kind_) {
    case Kind::WebSocketError:
      client_->display(out);
      return;
    case Kind::DeserializationError:
      out += "Failed deserializing `WebSocketMessage`: ";
      decode_->display(out);
      return;
    case Kind::ServerError:
      out += "Received an error message from the server: ";
      out += text_;
      return;
  }
}

void RelayMessageError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::WebSocketError: w.tuple("WebSocketError").field(*client_).finish(); return;
    case Kind::DeserializationError: w.tuple("DeserializationError").field(*decode_).finish(); return;
    case Kind::ServerError: w.tuple("ServerError").field(text_).finish(); return;
  }
}

// WebSocketError skips the client error because its text is already shown. DeserializationError
// hands out the decode error itself. ServerError holds only text, so the chain ends there.
const Error* RelayMessageError::source() const noexcept {
  switch (kind_) {
    case Kind::WebSocketError: return client_->source();
    case Kind::DeserializationError: return &*decode_;
    case Kind::ServerError: return nullptr;
  }
  // Reached only by a value outside the enumerators.
  return nullptr;
}

// Negative durations clamp to zero. The largest unit that the value reaches is chosen (s, ms, then
// microseconds), and anything under 1000 ns prints as whole nanoseconds. Example: 1'500'000'000 ns
// gives whole 1 and frac 500000000, which trims to "5", so the result is "1.5s". 999 ns gives
// "999ns".
std::string format_duration(std::chrono::nanoseconds d) {
  using std::chrono::nanoseconds;
  const std::uint64_t ns = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
  std::uint64_t whole, frac, frac_digits;
  const char* unit;
  if (ns >= 1'000'000'000) {
    whole = ns / 1'000'000'000;
    frac = ns % 1'000'000'000;
    frac_digits = 9;
    unit = "s";
  } else if (ns >= 1'000'000) {
    whole = ns / 1'000'000;
    frac = ns % 1'000'000;
    frac_digits = 6;
    unit = "ms";
  } else if (ns >= 1'000) {
    whole = ns / 1'000;
    frac = ns % 1'000;
    frac_digits = 3;
    unit = "\xC2\xB5s";
  } else {
    return std::to_string(ns) + "ns";
  }
  std::string out = std::to_string(whole);
  // A zero remainder prints no fractional part: exactly 2'000'000 ns gives "2ms".
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    // to_string drops leading zeros, so they are restored to the unit's digit count before
    // trailing zeros are trimmed. Example: 1'002'000 ns in ms gives frac 2000, padded to "002000"
    // and trimmed to "002", so the result is "1.002ms".
    digits.insert(0, frac_digits - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + unit;
}

void TimeoutError::display(std::string& out) const {
  out += "The operation has timed out, waited for ";
  out += format_duration(waited_);
}

// RawText keeps the duration unformatted inside the tuple, as in TimedOut(1.5s).
void TimeoutError::debug(DebugWriter& w) const {
  std::string d = format_duration(waited_);
  w.tuple("TimedOut").field(RawText{d}).finish();
}

// Websocket shows the held message error's text without a prefix. The two Unknown kinds embed the
// debug form of the held id, built in a temporary string.
void WsExecutorError::display(std::string& out) const {
  switch (kind_) {
    case Kind::Websocket:
      message_->display(out);
      return;
    case Kind::SocketClosed: out += "Socket closed too early"; return;
    case Kind::TooManyUnexpectedMessages: out += "Too many messages have came from unexpected parties"; return;
    case Kind::OperationTimedOut: out += "The operation has timed out"; return;
    case Kind::UnknownClient: {
      out += "The client ";
      std::string d;
      DebugWriter w(d);
      w.value(*client_);
      out += d + " is unknown";
      return;
    }
    case Kind::UnknownParty: {
      out += "The party ";
      std::string d;
      DebugWriter w(d);
      w.value(*party_);
      out += d + " is unknown";
      return;
    }
  }
}

void WsExecutorError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::Websocket: w.tuple("Websocket").field(*message_).finish(); return;
    case Kind::SocketClosed: w.raw("SocketClosed"); return;
    case Kind::TooManyUnexpectedMessages: w.raw("TooManyUnexpectedMessages"); return;
    case Kind::OperationTimedOut: w.tuple("OperationTimedOut").field(*timeout_).finish(); return;
    case Kind::UnknownClient: w.tuple("UnknownClient").field(*client_).finish(); return;
    case Kind::UnknownParty: w.tuple("UnknownParty").field(*party_).finish(); return;
  }
}

// Only Websocket and OperationTimedOut hold an error. Every other kind ends the chain.
const Error* WsExecutorError::source() const noexcept {
  switch (kind_) {
    // Shows the held error's text, so the chain continues with its source.
    case Kind::Websocket: return message_->source();
    case Kind::OperationTimedOut: return &*timeout_;
    default: return nullptr;
  }
}

// The inner error's text is wrapped in backticks, and the prefix names the direction.
void RelayIoError::display(std::string& out) const {
  out += kind_ == Kind::Send ? "Error while sending: `" : "Error while receiving: `";
  inner_.display(out);
  out += "`";
}

void RelayIoError::debug(DebugWriter& w) const {
  w.tuple(kind_ == Kind::Send ? "Send" : "Receive").field(inner_).finish();
}

// WebsocketError shows the boxed error's text bare, while HandShakeFailed quotes the same boxed
// error in backticks.
void RelayClientError::display(std::string& out) const {
  switch (kind_) {
    case Kind::SocketClosed: out += "Socket closed too early"; return;
    case Kind::ReceivedMessageFromSelf: out += "Received message from self"; return;
    case Kind::WebsocketError: boxed_->display(out); return;
    case Kind::DeserializeFailed:
      out += "Failed to deserialize message: `";
      pellam_->display(out);
      out += "`";
      return;
    case Kind::HandShakeFailed:
      out += "Failed to perform handshake: `";
      boxed_->display(out);
      out += "`";
      return;
    case Kind::OperationTimedOut: out += "The operation has timed out"; return;
    case Kind::PublicKeyMismatch:
      out += "Mismatch between the public keys of the server and the ones provided";
      return;
  }
}

void RelayClientError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::SocketClosed: w.raw("SocketClosed"); return;
    case Kind::ReceivedMessageFromSelf: w.raw("ReceivedMessageFromSelf"); return;
    case Kind::WebsocketError: w.tuple("WebsocketError").field(*boxed_).finish(); return;
    case Kind::DeserializeFailed: w.tuple("DeserializeFailed").field(*pellam_).finish(); return;
    case Kind::HandShakeFailed: w.tuple("HandShakeFailed").field(*boxed_).finish(); return;
    case Kind::OperationTimedOut: w.tuple("OperationTimedOut").field(*timeout_).finish(); return;
    case Kind::PublicKeyMismatch: w.raw("PublicKeyMismatch"); return;
  }
}

// WebsocketError passes through to the boxed error's source because display already printed that
// error's text. HandShakeFailed prefixes its text, so it hands out the boxed error itself.
const Error* RelayClientError::source() const noexcept {
  switch (kind_) {
    case Kind::WebsocketError: return boxed_->source();
    case Kind::DeserializeFailed: return &*pellam_;
    case Kind::HandShakeFailed: return &boxed_->get();
    case Kind::OperationTimedOut: return &*timeout_;
    default: return nullptr;
  }
}

}  // namespace lumenar::relay

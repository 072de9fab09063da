/*
 * Parses and prints room identifiers, checks relay host strings, and builds the URIs used to
 * create and join rooms. A room UUID is 32 hex digits that parse into 16 bytes and print back as
 * lowercase hex. A failed parse keeps a kind, and can be shown either as text or as a debug
 * record; both forms escape the bad character the same way. A host string is checked byte by byte
 * as a URI authority before it becomes a RoomServer. The server's authority and TLS flag then
 * choose ws/wss or http/https for the join and creation URIs, and split_authority breaks an
 * authority into host, port and Host header text.
 */
#include "server_tools/room.hpp"

#include <charconv>

#include "base/fatal.hpp"
#include "server_tools/version.hpp"

namespace lumenar::relay {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Returns the value of one hex digit in either case, or -1 for any other byte; callers take a
// negative result as the error signal.
int hex_value(unsigned char b) noexcept {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

// Appends two lowercase digits per byte, high nibble first, with no separator: 0xAB becomes "ab".
void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
}

// A character literal for a code point below U+0100, escaped as a debug
// literal is: control and non-printing characters as \u{..}.
void append_char_literal(std::string& out, char32_t c) {
  out.push_back('\'');
  switch (c) {
    case U'\0': out += "\\0"; break;
    case U'\t': out += "\\t"; break;
    case U'\n': out += "\\n"; break;
    case U'\r': out += "\\r"; break;
    case U'\'': out += "\\'"; break;
    case U'\\': out += "\\\\"; break;
    default:
      if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
        constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        for (char32_t v = c; v != 0; v >>= 4) hex.insert(hex.begin(), digits[v & 0xF]);
        out += "\\u{" + hex + "}";
      } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else {
        // Other code points from U+0080 to U+00FF are written as two UTF-8 bytes: 0xE9 gives 0xC3
        // 0xA9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
  }
  out.push_back('\'');
}

// Text written into a debug form as it is.
struct RawText {
  std::string_view text;
};
// Passes the text straight to w.raw, so the literal built by append_char_literal appears exactly
// as written.
void debug_fmt(DebugWriter& w, const RawText& t) { w.raw(t.text); }

// Accepts letters, digits, unreserved and sub-delimiter marks, plus ':', '@', the IPv6 brackets
// and '%'. Only single bytes are judged here; the caller checks the structure.
bool allowed_in_authority(unsigned char b) noexcept {
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  switch (b) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case ':': case ';': case '=': case '@': case '[': case ']': case '_':
    case '~': case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

void RoomUuidParseError::display(std::string& out) const {
  switch (kind_) {
    case Kind::InvalidHexCharacter:
      out += "Invalid character ";
      append_char_literal(out, c_);
      out += " at position " + std::to_string(n_);
      return;
    case Kind::OddLength:
      out += "Odd number of digits";
      return;
    case Kind::InvalidStringLength:
      out += "Invalid string length, expected 32 characters, found: " + std::to_string(n_);
      return;
  }
}

void RoomUuidParseError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::InvalidHexCharacter: {
      auto r = w.record("InvalidHexCharacter");
      // The character goes through the same literal writer as the text.
      std::string lit;
      append_char_literal(lit, c_);
      r.field("c", RawText{lit}).field("index", static_cast<std::uint64_t>(n_));
      r.finish();
      return;
    }
    case Kind::OddLength:
      w.raw("OddLength");
      return;
    case Kind::InvalidStringLength:
      w.record("InvalidStringLength").field("len", static_cast<std::uint64_t>(n_)).finish();
      return;
  }
}

Result<RoomUuid, RoomUuidParseError> parse_room_uuid(std::string_view text) {
  // Oddness is checked before the exact length of 32, so 31 characters report OddLength while 30
  // or 0 report InvalidStringLength with that count.
  if (text.size() % 2 != 0) return Err(RoomUuidParseError::odd_length());
  if (text.size() != 32) return Err(RoomUuidParseError::invalid_string_length(text.size()));
  RoomUuid room;
  // Digits are read in pairs, high digit first, and both cases parse. The first bad byte from the
  // left is reported with its index: "0g..." fails at position 1.
  for (std::size_t k = 0; k < 16; ++k) {
    auto hi_byte = static_cast<unsigned char>(text[2 * k]);
    int hi = hex_value(hi_byte);
    if (hi < 0) return Err(RoomUuidParseError::invalid_hex_character(hi_byte, 2 * k));
    auto lo_byte = static_cast<unsigned char>(text[2 * k + 1]);
    int lo = hex_value(lo_byte);
    if (lo < 0) return Err(RoomUuidParseError::invalid_hex_character(lo_byte, 2 * k + 1));
    room.bytes[k] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return room;
}

// Always gives 32 lowercase digits, so a UUID parsed from upper-case text prints back in lower
// case.
std::string display_room_uuid(const RoomUuid& room) {
  std::string out;
  out.reserve(32);
  append_hex(out, room.bytes);
  return out;
}

std::string room_uuid_parse_error_display(const RoomUuidParseError& e) { return e.to_string(); }

void InvalidUri::display(std::string& out) const {
  switch (kind_) {
    case Kind::Empty: out += "empty string"; return;
    case Kind::InvalidUriChar: out += "invalid uri character"; return;
    case Kind::InvalidAuthority: out += "invalid authority"; return;
  }
}

void InvalidUri::debug(DebugWriter& w) const {
  const char* name = kind_ == Kind::Empty            ? "Empty"
                     : kind_ == Kind::InvalidUriChar ? "InvalidUriChar"
                                                     : "InvalidAuthority";
  w.raw("InvalidUri(");
  w.raw(name);
  w.raw(")");
}

void InvalidHostAddressError::display(std::string& out) const {
  out += "Invalid host address: ";
  reason_.display(out);
}

void InvalidHostAddressError::debug(DebugWriter& w) const {
  w.tuple("InvalidHostAddressError").field(reason_).finish();
}

Result<RoomServer, InvalidHostAddressError> RoomServer::from_host(std::string_view host, bool tls) {
  using K = InvalidUri::Kind;
  auto fail = [](K k) { return Err(InvalidHostAddressError(InvalidUri(k))); };
  if (host.empty()) return fail(K::Empty);

  // Only the part before the first '/', '?' or '#' is checked as an authority. Any such suffix
  // still fails, but only after the authority checks have passed.
  std::size_t end = host.find_first_of("/?#");
  if (end == std::string_view::npos) end = host.size();
  std::string_view authority = host.substr(0, end);

  // colons counts colons since the last '@' or ']', so colons in userinfo or inside IPv6 brackets
  // are forgotten. percent records a '%' not yet closed by one of those.
  int colons = 0;
  bool percent = false, open_seen = false, close_seen = false;
  for (unsigned char b : authority) {
    if (!allowed_in_authority(b)) return fail(K::InvalidUriChar);
    switch (b) {
      case '%':
        percent = true;
        break;
      case ':':
        // A ninth colon fails at once; after the loop more than one fails, which leaves at most
        // one port separator outside brackets.
        if (colons == 8) return fail(K::InvalidAuthority);
        ++colons;
        break;
      case '@':
        colons = 0;
        percent = false;
        break;
      case '[':
        // '[' may appear once, and not after an open '%'.
        if (open_seen || percent) return fail(K::InvalidAuthority);
        open_seen = true;
        break;
      case ']':
        if (!open_seen || close_seen) return fail(K::InvalidAuthority);
        close_seen = true;
        colons = 0;
        percent = false;
        break;
      default:
        break;
    }
  }
  // The final shape needs balanced brackets, at most one colon after them, no trailing '@' and no
  // open '%'. "host:443" and "[::1]:8080" pass; "a:b:c" fails.
  if (open_seen != close_seen || colons > 1 || (!authority.empty() && authority.back() == '@') || percent)
    return fail(K::InvalidAuthority);
  if (end != host.size()) return fail(K::InvalidUriChar);
  return RoomServer(std::string(authority), tls);
}

std::string display_transport_key_hex(std::span<const std::uint8_t, 32> key) {
  std::string out;
  out.reserve(64);
  append_hex(out, key);
  return out;
}

JoinRoomQuery JoinRoomQuery::for_operation(std::string op, std::uint16_t threshold, std::uint16_t parties) {
  // Fixes s to "ec" and v to the display text of version 1.0.3; only the operation, threshold and
  // party count vary.
  return JoinRoomQuery{std::move(op), "ec", threshold, parties, Version::v1_0_3().display()};
}

// Fields are joined in a fixed order without percent-encoding: op "sign", t 2, n 3 gives
// "op=sign&s=ec&t=2&n=3&v=" followed by the version text.
std::string join_room_query(const JoinRoomQuery& q) {
  std::string out;
  out.reserve(q.op.size() + q.s.size() + q.v.size() + 32);
  out += "op=";
  out += q.op;
  out += "&s=";
  out += q.s;
  out += "&t=";
  out += std::to_string(q.t);
  out += "&n=";
  out += std::to_string(q.n);
  out += "&v=";
  out += q.v;
  return out;
}

Uri join_room_uri(const RoomServer& server, const RoomUuid& room, std::span<const std::uint8_t, 32> own_key,
                  JoinRoomQuery query) {
  Uri uri;
  uri.scheme = server.tls() ? "wss" : "ws";
  uri.authority = server.authority();
  // The path is /join_room/, then the 32-digit room UUID and the 64-digit key, then the query; the
  // scheme is ws or wss as the TLS flag says.
  uri.path_and_query = "/join_room/" + display_room_uuid(room) + "/" + display_transport_key_hex(own_key) +
                       "?" + join_room_query(query);
  return uri;
}

Uri room_creation_uri(const RoomServer& server, std::uint16_t parties) {
  Uri uri;
  uri.scheme = server.tls() ? "https" : "http";
  uri.authority = server.authority();
  // The party count goes into the path in decimal, e.g. /create_room/3.
  uri.path_and_query = "/create_room/" + std::to_string(parties);
  return uri;
}

Result<HostPort, std::string> split_authority(std::string_view authority, std::uint16_t default_port) {
  HostPort hp;
  // Userinfo is dropped at the last '@'; host_header keeps everything after it, port and brackets
  // included.
  std::size_t at = authority.rfind('@');
  std::string_view rest = at == std::string_view::npos ? authority : authority.substr(at + 1);
  hp.host_header = std::string(rest);

  std::string_view port_text;
  bool has_port = false;
  // A bracketed IPv6 host is stored without its brackets, and only ':port' or nothing may follow
  // it: "[::1]:8080" gives host "::1" and port 8080.
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return Err(std::string("Invalid IPv6 literal in the URL"));
    hp.host = std::string(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Err(std::string("Invalid IPv6 literal in the URL"));
      has_port = true;
      port_text = after.substr(1);
    }
  } else {
    // Otherwise the last colon splits the host from the port.
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      hp.host = std::string(rest);
    } else {
      hp.host = std::string(rest.substr(0, colon));
      has_port = true;
      port_text = rest.substr(colon + 1);
    }
  }
  if (hp.host.empty()) return Err(std::string("URL contains empty host name"));
  hp.port = default_port;
  // An empty port, as in "h:", keeps default_port. Any other port must be only decimal digits up
  // to 65535, so "+80", "80x" and "70000" fail.
  if (has_port && !port_text.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || value > 65535)
      return Err(std::string("Invalid port in the URL"));
    hp.port = static_cast<std::uint16_t>(value);
  }
  return hp;
}

}  // namespace lumenar::relay

// Room identifiers, where the relay is, and the join address of a room.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"

namespace lumenar::relay {

// 16 bytes without inner structure; any value is valid.
struct RoomUuid {
  std::array<std::uint8_t, 16> bytes{};
  friend auto operator<=>(const RoomUuid&, const RoomUuid&) = default;
};

class RoomUuidParseError final : public Error {
 public:
  enum class Kind : std::uint8_t { InvalidHexCharacter, OddLength, InvalidStringLength };

  static RoomUuidParseError invalid_hex_character(char32_t c, std::size_t index) noexcept {
    return RoomUuidParseError(Kind::InvalidHexCharacter, c, index);
  }
  static RoomUuidParseError odd_length() noexcept { return RoomUuidParseError(Kind::OddLength, 0, 0); }
  static RoomUuidParseError invalid_string_length(std::size_t len) noexcept {
    return RoomUuidParseError(Kind::InvalidStringLength, 0, len);
  }

  Kind kind() const noexcept { return kind_; }
  // InvalidHexCharacter: the offending byte read as a code point (U+0000..U+00FF).
  char32_t character() const noexcept { return c_; }
  // InvalidHexCharacter: the byte position; InvalidStringLength: the byte length.
  std::size_t number() const noexcept { return n_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  RoomUuidParseError(Kind k, char32_t c, std::size_t n) noexcept : kind_(k), c_(c), n_(n) {}
  Kind kind_;
  char32_t c_;
  std::size_t n_;
};

// Exactly 32 hex digits of either case, nothing around them.
Result<RoomUuid, RoomUuidParseError> parse_room_uuid(std::string_view text);
// 32 lowercase hex digits.
std::string display_room_uuid(const RoomUuid& room);
std::string room_uuid_parse_error_display(const RoomUuidParseError& e);

// Why a host text is not a URI authority.
class InvalidUri final : public Error {
 public:
  enum class Kind : std::uint8_t { Empty, InvalidUriChar, InvalidAuthority };
  explicit InvalidUri(Kind k) noexcept : kind_(k) {}
  Kind kind() const noexcept { return kind_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  Kind kind_;
};

class InvalidHostAddressError final : public Error {
 public:
  explicit InvalidHostAddressError(InvalidUri reason) noexcept : reason_(reason) {}
  const InvalidUri& reason() const noexcept { return reason_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override { return &reason_; }

 private:
  InvalidUri reason_;
};

// Where the relay is. The engine always sets the TLS flag ("wss"/"https").
class RoomServer {
 public:
  // The host text must be a bare URI authority: host or [IPv6], optional
  // ":port", optional "userinfo@"; no scheme, path, query or fragment.
  static Result<RoomServer, InvalidHostAddressError> from_host(std::string_view host, bool tls = true);

  const std::string& authority() const noexcept { return authority_; }
  bool tls() const noexcept { return tls_; }

 private:
  RoomServer(std::string authority, bool tls) : authority_(std::move(authority)), tls_(tls) {}
  std::string authority_;
  bool tls_;
};

// 64 lowercase hex digits of a 32-byte transport public key.
std::string display_transport_key_hex(std::span<const std::uint8_t, 32> key);

// The query of a join address.
struct JoinRoomQuery {
  std::string op;
  std::string s;
  std::uint16_t t = 0;
  std::uint16_t n = 0;
  std::string v;

  // The values every session sends: s "ec" and v the text of V1_0_3.
  static JoinRoomQuery for_operation(std::string op, std::uint16_t threshold, std::uint16_t parties);
};

// "op=..&s=..&t=..&n=..&v=..", values inserted as they are.
std::string join_room_query(const JoinRoomQuery& q);

// An absolute URI as the relay client writes it: scheme "://" authority path-and-query.
struct Uri {
  std::string scheme;
  std::string authority;
  std::string path_and_query;
  std::string text() const { return scheme + "://" + authority + path_and_query; }
};

// wss://authority/join_room/<room>/<key>?<query>
Uri join_room_uri(const RoomServer& server, const RoomUuid& room,
                  std::span<const std::uint8_t, 32> own_key, JoinRoomQuery query);

// https://authority/create_room/<n>
Uri room_creation_uri(const RoomServer& server, std::uint16_t parties);

// The parts of an authority that a connection needs.
struct HostPort {
  std::string host;       // without user information and without IPv6 brackets
  std::string host_header;  // the authority without user information
  std::uint16_t port = 0;
};

// Splits an authority; an unusable port or an empty host gives the reason.
Result<HostPort, std::string> split_authority(std::string_view authority, std::uint16_t default_port);

}  // namespace lumenar::relay

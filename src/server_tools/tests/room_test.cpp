/*
 * Covers room identifiers, relay server hosts, the addresses built from them, and Version. Room
 * ids are parsed from 32 hex digits and shown in lowercase, and the tests check which check a bad
 * id fails first. Hosts go through RoomServer::from_host, which keeps accepted text unchanged and
 * wraps each rejection reason as a source error. join_room_uri and room_creation_uri combine a
 * server, a room, a 32-byte key and a query into exact URL text. split_authority splits an
 * authority into host, Host header value and port. Version maps every byte to a display text, a
 * debug text and an order.
 */
#include "server_tools/room.hpp"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "server_tools/version.hpp"

namespace lumenar::relay {
namespace {

// Reads the debug text through the Error interface, so every table compares it the same way
// whatever error type it holds.
std::string debug_of(const Error& e) { return e.debug_string(); }

// Input digits may be in either case. Each pair of digits fills one byte in order, and display
// always writes lowercase, so the mixed-case input comes back all lowercase.
TEST(RoomUuidTest, ParsesEitherCaseAndDisplaysLowercase) {
  auto room = parse_room_uuid("0123456789ABCDEF0123456789abcdef");
  ASSERT_TRUE(room.ok());
  const std::array<std::uint8_t, 16> expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(room->bytes, expected);
  EXPECT_EQ(display_room_uuid(*room), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(display_room_uuid(RoomUuid{}), std::string(32, '0'));
}

TEST(RoomUuidTest, RejectionsNameTheFirstFailingCheck) {
  const std::string d31(31, 'a');
  struct Case {
    std::string text;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {"", "Invalid string length, expected 32 characters, found: 0", "InvalidStringLength { len: 0 }"},
      {d31, "Odd number of digits", "OddLength"},
      {std::string(33, 'b'), "Odd number of digits", "OddLength"},
      {std::string(34, 'c'), "Invalid string length, expected 32 characters, found: 34",
       "InvalidStringLength { len: 34 }"},
      {"01234567-89ab-cdef-0123-456789abcdef", "Invalid string length, expected 32 characters, found: 36",
       "InvalidStringLength { len: 36 }"},
      {d31 + "\n", "Invalid character '\\n' at position 31", "InvalidHexCharacter { c: '\\n', index: 31 }"},
      {"0g" + std::string(30, '0'), "Invalid character 'g' at position 1",
       "InvalidHexCharacter { c: 'g', index: 1 }"},
      {"00000g" + std::string(26, '0'), "Invalid character 'g' at position 5",
       "InvalidHexCharacter { c: 'g', index: 5 }"},
      // Bytes 4 and 7 both bad: the leftmost is named.
      {"0000x00y" + std::string(24, '0'), "Invalid character 'x' at position 4",
       "InvalidHexCharacter { c: 'x', index: 4 }"},
      // 31 digits and a two-byte character: 33 bytes.
      {d31 + "\xC3\xA9", "Odd number of digits", "OddLength"},
      // 30 digits and a two-byte character: its first byte read as U+00C3.
      {std::string(30, '0') + "\xC3\xA9", "Invalid character '\xC3\x83' at position 30",
       "InvalidHexCharacter { c: '\xC3\x83', index: 30 }"},
      {"'" + d31, "Invalid character '\\'' at position 0", "InvalidHexCharacter { c: '\\'', index: 0 }"},
      {"\\" + d31, "Invalid character '\\\\' at position 0", "InvalidHexCharacter { c: '\\\\', index: 0 }"},
      {std::string(1, '\0') + d31, "Invalid character '\\0' at position 0",
       "InvalidHexCharacter { c: '\\0', index: 0 }"},
      {"\x7f" + d31, "Invalid character '\\u{7f}' at position 0", "InvalidHexCharacter { c: '\\u{7f}', index: 0 }"},
      {"\x01" + d31, "Invalid character '\\u{1}' at position 0", "InvalidHexCharacter { c: '\\u{1}', index: 0 }"},
      {"\xA0" + d31, "Invalid character '\\u{a0}' at position 0", "InvalidHexCharacter { c: '\\u{a0}', index: 0 }"},
      {"\xAD" + d31, "Invalid character '\\u{ad}' at position 0", "InvalidHexCharacter { c: '\\u{ad}', index: 0 }"},
      {"\xFF" + d31, "Invalid character '\xC3\xBF' at position 0", "InvalidHexCharacter { c: '\xC3\xBF', index: 0 }"},
      {" " + d31, "Invalid character ' ' at position 0", "InvalidHexCharacter { c: ' ', index: 0 }"},
      {"\"" + d31, "Invalid character '\"' at position 0", "InvalidHexCharacter { c: '\"', index: 0 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_room_uuid(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.display);
    EXPECT_EQ(room_uuid_parse_error_display(r.error()), c.display);
    EXPECT_EQ(debug_of(r.error()), c.debug);
    // Parse errors carry no source, unlike the host errors below.
    EXPECT_EQ(r.error().source(), nullptr);
  }
}

// Userinfo, percent escapes, IPv6 brackets and ports are all accepted and kept as given, case
// included. A byte that is not allowed in an authority gives "invalid uri character". Bad
// structure (extra colons, unbalanced brackets, empty host after '@', a stray '%') gives "invalid
// authority".
TEST(RoomServerTest, HostTextRules) {
  struct Case {
    std::string host;
    const char* reason;  // nullptr: accepted unchanged
  };
  const Case cases[] = {
      {"relay.example.com", nullptr},
      {"relay.example.com:8443", nullptr},
      {"Relay.Example.COM", nullptr},
      {"[::1]:8443", nullptr},
      {"[2001:db8::1]", nullptr},
      {"127.0.0.1:1", nullptr},
      {"user:pw@relay:443", nullptr},
      {"a@b@c", nullptr},
      {"u%20x@relay", nullptr},
      {"", "empty string"},
      {"https://relay.example.com", "invalid uri character"},
      {"relay.example.com/", "invalid uri character"},
      {"relay?x=1", "invalid uri character"},
      {"relay#frag", "invalid uri character"},
      {"relay example", "invalid uri character"},
      {"relay\"x", "invalid uri character"},
      {"rel\xC3\xA9y", "invalid uri character"},
      {"relay\n", "invalid uri character"},
      {"relay{1}", "invalid uri character"},
      {"relay:1:2", "invalid authority"},
      {"[::1", "invalid authority"},
      {"::1]", "invalid authority"},
      {"[[::1]]", "invalid authority"},
      {"relay@", "invalid authority"},
      {"re%lay", "invalid authority"},
      {"%[::1]", "invalid authority"},
      {"[::1]]", "invalid authority"},
      {"1:2:3:4:5:6:7:8:9:10", "invalid authority"},
      // A forbidden byte fails at once, before the authority is judged.
      {"a:b:c d", "invalid uri character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto server = RoomServer::from_host(c.host);
    if (c.reason == nullptr) {
      // The streamed text is only built when the assert fails, and only then is error() read.
      ASSERT_TRUE(server.ok()) << server.error().to_string();
      EXPECT_EQ(server->authority(), c.host);
      EXPECT_TRUE(server->tls());
      continue;
    }
    // On a rejection the outer display prefixes the reason, and the same reason is the source
    // error's own text.
    ASSERT_FALSE(server.ok());
    EXPECT_EQ(server.error().to_string(), std::string("Invalid host address: ") + c.reason);
    ASSERT_NE(server.error().source(), nullptr);
    EXPECT_EQ(server.error().source()->to_string(), c.reason);
  }
  auto bad = RoomServer::from_host("");
  // The debug form shows the nesting of the error types, down to the empty-input case.
  EXPECT_EQ(debug_of(bad.error()), "InvalidHostAddressError(InvalidUri(Empty))");
}

// The key bytes are 0 to 31, so the key segment reads 00 to 1f. The room parsed from mixed case
// appears lowercase, while the host keeps its case. A TLS server gives wss.
TEST(JoinAddressTest, ExactText) {
  std::array<std::uint8_t, 32> key;
  std::iota(key.begin(), key.end(), std::uint8_t{0});
  auto room = *parse_room_uuid("0123456789ABCDEF0123456789abcdef");
  auto server = *RoomServer::from_host("Relay.Example:8443");

  // for_operation fills s with ec and v with v1.0.3 besides the given op, t and n, as the expected
  // text shows.
  Uri uri = join_room_uri(server, room, key, JoinRoomQuery::for_operation("ecdsa_sign", 2, 3));
  EXPECT_EQ(uri.text(),
            "wss://Relay.Example:8443/join_room/0123456789abcdef0123456789abcdef/"
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
            "?op=ecdsa_sign&s=ec&t=2&n=3&v=v1.0.3");

  // Passing false turns TLS off, which gives ws here and http for room creation. The query fields
  // are written in the order op, s, t, n, v.
  auto plain = *RoomServer::from_host("[::1]:80", false);
  Uri ws = join_room_uri(plain, RoomUuid{}, key, JoinRoomQuery{"x", "y", 0, 65535, "z"});
  // Uses the default RoomUuid, which gives 32 zeros in the path.
  EXPECT_EQ(ws.text(), "ws://[::1]:80/join_room/" + std::string(32, '0') + "/" + display_transport_key_hex(key) +
                           "?op=x&s=y&t=0&n=65535&v=z");
  EXPECT_EQ(display_transport_key_hex(key).size(), 64u);
}

TEST(JoinAddressTest, RoomCreationPath) {
  auto server = *RoomServer::from_host("relay:1");
  // The count after create_room is written in decimal, with no padding.
  EXPECT_EQ(room_creation_uri(server, 1).text(), "https://relay:1/create_room/1");
  EXPECT_EQ(room_creation_uri(server, 8192).text(), "https://relay:1/create_room/8192");
  auto plain = *RoomServer::from_host("relay", false);
  EXPECT_EQ(room_creation_uri(plain, 3).text(), "http://relay/create_room/3");
}

// With 443 as the default port, userinfo is dropped from both host and header. Brackets are
// stripped from the host but kept in the header. A bare trailing colon takes the default port
// while the header keeps "relay:". Ports above 65535, non-numeric ports and an empty host are
// rejected.
TEST(JoinAddressTest, AuthoritySplitting) {
  struct Case {
    const char* authority;
    const char* host;
    const char* host_header;
    int port;  // -1: rejected
  };
  const Case cases[] = {
      {"relay", "relay", "relay", 443},
      {"relay:8443", "relay", "relay:8443", 8443},
      {"relay:", "relay", "relay:", 443},
      {"u:p@relay:9", "relay", "relay:9", 9},
      {"[::1]:8443", "::1", "[::1]:8443", 8443},
      {"[::1]", "::1", "[::1]", 443},
      {"relay:65536", nullptr, nullptr, -1},
      {"relay:x", nullptr, nullptr, -1},
      {":443", nullptr, nullptr, -1},
      {"[]:1", nullptr, nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    auto hp = split_authority(c.authority, 443);
    if (c.port < 0) {
      EXPECT_FALSE(hp.ok());
      continue;
    }
    ASSERT_TRUE(hp.ok()) << hp.error();
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->host_header, c.host_header);
    EXPECT_EQ(hp->port, c.port);
  }
}

// from_byte keeps every byte, so byte() round-trips. Byte 0 is NotSet, and 1 and values above 8
// are unknown. The order follows the byte value, so not_set sorts before unknown 1, and unknown 9
// sorts after v1.5.0.
TEST(VersionTest, TextsOrderAndDebug) {
  struct Case {
    std::uint8_t byte;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {0, "NotSet", "NotSet"},         {1, "UnknownVersion(1)", "Unknown(1)"}, {2, "v1.0.2", "V1_0_2"},
      {3, "v1.0.3", "V1_0_3"},         {4, "v1.1.0", "V1_1_0"},                {5, "v1.2.0", "V1_2_0"},
      {6, "v1.3.0", "V1_3_0"},         {7, "v1.4.0", "V1_4_0"},                {8, "v1.5.0", "V1_5_0"},
      {200, "UnknownVersion(200)", "Unknown(200)"},
  };
  for (const auto& c : cases) {
    Version v = Version::from_byte(c.byte);
    EXPECT_EQ(v.display(), c.display);
    std::string d;
    // DebugWriter appends the debug form of the value to d.
    DebugWriter w(d);
    w.value(v);
    EXPECT_EQ(d, c.debug);
    EXPECT_EQ(v.byte(), c.byte);
  }
  EXPECT_LT(Version::not_set(), Version::from_byte(1));
  EXPECT_LT(Version::from_byte(1), Version::v1_0_2());
  EXPECT_LT(Version::v1_5_0(), Version::from_byte(9));
  EXPECT_EQ(Version::v1_0_3().display(), "v1.0.3");
}

}  // namespace
}  // namespace lumenar::relay

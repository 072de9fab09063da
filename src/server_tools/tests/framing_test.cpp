/*
 * Checks the relay wire format and its error types against fixed byte strings and texts. The tests
 * build Routed frames with encode_routed and read them back with decode_websocket_message. They
 * feed malformed inputs to learn which error each defect yields, decode and re-encode room rosters
 * with decode_room_clients and encode_room_clients, and compare the display text, debug form and
 * source chain of relay, client, room and HTTP errors. Each table-driven test loops over its cases
 * under SCOPED_TRACE, so a failure names its case.
 */
#include "server_tools/framing.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <variant>

#include "server_tools/room_creation.hpp"
#include "server_tools/timeout_socket.hpp"

namespace lumenar::relay {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Dereferences the result of ClientId::from_u16 without a check; every call in this file passes a
// value from 1 to 0xFFFF, and the decoding cases below show that a zero id is refused.
ClientId cid(std::uint16_t v) { return *ClientId::from_u16(v); }

// Gives the compact debug form unless pretty is set; the pretty form is checked once, at the end
// of the error test.
std::string debug_of(const Error& e, bool pretty = false) { return e.debug_string(pretty); }

TEST(FramingTest, RoutedLayout) {
  // A Routed frame is tag 0x01, then the sender id in two little-endian bytes (1 becomes 01 00),
  // then the receiver the same way (2 becomes 02 00), then a length prefix (2 becomes 02) and the
  // payload bytes.
  EXPECT_EQ(encode_routed(cid(1), cid(2), Bytes{0xAA, 0xBB}), (Bytes{0x01, 0x01, 0x00, 0x02, 0x00, 0x02, 0xAA, 0xBB}));
  struct Case {
    std::size_t n;
    Bytes length;
  };
  // Length prefixes as this table fixes them: values up to 251 take one byte, and 252 to 255 take
  // 0xFC plus one byte. Values up to 65535 take 0xFD plus two little-endian bytes (300 becomes FD
  // 2C 01), and 65536 takes 0xFE plus four bytes.
  const Case cases[] = {
      {0, {0x00}},
      {251, {0xFB}},
      {252, {0xFC, 0xFC}},
      {255, {0xFC, 0xFF}},
      {300, {0xFD, 0x2C, 0x01}},
      {65535, {0xFD, 0xFF, 0xFF}},
      {65536, {0xFE, 0x00, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    Bytes payload(c.n, 0x5A);
    // 0x0102 is written low byte first as 02 01, and 0xFFFF as FF FF, so the first five bytes are
    // 01 02 01 FF FF.
    Bytes msg = encode_routed(cid(0x0102), cid(0xFFFF), payload);
    // Worked size for n = 300: 5 header bytes, 3 prefix bytes and 300 payload bytes make 308.
    ASSERT_EQ(msg.size(), 5 + c.length.size() + c.n);
    EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 5), (Bytes{0x01, 0x02, 0x01, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(msg.begin() + 5, msg.begin() + 5 + static_cast<long>(c.length.size())), c.length);
    // Decoding each encoded frame must give back the same ids and payload, so the encoder and
    // decoder are checked against each other as well as against the fixed bytes.
    auto back = decode_websocket_message(msg);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->from, cid(0x0102));
    EXPECT_EQ(back->to, cid(0xFFFF));
    EXPECT_EQ(back->payload, payload);
  }
  // An error text frame is tag 0x00, then the same length prefix, then the raw text bytes.
  EXPECT_EQ(encode_error_text("hi"), (Bytes{0x00, 0x02, 'h', 'i'}));
}

// Each case is either a Routed frame that must be accepted, marked by a null display, or a
// rejected input with its expected display text and compact debug form.
TEST(FramingTest, ReadingEdgeCases) {
  struct Case {
    const char* name;
    Bytes input;
    const char* display;  // nullptr: a Routed message
    const char* debug;
    Bytes payload;
  };
  // Some of these cases fix less obvious rules. FC FC is a well-formed 252 but not a known tag, so
  // it fails as an invalid discriminant. FC 01 writes 1 in the long form and is refused as an
  // invalid varint, so only the shortest form passes, and the same rule refuses FC 05 as a length.
  // In "trailing bytes" the length 1 takes AA and BB is ignored.
  const Case cases[] = {
      {"server error", {0x00, 0x05, 'h', 'e', 'l', 'l', 'o'}, "Received an error message from the server: hello",
       "ServerError(\"hello\")", {}},
      {"empty server error", {0x00, 0x00}, "Received an error message from the server: ", "ServerError(\"\")", {}},
      {"unknown case", {0x02},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Invalid discriminant",
       "DeserializationError(Pellam(Custom(\"Invalid discriminant\")))", {}},
      {"case 252", {0xFC, 0xFC},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Invalid discriminant",
       "DeserializationError(Pellam(Custom(\"Invalid discriminant\")))", {}},
      {"long form case", {0xFC, 0x01},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Invalid varint encoding",
       "DeserializationError(Pellam(InvalidVarIntEncoding))", {}},
      {"zero from", {0x01, 0x00, 0x00, 0x02, 0x00, 0x00},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Zero value in a NonZero type",
       "DeserializationError(Pellam(Custom(\"Zero value in a NonZero type\")))", {}},
      {"zero to", {0x01, 0x01, 0x00, 0x00, 0x00, 0x00},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Zero value in a NonZero type",
       "DeserializationError(Pellam(Custom(\"Zero value in a NonZero type\")))", {}},
      {"short to", {0x01, 0x01, 0x00},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Out of bounds",
       "DeserializationError(Pellam(OutOfBounds))", {}},
      {"empty", {}, "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Out of bounds",
       "DeserializationError(Pellam(OutOfBounds))", {}},
      {"no length", {0x01, 0x01, 0x00, 0x02, 0x00},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Out of bounds",
       "DeserializationError(Pellam(OutOfBounds))", {}},
      {"long form length", {0x01, 0x01, 0x00, 0x02, 0x00, 0xFC, 0x05},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Invalid varint encoding",
       "DeserializationError(Pellam(InvalidVarIntEncoding))", {}},
      {"short payload", {0x01, 0x01, 0x00, 0x02, 0x00, 0x05, 0xAA},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Out of bounds",
       "DeserializationError(Pellam(OutOfBounds))", {}},
      // A huge announced length in a short message: refused before anything is stored.
      {"huge length", {0x01, 0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Out of bounds",
       "DeserializationError(Pellam(OutOfBounds))", {}},
      {"bad utf8", {0x00, 0x01, 0xFF},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Invalid utf8 string",
       "DeserializationError(Pellam(Custom(\"Invalid utf8 string\")))", {}},
      {"short text", {0x00, 0x03, 'a'},
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Out of bounds",
       "DeserializationError(Pellam(OutOfBounds))", {}},
      {"trailing bytes", {0x01, 0x01, 0x00, 0x02, 0x00, 0x01, 0xAA, 0xBB}, nullptr, nullptr, {0xAA}},
      {"empty payload", {0x01, 0x01, 0x00, 0x02, 0x00, 0x00}, nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_websocket_message(c.input);
    if (c.display == nullptr) {
      // On an unexpected failure the error text goes into the assertion message.
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(r->from, cid(1));
      EXPECT_EQ(r->to, cid(2));
      EXPECT_EQ(r->payload, c.payload);
      continue;
    }
    // A rejected input must match on both the display text and the compact debug form.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.display);
    EXPECT_EQ(debug_of(r.error()), c.debug);
  }
}

// A decoding failure has a three-level source chain: the WebSocketMessage error, then the Pellam
// error, then the custom text, whose own source is null. A server error frame is a plain message
// and has no source.
TEST(FramingTest, ErrorSources) {
  auto deser = decode_websocket_message(Bytes{0x02}).error();
  ASSERT_NE(deser.source(), nullptr);
  EXPECT_EQ(deser.source()->to_string(), "Pellam deserialization failed: Invalid discriminant");
  ASSERT_NE(deser.source()->source(), nullptr);
  EXPECT_EQ(deser.source()->source()->to_string(), "Invalid discriminant");
  EXPECT_EQ(deser.source()->source()->source(), nullptr);
  EXPECT_EQ(decode_websocket_message(Bytes{0x00, 0x00}).error().source(), nullptr);

  // A client error shows its own text; the chain goes on with its cause.
  auto io = RelayMessageError::websocket(
      WsClientError::io(make_error_code(boost::asio::error::connection_refused)));
  // The wrapper displays the client error's text, which adds the "IO error: " prefix, while its
  // source is the bare system message; the debug form carries the error code's category, number
  // and message.
  EXPECT_EQ(io.to_string(), "IO error: Connection refused");
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(io.source()->to_string(), "Connection refused");
  EXPECT_EQ(debug_of(io),
            "WebSocketError(Io(SystemError { category: \"system\", code: 111, message: \"Connection refused\" }))");
}

// A roster is a count in the same length-prefix format, then for each entry an id in two
// little-endian bytes and a 32-byte key.
TEST(RosterTest, Decoding) {
  Bytes key1(32, 0x11), key2(32, 0x22);
  auto entry = [](std::uint16_t id, const Bytes& key) {
    // The id is written low byte first, matching the decoder.
    Bytes out{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
    out.insert(out.end(), key.begin(), key.end());
    return out;
  };
  auto roster = [&](std::uint8_t count, std::vector<Bytes> entries, Bytes tail = {}) {
    Bytes out{count};
    for (auto& e : entries) out.insert(out.end(), e.begin(), e.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes input;
    const char* error;  // nullptr: accepted
    std::vector<std::pair<std::uint16_t, std::uint8_t>> expected;  // id, key byte
  };
  // Ids must not descend. A repeated id is accepted, and the later key replaces the earlier one
  // (one entry, key 0x22), while 2 followed by 1 is refused as not sorted. Bytes after the last
  // entry are ignored. A count larger than the entries present runs out of bounds. "short key"
  // announces one entry with id 1 and then has one key byte instead of 32.
  const Case cases[] = {
      {"one", roster(1, {entry(5, key1)}), nullptr, {{5, 0x11}}},
      {"two", roster(2, {entry(1, key1), entry(2, key2)}), nullptr, {{1, 0x11}, {2, 0x22}}},
      {"equal ids replace", roster(2, {entry(1, key1), entry(1, key2)}), nullptr, {{1, 0x22}}},
      {"extra bytes", roster(1, {entry(7, key2)}, {0xDE, 0xAD}), nullptr, {{7, 0x22}}},
      {"empty roster", roster(0, {}), nullptr, {}},
      {"descending", roster(2, {entry(2, key1), entry(1, key2)}), "Collection is not sorted", {}},
      {"zero id", roster(1, {entry(0, key1)}), "Zero value in a NonZero type", {}},
      {"count too big", roster(3, {entry(1, key1), entry(2, key2)}), "Out of bounds", {}},
      {"short key", Bytes{0x01, 0x01, 0x00, 0xAA}, "Out of bounds", {}},
      {"no count", Bytes{}, "Out of bounds", {}},
      {"long form count", Bytes{0xFC, 0x01}, "Invalid varint encoding", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_room_clients(c.input);
    if (c.error != nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().to_string(), c.error);
      // Wrapped as a client error, the Pellam text appears in backticks after the client error's
      // own prefix.
      auto wrapped = RelayClientError::deserialize_failed(r.error());
      EXPECT_EQ(wrapped.to_string(), std::string("Failed to deserialize message: `") + c.error + "`");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_EQ(r->size(), c.expected.size());
    for (auto [id, byte] : c.expected) {
      // Entries are looked up by id, and each key must be 32 copies of the expected byte.
      auto it = r->find(cid(id));
      ASSERT_NE(it, r->end());
      TransportKey want;
      want.fill(byte);
      EXPECT_EQ(it->second, want);
    }
  }
  // A relay's first message: 01 FF FF 05 00 23, then the roster.
  Bytes msg{0x01, 0xFF, 0xFF, 0x05, 0x00, 0x23, 0x01, 0x05, 0x00};
  msg.insert(msg.end(), key1.begin(), key1.end());
  // In this header, 01 is the Routed tag, FF FF the sender, 05 00 receiver 5, and 0x23 = 35 the
  // payload length: 1 count byte + 2 id bytes + 32 key bytes.
  auto routed = decode_websocket_message(msg);
  ASSERT_TRUE(routed.ok());
  // The sender 0xFFFF must equal kRelayClientId, so a roster arrives as a Routed frame from the
  // relay itself.
  EXPECT_EQ(routed->from, kRelayClientId);
  EXPECT_EQ(routed->to, cid(5));
  auto clients = decode_room_clients(routed->payload);
  ASSERT_TRUE(clients.ok());
  EXPECT_EQ(clients->size(), 1u);
  // Writing gives the same bytes back.
  EXPECT_EQ(encode_room_clients(*clients), routed->payload);
}

// Each row pairs what an error actually produces through to_string, debug_string and the to_string
// of source() with the expected texts; an empty expected source means source() is null. In the
// pretty form each nesting level indents four more spaces, each payload ends with a comma, and
// each closing parenthesis sits on its own line.
TEST(RelayErrorsTest, TextsDebugFormsAndSources) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    std::string display;
    std::string debug;
    std::string source;  // "" for none
  };
  // Only the first level of the source chain is read.
  auto row = [](const Error& e) {
    return Case{e.to_string(), e.debug_string(), e.source() ? e.source()->to_string() : ""};
  };
  // The wrapper rows share this value; ConnectError around it displays the same text as the bare
  // client error and has the system message as its source.
  const auto refused = WsClientError::io(make_error_code(boost::asio::error::connection_refused));
  // Durations print as whole seconds (900s), as fractional seconds (1500 ms becomes 1.5s) or as
  // milliseconds below one second (250ms). OperationTimedOut shows a short text and keeps the full
  // timeout text as its source. Receive, Send, DeserializeFailed and HandShakeFailed put the inner
  // text in backticks and expose it as the source, nesting backticks when wrapped twice. A 401
  // reads as a client error, 503 and 599 as server errors, and an unnamed code as "<unknown status
  // code>".
  const std::vector<std::pair<Case, Case>> cases = {
      {row(TimeoutError(seconds(900))),
       {"The operation has timed out, waited for 900s", "TimedOut(900s)", ""}},
      {row(TimeoutError(milliseconds(1500))),
       {"The operation has timed out, waited for 1.5s", "TimedOut(1.5s)", ""}},
      {row(TimeoutError(milliseconds(250))),
       {"The operation has timed out, waited for 250ms", "TimedOut(250ms)", ""}},
      {row(WsExecutorError::operation_timed_out(TimeoutError(seconds(30)))),
       {"The operation has timed out", "OperationTimedOut(TimedOut(30s))",
        "The operation has timed out, waited for 30s"}},
      {row(WsExecutorError::socket_closed()), {"Socket closed too early", "SocketClosed", ""}},
      {row(WsExecutorError::too_many_unexpected_messages()),
       {"Too many messages have came from unexpected parties", "TooManyUnexpectedMessages", ""}},
      {row(WsExecutorError::unknown_client(cid(9))),
       {"The client ClientId(9) is unknown", "UnknownClient(ClientId(9))", ""}},
      {row(WsExecutorError::unknown_party(mpc::PartyId(3))),
       {"The party PartyId(3) is unknown", "UnknownParty(PartyId(3))", ""}},
      {row(WsExecutorError::websocket(RelayMessageError::server("bye"))),
       {"Received an error message from the server: bye", "Websocket(ServerError(\"bye\"))", ""}},
      {row(RelayIoError::receive(WsExecutorError::operation_timed_out(TimeoutError(seconds(30))))),
       {"Error while receiving: `The operation has timed out`", "Receive(OperationTimedOut(TimedOut(30s)))",
        "The operation has timed out"}},
      {row(RelayIoError::send(WsExecutorError::socket_closed())),
       {"Error while sending: `Socket closed too early`", "Send(SocketClosed)", "Socket closed too early"}},
      {row(RelayClientError::socket_closed()), {"Socket closed too early", "SocketClosed", ""}},
      {row(RelayClientError::received_message_from_self()),
       {"Received message from self", "ReceivedMessageFromSelf", ""}},
      {row(RelayClientError::operation_timed_out(TimeoutError(seconds(900)))),
       {"The operation has timed out", "OperationTimedOut(TimedOut(900s))",
        "The operation has timed out, waited for 900s"}},
      {row(RelayClientError::public_key_mismatch()),
       {"Mismatch between the public keys of the server and the ones provided", "PublicKeyMismatch", ""}},
      {row(RelayClientError::deserialize_failed(pellam::PellamError::custom(pellam::kNotSorted))),
       {"Failed to deserialize message: `Collection is not sorted`",
        "DeserializeFailed(Custom(\"Collection is not sorted\"))", "Collection is not sorted"}},
      {row(RelayClientError::websocket_error(BoxedError(RelayMessageError::server("full")))),
       {"Received an error message from the server: full", "WebsocketError(ServerError(\"full\"))", ""}},
      {row(RelayClientError::websocket_error(BoxedError(ConnectError(refused)))),
       {"IO error: Connection refused",
        "WebsocketError(Error(Io(SystemError { category: \"system\", code: 111, message: \"Connection refused\" })))",
        "Connection refused"}},
      {row(RelayClientError::handshake_failed(BoxedError(RelayIoError::receive(
           WsExecutorError::operation_timed_out(TimeoutError(seconds(30))))))),
       {"Failed to perform handshake: `Error while receiving: `The operation has timed out``",
        "HandShakeFailed(Receive(OperationTimedOut(TimedOut(30s))))",
        "Error while receiving: `The operation has timed out`"}},
      {row(WsClientError::http(404)), {"HTTP error: 404 Not Found", "Http(404)", ""}},
      {row(WsClientError::of(WsClientError::Kind::WriteBufferFull)), {"Write buffer is full", "WriteBufferFull", ""}},
      {row(RoomError::uuid_parsing(parse_room_uuid("").error())),
       {"Failed parsing UUID response: `Invalid string length, expected 32 characters, found: 0`",
        "UUIDParsing(InvalidStringLength { len: 0 })",
        "Invalid string length, expected 32 characters, found: 0"}},
      {row(RoomError::connection(HttpError::status("https://r:1/create_room/3", 401))),
       {"Failed connecting to server: `HTTP status client error (401 Unauthorized) for url "
        "(https://r:1/create_room/3)`",
        "Connection(HttpError { kind: Status(401), url: \"https://r:1/create_room/3\" })",
        "HTTP status client error (401 Unauthorized) for url (https://r:1/create_room/3)"}},
      {row(HttpError::status("https://r/create_room/2", 503)),
       {"HTTP status server error (503 Service Unavailable) for url (https://r/create_room/2)",
        "HttpError { kind: Status(503), url: \"https://r/create_room/2\" }", ""}},
      {row(HttpError::status("https://r/create_room/2", 599)),
       {"HTTP status server error (599 <unknown status code>) for url (https://r/create_room/2)",
        "HttpError { kind: Status(599), url: \"https://r/create_room/2\" }", ""}},
  };
  // The expected debug form names the failing row.
  for (const auto& [got, want] : cases) {
    SCOPED_TRACE(want.debug);
    EXPECT_EQ(got.display, want.display);
    EXPECT_EQ(got.debug, want.debug);
    EXPECT_EQ(got.source, want.source);
  }
  // The pretty form nests one level per payload.
  EXPECT_EQ(RelayIoError::send(WsExecutorError::unknown_party(mpc::PartyId(3))).debug_string(true),
            "Send(\n    UnknownParty(\n        PartyId(\n            3,\n        ),\n    ),\n)");
}

}  // namespace
}  // namespace lumenar::relay

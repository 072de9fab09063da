// The WebSocket link against small servers of the test's own on loopback
// (plain "ws"), where every byte the relay would send is under control.
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "async_support.hpp"
#include "server_tools/framing.hpp"
#include "server_tools/timeout_socket.hpp"
#include "server_tools/ws_connect.hpp"

namespace lumenar::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using testing::run_until_done;

using ServerWs = websocket::stream<beast::tcp_stream>;
using Script = std::function<asio::awaitable<void>(ServerWs&)>;

// Dereferences the result of ClientId::from_u16 without checking it; every caller in this file
// passes a small fixed number.
ClientId cid(std::uint16_t v) { return *ClientId::from_u16(v); }

// The path and query are the exact target that OpeningRequestCarriesOnlyTheHandshakeHeaders
// expects the server to receive, so a change here must be matched there.
Uri local_uri(std::uint16_t port) {
  return Uri{"ws", "127.0.0.1:" + std::to_string(port), "/join_room/x?op=t&s=ec&t=1&n=2&v=v1.0.3"};
}

// Binary mode is set before each write because a script may have switched the stream to text
// first, as ReadingSkipsControlAndTextAndEndsAtClose does.
asio::awaitable<void> send_binary(ServerWs& ws, const Bytes& b) {
  ws.binary(true);
  co_await ws.async_write(asio::buffer(b), asio::use_awaitable);
}

// Accepts WebSocket connections one after another and runs the script on each.
struct WsServer {
  // Binding to port 0 lets the system choose a free loopback port; port() reads it back so each
  // test can build its URI from it.
  explicit WsServer(asio::io_context& ioc) : acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }

  // The accept loop is only spawned here; it starts running once the test drives the io_context
  // through run_until_done.
  void serve(Script script) {
    asio::co_spawn(acceptor.get_executor(), run(std::move(script)), asio::detached);
  }

  // The upgrade request is read by hand before async_accept(req) so the raw request can be stored
  // in requests. A failed read or handshake drops only that connection, while a failed accept ends
  // the loop, as happens when a test closes the acceptor.
  asio::awaitable<void> run(Script script) {
    for (;;) {
      beast::error_code ec;
      tcp::socket sock = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // The stream is shared and kept in connections, so it outlives the script; a script that
      // returns at once leaves the connection open instead of closing it.
      auto ws = std::make_shared<ServerWs>(beast::tcp_stream(std::move(sock)));
      beast::flat_buffer buf;
      http::request<http::empty_body> req;
      co_await http::async_read(ws->next_layer(), buf, req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) continue;
      requests.push_back(req);
      // 64u << 20 is 67,108,864 bytes, far above what any test sends, so the server side never
      // becomes the message-size limit under test.
      ws->read_message_max(64u << 20);
      co_await ws->async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) continue;
      connections.push_back(ws);
      // The script is awaited inline, so the next accept waits until it returns: connections are
      // served one at a time.
      co_await script(*ws);
    }
  }

  tcp::acceptor acceptor;
  std::vector<http::request<http::empty_body>> requests;
  std::vector<std::shared_ptr<ServerWs>> connections;
};

// Short pauses keep the retry tests fast; RetriesAlikeAndReturnsTheLastFailure counts on this
// config producing exactly nine accepted attempts.
ConnectConfig quick_config() {
  ConnectConfig c;
  c.first_pause = 1ms;
  c.pause_limit = 256ms;  // 9 attempts, as with the production pauses
  c.attempt_timeout = 2s;
  return c;
}

// A failed connect becomes a runtime_error carrying the error's display text, so test coroutines
// need no error check after connecting.
asio::awaitable<RelaySocket> connect_or_throw(std::uint16_t port, ConnectConfig config = quick_config()) {
  auto s = co_await connect_ws(local_uri(port), config);
  if (!s) throw std::runtime_error(s.error().to_string());
  co_return std::move(*s);
}

// The script returns at once: only the handshake matters here, and the server's stored copy of the
// request is what gets checked.
TEST(WsLocalTest, OpeningRequestCarriesOnlyTheHandshakeHeaders) {
  asio::io_context ioc;
  WsServer server(ioc);
  server.serve([](ServerWs&) -> asio::awaitable<void> { co_return; });
  const auto port = server.port();
  run_until_done(ioc, [](std::uint16_t p) -> asio::awaitable<void> { co_await connect_or_throw(p); }(port));
  ASSERT_EQ(server.requests.size(), 1u);
  const auto& req = server.requests[0];
  EXPECT_EQ(req.method(), http::verb::get);
  EXPECT_EQ(req.target(), "/join_room/x?op=t&s=ec&t=1&n=2&v=v1.0.3");
  std::vector<std::string> names;
  // Names are collected only to be counted; the five expected are host, upgrade, connection,
  // version and key, so any extra header makes the count fail.
  for (const auto& field : req) names.push_back(std::string(field.name_string()));
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(req[http::field::host], "127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(beast::iequals(req[http::field::upgrade], "websocket"));
  EXPECT_TRUE(beast::iequals(req[http::field::connection], "upgrade"));
  EXPECT_EQ(req[http::field::sec_websocket_version], "13");
  EXPECT_EQ(req[http::field::sec_websocket_key].size(), 24u);  // 16 bytes in base64
}

TEST(WsLocalTest, ReadingSkipsControlAndTextAndEndsAtClose) {
  asio::io_context ioc;
  WsServer server(ioc);
  // Held by shared_ptr so the vector outlives the script copies and can still be read after
  // run_until_done returns.
  auto pongs = std::make_shared<std::vector<std::string>>();
  server.serve([pongs](ServerWs& ws) -> asio::awaitable<void> {
    // Beast calls this while the server is inside async_read, so the pong is only recorded during
    // the read further down.
    ws.control_callback([pongs](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs->emplace_back(payload);
    });
    const websocket::ping_data ping("are you there");
    co_await ws.async_ping(ping, asio::use_awaitable);
    ws.text(true);
    // (Literals are kept out of co_await expressions: g++ 12 mishandles them there.)
    const std::string text = "a text message";
    co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
    const Bytes payload = {1, 2, 3};
    co_await send_binary(ws, encode_routed(cid(3), cid(4), payload));
    const std::string stop = "stop";
    co_await send_binary(ws, encode_error_text(stop));
    // The client's pong arrives while we wait for its word to close.
    beast::flat_buffer buf;
    // This read completes on the byte the client queues before its third read; only then does the
    // server close.
    co_await ws.async_read(buf, asio::use_awaitable);
    co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
  });
  const auto port = server.port();
  auto reads = run_until_done(ioc, [](std::uint16_t p) -> asio::awaitable<std::vector<std::string>> {
    RelaySocket s = co_await connect_or_throw(p);
    std::vector<std::string> seen;
    // Four reads for the two messages that get through: the ping and text frames yield no read
    // result, and the fourth read checks that a read after the close still reports end.
    for (int i = 0; i < 4; ++i) {
      // Sending here is what releases the server's read, so the third read is the one that meets
      // the close.
      if (i == 2) {
        (void)s.queue(Bytes{0});
        auto flushed = co_await s.flush();
        (void)flushed;
      }
      RelayRead r = co_await read_relay_message(s);
      if (auto* m = std::get_if<RoutedMessage>(&r)) {
        seen.push_back("routed " + std::to_string(m->from.get()) + "->" + std::to_string(m->to.get()) + " " +
                       std::to_string(m->payload.size()));
      } else if (auto* e = std::get_if<RelayMessageError>(&r)) {
        seen.push_back(e->to_string());
      } else {
        seen.push_back(std::string("end"));
      }
    }
    co_return seen;
  }(port));
  EXPECT_EQ(reads, (std::vector<std::string>{"routed 3->4 3", "Received an error message from the server: stop",
                                             "end", "end"}));
  // The ping was answered with its own data.
  EXPECT_EQ(*pongs, std::vector<std::string>{"are you there"});
}

// The client accepts a message of exactly 4u << 20 = 4,194,304 bytes and reports an error for
// 4,194,305; the third read shows nothing more is delivered after the oversized message.
TEST(WsLocalTest, MessageSizeLimit) {
  asio::io_context ioc;
  WsServer server(ioc);
  const std::size_t limit = 4u << 20;
  server.serve([limit](ServerWs& ws) -> asio::awaitable<void> {
    // Exactly the limit, then one byte more.
    co_await send_binary(ws, Bytes(limit, 0x01));
    co_await send_binary(ws, Bytes(limit + 1, 0x02));
    beast::flat_buffer sink;
    beast::error_code ec;
    // The error is swallowed; the read only keeps the server side open until the client ends the
    // connection.
    co_await ws.async_read(sink, asio::redirect_error(asio::use_awaitable, ec));
  });
  const auto port = server.port();
  auto out = run_until_done(ioc, [](std::uint16_t p) -> asio::awaitable<std::vector<std::string>> {
    RelaySocket s = co_await connect_or_throw(p);
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
      // The raw read() is used rather than read_relay_message, so sizes are seen without any relay
      // frame decoding.
      WsReadEvent ev = co_await s.read();
      if (ev.kind == WsReadEvent::Kind::Binary) seen.push_back("binary " + std::to_string(ev.data.size()));
      else if (ev.kind == WsReadEvent::Kind::Error) seen.push_back(ev.error->to_string());
      else seen.push_back(std::string("end"));
    }
    co_return seen;
  }(port));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "binary " + std::to_string(limit));
  // rfind with position 0 returns 0 only when the string starts with the prefix, which allows
  // detail text after it.
  EXPECT_EQ(out[1].rfind("Space limit exceeded: Message too long", 0), 0u) << out[1];
  EXPECT_EQ(out[2], "end");
}

// Party 3 has no entry in the map, so the send fails before anything is written; party 2 maps to
// client 7 and produces the one frame checked below.
TEST(WsLocalTest, WritesRoutedMessagesAndRefusesUnknownParties) {
  asio::io_context ioc;
  WsServer server(ioc);
  auto received = std::make_shared<std::vector<Bytes>>();
  // The script records every message until a read fails, which the client's close causes, ending
  // the script.
  server.serve([received](ServerWs& ws) -> asio::awaitable<void> {
    for (;;) {
      beast::flat_buffer buf;
      beast::error_code ec;
      co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto data = buf.cdata();
      const auto* p = static_cast<const std::uint8_t*>(data.data());
      received->emplace_back(p, p + data.size());
    }
  });
  const auto port = server.port();
  auto results = run_until_done(ioc, [](std::uint16_t p) -> asio::awaitable<std::vector<std::string>> {
    RelaySocket socket = co_await connect_or_throw(p);
    // Default LinkConfig is used; nothing here depends on the limit values.
    TimeoutSocket ts(std::move(socket));
    mpc::PartyMap<ClientId> clients;
    clients.insert(mpc::PartyId(2), cid(7));
    std::vector<std::string> out;
    OutgoingMessage to_unknown{Bytes(1, 9), mpc::PartyId(3)};
    auto unknown = co_await websocket_sink_send(ts, cid(5), clients, std::move(to_unknown));
    out.push_back(unknown ? std::string("ok") : unknown.error().to_string() + " / " + unknown.error().debug_string());
    // Named, not a temporary in the co_await: g++ 12 may destroy such a temporary twice.
    OutgoingMessage to_two{Bytes{0xAA, 0xBB}, mpc::PartyId(2)};
    auto sent = co_await websocket_sink_send(ts, cid(5), clients, std::move(to_two));
    out.push_back(sent ? std::string("ok") : sent.error().to_string());
    // Closing makes the server's read loop fail, so the script returns and received holds only
    // what was sent.
    auto closed = co_await ts.close_with_deadline();
    out.push_back(closed ? std::string("closed") : closed.error().to_string());
    co_return out;
  }(port));
  EXPECT_EQ(results, (std::vector<std::string>{"The party PartyId(3) is unknown / UnknownParty(PartyId(3))", "ok",
                                               "closed"}));
  ASSERT_EQ(received->size(), 1u);  // nothing was sent for the unknown party
  // The frame ends with the payload bytes AA BB as given; the leading bytes are the framing
  // written by write_websocket_message.
  EXPECT_EQ((*received)[0], (Bytes{0x01, 0x05, 0x00, 0x07, 0x00, 0x02, 0xAA, 0xBB}));
}

// The bound is 100 bytes and nothing is flushed between the two queue calls, so the second would
// bring the held bytes to 101, one over the bound, and is refused.
TEST(WsLocalTest, WriteBufferBound) {
  asio::io_context ioc;
  WsServer server(ioc);
  server.serve([](ServerWs&) -> asio::awaitable<void> { co_return; });
  ConnectConfig config = quick_config();
  config.max_write_buffer_bytes = 100;
  const auto port = server.port();
  auto out = run_until_done(ioc, [](std::uint16_t p, ConnectConfig c) -> asio::awaitable<std::vector<std::string>> {
    RelaySocket s = co_await connect_or_throw(p, c);
    std::vector<std::string> r;
    auto first = s.queue(Bytes(60));
    r.push_back(first ? std::string("ok") : first.error().to_string());
    auto second = s.queue(Bytes(41));
    r.push_back(second ? std::string("ok") : second.error().to_string());
    co_return r;
  }(port, config));
  EXPECT_EQ(out, (std::vector<std::string>{"ok", "Write buffer is full"}));
}

// A listener that answers every opening request with a fixed HTTP response,
// or (when `reply` is empty) accepts and then never says anything.
struct RawServer {
  // The accept loop is spawned from the constructor, so the listener is live as soon as the object
  // exists.
  explicit RawServer(asio::io_context& ioc, std::string r)
      : acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), reply(std::move(r)) {
    asio::co_spawn(acceptor.get_executor(), run(), asio::detached);
  }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
  asio::awaitable<void> run() {
    for (;;) {
      beast::error_code ec;
      tcp::socket sock = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      ++accepted;
      if (reply.empty()) {
        // Sockets are moved into held, so they stay open until the server object is destroyed.
        held.push_back(std::move(sock));  // stall: keep it open, read nothing
        continue;
      }
      // Write errors are ignored; the socket is closed either way so the client sees the reply
      // followed by end of stream.
      co_await asio::async_write(sock, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
      sock.close(ec);
    }
  }
  tcp::acceptor acceptor;
  std::string reply;
  int accepted = 0;
  std::vector<tcp::socket> held;
};

// Three kinds of bad reply (an HTTP error status, bytes that are not HTTP, a 101 without upgrade
// headers) must all be retried the same way and end with the same error kind.
TEST(WsLocalTest, RetriesAlikeAndReturnsTheLastFailure) {
  struct Case {
    const char* name;
    std::string reply;
    const char* prefix;
  };
  const Case cases[] = {
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "HTTP error: 404 Not Found"},
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n", "HTTP format error: "},
      {"no upgrade", "HTTP/1.1 101 Switching Protocols\r\nContent-Length: 0\r\n\r\n", "WebSocket protocol error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own io_context and listener, so accepted counts only that case's
    // attempts.
    asio::io_context ioc;
    RawServer server(ioc, c.reply);
    auto r = run_until_done(ioc, connect_ws_with_backoff(local_uri(server.port()), quick_config()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), RelayClientError::Kind::WebsocketError);
    EXPECT_EQ(r.error().to_string().rfind(c.prefix, 0), 0u) << r.error().to_string();
    EXPECT_EQ(r.error().debug_string().rfind("WebsocketError(Error(", 0), 0u) << r.error().debug_string();
    // Nine accepts means no failure kind cut the retry sequence short.
    EXPECT_EQ(server.accepted, 9);
  }
}

// The probe acceptor frees its port when the block ends, leaving a port with no listener so every
// attempt is refused.
TEST(WsLocalTest, RefusedConnections) {
  asio::io_context ioc;
  std::uint16_t port;
  {
    tcp::acceptor probe(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }
  auto r = run_until_done(ioc, connect_ws_with_backoff(local_uri(port), quick_config()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "IO error: Connection refused");
  // The display text is the IO prefix plus the source's own text, which is checked separately.
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->to_string(), "Connection refused");
}

// The listener never answers, so each attempt can only end by attempt_timeout; three attempts take
// roughly 600 ms in all.
TEST(WsLocalTest, StalledListenerIsBoundedPerAttempt) {
  asio::io_context ioc;
  RawServer server(ioc, "");
  ConnectConfig config;
  config.first_pause = 1ms;
  config.pause_limit = 4ms;  // 3 attempts
  config.attempt_timeout = 200ms;
  auto r = run_until_done(ioc, connect_ws_with_backoff(local_uri(server.port()), config));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "IO error: Connection timed out");
  // The listener's last accept may still be queued behind the client's give-up.
  for (int i = 0; i < 200 && server.accepted < 3; ++i) ioc.run_one_for(10ms);
  EXPECT_EQ(server.accepted, 3);
}

// Closing the acceptor makes the first accept loop fail and end; the lambda below binds the same
// port again on a fresh acceptor.
TEST(WsLocalTest, SucceedsOnALaterAttempt) {
  asio::io_context ioc;
  WsServer good(ioc);
  good.serve([](ServerWs&) -> asio::awaitable<void> { co_return; });
  // The first two attempts find no listener: the port opens only later.
  const auto port = good.port();
  good.acceptor.close();
  auto reopen = [](asio::io_context& io, WsServer& s, std::uint16_t p) -> asio::awaitable<void> {
    asio::steady_timer t(io);
    t.expires_after(100ms);  // after the attempts at 0 and 50 ms, before the one at 150 ms
    co_await t.async_wait(asio::use_awaitable);
    // The port was read before the close, so the new acceptor listens where the client is already
    // retrying.
    s.acceptor = tcp::acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), p));
    s.serve([](ServerWs&) -> asio::awaitable<void> { co_return; });
  };
  asio::co_spawn(ioc, reopen(ioc, good, port), asio::detached);
  ConnectConfig config = quick_config();
  config.first_pause = 50ms;
  // A 10 s pause limit keeps the retries from running out before the listener reopens.
  config.pause_limit = 10s;
  auto r = run_until_done(ioc, connect_ws_with_backoff(local_uri(port), config));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // One connection on the reopened listener shows that a later attempt, not the first, succeeded.
  EXPECT_EQ(good.connections.size(), 1u);
}

// ---- The shared timer and the roster ----

LinkConfig short_limits() {
  LinkConfig l;
  l.roster_limit = 300ms;
  l.session_limit = 200ms;
  return l;
}

// The roster bytes are built by hand and checked against decode_room_clients. Each case varies one
// thing: the sender, an error text, an early close, the entry order, or silence, where the wait
// ends at the 300 ms roster limit.
TEST(TimeoutSocketTest, RosterOutcomes) {
  Bytes key(32, 0x42);
  Bytes roster{0x02, 0x01, 0x00};
  roster.insert(roster.end(), key.begin(), key.end());
  roster.insert(roster.end(), {0x05, 0x00});
  roster.insert(roster.end(), key.begin(), key.end());
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(ServerWs&)> script;
    const char* display;  // nullptr: success
    const char* debug;
  };
  const std::vector<Case> cases = {
      {"roster",
       [roster](ServerWs& ws) -> asio::awaitable<void> {
         co_await send_binary(ws, encode_routed(kRelayClientId, cid(5), roster));
       },
       nullptr, nullptr},
      {"not from the relay",
       [roster](ServerWs& ws) -> asio::awaitable<void> {
         co_await send_binary(ws, encode_routed(cid(1), cid(5), roster));
       },
       "Received message from self", "ReceivedMessageFromSelf"},
      {"error text",
       [](ServerWs& ws) -> asio::awaitable<void> {
         const std::string text = "room is full";
         co_await send_binary(ws, encode_error_text(text));
       },
       "Received an error message from the server: room is full", "WebsocketError(ServerError(\"room is full\"))"},
      {"closed",
       [](ServerWs& ws) -> asio::awaitable<void> {
         co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
       },
       "Socket closed too early", "SocketClosed"},
      {"unsorted",
       [key](ServerWs& ws) -> asio::awaitable<void> {
         // Built like the valid roster but with its entries out of order, which
         // decode_room_clients refuses.
         Bytes r{0x02, 0x02, 0x00};
         r.insert(r.end(), key.begin(), key.end());
         r.insert(r.end(), {0x01, 0x00});
         r.insert(r.end(), key.begin(), key.end());
         co_await send_binary(ws, encode_routed(kRelayClientId, cid(1), r));
       },
       "Failed to deserialize message: `Collection is not sorted`",
       "DeserializeFailed(Custom(\"Collection is not sorted\"))"},
      {"silent",
       [](ServerWs& ws) -> asio::awaitable<void> {
         beast::flat_buffer sink;
         beast::error_code ec;
         co_await ws.async_read(sink, asio::redirect_error(asio::use_awaitable, ec));
       },
       "The operation has timed out", "OperationTimedOut(TimedOut(300ms))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    WsServer server(ioc);
    server.serve(c.script);
    auto r = run_until_done(
        ioc, [](std::uint16_t p) -> asio::awaitable<std::pair<std::string, std::string>> {
          RelaySocket socket = co_await connect_or_throw(p);
          TimeoutSocket ts(std::move(socket), short_limits());
          // The constructor starts the duration at roster_limit, 300 ms here.
          EXPECT_EQ(ts.duration(), 300ms);
          auto got = co_await receive_room_clients(ts);
          if (!got) co_return std::pair(got.error().to_string(), got.error().debug_string());
          // After a successful roster, roster_from_first_read switches the duration to
          // session_limit, 200 ms.
          EXPECT_EQ(ts.duration(), 200ms);
          // The own id is the routed message's destination, the cid(5) each valid roster is
          // addressed to.
          EXPECT_EQ(got->first, cid(5));
          EXPECT_EQ(got->second.size(), 2u);
          co_return std::pair(std::string("ok"), std::string());
        }(server.port()));
    if (c.display == nullptr) {
      EXPECT_EQ(r.first, "ok");
    } else {
      EXPECT_EQ(r.first, c.display);
      EXPECT_EQ(r.second, c.debug);
    }
  }
}

// A receive left waiting is not cut short while other operations on the
// connection keep completing; it times out a whole limit after the last one.
TEST(TimeoutSocketTest, CompletedSendsRenewTheWaitingReceive) {
  asio::io_context ioc;
  WsServer server(ioc);
  server.serve([](ServerWs& ws) -> asio::awaitable<void> {
    // Swallow everything, answer nothing.
    for (;;) {
      beast::flat_buffer sink;
      beast::error_code ec;
      co_await ws.async_read(sink, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  });
  // Shared so the count can be read after the client coroutine has finished.
  auto sends_done = std::make_shared<int>(0);
  auto outcome = run_until_done(
      ioc, [](std::uint16_t p, std::shared_ptr<int> done) -> asio::awaitable<std::string> {
        using namespace asio::experimental::awaitable_operators;
        RelaySocket socket = co_await connect_or_throw(p);
        auto ts = std::make_shared<TimeoutSocket>(std::move(socket), short_limits());
        // Replaces the 300 ms roster limit; the expected message reports this 400 ms value.
        ts->set_duration(400ms);
        mpc::PartyMap<ClientId> clients;
        clients.insert(mpc::PartyId(2), cid(2));
        // Sends every 50 ms for 1.2 s, three times the limit.
        auto sender = [](std::shared_ptr<TimeoutSocket> s, mpc::PartyMap<ClientId> c,
                         std::shared_ptr<int> n) -> asio::awaitable<void> {
          auto ex = co_await asio::this_coro::executor;
          asio::steady_timer t(ex);
          // 24 sends 50 ms apart take 1.2 s. Each completed send runs operation_completed, which
          // pushes the waiting receive's deadline to 400 ms after that send.
          for (int i = 0; i < 24; ++i) {
            t.expires_after(50ms);
            co_await t.async_wait(asio::use_awaitable);
            OutgoingMessage m{Bytes(1, 1), mpc::PartyId(2)};
            auto r = co_await websocket_sink_send(*s, cid(1), c, std::move(m));
            // The sender stops at its first failure, so a count of 24 proves that every send
            // completed.
            if (!r) co_return;
            ++*n;
          }
        };
        auto ex = co_await asio::this_coro::executor;
        auto sending = sender(ts, clients, done);
        asio::co_spawn(ex, std::move(sending), asio::detached);
        // The server never answers, so this receive can only end by timing out, about 400 ms after
        // the last send.
        TimedRelayRead r = co_await ts->receive_relay_message();
        if (auto* t = std::get_if<TimeoutError>(&r)) co_return t->to_string();
        co_return std::string("no time-out");
      }(server.port(), sends_done));
  EXPECT_EQ(outcome, "The operation has timed out, waited for 400ms");
  // Every send completed before the receive gave up.
  EXPECT_EQ(*sends_done, 24);
}

// A party that sends and then hears nothing gives up one limit after its
// send completed, not one limit after the deadline its receive first armed.
constexpr auto kLimit = 1000ms;
// The receive arms its deadline at about 0 for 1000 ms; the send at 600 ms moves it to about 1600
// ms, so the wait measured from the send should be close to 1000 ms.
constexpr auto kSendAfter = 600ms;

TEST(TimeoutSocketTest, SilenceAfterASendFailsOneLimitAfterTheSend) {
  asio::io_context ioc;
  WsServer server(ioc);
  server.serve([](ServerWs& ws) -> asio::awaitable<void> {
    for (;;) {
      beast::flat_buffer sink;
      beast::error_code ec;
      co_await ws.async_read(sink, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  });
  using Clock = std::chrono::steady_clock;
  auto sent_at = std::make_shared<Clock::time_point>();
  auto outcome = run_until_done(
      ioc, [](std::uint16_t p, std::shared_ptr<Clock::time_point> sent) -> asio::awaitable<std::string> {
        RelaySocket socket = co_await connect_or_throw(p);
        auto ts = std::make_shared<TimeoutSocket>(std::move(socket), short_limits());
        ts->set_duration(kLimit);
        auto sender = [](std::shared_ptr<TimeoutSocket> s, std::shared_ptr<Clock::time_point> at)
            -> asio::awaitable<void> {
          // g++ 12: no temporaries inside a co_await expression.
          auto ex = co_await asio::this_coro::executor;
          asio::steady_timer t(ex);
          t.expires_after(kSendAfter);
          co_await t.async_wait(asio::use_awaitable);
          mpc::PartyMap<ClientId> clients;
          clients.insert(mpc::PartyId(2), cid(2));
          OutgoingMessage m{Bytes(1, 1), mpc::PartyId(2)};
          auto r = co_await websocket_sink_send(*s, cid(1), clients, std::move(m));
          // The time is stored only on success; an untouched time_point means the send never
          // completed, which is checked below.
          if (r) *at = Clock::now();
        };
        auto ex = co_await asio::this_coro::executor;
        auto sending = sender(ts, sent);
        asio::co_spawn(ex, std::move(sending), asio::detached);
        TimedRelayRead r = co_await ts->receive_relay_message();
        if (!std::holds_alternative<TimeoutError>(r)) co_return std::string("no time-out");
        const auto waited = Clock::now() - *sent;
        // One limit after the send (not twice the limit after the receive began,
        // which is kSendAfter + kLimit later than that); generous for a loaded machine.
        if (*sent == Clock::time_point{}) co_return std::string("the send did not complete");
        if (waited < kLimit) co_return std::string("gave up before a whole limit had passed since the send");
        // The upper bound is 1000 + 300 = 1300 ms after the send; a deadline kept from the
        // receive's start would give about 1600 ms after the send and fail here.
        if (waited > kLimit + kSendAfter / 2) co_return std::string("waited past the limit counted from the send");
        co_return std::string("ok");
      }(server.port(), sent_at));
  EXPECT_EQ(outcome, "ok");
}

}  // namespace
}  // namespace lumenar::relay

/*
 * Opens and drives a client WebSocket to a relay over plain TCP or TLS. connect_ws checks the URL,
 * picks the stream type, and runs one attempt under a deadline: resolve, TCP connect, TLS
 * handshake, then WebSocket handshake. connect_ws_with_backoff repeats it with doubling pauses.
 * The returned RelaySocket shares its Impl with detached read coroutines: read starts at most one
 * read_one, which leaves its outcome in Impl and cancels the wake timer. Outgoing messages are
 * queued under a byte cap and written by flush; close flushes first, then sends the close frame.
 */
#include "server_tools/ws_connect.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/system/system_error.hpp>

#include <deque>
#include <mutex>
#include <optional>

#include "server_tools/trust.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace lumenar::relay {

// Held by shared_ptr, so a detached read_one keeps it alive after its RelaySocket is gone.
// connect_ws sets exactly one of plain and tls.
struct RelaySocket::Impl {
  using Plain = websocket::stream<beast::tcp_stream>;
  using Tls = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  // With the expiry at the maximum, a wait on wake ends only when it is cancelled.
  Impl(asio::any_io_executor executor, const ConnectConfig& cfg) : ex(executor), config(cfg), wake(executor) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }

  // Needs one of the two streams to be set.
  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : beast::get_lowest_layer(*plain); }
  // Closing the TCP socket makes every pending operation on the stream finish with an error.
  void abort() {
    if (plain || tls) {
      lowest().close();
    }
  }

  asio::any_io_executor ex;
  ConnectConfig config;
  // The context outlives the stream that uses it.
  std::shared_ptr<ssl::context> ssl_ctx;
  std::unique_ptr<Plain> plain;
  std::unique_ptr<Tls> tls;
  // The outcome of the one read in flight waits here until taken. A reader
  // that gives up (cancelled) only stops waiting on `wake`; it never holds
  // the outcome, so a later reader finds it.
  std::optional<WsReadEvent> arrived;
  asio::steady_timer wake;  // never expires: cancelled when a read arrives
  // True from the spawn of read_one until it leaves its outcome.
  bool read_in_flight = false;
  // Set once an End or Error outcome has been taken; later reads then return a default-constructed
  // event without reading.
  bool ended = false;
  std::deque<std::vector<std::uint8_t>> queued;
  // Sum of the sizes in queued, kept for the cap check in queue.
  std::size_t queued_bytes = 0;
};

namespace {

// The category is taken from one known code, so any Beast WebSocket error can be matched by
// category.
const boost::system::error_category& websocket_category() {
  return websocket::make_error_code(websocket::error::closed).category();
}
const boost::system::error_category& http_category() {
  return beast::http::make_error_code(beast::http::error::end_of_stream).category();
}

// The peer went away without a closing handshake: plain EOF, a TLS stream cut short, or a reset.
bool is_abrupt_end(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset;
}

// A failure while the connection is open.
WsClientError map_stream_error(const error_code& ec, std::size_t limit) {
  // Oversize reads become Capacity with the limit, e.g. "more than 65536 bytes" when the limit is
  // 65536.
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
    return WsClientError::of(WsClientError::Kind::Capacity,
                             "Message too long: more than " + std::to_string(limit) + " bytes");
  if (ec == websocket::error::closed) return WsClientError::of(WsClientError::Kind::AlreadyClosed);
  if (is_abrupt_end(ec))
    return WsClientError::of(WsClientError::Kind::Protocol, "Connection reset without closing handshake");
  // Specific codes are tested first; any other WebSocket-category code becomes Protocol with the
  // library's message, and everything else is I/O.
  if (ec.category() == websocket_category()) return WsClientError::of(WsClientError::Kind::Protocol, ec.message());
  return WsClientError::io(ec);
}

// A failure of the opening handshake.
WsClientError map_handshake_error(const error_code& ec, const websocket::response_type& res) {
  // The server answered without upgrading, and its status is reported, e.g. 403.
  if (ec == websocket::error::upgrade_declined) return WsClientError::http(static_cast<std::uint16_t>(res.result_int()));
  if (ec.category() == http_category()) return WsClientError::of(WsClientError::Kind::HttpFormat, ec.message());
  if (ec.category() == websocket_category()) return WsClientError::of(WsClientError::Kind::Protocol, ec.message());
  return WsClientError::io(ec);
}

// A DNS name a TLS client may offer and check: labels of letters, digits,
// hyphens and underscores, 1..63 bytes each, 253 bytes in all.
bool valid_dns_name(std::string_view name) {
  // A single trailing dot is dropped first, so "example.com." is checked as "example.com".
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  // i runs up to size so the last label is closed by the same check as a dot.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (label == 0 || label > 63) return false;
      // name[i - 1] is the label's last byte and name[i - label] its first. For "a-.b", at the dot
      // label is 2 and name[1] is '-', so it is refused. An empty label returns on label == 0
      // before any indexing.
      if (name[i - 1] == '-' || name[i - label] == '-') return false;
      label = 0;
      continue;
    }
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
    ++label;
  }
  return true;
}

// What the deadline of one attempt may cut short.
struct AttemptState {
  explicit AttemptState(asio::any_io_executor ex) : resolver(ex) {}
  // After done is set, a late expiry changes nothing. Before that, it cancels the lookup and
  // closes the socket so the pending await ends with an error.
  void expire() {
    if (done) return;
    expired = true;
    resolver.cancel();
    if (impl) impl->abort();
  }
  tcp::resolver resolver;
  std::shared_ptr<RelaySocket::Impl> impl;
  bool expired = false;
  bool done = false;
};

template <class WS>
void configure(WS& ws, const ConnectConfig& config) {
  // Longer incoming messages fail the read with message_too_big, which map_stream_error reports as
  // Capacity.
  ws.read_message_max(config.max_message_bytes);
  // Whole messages as single frames, written at once.
  ws.auto_fragment(false);
  ws.write_buffer_bytes(64 * 1024);
  // Every outgoing message is sent as a binary frame.
  ws.binary(true);
}

template <class WS>
asio::awaitable<error_code> open_handshake(WS& ws, const HostPort& hp, const Uri& uri,
                                           websocket::response_type& res) {
  error_code ec;
  // Sends host_header as Host and path_and_query as the target; the error comes back in ec instead
  // of being thrown.
  co_await ws.async_handshake(res, hp.host_header, uri.path_and_query, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<Result<void, WsClientError>> run_attempt(std::shared_ptr<AttemptState> state, const Uri& uri,
                                                         const HostPort& hp, bool use_tls) {
  auto& impl = *state->impl;
  error_code ec;

  // 1. Addresses: an IP literal is the only address, a name is resolved.
  std::vector<tcp::endpoint> endpoints;
  // An IP literal parses here and skips DNS; a name fails the parse and is resolved.
  asio::ip::address literal = asio::ip::make_address(hp.host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, hp.port);
  } else {
    // Clears the parse failure of the literal so it does not look like a resolve error.
    ec = {};
    const std::string service = std::to_string(hp.port);
    auto results = co_await state->resolver.async_resolve(hp.host, service,
                                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Err(WsClientError::io(ec));
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty())
      co_return Err(WsClientError::io(make_error_code(boost::system::errc::invalid_argument),
                                      "could not resolve to any address"));
  }

  // 2. TCP, first address that answers; Nagle off before anything is sent.
  beast::tcp_stream& stream = impl.lowest();
  // Tries the endpoints in order and stops at the first that connects.
  co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Err(WsClientError::io(ec));
  stream.socket().set_option(tcp::no_delay(true), ec);
  if (ec) co_return Err(WsClientError::io(ec));

  websocket::response_type res;
  if (use_tls) {
    auto& tls_stream = impl.tls->next_layer();
    SSL* ssl_handle = tls_stream.native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
    // Refuses wildcards that cover only part of a label, such as "w*.example.com".
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    error_code addr_ec;
    // The same literal test as step 1 decides between IP and name checking.
    asio::ip::make_address(hp.host, addr_ec);
    if (!addr_ec) {
      // An address is checked against the certificate's IP names; no SNI.
      if (X509_VERIFY_PARAM_set1_ip_asc(param, hp.host.c_str()) != 1)
        co_return Err(WsClientError::of(WsClientError::Kind::Tls, "invalid server name"));
    } else {
      // A malformed name is refused before it is sent as SNI. set1_host makes certificate
      // verification require that name.
      if (!valid_dns_name(hp.host) || SSL_set_tlsext_host_name(ssl_handle, hp.host.c_str()) != 1 ||
          X509_VERIFY_PARAM_set1_host(param, hp.host.c_str(), hp.host.size()) != 1)
        co_return Err(WsClientError::of(WsClientError::Kind::Tls, "invalid server name"));
    }
    // TLS must be up before the WebSocket settings and handshake are applied on top of it.
    co_await tls_stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Err(WsClientError::io(ec));
    configure(*impl.tls, impl.config);
    ec = co_await open_handshake(*impl.tls, hp, uri, res);
  } else {
    configure(*impl.plain, impl.config);
    ec = co_await open_handshake(*impl.plain, hp, uri, res);
  }
  if (ec) co_return Err(map_handshake_error(ec, res));
  co_return Result<void, WsClientError>();
}

// The client context over the shared root store. Connections share it for
// as long as the store stays the same; the server name is checked per
// connection, on its own SSL object.
Result<std::shared_ptr<ssl::context>, std::string> client_tls_context() {
  // The store comes from its own cache before this lock is taken. The context is reused while that
  // cache returns the same store object.
  auto store = trusted_root_store();
  if (!store) return Err(std::move(store).error());
  static std::mutex mutex;
  static RootStore cached_store;
  static std::shared_ptr<ssl::context> cached;
  std::lock_guard lock(mutex);
  if (cached && cached_store == *store) return cached;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  // TLS versions below 1.2 are refused.
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  // The handshake fails unless the server's chain verifies against the store.
  ctx->set_verify_mode(ssl::verify_peer);
  // Only the built-in roots (and the developer's opt-in): the system store is never loaded.
  SSL_CTX_set1_cert_store(ctx->native_handle(), store->get());
  cached_store = *store;
  cached = ctx;
  return ctx;
}

// Reads until one binary message, the end, or an error, and leaves the
// outcome in the channel for whoever waits (now or later).
template <class WS>
asio::awaitable<void> read_one(std::shared_ptr<RelaySocket::Impl> impl, WS& ws) {
  WsReadEvent ev;
  beast::flat_buffer buf;
  for (;;) {
    error_code ec;
    // Cleared each pass, so skipped text messages do not pile up in the buffer.
    buf.clear();
    co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::closed) {
      ev.kind = WsReadEvent::Kind::End;
      break;
    }
    if (ec) {
      ev.kind = WsReadEvent::Kind::Error;
      ev.error = map_stream_error(ec, impl->config.max_message_bytes);
      break;
    }
    if (!ws.got_binary()) continue;  // text messages are not ours
    auto data = buf.cdata();
    const auto* p = static_cast<const std::uint8_t*>(data.data());
    ev.kind = WsReadEvent::Kind::Binary;
    ev.data.assign(p, p + data.size());
    break;
  }
  // Both fields are set before cancel, so a reader woken by it finds the outcome and sees that no
  // read is running.
  impl->read_in_flight = false;
  impl->arrived = std::move(ev);
  impl->wake.cancel();
}

template <class WS>
asio::awaitable<Result<void, WsClientError>> write_all(RelaySocket::Impl& impl, WS& ws) {
  // A message leaves the queue only after its write succeeds.
  while (!impl.queued.empty()) {
    error_code ec;
    co_await ws.async_write(asio::buffer(impl.queued.front()), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // On a write error the rest of the queue is dropped and the byte count reset, so those
      // messages are never sent.
      impl.queued.clear();
      impl.queued_bytes = 0;
      co_return Err(map_stream_error(ec, impl.config.max_message_bytes));
    }
    impl.queued_bytes -= impl.queued.front().size();
    impl.queued.pop_front();
  }
  co_return Result<void, WsClientError>();
}

template <class WS>
asio::awaitable<Result<void, WsClientError>> close_stream(RelaySocket::Impl& impl, WS& ws) {
  error_code ec;
  // Sends a close frame with no status code and no reason.
  const websocket::close_reason no_reason;  // no status code, no reason
  co_await ws.async_close(no_reason, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Err(map_stream_error(ec, impl.config.max_message_bytes));
  co_return Result<void, WsClientError>();
}

}  // namespace

RelaySocket::RelaySocket(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
RelaySocket::RelaySocket(RelaySocket&&) noexcept = default;
// The old Impl moves into dropped, whose destructor aborts it, so a replaced connection is closed.
RelaySocket& RelaySocket::operator=(RelaySocket&& other) noexcept {
  if (this != &other) {
    RelaySocket dropped(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

RelaySocket::~RelaySocket() {
  if (!impl_) return;
  // Closing runs on the connection's own executor, never beside its handlers.
  auto ex = impl_->ex;
  // dispatch runs inline when already on ex, otherwise it queues the call; the lambda owns the
  // Impl until it runs.
  asio::dispatch(ex, [impl = std::move(impl_)] { impl->abort(); });
}

asio::any_io_executor RelaySocket::get_executor() const { return impl_->ex; }

std::size_t RelaySocket::max_message_bytes() const noexcept { return impl_->config.max_message_bytes; }

// True when read would return at once: an outcome is waiting, or the stream has ended and no read
// is running.
bool RelaySocket::read_ready() const noexcept {
  return impl_->arrived.has_value() || (impl_->ended && !impl_->read_in_flight);
}

bool RelaySocket::has_queued() const noexcept { return !impl_->queued.empty(); }

asio::awaitable<WsReadEvent> RelaySocket::read() {
  std::shared_ptr<Impl> impl = impl_;
  // Readers share one read_one: a new one is spawned only when none is running and no outcome
  // waits.
  if (!impl->read_in_flight && !impl->arrived) {
    if (impl->ended) co_return WsReadEvent{};
    impl->read_in_flight = true;
    if (impl->tls)
      asio::co_spawn(impl->ex, read_one(impl, *impl->tls), asio::detached);
    else
      asio::co_spawn(impl->ex, read_one(impl, *impl->plain), asio::detached);
  }
  // cancel wakes every waiter. The first to resume takes the outcome; any other waiter finds it
  // gone and throws operation_aborted.
  while (!impl->arrived) {
    error_code ec;
    co_await impl->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Woken without an outcome: this reader was cancelled.
    if (!impl->arrived) throw boost::system::system_error(asio::error::operation_aborted);
  }
  WsReadEvent ev = std::move(*impl->arrived);
  impl->arrived.reset();
  // An End or Error outcome marks the stream ended, so later reads return at once.
  if (ev.kind != WsReadEvent::Kind::Binary) impl->ended = true;
  co_return ev;
}

Result<void, WsClientError> RelaySocket::queue(std::vector<std::uint8_t> message) {
  // Written as a subtraction so the sum cannot overflow. For example, with a cap of 1000 and 900
  // bytes queued, 150 bytes are refused and 100 accepted.
  if (message.size() > impl_->config.max_write_buffer_bytes - impl_->queued_bytes)
    return Err(WsClientError::of(WsClientError::Kind::WriteBufferFull));
  impl_->queued_bytes += message.size();
  impl_->queued.push_back(std::move(message));
  return {};
}

asio::awaitable<Result<void, WsClientError>> RelaySocket::flush() {
  std::shared_ptr<Impl> impl = impl_;
  // No co_await inside a conditional expression: g++ 12 copies such a
  // result bit by bit, and a string inside it then points into the callee's
  // freed frame.
  if (impl->tls) {
    auto written = co_await write_all(*impl, *impl->tls);
    co_return written;
  }
  auto written = co_await write_all(*impl, *impl->plain);
  co_return written;
}

// Waiting for readiness means writing out the whole queue.
asio::awaitable<Result<void, WsClientError>> RelaySocket::ready() { return flush(); }

// Queued messages go out first; if a write fails, no close frame is sent.
asio::awaitable<Result<void, WsClientError>> RelaySocket::close() {
  std::shared_ptr<Impl> impl = impl_;
  auto flushed = co_await flush();
  if (!flushed) co_return flushed;
  if (impl->tls) {
    auto closed = co_await close_stream(*impl, *impl->tls);
    co_return closed;
  }
  auto closed = co_await close_stream(*impl, *impl->plain);
  co_return closed;
}

asio::awaitable<Result<RelaySocket, WsClientError>> connect_ws(const Uri& uri, ConnectConfig config) {
  auto ex = co_await asio::this_coro::executor;
  bool use_tls;
  if (uri.scheme == "wss") use_tls = true;
  else if (uri.scheme == "ws") use_tls = false;
  else co_return Err(WsClientError::of(WsClientError::Kind::Url, "URL scheme not supported"));

  // Without an explicit port, wss uses 443 and ws uses 80.
  auto hp = split_authority(uri.authority, use_tls ? 443 : 80);
  if (!hp) co_return Err(WsClientError::of(WsClientError::Kind::Url, hp.error()));

  auto impl = std::make_shared<RelaySocket::Impl>(ex, config);
  if (use_tls) {
    auto ctx = client_tls_context();
    if (!ctx) co_return Err(WsClientError::of(WsClientError::Kind::Tls, ctx.error()));
    // The stream is built over the context kept in ssl_ctx below.
    impl->tls = std::make_unique<RelaySocket::Impl::Tls>(ex, **ctx);
    impl->ssl_ctx = std::move(*ctx);
  } else {
    impl->plain = std::make_unique<RelaySocket::Impl::Plain>(ex);
  }

  auto state = std::make_shared<AttemptState>(ex);
  state->impl = impl;
  asio::steady_timer deadline(ex);
  deadline.expires_after(config.attempt_timeout);
  // The weak_ptr keeps the handler from holding the attempt alive. A cancelled timer gives ec set,
  // so the handler does nothing.
  deadline.async_wait([weak = std::weak_ptr<AttemptState>(state)](const error_code& ec) {
    if (ec) return;
    if (auto s = weak.lock()) s->expire();
  });

  auto outcome = co_await run_attempt(state, uri, *hp, use_tls);
  // done is set before the cancel, so a handler already queued as expired does nothing.
  state->done = true;
  deadline.cancel();
  // An expiry wins over the attempt's own error, which is then reported as timed_out.
  if (state->expired) {
    impl->abort();
    co_return Err(WsClientError::io(make_error_code(asio::error::timed_out)));
  }
  if (!outcome) {
    impl->abort();
    co_return Err(std::move(outcome).error());
  }
  // Only a fully set-up connection leaves this function; every other path closes the socket first.
  co_return RelaySocket(std::move(impl));
}

// Each failure doubles the pause until it reaches pause_limit. With first_pause 100 ms and
// pause_limit 1 s, the pauses are 100, 200, 400 and 800 ms; the fifth failure, with the pause at
// 1600 ms, is returned. A first_pause at or above the limit gives one attempt only.
asio::awaitable<Result<RelaySocket, RelayClientError>> connect_ws_with_backoff(Uri uri, ConnectConfig config) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  std::chrono::milliseconds delay = config.first_pause;
  for (;;) {
    auto attempt = co_await connect_ws(uri, config);
    if (attempt) co_return std::move(*attempt);
    if (delay >= config.pause_limit)
      co_return Err(RelayClientError::websocket_error(BoxedError(ConnectError(std::move(attempt).error()))));
    pause.expires_after(delay);
    // use_awaitable throws if the pause is cancelled.
    co_await pause.async_wait(asio::use_awaitable);
    delay *= 2;
  }
}

}  // namespace lumenar::relay

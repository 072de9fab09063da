#include "server_tools/timeout_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>
#include <utility>

#include "pellam/reader.hpp"

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace lumenar::relay {

Result<RoomClients, pellam::PellamError> decode_room_clients(std::span<const std::uint8_t> bytes) {
  pellam::Reader r(bytes, pellam::Budget::Unlimited);
  const std::uint32_t count = LUMENAR_TRY(r.compact());
  RoomClients clients;
  std::optional<ClientId> previous;
  // Entries are taken one by one: nothing is reserved from the announced count.
  for (std::uint32_t i = 0; i < count; ++i) {
    const ClientId id = LUMENAR_TRY(pellam::Codec<ClientId>::read(r));
    const auto key = LUMENAR_TRY(r.fixed<32>());
    if (previous && id < *previous) return Err(pellam::PellamError::custom(pellam::kNotSorted));
    previous = id;
    TransportKey k;
    std::copy(key.begin(), key.end(), k.begin());
    clients.insert_or_assign(id, k);
  }
  return clients;
}

std::vector<std::uint8_t> encode_room_clients(const RoomClients& clients) {
  std::vector<std::pair<ClientId, TransportKey>> sorted(clients.begin(), clients.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint8_t> out;
  pellam::Writer w(out);
  (void)w.compact(sorted.size());  // a roster never has 2^32 entries
  for (const auto& [id, key] : sorted) {
    w.u16(id.get());
    w.bytes(key);
  }
  return out;
}

TimeoutSocket::TimeoutSocket(RelaySocket socket, LinkConfig config)
    : socket_(std::move(socket)), config_(config), duration_(config.roster_limit) {}

void TimeoutSocket::set_duration(std::chrono::nanoseconds d) {
  duration_ = d;
  deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
}

struct TimeoutSocket::Waiter {
  asio::steady_timer timer;
  bool rearmed = false;  // the wait was cut short by a fresh deadline, not by the race
};

asio::awaitable<void> TimeoutSocket::until_deadline() {
  auto ex = co_await asio::this_coro::executor;
  Waiter waiter{asio::steady_timer(ex)};
  waiters_.push_back(&waiter);
  struct Unregister {
    std::vector<Waiter*>& list;
    Waiter* self;
    ~Unregister() { std::erase(list, self); }
  } unregister{waiters_, &waiter};
  for (;;) {
    // Step 1 of every wait: arm a fresh deadline unless one is running.
    if (!armed_) {
      deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration_);
      armed_ = true;
    }
    waiter.timer.expires_at(deadline_);
    auto [ec] = co_await waiter.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    const bool rearmed = std::exchange(waiter.rearmed, false);
    // Cancelled because the operation won the race: nothing to report (and
    // nothing thrown, which would cost more than the wait itself).
    if (ec && !rearmed) co_return;
    auto cancelled = co_await asio::this_coro::cancellation_state;
    if (cancelled.cancelled() != asio::cancellation_type::none) co_return;
    if (armed_ && Clock::now() >= deadline_) co_return;
  }
}

void TimeoutSocket::operation_completed() {
  armed_ = false;
  if (waiters_.empty()) return;
  // What still waits continues under a deadline counted from this completion.
  deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration_);
  armed_ = true;
  for (Waiter* w : waiters_) {
    w->rearmed = true;
    w->timer.expires_at(deadline_);
  }
}

namespace {

// The awaitable operators flatten variant results into their own variant;
// a wrapper keeps an operation's result (which may be a variant) intact.
template <class T>
struct Completed {
  T value;
};

template <class T>
asio::awaitable<Completed<T>> completed(asio::awaitable<T> op) {
  T value = co_await std::move(op);
  co_return Completed<T>{std::move(value)};
}

}  // namespace

template <class T>
asio::awaitable<std::optional<T>> TimeoutSocket::limited(asio::awaitable<T> op) {
  // g++ 12 mishandles temporaries inside co_await expressions: everything is named.
  auto wrapped = completed(std::move(op));
  auto deadline = until_deadline();
  auto race = std::move(wrapped) || std::move(deadline);
  auto outcome = co_await std::move(race);
  if (outcome.index() == 0) {
    operation_completed();
    co_return std::get<0>(std::move(outcome)).value;
  }
  // Timed out: `armed` stays set.
  co_return std::nullopt;
}

asio::awaitable<TimedRelayRead> TimeoutSocket::receive_relay_message() {
  if (socket_.read_ready()) {
    // Completes at the first poll: no wait, so no deadline to race.
    RelayRead now = co_await read_relay_message(socket_);
    operation_completed();
    TimedRelayRead out = std::visit([](auto&& v) -> TimedRelayRead { return std::move(v); }, std::move(now));
    co_return out;
  }
  auto op = read_relay_message(socket_);
  auto read = co_await limited(std::move(op));
  if (!read) co_return TimeoutError(duration_);
  co_return std::visit([](auto&& v) -> TimedRelayRead { return std::move(v); }, std::move(*read));
}

asio::awaitable<Result<void, DeadlineError>> TimeoutSocket::send_ready_with_deadline() {
  if (!socket_.has_queued()) {
    // Nothing held back: ready at the first poll.
    operation_completed();
    co_return Result<void, DeadlineError>();
  }
  auto op = socket_.ready();
  auto r = co_await limited(std::move(op));
  if (!r) co_return Err(DeadlineError(TimeoutError(duration_)));
  if (!*r) co_return Err(DeadlineError(std::move(*r).error()));
  co_return Result<void, DeadlineError>();
}

asio::awaitable<Result<void, DeadlineError>> TimeoutSocket::flush_with_deadline() {
  auto op = socket_.flush();
  auto r = co_await limited(std::move(op));
  if (!r) co_return Err(DeadlineError(TimeoutError(duration_)));
  if (!*r) co_return Err(DeadlineError(std::move(*r).error()));
  co_return Result<void, DeadlineError>();
}

asio::awaitable<Result<void, WsExecutorError>> TimeoutSocket::close_with_deadline() {
  auto op = socket_.close();
  auto r = co_await limited(std::move(op));
  if (!r) co_return Err(WsExecutorError::operation_timed_out(TimeoutError(duration_)));
  if (!*r) co_return Err(WsExecutorError::websocket(RelayMessageError::websocket(std::move(*r).error())));
  co_return Result<void, WsExecutorError>();
}

namespace {

WsExecutorError from_deadline_error(DeadlineError e) {
  if (auto* t = std::get_if<TimeoutError>(&e)) return WsExecutorError::operation_timed_out(*t);
  return WsExecutorError::websocket(RelayMessageError::websocket(std::get<WsClientError>(std::move(e))));
}

}  // namespace

asio::awaitable<Result<void, WsExecutorError>> websocket_sink_send(TimeoutSocket& socket, ClientId own,
                                                                  const mpc::PartyMap<ClientId>& clients,
                                                                  OutgoingMessage message) {
  auto ready = co_await socket.send_ready_with_deadline();
  if (!ready) co_return Err(from_deadline_error(std::move(ready).error()));
  auto written = write_websocket_message(socket.connection(), own, clients, std::move(message));
  if (!written) co_return written;
  auto flushed = co_await socket.flush_with_deadline();
  if (!flushed) co_return Err(from_deadline_error(std::move(flushed).error()));
  co_return Result<void, WsExecutorError>();
}

namespace {

using RosterResult = Result<std::pair<ClientId, RoomClients>, RelayClientError>;

// The decisions about the first message, kept out of the coroutine: results
// are built here, so no temporary of theirs lives across a suspension.
RosterResult roster_from_first_read(TimedRelayRead first, TimeoutSocket& socket) {
  if (std::holds_alternative<EndOfStream>(first)) return Err(RelayClientError::socket_closed());
  if (auto* t = std::get_if<TimeoutError>(&first)) return Err(RelayClientError::operation_timed_out(*t));
  if (auto* e = std::get_if<RelayMessageError>(&first))
    return Err(RelayClientError::websocket_error(BoxedError(std::move(*e))));
  auto& routed = std::get<RoutedMessage>(first);
  // The roster comes from the relay itself; there is no second chance.
  if (routed.from != kRelayClientId) return Err(RelayClientError::received_message_from_self());
  auto clients = decode_room_clients(routed.payload);
  if (!clients) return Err(RelayClientError::deserialize_failed(clients.error()));
  socket.set_duration(socket.config().session_limit);
  return std::pair<ClientId, RoomClients>(routed.to, std::move(*clients));
}

}  // namespace

asio::awaitable<RosterResult> receive_room_clients(TimeoutSocket& socket) {
  TimedRelayRead first = co_await socket.receive_relay_message();
  RosterResult result = roster_from_first_read(std::move(first), socket);
  co_return result;
}

}  // namespace lumenar::relay

#include "executor/ws_relay_link.hpp"

#include <variant>

#include "server_tools/framing.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;
using mpc::RelayIoError;

namespace {

using ReceiveResult = Result<std::optional<mpc::RoutedPayload>, RelayIoError>;

// The decisions about one read, kept out of the coroutine so that no result
// temporary lives across a suspension.
ReceiveResult from_read(relay::TimedRelayRead read) {
  if (auto* routed = std::get_if<relay::RoutedMessage>(&read)) {
    return std::optional<mpc::RoutedPayload>(mpc::RoutedPayload{routed->from, std::move(routed->payload)});
  }
  if (std::holds_alternative<relay::EndOfStream>(read)) return std::optional<mpc::RoutedPayload>();
  if (auto* timeout = std::get_if<relay::TimeoutError>(&read)) {
    return Err(RelayIoError::receive(relay::WsExecutorError::operation_timed_out(*timeout)));
  }
  return Err(RelayIoError::receive(
      relay::WsExecutorError::websocket(std::get<relay::RelayMessageError>(std::move(read)))));
}

relay::WsExecutorError from_deadline(relay::DeadlineError e) {
  if (auto* t = std::get_if<relay::TimeoutError>(&e)) return relay::WsExecutorError::operation_timed_out(*t);
  return relay::WsExecutorError::websocket(
      relay::RelayMessageError::websocket(std::get<relay::WsClientError>(std::move(e))));
}

}  // namespace

asio::awaitable<ReceiveResult> WsRelayLink::receive() {
  relay::TimedRelayRead read = co_await socket_->receive_relay_message();
  ReceiveResult out = from_read(std::move(read));
  co_return out;
}

asio::awaitable<Result<void, RelayIoError>> WsRelayLink::send(mpc::ClientId to, std::vector<std::uint8_t> payload) {
  using Out = Result<void, RelayIoError>;
  auto ready = co_await socket_->send_ready_with_deadline();
  if (!ready) co_return Err(RelayIoError::send(from_deadline(std::move(ready).error())));
  auto queued = socket_->connection().queue(relay::encode_routed(own_, to, payload));
  if (!queued) {
    co_return Err(RelayIoError::send(
        relay::WsExecutorError::websocket(relay::RelayMessageError::websocket(std::move(queued).error()))));
  }
  auto flushed = co_await socket_->flush_with_deadline();
  if (!flushed) co_return Err(RelayIoError::send(from_deadline(std::move(flushed).error())));
  co_return Out();
}

asio::awaitable<Result<void, RelayIoError>> WsRelayLink::close() {
  auto closed = co_await socket_->close_with_deadline();
  if (!closed) co_return Err(RelayIoError::send(std::move(closed).error()));
  co_return Result<void, RelayIoError>();
}

}  // namespace lumenar::executor

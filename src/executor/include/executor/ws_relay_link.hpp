// The relay WebSocket under its time limits as the link the encrypted
// transport runs on: routed payloads in, routed payloads out, an orderly close.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "mpc_infra/relay_link.hpp"
#include "server_tools/timeout_socket.hpp"

namespace lumenar::executor {

// Owns the session's TimeoutSocket once the roster has been read. Every
// failure is a WsExecutorError inside the direction it happened in:
//   receive: a time-out is OperationTimedOut, a relay read error Websocket(e),
//            the end of the stream nullopt (the transport reports SocketClosed);
//   send:    readiness, hand-over and flush under the shared timer; a time-out
//            is OperationTimedOut, a client error Websocket(WebSocketError(e));
//   close:   close_with_deadline, its error as a send error.
// A receive that is abandoned (its coroutine cancelled) loses no frame: the
// socket's read goes on and the next receive yields it.
class WsRelayLink final : public mpc::RelayLink {
 public:
  WsRelayLink(std::unique_ptr<relay::TimeoutSocket> socket, mpc::ClientId own) noexcept
      : socket_(std::move(socket)), own_(own) {}

  mpc::ClientId own_client_id() const noexcept { return own_; }
  relay::TimeoutSocket& socket() noexcept { return *socket_; }

  boost::asio::awaitable<Result<std::optional<mpc::RoutedPayload>, mpc::RelayIoError>> receive() override;
  boost::asio::awaitable<Result<void, mpc::RelayIoError>> send(mpc::ClientId to,
                                                             std::vector<std::uint8_t> payload) override;
  boost::asio::awaitable<Result<void, mpc::RelayIoError>> close() override;

 private:
  std::unique_ptr<relay::TimeoutSocket> socket_;
  mpc::ClientId own_;
};

}  // namespace lumenar::executor

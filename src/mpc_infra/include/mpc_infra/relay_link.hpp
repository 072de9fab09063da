// The relay connection as the encrypted transport sees it: routed payloads
// to and from the relay's numbered connections, and the errors of that link.
// The relay client proper (WebSocket, frames, time limits) implements it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/codec.hpp"

namespace lumenar::mpc {

// The relay's number for one connection in a room; never 0.
class ClientId {
 public:
  static constexpr std::optional<ClientId> from_u16(std::uint16_t v) noexcept {
    if (v == 0) return std::nullopt;
    return ClientId(v);
  }
  constexpr std::uint16_t get() const noexcept { return value_; }
  friend constexpr auto operator<=>(ClientId a, ClientId b) noexcept = default;

 private:
  explicit constexpr ClientId(std::uint16_t v) noexcept : value_(v) {}
  std::uint16_t value_;
};

// ClientId(9)
inline void debug_fmt(DebugWriter& w, const ClientId& id) { w.tuple("ClientId").field(id.get()).finish(); }

}  // namespace lumenar::mpc

template <>
struct std::hash<lumenar::mpc::ClientId> {
  std::size_t operator()(lumenar::mpc::ClientId id) const noexcept { return id.get(); }
};

namespace lumenar::mpc {

// Every connection of a room with its X25519 transport public key.
using RoomRoster = std::unordered_map<ClientId, std::array<std::uint8_t, 32>>;

// The failures that the transport itself finds on the link (the relay
// client reports its own, such as time-outs and WebSocket errors).
class RelayLinkError final : public Error {
 public:
  enum class Kind : std::uint8_t { SocketClosed, TooManyUnexpectedMessages, UnknownClient, UnknownParty };

  static RelayLinkError socket_closed() noexcept { return RelayLinkError(Kind::SocketClosed, 0); }
  static RelayLinkError too_many_unexpected_messages() noexcept {
    return RelayLinkError(Kind::TooManyUnexpectedMessages, 0);
  }
  static RelayLinkError unknown_client(ClientId c) noexcept { return RelayLinkError(Kind::UnknownClient, c.get()); }
  static RelayLinkError unknown_party(PartyId p) noexcept { return RelayLinkError(Kind::UnknownParty, p.value()); }

  Kind kind() const noexcept { return kind_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  RelayLinkError(Kind kind, std::uint16_t number) noexcept : kind_(kind), number_(number) {}
  Kind kind_;
  std::uint16_t number_;  // the ClientId or PartyId, where the kind has one
};

// A failure of the link in one direction, around the link's own error.
class RelayIoError final : public Error {
 public:
  enum class Kind : std::uint8_t { Send, Receive };

  static RelayIoError send(BoxedError inner) { return RelayIoError(Kind::Send, std::move(inner)); }
  static RelayIoError receive(BoxedError inner) { return RelayIoError(Kind::Receive, std::move(inner)); }

  Kind kind() const noexcept { return kind_; }
  const BoxedError& inner() const noexcept { return inner_; }
  // "Error while sending: `…`" / "Error while receiving: `…`"
  void display(std::string& out) const override;
  // Send(…) / Receive(…)
  void debug(DebugWriter& w) const override;

 private:
  RelayIoError(Kind kind, BoxedError inner) : kind_(kind), inner_(std::move(inner)) {}
  Kind kind_;
  BoxedError inner_;
};

struct RoutedPayload {
  ClientId from;
  std::vector<std::uint8_t> payload;
};

// One party's connection to the relay, used by one task at a time.
class RelayLink {
 public:
  virtual ~RelayLink() = default;

  // The next routed message, or nullopt when the relay's stream has ended.
  virtual boost::asio::awaitable<Result<std::optional<RoutedPayload>, RelayIoError>> receive() = 0;
  // Waits until the link takes a message, hands it over addressed from the
  // own connection to `to`, and flushes it.
  virtual boost::asio::awaitable<Result<void, RelayIoError>> send(ClientId to, std::vector<std::uint8_t> payload) = 0;
  // Closes the connection in an orderly way.
  virtual boost::asio::awaitable<Result<void, RelayIoError>> close() = 0;
};

}  // namespace lumenar::mpc

namespace lumenar::pellam {

// 2 bytes little-endian, never 0.
template <>
struct Codec<mpc::ClientId> {
  static constexpr std::size_t heap_size = sizeof(mpc::ClientId);
  static std::size_t size(mpc::ClientId) { return 2; }
  static Result<void, PellamWriteError> write(Writer& w, mpc::ClientId v) {
    w.u16(v.get());
    return {};
  }
  static Result<mpc::ClientId, PellamError> read(Reader& r) {
    const std::uint16_t v = LUMENAR_TRY(read_nonzero_u16(r));
    return *mpc::ClientId::from_u16(v);
  }
};

}  // namespace lumenar::pellam

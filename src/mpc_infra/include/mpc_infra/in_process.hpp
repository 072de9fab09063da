// In-process networks for tests and benchmarks: no sockets, no relay server.
//
// InProcessNetwork connects the session transports of n parties directly
// (plaintext). InProcessRelay routes payloads between numbered connections
// the way the relay does, so the encrypted transport and its handshakes run
// for real on top of it. Both let a test look at, change, drop or inject
// messages. Each party may run on its own strand; the networks are thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "mpc_infra/relay_link.hpp"
#include "mpc_infra/transport.hpp"

namespace lumenar::mpc {

// The in-process networks' own failures.
class InProcessError final : public Error {
 public:
  explicit InProcessError(std::string text) : text_(std::move(text)) {}
  void display(std::string& out) const override { out += text_; }
  void debug(DebugWriter& w) const override { w.tuple("InProcessError").field(text_).finish(); }

 private:
  std::string text_;
};

enum class FilterAction { Deliver, Drop };

class InProcessNetwork : public std::enable_shared_from_this<InProcessNetwork> {
 public:
  // Sees every message sent, in sending order, and may change it. Runs under
  // the network's lock.
  using Filter = std::function<FilterAction(PartyId from, PartyId to, Plaintext& bytes)>;

  // Parties 1..=party_count.
  static std::shared_ptr<InProcessNetwork> create(std::uint16_t party_count);

  // The transport of one party (one per party; asking again gives the same).
  std::shared_ptr<SessionTransport> transport(PartyId party);

  void set_filter(Filter filter);
  // Delivers `bytes` to `to` as if `from` had sent them.
  void inject(PartyId to, PartyId from, std::span<const std::uint8_t> bytes);
  // The next receive of `to` fails with `error` (after what is queued).
  void inject_error(PartyId to, BoxedError error);
  // How often the party's transport was closed, and whether that close fails.
  std::size_t close_count(PartyId party) const;
  void fail_close(PartyId party);
  // Messages sent so far (before filtering).
  std::size_t sent_count() const;

  struct Endpoint;

 private:
  friend class InProcessTransport;
  explicit InProcessNetwork(std::uint16_t party_count);
  Endpoint& endpoint(PartyId party) const;

  mutable std::mutex mutex_;
  Filter filter_;
  std::size_t sent_ = 0;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
};

class InProcessRelay : public std::enable_shared_from_this<InProcessRelay> {
 public:
  using Filter = std::function<FilterAction(ClientId from, ClientId to, std::vector<std::uint8_t>& payload)>;

  static std::shared_ptr<InProcessRelay> create();

  // A new connection with this number.
  std::shared_ptr<RelayLink> connect(ClientId client);

  void set_filter(Filter filter);
  void inject(ClientId to, ClientId from, std::vector<std::uint8_t> payload);
  void inject_error(ClientId to, RelayIoError error);
  // The relay's stream to `to` ends after what is queued.
  void end_stream(ClientId to);
  std::size_t close_count(ClientId client) const;
  void fail_close(ClientId client);
  // Payloads routed so far (before filtering).
  std::size_t routed_count() const;

  struct Connection;

 private:
  friend class InProcessRelayLink;
  InProcessRelay() = default;
  Connection* find(ClientId client) const;  // under the lock
  Connection& connection(ClientId client) const;

  mutable std::mutex mutex_;
  Filter filter_;
  std::size_t routed_ = 0;
  std::vector<std::pair<ClientId, std::shared_ptr<Connection>>> connections_;
};

}  // namespace lumenar::mpc

/*
 * Simulates, inside one process, both a party-to-party network and a relay that routes payloads
 * between client ids, so protocols can run without sockets. Each party or client owns a mailbox: a
 * send pushes straight into the target's mailbox once a shared, mutex-guarded filter has chosen to
 * deliver it, and a receive awaits the own mailbox. Every transport or link holds the network or
 * relay it came from. The network and the relay also let the caller inject messages, errors and
 * end-of-stream markers, count sends and closes, and make close report failure.
 */
#include "mpc_infra/in_process.hpp"

#include <atomic>
#include <variant>

#include "base/fatal.hpp"
#include "mpc_infra/mailbox.hpp"
#include "pellam/writer.hpp"

namespace lumenar::mpc {

namespace asio = boost::asio;

// ---- Plaintext network ----

struct InProcessNetwork::Endpoint {
  // Holds either a delivered message or an error put there by inject_error.
  detail::Mailbox<std::variant<IncomingMessage, BoxedError>> inbox;
  std::weak_ptr<SessionTransport> transport;  // the transport owns the network, not the reverse
  // Counts every close call, including ones that report failure.
  std::atomic<std::size_t> closes{0};
  // Set by fail_close; close then returns an error after it has still closed the inbox.
  std::atomic<bool> close_fails{false};
};

class InProcessTransport final : public SessionTransport {
 public:
  InProcessTransport(std::shared_ptr<InProcessNetwork> network, PartyId me) : network_(std::move(network)), me_(me) {}

  PartyId my_party_id() const noexcept override { return me_; }

  asio::awaitable<Result<IncomingMessage, BoxedError>> receive() override {
    auto item = co_await network_->endpoint(me_).inbox.pop();
    // An empty pop is reported as a closed connection.
    if (!item) co_return Err(BoxedError(InProcessError("in-process connection closed")));
    if (auto* error = std::get_if<BoxedError>(&*item)) co_return Err(std::move(*error));
    co_return std::move(std::get<IncomingMessage>(*item));
  }

  asio::awaitable<Result<void, BoxedError>> send(PartyId to, Plaintext plaintext) override {
    // PartyIds run from 1 to the party count, so only ids above the count are refused here.
    if (to.value() > network_->endpoints_.size()) co_return Err(BoxedError(InProcessError("no such party")));
    FilterAction action = FilterAction::Deliver;
    {
      std::lock_guard lock(network_->mutex_);
      // Counted under the lock before filtering, so sent_count includes messages the filter drops.
      ++network_->sent_;
      if (network_->filter_) action = network_->filter_(me_, to, plaintext);
    }
    if (action == FilterAction::Deliver) {
      // Pushed after the lock is released; the receiver is told the true sender me_.
      network_->endpoint(to).inbox.push(IncomingMessage{me_, std::move(plaintext)});
    }
    co_return Result<void, BoxedError>();
  }

  asio::awaitable<Result<void, BoxedError>> close() override {
    auto& self = network_->endpoint(me_);
    self.closes.fetch_add(1);
    // The inbox is closed even when close_fails is set, so a failing close still shuts this
    // endpoint.
    self.inbox.close();
    if (self.close_fails.load()) co_return Err(BoxedError(InProcessError("close failed")));
    co_return Result<void, BoxedError>();
  }

 private:
  std::shared_ptr<InProcessNetwork> network_;
  PartyId me_;
};

InProcessNetwork::InProcessNetwork(std::uint16_t party_count) {
  // Endpoint i serves PartyId i + 1.
  for (std::uint16_t i = 0; i < party_count; ++i) endpoints_.push_back(std::make_unique<Endpoint>());
}

std::shared_ptr<InProcessNetwork> InProcessNetwork::create(std::uint16_t party_count) {
  // Always owned by a shared_ptr because transport calls shared_from_this, which needs one.
  return std::shared_ptr<InProcessNetwork>(new InProcessNetwork(party_count));
}

InProcessNetwork::Endpoint& InProcessNetwork::endpoint(PartyId party) const {
  LUMENAR_ASSERT(party.value() <= endpoints_.size(), "No such party in the in-process network. Bug!");
  // PartyIds are 1-based: party 1 is endpoints_[0].
  return *endpoints_[party.value() - 1];
}

std::shared_ptr<SessionTransport> InProcessNetwork::transport(PartyId party) {
  Endpoint& e = endpoint(party);
  std::lock_guard lock(mutex_);
  // A transport still held elsewhere is handed out again, so each party has at most one live
  // transport; once its last holder drops it, a new one is made.
  auto transport = e.transport.lock();
  if (!transport) {
    transport = std::make_shared<InProcessTransport>(shared_from_this(), party);
    e.transport = transport;
  }
  return transport;
}

void InProcessNetwork::set_filter(Filter filter) {
  std::lock_guard lock(mutex_);
  filter_ = std::move(filter);
}

void InProcessNetwork::inject(PartyId to, PartyId from, std::span<const std::uint8_t> bytes) {
  // Bypasses the filter and the sent counter, and from need not be the real sender.
  endpoint(to).inbox.push(IncomingMessage{from, Plaintext(bytes.begin(), bytes.end())});
}

void InProcessNetwork::inject_error(PartyId to, BoxedError error) { endpoint(to).inbox.push(std::move(error)); }

std::size_t InProcessNetwork::close_count(PartyId party) const { return endpoint(party).closes.load(); }

void InProcessNetwork::fail_close(PartyId party) { endpoint(party).close_fails.store(true); }

std::size_t InProcessNetwork::sent_count() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

// ---- Relay ----

struct InProcessRelay::Connection {
  // nullopt in the inbox: the end of the stream.
  detail::Mailbox<std::variant<RoutedPayload, RelayIoError, std::monostate>> inbox;
  std::atomic<std::size_t> closes{0};
  std::atomic<bool> close_fails{false};
};

class InProcessRelayLink final : public RelayLink {
 public:
  InProcessRelayLink(std::shared_ptr<InProcessRelay> relay, ClientId me, std::shared_ptr<InProcessRelay::Connection> c)
      : relay_(std::move(relay)), me_(me), connection_(std::move(c)) {}

  asio::awaitable<Result<std::optional<RoutedPayload>, RelayIoError>> receive() override {
    using Out = Result<std::optional<RoutedPayload>, RelayIoError>;
    auto item = co_await connection_->inbox.pop();
    // A closed mailbox and an end_stream marker both end the stream with an empty optional instead
    // of an error.
    if (!item || std::holds_alternative<std::monostate>(*item)) co_return Out(std::optional<RoutedPayload>());
    if (auto* error = std::get_if<RelayIoError>(&*item)) co_return Err(std::move(*error));
    co_return Out(std::optional<RoutedPayload>(std::move(std::get<RoutedPayload>(*item))));
  }

  asio::awaitable<Result<void, RelayIoError>> send(ClientId to, std::vector<std::uint8_t> payload) override {
    // The relay refuses what its WebSocket limit would refuse: the routed
    // message is the case byte, two ClientIds and the payload as a byte string.
    if (5 + pellam::compact_size(payload.size()) + payload.size() > kMaxRelayMessageSize) {
      // An oversize payload is refused before the filter runs and is not counted as routed.
      co_return Err(RelayIoError::send(InProcessError("Space limit exceeded")));
    }
    FilterAction action = FilterAction::Deliver;
    InProcessRelay::Connection* target = nullptr;
    {
      std::lock_guard lock(relay_->mutex_);
      // Counted for every message that passes the size check, including ones the filter drops or
      // that go to an unknown client.
      ++relay_->routed_;
      if (relay_->filter_) action = relay_->filter_(me_, to, payload);
      // Looked up under the lock; the push then happens after the lock is released.
      target = relay_->find(to);
    }
    // The relay drops messages for connections it does not know.
    if (action == FilterAction::Deliver && target != nullptr) target->inbox.push(RoutedPayload{me_, std::move(payload)});
    co_return Result<void, RelayIoError>();
  }

  asio::awaitable<Result<void, RelayIoError>> close() override {
    connection_->closes.fetch_add(1);
    // Only this link's inbox is closed; the relay keeps the connection in its list.
    connection_->inbox.close();
    if (connection_->close_fails.load()) co_return Err(RelayIoError::send(InProcessError("close failed")));
    co_return Result<void, RelayIoError>();
  }

 private:
  std::shared_ptr<InProcessRelay> relay_;
  ClientId me_;
  std::shared_ptr<InProcessRelay::Connection> connection_;
};

std::shared_ptr<InProcessRelay> InProcessRelay::create() { return std::shared_ptr<InProcessRelay>(new InProcessRelay()); }

InProcessRelay::Connection* InProcessRelay::find(ClientId client) const {
  // Linear scan over every connection; each caller shown here holds mutex_.
  for (const auto& [id, connection] : connections_) {
    if (id == client) return connection.get();
  }
  return nullptr;
}

std::shared_ptr<RelayLink> InProcessRelay::connect(ClientId client) {
  auto connection = std::make_shared<Connection>();
  {
    std::lock_guard lock(mutex_);
    // Each ClientId may connect once; connecting it again fails this assertion.
    LUMENAR_ASSERT(find(client) == nullptr, "ClientId connected twice to the in-process relay. Bug!");
    connections_.emplace_back(client, connection);
  }
  return std::make_shared<InProcessRelayLink>(shared_from_this(), client, std::move(connection));
}

void InProcessRelay::set_filter(Filter filter) {
  std::lock_guard lock(mutex_);
  filter_ = std::move(filter);
}

InProcessRelay::Connection& InProcessRelay::connection(ClientId client) const {
  // The lock covers only the lookup; the reference stays valid while the list keeps the
  // connection's shared_ptr.
  std::lock_guard lock(mutex_);
  Connection* c = find(client);
  LUMENAR_ASSERT(c != nullptr, "No such connection in the in-process relay. Bug!");
  return *c;
}

void InProcessRelay::inject(ClientId to, ClientId from, std::vector<std::uint8_t> payload) {
  connection(to).inbox.push(RoutedPayload{from, std::move(payload)});
}

void InProcessRelay::inject_error(ClientId to, RelayIoError error) { connection(to).inbox.push(std::move(error)); }

// The marker makes the client's receive return an empty optional.
void InProcessRelay::end_stream(ClientId to) { connection(to).inbox.push(std::monostate{}); }

std::size_t InProcessRelay::close_count(ClientId client) const {
  std::lock_guard lock(mutex_);
  Connection* c = find(client);
  // An unknown client reports 0 closes instead of failing the assertion in connection.
  return c != nullptr ? c->closes.load() : 0;
}

void InProcessRelay::fail_close(ClientId client) {
  std::lock_guard lock(mutex_);
  // An unknown client is ignored.
  if (Connection* c = find(client)) c->close_fails.store(true);
}

std::size_t InProcessRelay::routed_count() const {
  std::lock_guard lock(mutex_);
  return routed_;
}

}  // namespace lumenar::mpc

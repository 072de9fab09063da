// The run loop of a session.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <map>

#include "mpc_infra/executor.hpp"
#include "strand_queue.hpp"

namespace lumenar::mpc {

namespace asio = boost::asio;

namespace {

// How long the loop waits for room in an instance's channel.
constexpr auto kHandOverLimit = std::chrono::milliseconds(100);

// The one receive of the transport that is in flight, and where it lands.
struct InFlight {
  bool done = false;
  std::optional<Result<IncomingMessage, BoxedError>> result;
  std::exception_ptr failure;  // an internal error of the transport
  detail::Signal* waker = nullptr;
};

asio::awaitable<void> receive_one(std::shared_ptr<SessionTransport> transport, std::shared_ptr<InFlight> slot) {
  try {
    slot->result.emplace(co_await transport->receive());
  } catch (...) {
    // Also the way a cancelled receive ends; nobody looks at it then.
    slot->failure = std::current_exception();
  }
  slot->done = true;
  if (slot->waker != nullptr) slot->waker->notify();
}

}  // namespace

struct ExecutorManager::Impl {
  std::shared_ptr<SessionTransport> transport;
  CommandReceiver commands;
  std::size_t max_pending_uc_tags;
  std::size_t max_pending_messages_per_tag;
  std::shared_ptr<detail::HeldBytes> held;
  PartyId me;

  // Ordered maps: tags come from peers, and a hash table would let them
  // choose collisions.
  std::map<UcTag, PartyList> party_lists;  // entries are never removed
  std::map<UcTag, std::vector<ProtocolReceivedMessage>> pending;
  std::map<UcTag, InstanceSender> registered;

  std::shared_ptr<InFlight> in_flight;
  std::shared_ptr<asio::cancellation_signal> in_flight_cancel;
  bool ran = false;

  Impl(ExecutorConfig config, CommandReceiver receiver)
      : transport(std::move(config.transport)),
        commands(std::move(receiver)),
        max_pending_uc_tags(config.max_pending_uc_tags),
        max_pending_messages_per_tag(config.max_pending_messages_per_tag),
        held(std::make_shared<detail::HeldBytes>(config.max_held_bytes)),
        me(transport->my_party_id()) {}

  ~Impl() { shut_down(); }

  void start_receive(const asio::any_io_executor& ex, detail::Signal& wake) {
    in_flight = std::make_shared<InFlight>();
    in_flight->waker = &wake;
    in_flight_cancel = std::make_shared<asio::cancellation_signal>();
    // The completion handler keeps the signal alive until the slot is cleared.
    asio::co_spawn(ex, receive_one(transport, in_flight),
                   asio::bind_cancellation_slot(in_flight_cancel->slot(),
                                                [keep = in_flight_cancel](std::exception_ptr) {}));
  }

  // Ends the receive in flight and closes every channel: later commands
  // fail, and each instance reads what it has and then sees the end.
  void shut_down() noexcept {
    if (in_flight) {
      in_flight->waker = nullptr;
      in_flight.reset();
    }
    if (in_flight_cancel) {
      in_flight_cancel->emit(asio::cancellation_type::terminal);
      in_flight_cancel.reset();
    }
    if (commands.alive()) {
      commands.queue().set_receiver_signal(nullptr);
      CommandReceiver closing = std::move(commands);
    }
    registered.clear();
    pending.clear();
  }

  // Waits up to the hand-over limit for room in the instance's channel.
  asio::awaitable<Result<void, ManagerError>> hand_over(InstanceSender& sender, ProtocolReceivedMessage& message) {
    const auto deadline = detail::Signal::Clock::now() + kHandOverLimit;
    const detail::PushResult r = co_await sender.queue().push_until(message, deadline);
    if (r == detail::PushResult::Full) co_return Err(ManagerError(ManagerError::FailedToSendToExecutor));
    // Closed: the instance's handle is gone and its Deregister is queued
    // behind this event; the message has no reader and is dropped.
    co_return Result<void, ManagerError>();
  }

  asio::awaitable<Result<void, ManagerError>> serve(RegisterCommand command) {
    auto known = party_lists.find(command.tag);
    if (known != party_lists.end()) {
      LUMENAR_ASSERT(*known->second == *command.parties, "Parties should be the same! Bug!");
    } else {
      party_lists.emplace(command.tag, command.parties);
    }
    auto [slot, inserted] = registered.emplace(command.tag, std::move(command.sender));
    LUMENAR_ASSERT(inserted, "Already registered! Bug!");
    auto parked = pending.find(command.tag);
    if (parked == pending.end()) co_return Result<void, ManagerError>();
    std::vector<ProtocolReceivedMessage> messages = std::move(parked->second);
    pending.erase(parked);
    for (auto& message : messages) {
      auto handed = co_await hand_over(slot->second, message);
      if (!handed.ok()) co_return handed;  // the rest of the list goes with the loop
    }
    co_return Result<void, ManagerError>();
  }

  void serve(const DeregisterCommand& command) {
    LUMENAR_ASSERT(registered.erase(command.tag) == 1, "Deregister non existing! Bug!");
    LUMENAR_ASSERT(!pending.contains(command.tag), "Deregistered party with pending messages! Bug!");
  }

  asio::awaitable<Result<void, ManagerError>> serve(SendCommand command) {
    LUMENAR_ASSERT(command.to != me, "Can't send message to self! Bug!");
    command.payload.insert(command.payload.end(), command.tag.begin(), command.tag.end());
    auto sent = co_await transport->send(command.to, std::move(command.payload));
    if (!sent.ok()) co_return Err(ManagerError::communication(std::move(sent).error()));
    co_return Result<void, ManagerError>();
  }

  asio::awaitable<Result<void, ManagerError>> serve(BroadcastCommand command) {
    command.payload.insert(command.payload.end(), command.tag.begin(), command.tag.end());
    auto list = party_lists.find(command.tag);
    LUMENAR_ASSERT(list != party_lists.end(), "no entry found for key");
    const PartyList parties = list->second;
    for (PartyId to : *parties) {
      if (to == me) continue;
      auto sent = co_await transport->send(to, command.payload);
      if (!sent.ok()) co_return Err(ManagerError::communication(std::move(sent).error()));
    }
    co_return Result<void, ManagerError>();
  }

  asio::awaitable<Result<void, ManagerError>> serve_command(ExecutorCommand command) {
    switch (command.index()) {
      case 0: co_return co_await serve(std::get<RegisterCommand>(std::move(command)));
      case 1: serve(std::get<DeregisterCommand>(command)); co_return Result<void, ManagerError>();
      case 2: co_return co_await serve(std::get<SendCommand>(std::move(command)));
      default: co_return co_await serve(std::get<BroadcastCommand>(std::move(command)));
    }
  }

  asio::awaitable<Result<void, ManagerError>> serve_incoming(IncomingMessage incoming) {
    if (incoming.bytes.size() < kUcTagSize || incoming.from == me) {
      co_return Err(ManagerError(ManagerError::ReceivedAnUnexpectedMessage));
    }
    UcTag tag;
    std::copy(incoming.bytes.end() - kUcTagSize, incoming.bytes.end(), tag.begin());
    const std::size_t size = incoming.bytes.size();
    incoming.bytes.resize(size - kUcTagSize);
    ProtocolReceivedMessage message{std::move(incoming.bytes), incoming.from};

    // Held from here until its instance takes it. Past the session's budget
    // the message can be neither handed over nor parked, and the session
    // ends with the limit error of where it was going: for a registered
    // instance the budget's own (its channel may have room, and no hand-over
    // waited), for an unregistered tag the parking limit's.
    auto target = registered.find(tag);
    const bool charged = held->try_charge(size);
    if (charged) message.held = detail::HeldCharge(held, size);
    if (target != registered.end()) {
      if (!charged) co_return Err(ManagerError(ManagerError::HeapSizeLimitExceeded));
      co_return co_await hand_over(target->second, message);
    }
    if (!charged) co_return Err(ManagerError(ManagerError::TooManyPendingUCTags));

    // Parked until the instance registers, within the limits.
    auto parked = pending.find(tag);
    if (parked != pending.end()) {
      if (parked->second.size() >= max_pending_messages_per_tag) {
        co_return Err(ManagerError(ManagerError::TooManyPendingMessagesPerTag));
      }
      parked->second.push_back(std::move(message));
    } else {
      if (pending.size() >= max_pending_uc_tags) co_return Err(ManagerError(ManagerError::TooManyPendingUCTags));
      pending[tag].push_back(std::move(message));
    }
    co_return Result<void, ManagerError>();
  }

  asio::awaitable<Result<void, ManagerError>> run() {
    LUMENAR_ASSERT(!ran, "The run loop runs once. Bug!");
    ran = true;
    const auto ex = co_await asio::this_coro::executor;
    detail::Signal wake(ex);
    struct ShutDownOnExit {
      Impl* self;
      ~ShutDownOnExit() { self->shut_down(); }
    } on_exit{this};
    commands.queue().set_receiver_signal(&wake);
    start_receive(ex, wake);

    for (;;) {
      // A waiting command always goes first, so registrations queued before
      // a message is taken are in force when it is routed.
      if (auto command = commands.queue().try_pop()) {
        auto served = co_await serve_command(std::move(*command));
        if (!served.ok()) co_return served;
        continue;
      }
      if (commands.queue().finished()) break;
      if (in_flight->done) {
        std::shared_ptr<InFlight> landed = std::move(in_flight);
        if (landed->failure) std::rethrow_exception(landed->failure);
        auto received = std::move(*landed->result);
        if (!received.ok()) co_return Err(ManagerError::communication(std::move(received).error()));
        auto served = co_await serve_incoming(std::move(received).value());
        if (!served.ok()) co_return served;
        start_receive(ex, wake);
        continue;
      }
      co_await wake.wait();
    }

    // Every handle is gone and every command served.
    (void)co_await transport->close();  // a failed close changes nothing
    LUMENAR_ASSERT(registered.empty(), "Not all parties were deregistered! Bug!");
    // Messages still parked here were for instances that never registered
    // or had already finished (late or stray messages). The protocol run has
    // its result by now, so they are discarded and the session ends well.
    co_return Result<void, ManagerError>();
  }
};

ExecutorManager::ExecutorManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ExecutorManager::ExecutorManager(ExecutorManager&&) noexcept = default;
ExecutorManager& ExecutorManager::operator=(ExecutorManager&&) noexcept = default;
ExecutorManager::~ExecutorManager() = default;

asio::awaitable<Result<void, ManagerError>> ExecutorManager::run() {
  LUMENAR_ASSERT(impl_ != nullptr, "Run of a moved-from manager. Bug!");
  return impl_->run();
}

ExecutorManager launch(ExecutorConfig config) {
  LUMENAR_ASSERT(config.command_receiver.has_value(), "build_executor must be called before launch! Bug!");
  LUMENAR_ASSERT(config.transport != nullptr, "launch needs the session's transport. Bug!");
  CommandReceiver receiver = std::move(*config.command_receiver);
  config.command_receiver.reset();
  return ExecutorManager(std::make_unique<ExecutorManager::Impl>(std::move(config), std::move(receiver)));
}

asio::awaitable<Result<void, ManagerError>> executor_run_loop(ExecutorConfig config) {
  ExecutorManager manager = launch(std::move(config));
  co_return co_await manager.run();
}

asio::awaitable<JoinHandle<Result<void, ManagerError>>> executor_task(ExecutorConfig config) {
  co_return co_await spawn_on_current_runtime(executor_run_loop(std::move(config)));
}

}  // namespace lumenar::mpc

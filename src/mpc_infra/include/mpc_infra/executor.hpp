// The message executor of a session: handles on protocol instances, the
// commands they queue, the run loop that owns the session's connection, and
// typed sending, broadcasting and receiving.
//
// Every coroutine of a session (the run loop, the protocol, sub-protocol
// tasks) runs on one strand, so the session's queues and handles need no
// locks. Protocol code reads as straight-line coroutines:
//
//   if (auto sent = broadcast(exec, commitment); !sent.ok()) co_return sent.take_error();
//   auto stream = receive_from_others<Digest32>(exec);
//   while (auto item = co_await stream.next()) {
//     if (!item->ok()) co_return std::move(*item).take_error();
//     auto& [value, from] = item->value();
//   }
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/fatal.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/random.hpp"
#include "mpc_infra/infra_error.hpp"
#include "mpc_infra/party.hpp"
#include "mpc_infra/task.hpp"
#include "mpc_infra/transport.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::mpc {

namespace detail {
template <class T>
class StrandQueue;
}  // namespace detail

namespace detail {

// The bytes of received messages that a session holds undelivered, against
// its budget. Shared by the run loop and every message it holds; all of them
// live on the session's strand.
class HeldBytes {
 public:
  explicit HeldBytes(std::size_t limit) noexcept : limit_(limit) {}
  // False, and nothing charged, when `bytes` more would exceed the budget.
  bool try_charge(std::size_t bytes) noexcept {
    if (bytes > limit_ - held_) return false;
    held_ += bytes;
    return true;
  }
  void release(std::size_t bytes) noexcept { held_ -= std::min(bytes, held_); }
  std::size_t held() const noexcept { return held_; }
  std::size_t limit() const noexcept { return limit_; }

 private:
  std::size_t limit_;
  std::size_t held_ = 0;
};

// One held message's share of the budget, given back when the message is
// delivered or dropped, wherever it is at the time.
class HeldCharge {
 public:
  HeldCharge() noexcept = default;
  HeldCharge(std::shared_ptr<HeldBytes> budget, std::size_t bytes) noexcept
      : budget_(std::move(budget)), bytes_(bytes) {}
  HeldCharge(HeldCharge&& other) noexcept : budget_(std::move(other.budget_)), bytes_(other.bytes_) {
    other.bytes_ = 0;
  }
  HeldCharge& operator=(HeldCharge&& other) noexcept {
    if (this != &other) {
      release();
      budget_ = std::move(other.budget_);
      bytes_ = other.bytes_;
      other.bytes_ = 0;
    }
    return *this;
  }
  HeldCharge(const HeldCharge&) = delete;
  HeldCharge& operator=(const HeldCharge&) = delete;
  ~HeldCharge() { release(); }

  void release() noexcept {
    if (budget_) budget_->release(bytes_);
    budget_.reset();
    bytes_ = 0;
  }

 private:
  std::shared_ptr<HeldBytes> budget_;
  std::size_t bytes_ = 0;
};

}  // namespace detail

// A message handed to an instance: the plaintext without its tag, and its sender.
struct ProtocolReceivedMessage {
  Plaintext payload;
  PartyId from;
  // Its bytes on the session's budget while it waits to be delivered.
  detail::HeldCharge held = {};
};

using PartyList = std::shared_ptr<const std::vector<PartyId>>;

// The sending end of one instance's bounded channel, held by the run loop
// while the instance is registered. Dropping it closes the channel once the
// instance has read what is in it.
class InstanceSender {
 public:
  explicit InstanceSender(std::shared_ptr<detail::StrandQueue<ProtocolReceivedMessage>> queue);
  InstanceSender(InstanceSender&& other) noexcept;
  InstanceSender& operator=(InstanceSender&& other) noexcept;
  InstanceSender(const InstanceSender&) = delete;
  InstanceSender& operator=(const InstanceSender&) = delete;
  ~InstanceSender();

  detail::StrandQueue<ProtocolReceivedMessage>& queue() const noexcept { return *queue_; }

 private:
  void release() noexcept;
  std::shared_ptr<detail::StrandQueue<ProtocolReceivedMessage>> queue_;
};

struct RegisterCommand {
  UcTag tag;
  InstanceSender sender;
  // The instance's parties, ascending, own party included.
  PartyList parties;
};
struct DeregisterCommand {
  UcTag tag;
};
struct SendCommand {
  // The encoded value, with 32 bytes of room reserved for the tag.
  Plaintext payload;
  PartyId to;
  UcTag tag;
};
struct BroadcastCommand {
  Plaintext payload;
  UcTag tag;
};
using ExecutorCommand = std::variant<RegisterCommand, DeregisterCommand, SendCommand, BroadcastCommand>;

using CommandQueue = detail::StrandQueue<ExecutorCommand>;

// A sending end of the session's unbounded command channel. Each handle holds
// one; when the last is gone, the run loop finishes what is queued and ends.
class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<CommandQueue> queue);
  CommandSender(const CommandSender& other);
  CommandSender& operator=(const CommandSender& other);
  CommandSender(CommandSender&& other) noexcept;
  CommandSender& operator=(CommandSender&& other) noexcept;
  ~CommandSender();

  // False when the run loop has ended; the command is then dropped.
  bool push(ExecutorCommand command) const;

 private:
  void release() noexcept;
  std::shared_ptr<CommandQueue> queue_;
};

// The receiving end of the command channel. Dropping it makes every later
// command fail.
class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&& other) noexcept;
  CommandReceiver(const CommandReceiver&) = delete;
  CommandReceiver& operator=(const CommandReceiver&) = delete;
  ~CommandReceiver();

  bool alive() const noexcept { return queue_ != nullptr; }
  CommandQueue& queue() const noexcept { return *queue_; }

 private:
  void release() noexcept;
  std::shared_ptr<CommandQueue> queue_;
};

// The set-up record of a session's executor.
struct ExecutorConfig {
  std::shared_ptr<SessionTransport> transport;
  // Filled by build_executor, taken by launch.
  std::optional<CommandReceiver> command_receiver;
  std::size_t max_pending_uc_tags = kMinPendingUcTags;
  std::size_t max_pending_messages_per_tag = kMinPendingMessagesPerTag;
  std::size_t channel_capacity = kMinChannelCapacity;
  std::size_t max_held_bytes = kMinHeldBytes;
  // The session seed behind every instance's generator; drawn from the
  // operating system when absent. Only tests fix it, to repeat a run
  // exactly: an instance's generator then draws no fresh nonce either.
  std::optional<SecretArray<32>> seed;

  // A config whose limits suit a session of `party_count` parties (session_limits).
  static ExecutorConfig for_session(std::shared_ptr<SessionTransport> transport, std::size_t party_count);
};

// Why a run loop ended early.
class ManagerError final : public Error {
 public:
  enum class Kind : std::uint8_t {
    CommunicationError,
    ReceivedAnUnexpectedMessage,
    FailedToSendToExecutor,
    TooManyPendingUCTags,
    TooManyPendingMessagesPerTag,
    // The session's budget of held bytes has no room for a message that its
    // registered instance would take: no channel was full and nothing timed
    // out. (Past the budget, a message for an unregistered tag ends the loop
    // as TooManyPendingUCTags.)
    HeapSizeLimitExceeded,
  };
  using enum Kind;

  ManagerError(Kind kind);  // NOLINT: ManagerError::FailedToSendToExecutor reads as the error
  static ManagerError communication(BoxedError inner) { return ManagerError(std::move(inner)); }

  Kind kind() const noexcept { return kind_; }
  // The transport's error of a CommunicationError, else null.
  const BoxedError* inner() const noexcept { return inner_ ? &*inner_ : nullptr; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  explicit ManagerError(BoxedError inner) : kind_(Kind::CommunicationError), inner_(std::move(inner)) {}
  Kind kind_;
  std::optional<BoxedError> inner_;
};

// A protocol instance's handle on the session. Moving it moves the
// registration; dropping it deregisters the instance.
class Executor {
 public:
  Executor(Executor&& other) noexcept;
  Executor& operator=(Executor&& other) noexcept;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  ~Executor();

  const UcTag& tag() const noexcept { return tag_; }
  PartyId party_id() const noexcept { return own_; }
  // The instance's parties, ascending, own party included.
  std::span<const PartyId> parties() const noexcept { return *parties_; }
  const PartyList& shared_parties() const noexcept { return parties_; }
  std::size_t channel_capacity() const noexcept { return capacity_; }
  // The instance's own generator, keyed by the session seed and the tag.
  crypto::ChaCha8Rng& rng() noexcept { return rng_; }

  // ---- Used by the typed operations below ----

  // Fatal unless `party` is in the party list (a bug of the caller).
  void check_party(PartyId party) const;
  Result<void, BoxedError> queue_send(Plaintext payload, PartyId to) const;
  Result<void, BoxedError> queue_broadcast(Plaintext payload) const;
  // Starts a receive that waits for one message from each of `parties`.
  void begin_receive(std::vector<PartyId> parties);
  bool receive_done() const noexcept { return waiting_.empty(); }
  // The next message of a waited party: from the early buffer first, then
  // from the channel, buffering messages of parties not waited for.
  boost::asio::awaitable<Result<ProtocolReceivedMessage, ReceiveError>> next_from_waited();

 private:
  friend Executor executor_for_tag(const UcTag& tag, PartyId own, const CommandSender& commands,
                                   const PartyList& parties, std::size_t capacity, const SecretArray<32>& seed,
                                   bool repeatable);
  friend Executor child_executor(const Executor& parent, const UcLabel& label);
  friend boost::asio::awaitable<Result<Executor, BoxedError>> generate_uc_tag(Executor parent);

  Executor(crypto::ChaCha8Rng rng, const UcTag& tag, const SecretArray<32>& seed, PartyList parties,
           CommandSender commands, std::shared_ptr<detail::StrandQueue<ProtocolReceivedMessage>> inbox,
           std::size_t capacity, PartyId own, bool repeatable);
  bool take_waiting(PartyId party) noexcept;
  void release() noexcept;

  crypto::ChaCha8Rng rng_;
  UcTag tag_;
  SecretArray<32> seed_;
  PartyList parties_;
  std::optional<CommandSender> commands_;  // empty once moved from
  std::shared_ptr<detail::StrandQueue<ProtocolReceivedMessage>> inbox_;
  std::vector<ProtocolReceivedMessage> early_;
  std::vector<PartyId> waiting_;  // ascending
  std::size_t capacity_;
  std::size_t scan_ = 0;
  PartyId own_;
  bool repeatable_ = false;  // a test's fixed seed
};

// A new handle for `tag` whose registration is queued. When the run loop
// has already ended, the handle is returned all the same: its channel is
// closed, so its first send or receive reports ManagerChannelClosed.
Executor executor_for_tag(const UcTag& tag, PartyId own, const CommandSender& commands, const PartyList& parties,
                          std::size_t capacity, const SecretArray<32>& seed, bool repeatable = false);

// A handle on the child instance of `parent` under `label`. The parent stays usable.
Executor child_executor(const Executor& parent, const UcLabel& label);
inline Executor child_executor(const Executor& parent, std::string_view text) {
  return child_executor(parent, UcLabel::text(text));
}
inline Executor child_executor(const Executor& parent, std::string_view text, std::uint16_t a) {
  return child_executor(parent, UcLabel::text_u16(text, a));
}
inline Executor child_executor(const Executor& parent, std::string_view text, std::uint16_t a, std::uint16_t b) {
  return child_executor(parent, UcLabel::text_u16_u16(text, a, b));
}
inline Executor child_executor(const Executor& parent, std::uint16_t a, std::uint16_t b) {
  return child_executor(parent, UcLabel::u16_pair(a, b));
}
inline Executor child_executor(const Executor& parent, PartyId a, PartyId b) {
  return child_executor(parent, UcLabel::parties(a, b));
}

// A handle restricted to one peer; it uses the inner handle's tag and channels.
class TwoPartyExecutor {
 public:
  Executor& executor() noexcept { return exec_; }
  const Executor& executor() const noexcept { return exec_; }
  PartyId peer() const noexcept { return peer_; }
  // Own party and peer, ascending.
  std::span<const PartyId> pair() const noexcept { return *pair_; }

 private:
  friend TwoPartyExecutor two_party_executor(Executor exec, PartyId peer);
  TwoPartyExecutor(Executor exec, PartyId peer);
  Executor exec_;
  PartyList pair_;
  PartyId peer_;
};

// Fatal when `peer` is not a party of the handle's instance.
TwoPartyExecutor two_party_executor(Executor exec, PartyId peer);

// ---- Sending ----

namespace detail {
// The encoded value in a buffer with 32 bytes of room for the tag, or why
// it cannot be sent.
template <pellam::Encodable T>
Result<Plaintext, BoxedError> encode_payload(const T& value) {
  const std::size_t size = pellam::encoded_size(value);
  if (size > kMaxPayloadSize) return Err(BoxedError(MessageTooLargeError(size, kMaxPayloadSize)));
  Plaintext payload;
  payload.reserve(size + kUcTagSize);
  pellam::Writer w(payload);
  auto written = pellam::Codec<T>::write(w, value);
  if (!written.ok()) return Err(BoxedError(std::move(written).error()));
  return payload;
}
}  // namespace detail

// Queues `value` for one party of the instance; does not wait for it to leave.
template <pellam::Encodable T>
Result<void, BoxedError> send_to_party(const Executor& exec, PartyId to, const T& value) {
  exec.check_party(to);
  auto payload = detail::encode_payload(value);
  if (!payload.ok()) return std::move(payload).take_error();
  return exec.queue_send(std::move(payload).value(), to);
}

template <pellam::Encodable T>
Result<void, BoxedError> send_to_party(const TwoPartyExecutor& exec, const T& value) {
  return send_to_party(exec.executor(), exec.peer(), value);
}

// Queues `value` once for every other party of the instance.
template <pellam::Encodable T>
Result<void, BoxedError> broadcast(const Executor& exec, const T& value) {
  auto payload = detail::encode_payload(value);
  if (!payload.ok()) return std::move(payload).take_error();
  return exec.queue_broadcast(std::move(payload).value());
}

// ---- Receiving ----

template <class T>
struct Received {
  T value;
  PartyId from;
};

// One message from each waited party, in order of arrival (early messages
// first). Each step yields a value or the error of that step.
template <pellam::Encodable T>
class ReceiveStream {
 public:
  using Item = Result<Received<T>, BoxedError>;

  explicit ReceiveStream(Executor& exec) noexcept : exec_(&exec) {}

  // nullopt once every waited party has answered.
  boost::asio::awaitable<std::optional<Item>> next() {
    if (exec_->receive_done()) co_return std::nullopt;
    auto message = co_await exec_->next_from_waited();
    if (!message.ok()) co_return Item(Err(BoxedError(std::move(message).error())));
    auto value = pellam::decode_message<T>(message->payload);
    if (!value.ok()) co_return Item(Err(BoxedError(std::move(value).error())));
    co_return Item(Received<T>{std::move(value).value(), message->from});
  }

 private:
  Executor* exec_;
};

// Starts a receive of one message from every other party of the instance.
template <pellam::Encodable T>
ReceiveStream<T> receive_from_others(Executor& exec) {
  std::vector<PartyId> others;
  others.reserve(exec.parties().size());
  for (PartyId p : exec.parties()) {
    if (p != exec.party_id()) others.push_back(p);
  }
  exec.begin_receive(std::move(others));
  return ReceiveStream<T>(exec);
}

// The stream's values by sender; the first error ends the collection.
template <pellam::Encodable T>
boost::asio::awaitable<Result<PartyMap<T>, BoxedError>> collect_party_map(ReceiveStream<T> stream) {
  PartyMap<T> out;
  while (auto item = co_await stream.next()) {
    if (!item->ok()) co_return std::move(*item).take_error();
    auto& received = item->value();
    out.insert(received.from, std::move(received.value));
  }
  co_return out;
}

// One value from the first of `parties` to answer (callers pass one party).
template <pellam::Encodable T>
boost::asio::awaitable<Result<T, BoxedError>> receive_from_parties(Executor& exec, std::vector<PartyId> parties) {
  exec.begin_receive(std::move(parties));
  ReceiveStream<T> stream(exec);
  auto item = co_await stream.next();
  LUMENAR_ASSERT(item.has_value(), "We checked that waiting_len is not 0");
  if (!item->ok()) co_return std::move(*item).take_error();
  co_return std::move(item->value().value);
}

template <pellam::Encodable T>
boost::asio::awaitable<Result<T, BoxedError>> receive_from_parties(Executor& exec, PartyId peer) {
  return receive_from_parties<T>(exec, std::vector<PartyId>{peer});
}

template <pellam::Encodable T>
boost::asio::awaitable<Result<T, BoxedError>> receive_from_parties(TwoPartyExecutor& exec) {
  return receive_from_parties<T>(exec.executor(), std::vector<PartyId>{exec.peer()});
}

// A handle on a fresh tag agreed by a coin toss among the instance's
// parties. `parent` is dropped (deregistered) whatever the result.
boost::asio::awaitable<Result<Executor, BoxedError>> generate_uc_tag(Executor parent);

// ---- The run loop ----

// Builds the root handle and fills the config's command slot; nullopt when
// the slot was filled already. `all_party_ids` must hold the transport's own party.
std::optional<Executor> build_executor(ExecutorConfig& config, const UcTag& root,
                                       std::span<const PartyId> all_party_ids);

// The state of a session's run loop.
class ExecutorManager {
 public:
  ExecutorManager(ExecutorManager&&) noexcept;
  ExecutorManager& operator=(ExecutorManager&&) noexcept;
  ~ExecutorManager();

  // Serves commands and incoming messages until every handle is gone
  // (success) or the first error. Run it on the session's strand, once.
  boost::asio::awaitable<Result<void, ManagerError>> run();

 private:
  friend ExecutorManager launch(ExecutorConfig config);
  struct Impl;
  explicit ExecutorManager(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Fatal unless build_executor filled the config.
ExecutorManager launch(ExecutorConfig config);

boost::asio::awaitable<Result<void, ManagerError>> executor_run_loop(ExecutorConfig config);

// Spawns the run loop as a task on the calling coroutine's strand.
boost::asio::awaitable<JoinHandle<Result<void, ManagerError>>> executor_task(ExecutorConfig config);

}  // namespace lumenar::mpc

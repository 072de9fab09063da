/*
 * Builds and runs the per-instance handles of a multi-party protocol over two kinds of queue. One
 * shared, unbounded command queue takes Register, Send, Broadcast and Deregister commands from
 * every handle, for whichever run loop holds its receiver. One bounded inbox per tag gets that
 * tag's incoming messages from the run loop. build_executor creates the command queue and the root
 * handle and stores the receiver in the config; child_executor and generate_uc_tag derive further
 * tags and register each on the same queue. A receive is opened with begin_receive and drained
 * with next_from_waited, and dropping or overwriting a handle deregisters its tag and closes its
 * inbox.
 */
#include "mpc_infra/executor.hpp"

#include <algorithm>

#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "strand_queue.hpp"

namespace lumenar::mpc {

using InstanceQueue = detail::StrandQueue<ProtocolReceivedMessage>;

// ---- Channel ends ----

InstanceSender::InstanceSender(std::shared_ptr<InstanceQueue> queue) : queue_(std::move(queue)) {
  // Every live end is counted on the queue and release takes that count back once; a moved-from
  // end has a null queue_, so its destructor or a later assignment leaves the count alone.
  queue_->add_sender();
}
// Takes over the other end's count without adding one.
InstanceSender::InstanceSender(InstanceSender&& other) noexcept : queue_(std::move(other.queue_)) {}
InstanceSender& InstanceSender::operator=(InstanceSender&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}
InstanceSender::~InstanceSender() { release(); }
void InstanceSender::release() noexcept {
  if (queue_) queue_->remove_sender();
  queue_.reset();
}

CommandSender::CommandSender(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) { queue_->add_sender(); }
// A copy is a separate sending end with its own count, so the queue sees its senders gone only
// after every copy has been released.
CommandSender::CommandSender(const CommandSender& other) : queue_(other.queue_) {
  if (queue_) queue_->add_sender();
}
CommandSender& CommandSender::operator=(const CommandSender& other) {
  if (this != &other) {
    release();
    queue_ = other.queue_;
    if (queue_) queue_->add_sender();
  }
  return *this;
}
CommandSender::CommandSender(CommandSender&& other) noexcept : queue_(std::move(other.queue_)) {}
CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}
CommandSender::~CommandSender() { release(); }
void CommandSender::release() noexcept {
  if (queue_) queue_->remove_sender();
  queue_.reset();
}
// False for a moved-from end or whenever try_push reports anything but Ok, for instance after the
// receiver was closed; the command is then dropped.
bool CommandSender::push(ExecutorCommand command) const {
  return queue_ && queue_->try_push(command) == detail::PushResult::Ok;
}

CommandReceiver& CommandReceiver::operator=(CommandReceiver&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}
CommandReceiver::~CommandReceiver() { release(); }
// Closing the receiving side is what makes later pushes by the senders fail, which ended_commands
// relies on.
void CommandReceiver::release() noexcept {
  if (queue_) queue_->close_receiver();
  queue_.reset();
}

// Copies the four queue limits that session_limits derives from the party count; every other
// field, the seed included, keeps its default value.
ExecutorConfig ExecutorConfig::for_session(std::shared_ptr<SessionTransport> transport, std::size_t party_count) {
  const ExecutorLimits limits = session_limits(party_count);
  ExecutorConfig config;
  config.transport = std::move(transport);
  config.max_pending_uc_tags = limits.max_pending_uc_tags;
  config.max_pending_messages_per_tag = limits.max_pending_messages_per_tag;
  config.channel_capacity = limits.channel_capacity;
  config.max_held_bytes = limits.max_held_bytes;
  return config;
}

// ---- ManagerError ----

ManagerError::ManagerError(Kind kind) : kind_(kind) {
  // Only CommunicationError carries inner_, which display and debug dereference for that kind, so
  // this constructor must not build it.
  LUMENAR_ASSERT(kind != Kind::CommunicationError, "A CommunicationError needs its inner error. Bug!");
}

void ManagerError::display(std::string& out) const {
  switch (kind_) {
    case CommunicationError: inner_->display(out); return;
    case ReceivedAnUnexpectedMessage: out += "Received an unexpected message from the communicator"; return;
    case FailedToSendToExecutor:
      out += "Failed to send ProtocolReceivedMessage to executor, channel full, timeout: 100ms";
      return;
    case TooManyPendingUCTags: out += "Too many pending messages with unregistered UC tag"; return;
    case TooManyPendingMessagesPerTag: out += "Too many pending messages for a single unregistered UC tag"; return;
    case HeapSizeLimitExceeded: out += "Heap size limit exceeded"; return;
  }
}

void ManagerError::debug(DebugWriter& w) const {
  switch (kind_) {
    case CommunicationError: w.tuple("CommunicationError").field(*inner_).finish(); return;
    case ReceivedAnUnexpectedMessage: w.raw("ReceivedAnUnexpectedMessage"); return;
    case FailedToSendToExecutor: w.raw("FailedToSendToExecutor"); return;
    case TooManyPendingUCTags: w.raw("TooManyPendingUCTags"); return;
    case TooManyPendingMessagesPerTag: w.raw("TooManyPendingMessagesPerTag"); return;
    case HeapSizeLimitExceeded: w.raw("HeapSizeLimitExceeded"); return;
  }
}

// ---- Executor ----

namespace {

std::string not_in_parties(PartyId party, std::span<const PartyId> parties) {
  std::string text = party.to_string();
  text += " is not in parties set: ";
  DebugWriter w(text);
  debug_fmt(w, std::vector<PartyId>(parties.begin(), parties.end()));
  return text;
}

// A sending end to a channel whose run loop is gone, for handles made from
// a moved-from handle.
CommandSender ended_commands() {
  // Unbounded, so a push can fail here only because the receiver below is closed.
  auto queue = std::make_shared<CommandQueue>(detail::kUnbounded);
  CommandSender sender(queue);
  { CommandReceiver closing(queue); }  // dropped at once: every push fails
  return sender;
}

// Keyed by the session seed over the tag and a fresh nonce: a tag opened
// again after its handle was dropped must not replay the secret randomness
// that a protocol already drew under it. The stream is never compared with
// any peer's, so the nonce changes nothing on the wire.
crypto::ChaCha8Rng instance_rng(const SecretArray<32>& seed, const UcTag& tag, bool repeatable) {
  // The input is the tag followed by 16 zero-initialised bytes; only the non-repeatable case
  // overwrites them from the OS, so with repeatable set the same seed and tag give the same stream
  // every time.
  std::array<std::uint8_t, kUcTagSize + 16> input{};
  std::copy(tag.begin(), tag.end(), input.begin());
  if (!repeatable) crypto::os_random(std::span<std::uint8_t>(input).subspan(kUcTagSize));
  crypto::Digest32 digest = crypto::blake3_keyed(seed.span(), input);
  SecretArray<32> key(digest);
  // The digest is copied into the SecretArray and then wiped, leaving the SecretArray as the only
  // holder of the key until the generator is built.
  secure_wipe(digest.data(), digest.size());
  return crypto::ChaCha8Rng(key.span());
}

}  // namespace

Executor::Executor(crypto::ChaCha8Rng rng, const UcTag& tag, const SecretArray<32>& seed, PartyList parties,
                   CommandSender commands, std::shared_ptr<InstanceQueue> inbox, std::size_t capacity, PartyId own,
                   bool repeatable)
    : rng_(std::move(rng)),
      tag_(tag),
      seed_(seed),
      parties_(std::move(parties)),
      commands_(std::move(commands)),
      inbox_(std::move(inbox)),
      capacity_(capacity),
      own_(own),
      repeatable_(repeatable) {}

Executor::Executor(Executor&& other) noexcept
    : rng_(std::move(other.rng_)),
      tag_(other.tag_),
      seed_(other.seed_),
      parties_(std::move(other.parties_)),
      commands_(std::move(other.commands_)),
      inbox_(std::move(other.inbox_)),
      early_(std::move(other.early_)),
      waiting_(std::move(other.waiting_)),
      capacity_(other.capacity_),
      scan_(other.scan_),
      own_(other.own_),
      repeatable_(other.repeatable_) {
  // Moving an engaged optional leaves the source engaged with an emptied sender, so it is reset
  // explicitly; the moved-from handle then sends no DeregisterCommand and closes no inbox when
  // destroyed.
  other.commands_.reset();
  other.inbox_.reset();
}

Executor& Executor::operator=(Executor&& other) noexcept {
  if (this != &other) {
    // Releases the current tag first, deregistering it and closing its inbox, before taking over
    // the other handle's tag and buffers.
    release();
    rng_ = std::move(other.rng_);
    tag_ = other.tag_;
    seed_ = other.seed_;
    parties_ = std::move(other.parties_);
    commands_ = std::move(other.commands_);
    inbox_ = std::move(other.inbox_);
    early_ = std::move(other.early_);
    waiting_ = std::move(other.waiting_);
    capacity_ = other.capacity_;
    scan_ = other.scan_;
    own_ = other.own_;
    repeatable_ = other.repeatable_;
    other.commands_.reset();
    other.inbox_.reset();
  }
  return *this;
}

Executor::~Executor() { release(); }

void Executor::release() noexcept {
  if (commands_) {
    // After the run loop has ended the command is dropped, silently.
    try {
      (void)commands_->push(DeregisterCommand{tag_});
    } catch (...) {  // only allocation can throw here; a destructor must not
    }
    commands_.reset();
  }
  if (inbox_) {
    // Closed after the deregistration is queued; the buffered early messages and the waiting set
    // are discarded with it.
    inbox_->close_receiver();
    inbox_.reset();
  }
  early_.clear();
  waiting_.clear();
}

void Executor::check_party(PartyId party) const {
  // binary_search needs parties_ sorted, which build_executor guarantees; a party outside the list
  // ends the process through fatal instead of returning an error.
  if (!std::binary_search(parties_->begin(), parties_->end(), party)) fatal(not_in_parties(party, *parties_));
}

Result<void, BoxedError> Executor::queue_send(Plaintext payload, PartyId to) const {
  // Fails with ManagerChannelClosed both for a moved-from handle and when the queue refuses the
  // command; the payload is not sent in either case.
  if (!commands_ || !commands_->push(SendCommand{std::move(payload), to, tag_})) {
    return Err(BoxedError(ReceiveError(ReceiveError::ManagerChannelClosed)));
  }
  return {};
}

Result<void, BoxedError> Executor::queue_broadcast(Plaintext payload) const {
  if (!commands_ || !commands_->push(BroadcastCommand{std::move(payload), tag_})) {
    return Err(BoxedError(ReceiveError(ReceiveError::ManagerChannelClosed)));
  }
  return {};
}

void Executor::begin_receive(std::vector<PartyId> parties) {
  // A receive has to take one message from every awaited party before the next receive begins.
  LUMENAR_ASSERT(waiting_.empty(), "Should never be left with a non-empty buffer");
  // Sorting and removing duplicates lets take_waiting binary-search and makes each party count
  // once: [3, 1, 3] becomes [1, 3], so the receive ends after one message from party 1 and one
  // from party 3.
  std::sort(parties.begin(), parties.end());
  parties.erase(std::unique(parties.begin(), parties.end()), parties.end());
  waiting_ = std::move(parties);
  // Every buffered early message must be checked again against the new waiting set.
  scan_ = 0;
}

// True at most once per awaited party, since the party is removed; a second message from it in the
// same receive is not taken and goes to the early buffer.
bool Executor::take_waiting(PartyId party) noexcept {
  auto it = std::lower_bound(waiting_.begin(), waiting_.end(), party);
  if (it == waiting_.end() || *it != party) return false;
  waiting_.erase(it);
  return true;
}

boost::asio::awaitable<Result<ProtocolReceivedMessage, ReceiveError>> Executor::next_from_waited() {
  // Early messages first, each looked at once per receive.
  for (std::size_t i = scan_; i < early_.size(); ++i) {
    if (take_waiting(early_[i].from)) {
      ProtocolReceivedMessage message = std::move(early_[i]);
      early_.erase(early_.begin() + static_cast<std::ptrdiff_t>(i));
      scan_ = i;
      // Only messages kept in early_ keep their held member; a message handed out releases it
      // first.
      message.held.release();
      co_return message;
    }
  }
  scan_ = early_.size();
  // A moved-from handle has no inbox.
  if (!inbox_) co_return Err(ReceiveError(ReceiveError::ManagerChannelClosed));
  for (;;) {
    auto message = co_await inbox_->pop();
    // Also reached when the RegisterCommand was dropped, because the inbox then has no sender at
    // all.
    if (!message) co_return Err(ReceiveError(ReceiveError::ManagerChannelClosed));
    if (take_waiting(message->from)) {
      message->held.release();
      co_return std::move(*message);
    }
    // Early for a later receive, or surplus: held, within the limit.
    if (early_.size() >= capacity_) co_return Err(ReceiveError(ReceiveError::TooManyUnexpectedMessages));
    early_.push_back(std::move(*message));
    // The message just buffered is known not to match, so later calls in this receive skip it.
    scan_ = early_.size();
  }
}

Executor executor_for_tag(const UcTag& tag, PartyId own, const CommandSender& commands, const PartyList& parties,
                          std::size_t capacity, const SecretArray<32>& seed, bool repeatable) {
  // Each tag gets its own bounded inbox, using the same capacity that bounds the early buffer.
  auto inbox = std::make_shared<InstanceQueue>(capacity);
  // When the run loop has ended the command is dropped with the only sending
  // end of the new channel, so the handle's first receive reports the end.
  (void)commands.push(RegisterCommand{tag, InstanceSender(inbox), parties});
  // The handle keeps the seed, parties and capacity so that handles derived from it reuse them.
  return Executor(instance_rng(seed, tag, repeatable), tag, seed, parties, commands, std::move(inbox), capacity, own,
                  repeatable);
}

Executor child_executor(const Executor& parent, const UcLabel& label) {
  // The child tag depends only on the parent tag and the label, so parties deriving with the same
  // label reach the same tag; the parent stays registered.
  const UcTag tag = derive_child_tag(parent.tag_, label);
  // A moved-from parent yields a sender to an already-closed queue: the child's sends fail and its
  // first receive reports ManagerChannelClosed.
  const CommandSender commands = parent.commands_ ? *parent.commands_ : ended_commands();
  return executor_for_tag(tag, parent.own_, commands, parent.parties_, parent.capacity_, parent.seed_,
                          parent.repeatable_);
}

// pair_ holds the own id and the peer in ascending order, so own 3 and peer 1 give {1, 3}; it
// reads exec_, so exec_ must be initialised first, that is declared before pair_.
TwoPartyExecutor::TwoPartyExecutor(Executor exec, PartyId peer)
    : exec_(std::move(exec)),
      pair_(std::make_shared<const std::vector<PartyId>>(
          std::vector<PartyId>{std::min(exec_.party_id(), peer), std::max(exec_.party_id(), peer)})),
      peer_(peer) {}

TwoPartyExecutor two_party_executor(Executor exec, PartyId peer) {
  // parties() is sorted, as binary_search needs; a peer outside it ends the process through fatal.
  if (!std::binary_search(exec.parties().begin(), exec.parties().end(), peer)) {
    fatal(not_in_parties(peer, exec.parties()));
  }
  return TwoPartyExecutor(std::move(exec), peer);
}

boost::asio::awaitable<Result<Executor, BoxedError>> generate_uc_tag(Executor parent) {
  std::array<std::uint8_t, 32> mine;
  // Each party draws its 32-byte share from the instance generator and broadcasts it to all
  // others.
  parent.rng().fill(mine);
  {
    auto sent = broadcast(parent, mine);
    if (!sent.ok()) co_return sent.take_error();
  }
  std::vector<TagContribution> contributions;
  contributions.reserve(parent.parties().size());
  contributions.emplace_back(parent.party_id(), mine);
  auto stream = receive_from_others<std::array<std::uint8_t, 32>>(parent);
  while (auto item = co_await stream.next()) {
    if (!item->ok()) co_return std::move(*item).take_error();
    contributions.emplace_back(item->value().from, item->value().value);
  }
  LUMENAR_ASSERT(contributions.size() == parent.parties().size(), "Should never miss a party's contribution");
  // Sorting by PartyId gives every party the same list for coin_toss_digest, whatever order the
  // shares arrived in.
  std::sort(contributions.begin(), contributions.end(),
            [](const TagContribution& a, const TagContribution& b) { return a.first < b.first; });
  const UcTag tag = derive_generated_tag(parent.tag(), coin_toss_digest(contributions));
  const CommandSender commands = parent.commands_ ? *parent.commands_ : ended_commands();
  Executor fresh =
      executor_for_tag(tag, parent.own_, commands, parent.parties_, parent.capacity_, parent.seed_, parent.repeatable_);
  { Executor dropped = std::move(parent); }
  co_return fresh;
}

// ---- build_executor ----

std::optional<Executor> build_executor(ExecutorConfig& config, const UcTag& root,
                                       std::span<const PartyId> all_party_ids) {
  SecretArray<32> seed;
  if (config.seed) {
    seed = *config.seed;
  } else {
    crypto::os_random(std::span<std::uint8_t>(seed.data(), seed.size()));
  }
  // A receiver already present means this config has already built an executor; a second build
  // returns nullopt and leaves the config unchanged.
  if (config.command_receiver.has_value()) return std::nullopt;
  LUMENAR_ASSERT(all_party_ids.size() <= kMaxParties, "Too many parties");
  LUMENAR_ASSERT(config.transport != nullptr, "build_executor needs a transport. Bug!");
  LUMENAR_ASSERT(config.channel_capacity > 0, "The channel capacity must not be 0. Bug!");
  const PartyId own = config.transport->my_party_id();
  LUMENAR_ASSERT(std::find(all_party_ids.begin(), all_party_ids.end(), own) != all_party_ids.end(),
                 "my_party_id not in all_party_ids");
  std::vector<PartyId> sorted(all_party_ids.begin(), all_party_ids.end());
  // Sorted once here; check_party and two_party_executor depend on this order.
  std::sort(sorted.begin(), sorted.end());
  auto parties = std::make_shared<const std::vector<PartyId>>(std::move(sorted));

  // One command queue for the whole session: every handle derived from the root pushes into it,
  // and its single receiver is given to the run loop.
  auto queue = std::make_shared<CommandQueue>(detail::kUnbounded);
  CommandReceiver receiver(queue);
  CommandSender commands(queue);
  Executor exec =
      executor_for_tag(root, own, commands, parties, config.channel_capacity, seed, config.seed.has_value());
  // Stored after the root registered its tag, so the RegisterCommand already waits in the queue
  // for whoever runs the loop with this receiver.
  config.command_receiver.emplace(std::move(receiver));
  return exec;
}

}  // namespace lumenar::mpc

/*
 * Sets up and runs Noise-encrypted point-to-point channels between the parties of a session, over
 * a relay link that routes by client id. Parties are ordered by transport key, which fixes the
 * shared prologue. Each peer gets a Noise state whose role follows from key order, and the room
 * roster maps client ids to party ids both ways. EncryptedTransport::create builds the transport,
 * then noise_handshake_all must complete every handshake; only after that may send and receive
 * encrypt and decrypt, binding sender and recipient ids as associated data. While the handshake
 * waits for particular peers, messages from others are held in a bounded early buffer, and later
 * reads consume that buffer first.
 */
#include "mpc_infra/encrypted_transport.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "crypto/base58.hpp"
#include "mpc_infra/infra_error.hpp"

namespace lumenar::mpc {

// ---- Errors of the link ----

void RelayLinkError::display(std::string& out) const {
  switch (kind_) {
    case Kind::SocketClosed: out += "Socket closed too early"; return;
    case Kind::TooManyUnexpectedMessages: out += "Too many messages have came from unexpected parties"; return;
    case Kind::UnknownClient: {
      out += "The client ";
      DebugWriter w(out);
      // number_ is read as a client id under UnknownClient and as a party id under UnknownParty.
      debug_fmt(w, *ClientId::from_u16(number_));
      out += " is unknown";
      return;
    }
    case Kind::UnknownParty: {
      out += "The party ";
      DebugWriter w(out);
      debug_fmt(w, PartyId(number_));
      out += " is unknown";
      return;
    }
  }
}

void RelayLinkError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::SocketClosed: w.raw("SocketClosed"); return;
    case Kind::TooManyUnexpectedMessages: w.raw("TooManyUnexpectedMessages"); return;
    case Kind::UnknownClient: w.tuple("UnknownClient").field(*ClientId::from_u16(number_)).finish(); return;
    case Kind::UnknownParty: w.tuple("UnknownParty").field(PartyId(number_)).finish(); return;
  }
}

// The inner link error is quoted in backticks, e.g. a failed send on a closed socket reads: Error
// while sending: `Socket closed too early`.
void RelayIoError::display(std::string& out) const {
  out += kind_ == Kind::Send ? "Error while sending: `" : "Error while receiving: `";
  inner_.display(out);
  out += "`";
}

void RelayIoError::debug(DebugWriter& w) const {
  w.tuple(kind_ == Kind::Send ? "Send" : "Receive").field(inner_).finish();
}

// ---- Errors of the encrypted channel ----

void EncryptedExecutorError::display(std::string& out) const {
  switch (kind()) {
    // A communication error shows only the relay error's own text, with no prefix.
    case Kind::CommunicationError: std::get<RelayIoError>(payload_).display(out); return;
    case Kind::NoiseError:
      out += "The noise protocol failed: `";
      std::get<noise::NoiseError>(payload_).display(out);
      out += "`";
      return;
    case Kind::UnknownParty:
      out += "Received a message from an unknown party: `";
      out += std::get<PartyId>(payload_).to_string();
      out += "`";
      return;
  }
}

void EncryptedExecutorError::debug(DebugWriter& w) const {
  switch (kind()) {
    case Kind::CommunicationError: w.tuple("CommunicationError").field(std::get<RelayIoError>(payload_)).finish(); return;
    case Kind::NoiseError: w.tuple("NoiseError").field(std::get<noise::NoiseError>(payload_)).finish(); return;
    case Kind::UnknownParty: w.tuple("UnknownParty").field(std::get<PartyId>(payload_)).finish(); return;
  }
}

// Only the NoiseError kind has a source; std::get_if yields null for the other payloads.
const Error* EncryptedExecutorError::source() const noexcept { return std::get_if<noise::NoiseError>(&payload_); }

void EncryptedChannelError::display(std::string& out) const {
  switch (kind()) {
    case Kind::InnerError: std::get<RelayIoError>(payload_).display(out); return;
    case Kind::DecryptionError: out += "Failed to decrypt message"; return;
    case Kind::UnknownPartyId:
      out += "Failed to encrypt message, unknown party: ";
      out += std::get<PartyId>(payload_).to_string();
      return;
  }
}

void EncryptedChannelError::debug(DebugWriter& w) const {
  switch (kind()) {
    case Kind::InnerError: w.tuple("InnerError").field(std::get<RelayIoError>(payload_)).finish(); return;
    // The decryption kind carries the Noise error, which source() below returns.
    case Kind::DecryptionError: w.tuple("DecryptionError").field(std::get<noise::NoiseError>(payload_)).finish(); return;
    case Kind::UnknownPartyId: w.tuple("UnknownPartyId").field(std::get<PartyId>(payload_)).finish(); return;
  }
}

// Non-null only for DecryptionError, whose payload is the NoiseError.
const Error* EncryptedChannelError::source() const noexcept { return std::get_if<noise::NoiseError>(&payload_); }

void SessionSetupError::display(std::string& out) const {
  switch (kind_) {
    case Kind::TooManyParties:
      out += "Too many parties: ";
      // count_ is the party count that went over kMaxParties: distinct keys, or map entries.
      out += std::to_string(count_);
      out += ", at most ";
      out += std::to_string(kMaxParties);
      return;
    case Kind::OwnKeyMissing: out += "The own transport public key is not among the session's parties"; return;
    case Kind::OwnKeyDuplicated:
      out += "The own transport public key occurs more than once among the session's parties";
      return;
    case Kind::RosterKeyMismatch:
      out += "Mismatch between the public keys of the server and the ones provided";
      return;
  }
}

void SessionSetupError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::TooManyParties: w.tuple("TooManyParties").field(count_).finish(); return;
    case Kind::OwnKeyMissing: w.raw("OwnKeyMissing"); return;
    case Kind::OwnKeyDuplicated: w.raw("OwnKeyDuplicated"); return;
    case Kind::RosterKeyMismatch: w.raw("RosterKeyMismatch"); return;
  }
}

// ---- Parties and prologue ----

namespace {

// Feeds each party id as two little-endian bytes (id 258 gives 0x02, 0x01), then each key's bytes,
// into the prologue hasher in list order. Parties that build the same ordered lists therefore
// compute the same prologue.
void absorb(NoiseParties& parties) {
  for (PartyId id : parties.ids) {
    const std::uint8_t le[2] = {static_cast<std::uint8_t>(id.value()), static_cast<std::uint8_t>(id.value() >> 8)};
    parties.prologue_hasher.update(le);
  }
  for (const auto& key : parties.keys) parties.prologue_hasher.update(key.k);
}

// The 4 bytes of associated data: sender, then recipient, u16 little-endian.
std::array<std::uint8_t, 4> associated_data(PartyId sender, PartyId recipient) {
  // Sender 1 and recipient 3 give {1, 0, 3, 0}. The sender passes (own id, recipient) and the
  // receiver passes (sender, own id), so both compute the same bytes.
  return {static_cast<std::uint8_t>(sender.value()), static_cast<std::uint8_t>(sender.value() >> 8),
          static_cast<std::uint8_t>(recipient.value()), static_cast<std::uint8_t>(recipient.value() >> 8)};
}

}  // namespace

// Sorting and removing duplicates first makes the result independent of input order and repeats,
// and the party limit counts distinct keys only. Ids are positions in sorted order starting at 1:
// keys {C, A, C, B} become A=1, B=2, C=3.
Result<NoiseParties, SessionSetupError> noise_parties_from_keys(std::span<const noise::PublicKey> keys) {
  std::vector<noise::PublicKey> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.size() > kMaxParties) return Err(SessionSetupError::too_many_parties(sorted.size()));
  NoiseParties parties;
  parties.ids.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) parties.ids.push_back(PartyId(static_cast<std::uint16_t>(i + 1)));
  parties.keys = std::move(sorted);
  absorb(parties);
  return parties;
}

Result<NoiseParties, SessionSetupError> noise_parties_from_map(const PartyMap<noise::PublicKey>& map) {
  // The map's ids are kept as given and only their order changes, to key order, so the prologue
  // depends on the keys rather than on map iteration.
  if (map.size() > kMaxParties) return Err(SessionSetupError::too_many_parties(map.size()));
  std::vector<std::pair<PartyId, noise::PublicKey>> entries(map.begin(), map.end());
  // By key only; the stable sort keeps equal keys (a malformed share) in id order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  NoiseParties parties;
  for (auto& [id, key] : entries) {
    parties.ids.push_back(id);
    parties.keys.push_back(key);
  }
  absorb(parties);
  return parties;
}

// Walks the ordered keys, taking the entry equal to the own public key as the own id and creating
// one Noise state per other entry, keyed by that entry's party id. Both sides of a pair compare
// the same two keys, so one becomes initiator. With own key A below peer key B, this side
// initiates, while B's side sees B not below A and responds. The own key appearing twice, or
// never, fails.
Result<NoiseSetup, SessionSetupError> init_noise_states(const NoiseParties& parties, const noise::TransportKeypair& own) {
  const crypto::Digest32 prologue = parties.prologue();
  const noise::PublicKey mine = own.public_key();
  std::optional<PartyId> my_id;
  PartyMap<noise::NoiseState> states;
  for (std::size_t i = 0; i < parties.keys.size(); ++i) {
    const noise::PublicKey& key = parties.keys[i];
    if (key == mine) {
      if (my_id.has_value()) return Err(SessionSetupError(SessionSetupError::Kind::OwnKeyDuplicated));
      my_id = parties.ids[i];
      continue;
    }
    const auto role = mine < key ? noise::Role::Initiator : noise::Role::Responder;
    states.insert(parties.ids[i], noise::NoiseState(prologue, own, key, role));
  }
  if (!my_id.has_value()) return Err(SessionSetupError(SessionSetupError::Kind::OwnKeyMissing));
  // A malformed map could name the own id again for a peer's key.
  if (states.contains(*my_id)) return Err(SessionSetupError(SessionSetupError::Kind::OwnKeyDuplicated));
  return NoiseSetup{parties.ids, parties.keys, std::move(states), *my_id};
}

// Links each roster client except the own one to the party holding the same key bytes, in both
// directions. A roster key absent from the party keys fails with RosterKeyMismatch. A party that
// no roster entry names gets no client, and sending to it later fails with UnknownParty.
Result<ClientMaps, SessionSetupError> map_parties_to_clients(const RoomRoster& roster, ClientId my_client_id,
                                                             std::span<const PartyId> ids,
                                                             std::span<const noise::PublicKey> keys) {
  ClientMaps maps;
  for (const auto& entry : roster) {
    const ClientId client = entry.first;
    const auto& key_bytes = entry.second;
    if (client == my_client_id) continue;
    const auto found = std::find_if(keys.begin(), keys.end(), [&](const noise::PublicKey& k) { return k.k == key_bytes; });
    if (found == keys.end()) return Err(SessionSetupError(SessionSetupError::Kind::RosterKeyMismatch));
    // keys and ids run in parallel, so the key's index is the party's index; with repeated keys
    // the first match wins.
    const PartyId party = ids[static_cast<std::size_t>(found - keys.begin())];
    maps.client_to_party.emplace(client, party);
    maps.party_to_client.insert(party, client);
  }
  return maps;
}

std::string display_base58_key(std::span<const std::uint8_t, 32> key) { return crypto::base58_encode(key); }

// ---- The transport ----

EncryptedTransport::EncryptedTransport(std::shared_ptr<RelayLink> link, PartyId my_party_id, ClientId my_client_id,
                                       PartyMap<noise::NoiseState> noise_states, ClientMaps clients,
                                       std::size_t max_early_messages, std::size_t max_early_bytes)
    : link_(std::move(link)),
      max_early_messages_(max_early_messages),
      max_early_bytes_(max_early_bytes),
      client_to_party_(std::move(clients.client_to_party)),
      party_to_client_(std::move(clients.party_to_client)),
      my_party_id_(my_party_id),
      my_client_id_(my_client_id),
      noise_states_(std::move(noise_states)) {}

Result<std::shared_ptr<EncryptedTransport>, SessionSetupError> EncryptedTransport::create(
    std::shared_ptr<RelayLink> link, ClientId my_client_id, const RoomRoster& roster, const NoiseParties& parties,
    const noise::TransportKeypair& own) {
  // LUMENAR_TRY returns early with the setup error, so a failed step builds no transport.
  NoiseSetup setup = LUMENAR_TRY(init_noise_states(parties, own));
  ClientMaps clients = LUMENAR_TRY(map_parties_to_clients(roster, my_client_id, setup.ids, setup.keys));
  // Both early-message limits are derived from the party count, own party included.
  return std::make_shared<EncryptedTransport>(std::move(link), setup.my_party_id, my_client_id,
                                              std::move(setup.noise_states), std::move(clients),
                                              handshake_early_limit(setup.ids.size()),
                                              held_bytes_limit(setup.ids.size()));
}

// Binary search, so waiting_ must be sorted ascending by id. A found party is removed, so each
// waited-for peer is taken at most once per phase.
bool EncryptedTransport::take_waiting(PartyId party) noexcept {
  auto it = std::lower_bound(waiting_.begin(), waiting_.end(), party);
  if (it == waiting_.end() || *it != party) return false;
  waiting_.erase(it);
  return true;
}

Result<void, noise::NoiseError> encrypted_receive(noise::NoiseState& state, Plaintext& message, PartyId sender,
                                                  PartyId my_party_id) {
  // Valid only after the handshake has moved this state to transport mode.
  LUMENAR_ASSERT(state.is_transport(), "assertion failed: noise.is_transport()");
  const auto ad = associated_data(sender, my_party_id);
  LUMENAR_TRY(state.read_message(message, ad));
  // Decryption is in place; an n-byte ciphertext leaves n minus kTagSize bytes of plaintext once
  // the trailing tag is cut off.
  message.resize(message.size() - noise::kTagSize);
  return {};
}

Result<IncomingMessage, BoxedError> EncryptedTransport::decrypt_from(PartyId from, std::span<const std::uint8_t> ciphertext) {
  noise::NoiseState* state = noise_states_.get(from);
  // A sender without a Noise state fails as UnknownPartyId.
  if (state == nullptr) return Err(BoxedError(EncryptedChannelError::unknown_party_id(from)));
  // Decrypted in a buffer that is wiped when freed; the link's stays ciphertext.
  Plaintext message(ciphertext.begin(), ciphertext.end());
  auto opened = encrypted_receive(*state, message, from, my_party_id_);
  if (!opened.ok()) return Err(BoxedError(EncryptedChannelError::decryption(std::move(opened).error())));
  return IncomingMessage{from, std::move(message)};
}

boost::asio::awaitable<Result<IncomingMessage, BoxedError>> EncryptedTransport::receive() {
  // Messages buffered while a handshake waited for other peers are delivered first, oldest first,
  // before the link is read.
  if (!early_messages_.empty()) {
    HandshakeMessage held = std::move(early_messages_.front());
    early_messages_.pop_front();
    // Keeps the byte total in step with the buffer so the limit check in poll_handshake_messages
    // stays exact.
    early_bytes_ -= held.payload.size();
    // held.from is already a party id, resolved when the message was buffered.
    co_return decrypt_from(held.from, held.payload);
  }
  auto received = co_await link_->receive();
  if (!received.ok()) co_return Err(BoxedError(EncryptedChannelError::inner(std::move(received).error())));
  // An empty optional from the link means it closed, reported as SocketClosed.
  if (!received->has_value()) {
    co_return Err(BoxedError(EncryptedChannelError::inner(RelayIoError::receive(RelayLinkError::socket_closed()))));
  }
  RoutedPayload routed = std::move(**received);
  // Link messages carry the sender's client id; one outside the roster mapping fails as
  // UnknownClient.
  const auto party = client_to_party_.find(routed.from);
  if (party == client_to_party_.end()) {
    co_return Err(BoxedError(
        EncryptedChannelError::inner(RelayIoError::receive(RelayLinkError::unknown_client(routed.from)))));
  }
  co_return decrypt_from(party->second, routed.payload);
}

boost::asio::awaitable<Result<void, BoxedError>> EncryptedTransport::send(PartyId to, Plaintext plaintext) {
  // Checked here so the oversize case returns an error; encrypted_send only asserts the same
  // bound.
  if (plaintext.size() > kMaxPlaintextSize) {
    co_return Err(BoxedError(MessageTooLargeError(plaintext.size(), kMaxPlaintextSize)));
  }
  auto sent = co_await encrypted_send(*this, std::move(plaintext), to);
  if (!sent.ok()) co_return Err(BoxedError(std::move(sent).error()));
  co_return Result<void, BoxedError>();
}

boost::asio::awaitable<Result<void, BoxedError>> EncryptedTransport::close() {
  auto closed = co_await link_->close();
  if (!closed.ok()) co_return Err(BoxedError(std::move(closed).error()));
  co_return Result<void, BoxedError>();
}

// Grows the buffer by kTagSize and encrypts in place with (own id, recipient) as associated data.
// It then copies the ciphertext into the byte vector that the link sends to the recipient's
// client.
boost::asio::awaitable<Result<void, EncryptedChannelError>> encrypted_send(EncryptedTransport& t, Plaintext plaintext,
                                                                       PartyId to) {
  noise::NoiseState* state = t.noise_states_.get(to);
  if (state == nullptr) co_return Err(EncryptedChannelError::unknown_party_id(to));
  LUMENAR_ASSERT(state->is_transport(), "assertion failed: noise.is_transport()");
  LUMENAR_ASSERT(plaintext.size() <= kMaxPlaintextSize, "Should never fail");
  // Encrypted in place; a reallocation for the tag wipes the old buffer.
  plaintext.resize(plaintext.size() + noise::kTagSize);
  const auto ad = associated_data(t.my_party_id_, to);
  const bool written = state->write_message(plaintext, ad).ok();
  LUMENAR_ASSERT(written, "Should never fail");
  const ClientId* client = t.party_to_client_.get(to);
  if (client == nullptr) {
    co_return Err(EncryptedChannelError::inner(RelayIoError::send(RelayLinkError::unknown_party(to))));
  }
  auto sent = co_await t.link_->send(*client, std::vector<std::uint8_t>(plaintext.begin(), plaintext.end()));
  if (!sent.ok()) co_return Err(EncryptedChannelError::inner(std::move(sent).error()));
  co_return Result<void, EncryptedChannelError>();
}

// ---- Handshakes ----

namespace {

// Sends one handshake message the way the relay client sends any message.
boost::asio::awaitable<Result<void, EncryptedExecutorError>> send_handshake(RelayLink& link,
                                                                          const PartyMap<ClientId>& clients,
                                                                          PartyId to,
                                                                          std::vector<std::uint8_t> message) {
  // A party without a client in the roster mapping fails as an UnknownParty send error.
  const ClientId* client = clients.get(to);
  if (client == nullptr) {
    co_return Err(EncryptedExecutorError::communication(RelayIoError::send(RelayLinkError::unknown_party(to))));
  }
  auto sent = co_await link.send(*client, std::move(message));
  if (!sent.ok()) co_return Err(EncryptedExecutorError::communication(std::move(sent).error()));
  co_return Result<void, EncryptedExecutorError>();
}

// A peer's handshake message, already read into that peer's Noise state.
struct ReadHandshake {
  // The handshake message as received, its payload already consumed by read_message.
  HandshakeMessage message;
  // Points into the states map passed to read_next_handshake, which keeps ownership.
  noise::NoiseState* state;
};

// The next message of a waited-for peer, read into its state; none once
// every waited-for peer has been heard from.
boost::asio::awaitable<Result<std::optional<ReadHandshake>, EncryptedExecutorError>> read_next_handshake(
    EncryptedTransport& t, PartyMap<noise::NoiseState>& states) {
  using Out = Result<std::optional<ReadHandshake>, EncryptedExecutorError>;
  auto next = co_await poll_handshake_messages(t);
  if (!next.ok()) co_return std::move(next).take_error();
  // No waited-for peer remains, so the current phase is over.
  if (!next->has_value()) co_return Out(std::optional<ReadHandshake>());
  HandshakeMessage message = std::move(**next);
  noise::NoiseState* state = states.get(message.from);
  if (state == nullptr) co_return Err(EncryptedExecutorError::unknown_party(message.from));
  // Handshake messages carry empty associated data, unlike transport messages.
  auto read = state->read_message(message.payload, std::span<const std::uint8_t>());
  if (!read.ok()) co_return Err(EncryptedExecutorError::noise(std::move(read).error()));
  co_return Out(std::optional<ReadHandshake>(ReadHandshake{std::move(message), state}));
}

}  // namespace

// Returns the next message from a peer in waiting_, or none once waiting_ is empty. Buffered early
// messages are searched first, then the link is read. A message from a peer nobody waits for is
// buffered within the count and byte limits.
boost::asio::awaitable<Result<std::optional<HandshakeMessage>, EncryptedExecutorError>> poll_handshake_messages(
    EncryptedTransport& t) {
  using Out = Result<std::optional<HandshakeMessage>, EncryptedExecutorError>;
  if (t.waiting_.empty()) co_return Out(std::optional<HandshakeMessage>());
  // Entries before scan_position_ were already checked in this phase, and waiting_ only shrinks
  // within a phase, so none of them can match now.
  for (std::size_t i = t.scan_position_; i < t.early_messages_.size(); ++i) {
    if (t.take_waiting(t.early_messages_[i].from)) {
      HandshakeMessage message = std::move(t.early_messages_[i]);
      t.early_messages_.erase(t.early_messages_.begin() + static_cast<std::ptrdiff_t>(i));
      t.early_bytes_ -= message.payload.size();
      // The erase shifts the next entry into slot i, so the next scan resumes at i.
      t.scan_position_ = i;
      co_return Out(std::optional<HandshakeMessage>(std::move(message)));
    }
  }
  // The whole buffer has now been checked, so later scans in this phase skip it.
  t.scan_position_ = t.early_messages_.size();
  for (;;) {
    auto received = co_await t.link_->receive();
    if (!received.ok()) co_return Err(EncryptedExecutorError::communication(std::move(received).error()));
    if (!received->has_value()) {
      co_return Err(EncryptedExecutorError::communication(RelayIoError::receive(RelayLinkError::socket_closed())));
    }
    RoutedPayload routed = std::move(**received);
    const auto party = t.client_to_party_.find(routed.from);
    if (party == t.client_to_party_.end()) {
      co_return Err(
          EncryptedExecutorError::communication(RelayIoError::receive(RelayLinkError::unknown_client(routed.from))));
    }
    // A message from a waited-for peer bypasses the buffer and is returned at once.
    if (t.take_waiting(party->second)) {
      co_return Out(std::optional<HandshakeMessage>(HandshakeMessage{party->second, std::move(routed.payload)}));
    }
    const std::size_t size = routed.payload.size();
    // Written as size > max - held so the sum cannot overflow; held never exceeds the maximum
    // because bytes are only added when they fit. With a 1000-byte maximum and 900 held, a
    // 150-byte message fails since 150 > 100.
    if (t.early_messages_.size() >= t.max_early_messages_ || size > t.max_early_bytes_ - t.early_bytes_) {
      co_return Err(EncryptedExecutorError::communication(
          RelayIoError::receive(RelayLinkError::too_many_unexpected_messages())));
    }
    t.early_bytes_ += size;
    t.early_messages_.push_back(HandshakeMessage{party->second, std::move(routed.payload)});
    // The new entry comes from a peer not in waiting_, so it needs no rescan in this phase.
    t.scan_position_ = t.early_messages_.size();
  }
}

// Completes the Noise handshake with every peer in three phases: send each message 1 this party
// initiates, answer each message 1 from peers it responds to, then read each message 2. Each phase
// only waits on messages that peers send in an earlier phase, so no pair blocks on the other.
boost::asio::awaitable<Result<void, EncryptedExecutorError>> noise_handshake_all(EncryptedTransport& t) {
  using Out = Result<void, EncryptedExecutorError>;
  // Handshake messages use empty associated data.
  const std::span<const std::uint8_t> no_ad;

  // Message 1 to every peer this party initiates with, one after the other.
  std::vector<PartyId> initiated;
  std::vector<PartyId> responding;
  for (auto& [peer, state] : t.noise_states_) {
    LUMENAR_ASSERT(!state.is_transport(), "assertion failed: !ns.is_transport()");
    if (!state.is_initiator()) {
      responding.push_back(peer);
      continue;
    }
    initiated.push_back(peer);
    // A zeroed buffer of the fixed handshake size, which write_message fills.
    std::vector<std::uint8_t> message(noise::kHandshakeMessageSize, 0);
    auto written = state.write_message(message, no_ad);
    if (!written.ok()) co_return Err(EncryptedExecutorError::noise(std::move(written).error()));
    auto sent = co_await send_handshake(*t.link_, t.party_to_client_, peer, std::move(message));
    if (!sent.ok()) co_return sent;
  }

  // Answer every message 1.
  LUMENAR_ASSERT(t.waiting_.empty(), "Should never be left with a non-empty buffer");
  // Responders wait for message 1 from each peer they do not initiate with.
  t.waiting_ = std::move(responding);
  // Reset because waiting_ changed: messages buffered earlier may now come from a waited-for peer.
  t.scan_position_ = 0;
  for (;;) {
    auto next = co_await read_next_handshake(t, t.noise_states_);
    if (!next.ok()) co_return std::move(next).take_error();
    if (!next->has_value()) break;
    HandshakeMessage message = std::move((*next)->message);
    noise::NoiseState* state = (*next)->state;
    // Message 2 as long as the message 1 it answers.
    std::fill(message.payload.begin(), message.payload.end(), std::uint8_t{0});
    auto written = state->write_message(message.payload, no_ad);
    if (!written.ok()) co_return Err(EncryptedExecutorError::noise(std::move(written).error()));
    auto sent = co_await send_handshake(*t.link_, t.party_to_client_, message.from, std::move(message.payload));
    if (!sent.ok()) co_return sent;
  }

  // Read every message 2.
  LUMENAR_ASSERT(t.waiting_.empty(), "Should never be left with a non-empty buffer");
  // Initiators now wait for message 2 from each peer they sent a message 1 to.
  t.waiting_ = std::move(initiated);
  t.scan_position_ = 0;
  for (;;) {
    auto next = co_await read_next_handshake(t, t.noise_states_);
    if (!next.ok()) co_return std::move(next).take_error();
    // Each message 2 is fully handled by read_message in read_next_handshake, so this loop only
    // drains them.
    if (!next->has_value()) break;
  }
  // waiting_ is empty again here, and receive later drains whatever is left in the early buffer.
  co_return Out();
}

}  // namespace lumenar::mpc

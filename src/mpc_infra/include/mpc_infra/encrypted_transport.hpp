// The session's encrypted channel: the parties numbered from their transport
// keys, one Noise KK state per peer, the handshakes over the relay link, and
// then every protocol message encrypted for its one recipient.
//
// Set-up, in order: noise_parties_from_keys / noise_parties_from_map,
// EncryptedTransport::create (init_noise_states and map_parties_to_clients),
// noise_handshake_all; the run loop then owns the transport.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "crypto/hash.hpp"
#include "mpc_infra/party.hpp"
#include "mpc_infra/relay_link.hpp"
#include "mpc_infra/transport.hpp"
#include "noise_kk/noise.hpp"

namespace lumenar::mpc {

// BLAKE3 key-derivation context of the Noise prologue.
inline constexpr std::string_view kNoisePrologueContext = "KARVO Noise_KK prologue V0";

// The error of the handshakes.
class EncryptedExecutorError final : public Error {
 public:
  enum class Kind : std::uint8_t { CommunicationError, NoiseError, UnknownParty };

  static EncryptedExecutorError communication(RelayIoError e) { return EncryptedExecutorError(Payload(std::move(e))); }
  static EncryptedExecutorError noise(noise::NoiseError e) { return EncryptedExecutorError(Payload(std::move(e))); }
  static EncryptedExecutorError unknown_party(PartyId p) { return EncryptedExecutorError(Payload(p)); }

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  const RelayIoError* relay_error() const noexcept { return std::get_if<RelayIoError>(&payload_); }
  const noise::NoiseError* noise_error() const noexcept { return std::get_if<noise::NoiseError>(&payload_); }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override;

 private:
  using Payload = std::variant<RelayIoError, noise::NoiseError, PartyId>;
  explicit EncryptedExecutorError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

// The error of sending and receiving protocol messages.
class EncryptedChannelError final : public Error {
 public:
  enum class Kind : std::uint8_t { InnerError, DecryptionError, UnknownPartyId };

  static EncryptedChannelError inner(RelayIoError e) { return EncryptedChannelError(Payload(std::move(e))); }
  static EncryptedChannelError decryption(noise::NoiseError e) { return EncryptedChannelError(Payload(std::move(e))); }
  static EncryptedChannelError unknown_party_id(PartyId p) { return EncryptedChannelError(Payload(p)); }

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  const RelayIoError* relay_error() const noexcept { return std::get_if<RelayIoError>(&payload_); }
  const noise::NoiseError* noise_error() const noexcept { return std::get_if<noise::NoiseError>(&payload_); }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override;

 private:
  using Payload = std::variant<RelayIoError, noise::NoiseError, PartyId>;
  explicit EncryptedChannelError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

// A party set or roster from which no session can be set up. The engine
// reports these instead of stopping: they come from stored shares and from
// the relay.
class SessionSetupError final : public Error {
 public:
  enum class Kind : std::uint8_t { TooManyParties, OwnKeyMissing, OwnKeyDuplicated, RosterKeyMismatch };

  static SessionSetupError too_many_parties(std::size_t n) noexcept {
    return SessionSetupError(Kind::TooManyParties, n);
  }
  SessionSetupError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: the kinds read as the error

  Kind kind() const noexcept { return kind_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  SessionSetupError(Kind kind, std::size_t n) noexcept : kind_(kind), count_(n) {}
  Kind kind_;
  std::size_t count_ = 0;
};

// The parties of a session: ids[i] owns keys[i]; keys ascend bytewise.
struct NoiseParties {
  crypto::Blake3 prologue_hasher = crypto::Blake3::derive_key(kNoisePrologueContext);
  std::vector<PartyId> ids;
  std::vector<noise::PublicKey> keys;

  crypto::Digest32 prologue() const { return prologue_hasher.finalize(); }
};

// Parties given by their keys (a set: a key given twice counts once): the
// bytewise smallest key gets PartyId 1, and so on.
Result<NoiseParties, SessionSetupError> noise_parties_from_keys(std::span<const noise::PublicKey> keys);
// Parties given by a stored share's map; ids follow the keys' order.
Result<NoiseParties, SessionSetupError> noise_parties_from_map(const PartyMap<noise::PublicKey>& map);

struct NoiseSetup {
  std::vector<PartyId> ids;
  std::vector<noise::PublicKey> keys;
  PartyMap<noise::NoiseState> noise_states;  // every other party
  PartyId my_party_id;
};

// One state per peer, initiator where the own key is bytewise smaller. The
// own key must be among the keys exactly once.
Result<NoiseSetup, SessionSetupError> init_noise_states(const NoiseParties& parties, const noise::TransportKeypair& own);

struct ClientMaps {
  std::unordered_map<ClientId, PartyId> client_to_party;
  PartyMap<ClientId> party_to_client;
};

// Every roster entry but the own connection, matched by its key. A key that
// is none of the parties' is RosterKeyMismatch.
Result<ClientMaps, SessionSetupError> map_parties_to_clients(const RoomRoster& roster, ClientId my_client_id,
                                                             std::span<const PartyId> ids,
                                                             std::span<const noise::PublicKey> keys);

// A message of the handshake phase: sender and its Noise message.
struct HandshakeMessage {
  PartyId from;
  std::vector<std::uint8_t> payload;
};

class EncryptedTransport final : public SessionTransport {
 public:
  EncryptedTransport(std::shared_ptr<RelayLink> link, PartyId my_party_id, ClientId my_client_id,
                     PartyMap<noise::NoiseState> noise_states, ClientMaps clients, std::size_t max_early_messages,
                     std::size_t max_early_bytes = kMinHeldBytes);

  // init_noise_states and map_parties_to_clients, with the handshake buffer
  // sized for the party count (handshake_early_limit, held_bytes_limit).
  static Result<std::shared_ptr<EncryptedTransport>, SessionSetupError> create(std::shared_ptr<RelayLink> link,
                                                                               ClientId my_client_id,
                                                                               const RoomRoster& roster,
                                                                               const NoiseParties& parties,
                                                                               const noise::TransportKeypair& own);

  PartyId my_party_id() const noexcept override { return my_party_id_; }
  ClientId my_client_id() const noexcept { return my_client_id_; }
  std::size_t max_early_messages() const noexcept { return max_early_messages_; }
  std::size_t max_early_bytes() const noexcept { return max_early_bytes_; }
  std::size_t early_message_count() const noexcept { return early_messages_.size(); }

  // Messages held back during the handshakes first, oldest first, then the link.
  boost::asio::awaitable<Result<IncomingMessage, BoxedError>> receive() override;
  // MessageTooLargeError above kMaxPlaintextSize, else encrypted_send.
  boost::asio::awaitable<Result<void, BoxedError>> send(PartyId to, Plaintext plaintext) override;
  boost::asio::awaitable<Result<void, BoxedError>> close() override;

 private:
  friend boost::asio::awaitable<Result<void, EncryptedExecutorError>> noise_handshake_all(EncryptedTransport& t);
  friend boost::asio::awaitable<Result<std::optional<HandshakeMessage>, EncryptedExecutorError>>
  poll_handshake_messages(EncryptedTransport& t);
  friend boost::asio::awaitable<Result<void, EncryptedChannelError>> encrypted_send(EncryptedTransport& t,
                                                                                 Plaintext plaintext, PartyId to);

  Result<IncomingMessage, BoxedError> decrypt_from(PartyId from, std::span<const std::uint8_t> message);
  bool take_waiting(PartyId party) noexcept;

  std::shared_ptr<RelayLink> link_;
  std::deque<HandshakeMessage> early_messages_;
  std::vector<PartyId> waiting_;  // ascending
  std::size_t max_early_messages_;
  // Every message may be 4 MiB: the count alone would let a peer make the
  // party hold gigabytes during the handshakes.
  std::size_t max_early_bytes_;
  std::size_t early_bytes_ = 0;
  std::size_t scan_position_ = 0;
  std::unordered_map<ClientId, PartyId> client_to_party_;
  PartyMap<ClientId> party_to_client_;
  PartyId my_party_id_;
  ClientId my_client_id_;
  PartyMap<noise::NoiseState> noise_states_;
};

// Runs the handshakes with every peer: initiators send message 1, responders
// answer each message 1, initiators read each message 2.
boost::asio::awaitable<Result<void, EncryptedExecutorError>> noise_handshake_all(EncryptedTransport& t);
// The next message of a party the handshake waits for, nullopt when it waits
// for none; messages of other parties are held for later.
boost::asio::awaitable<Result<std::optional<HandshakeMessage>, EncryptedExecutorError>> poll_handshake_messages(
    EncryptedTransport& t);
// Encrypts `plaintext` (at most kMaxPlaintextSize bytes, which
// EncryptedTransport::send checks) for `to` and sends it.
boost::asio::awaitable<Result<void, EncryptedChannelError>> encrypted_send(EncryptedTransport& t, Plaintext plaintext,
                                                                       PartyId to);
// Decrypts a transport message in place and strips its tag.
Result<void, noise::NoiseError> encrypted_receive(noise::NoiseState& state, Plaintext& message, PartyId sender,
                                                  PartyId my_party_id);

// A transport public key in base58 without checksum: the keygen-identifier form.
std::string display_base58_key(std::span<const std::uint8_t, 32> key);

}  // namespace lumenar::mpc

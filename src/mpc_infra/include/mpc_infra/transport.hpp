// What the run loop of a session needs of its connection to the other
// parties, and the size and buffer limits that follow from the relay.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::mpc {

// ---- Message sizes ----

// The relay accepts WebSocket messages of at most 4 MiB.
inline constexpr std::size_t kMaxRelayMessageSize = std::size_t{4} << 20;
// A routed relay message: case byte, sender and recipient ClientId (5 bytes),
// the compact length of its payload (4 bytes at these sizes), the payload.
inline constexpr std::size_t kRelayRoutedOverhead = 5 + 4;
// A transport message is the plaintext followed by the 16-byte Noise tag.
inline constexpr std::size_t kNoiseTagSize = 16;
// Every protocol message ends with the 32-byte tag of its instance.
inline constexpr std::size_t kUcTagSize = 32;
// The largest plaintext (payload and instance tag) that one relay message
// carries. The Noise limit (16 MiB) is larger; the relay's is the one that counts.
inline constexpr std::size_t kMaxPlaintextSize = kMaxRelayMessageSize - kRelayRoutedOverhead - kNoiseTagSize;
// The largest encoded value that send_to_party and broadcast accept.
inline constexpr std::size_t kMaxPayloadSize = kMaxPlaintextSize - kUcTagSize;
static_assert(kMaxPlaintextSize == 4'194'279);

// ---- Buffer limits ----
//
// Messages that arrive before they are awaited are held within limits, so
// that a hostile peer cannot make the session hold unbounded memory. The
// fixed minimums suit small sessions; a session of n parties may legitimately
// see several messages from each of its n-1 peers ahead of time (a peer one
// round ahead, a round with a broadcast and a direct message), so each limit
// is at least kMessagesPerPeer times the number of peers. The bound stays
// linear in the party count.
inline constexpr std::size_t kMessagesPerPeer = 4;
inline constexpr std::size_t kMinChannelCapacity = 256;
inline constexpr std::size_t kMinPendingUcTags = 256;
inline constexpr std::size_t kMinPendingMessagesPerTag = 512;
inline constexpr std::size_t kMinHandshakeEarlyMessages = 1024;

// The counts alone still let a peer make a party hold hundreds of GiB (every
// message may be 4 MiB), so the bytes of received messages that a session
// holds undelivered (parked, in instance channels, in early buffers) have a
// budget too. It must never refuse an honest run. The largest honest bursts
// are far below it: a whole current ECDSA signing moves about 173 KB per pair
// of parties, a legacy one about 150 KB, and a keygen's broadcasts grow with
// the threshold by 33 bytes a party (about 10 KB at 300 parties); a peer a
// round or two ahead holds only a fraction of that. The floor alone takes 16
// messages of the largest size a relay carries; each peer adds 1 MiB, over
// five times what one pair ever exchanges in a whole operation. 363 MiB at
// 300 parties, where the counts alone allowed about 512 GiB.
inline constexpr std::size_t kMinHeldBytes = std::size_t{64} << 20;
inline constexpr std::size_t kHeldBytesPerPeer = std::size_t{1} << 20;

struct ExecutorLimits {
  std::size_t max_pending_uc_tags;
  std::size_t max_pending_messages_per_tag;
  // Capacity of every instance channel and limit of every early buffer.
  std::size_t channel_capacity;
  // Bytes of received messages held undelivered in the whole session.
  std::size_t max_held_bytes;
};

constexpr std::size_t scaled_limit(std::size_t minimum, std::size_t party_count) noexcept {
  const std::size_t peers = party_count > 0 ? party_count - 1 : 0;
  return std::max(minimum, kMessagesPerPeer * peers);
}

constexpr std::size_t held_bytes_limit(std::size_t party_count) noexcept {
  const std::size_t peers = party_count > 0 ? party_count - 1 : 0;
  return kMinHeldBytes + kHeldBytesPerPeer * peers;
}

// The limits of a session of `party_count` parties; the fixed minimums alone
// up to 65 parties.
constexpr ExecutorLimits session_limits(std::size_t party_count) noexcept {
  return ExecutorLimits{
      .max_pending_uc_tags = scaled_limit(kMinPendingUcTags, party_count),
      .max_pending_messages_per_tag = scaled_limit(kMinPendingMessagesPerTag, party_count),
      .channel_capacity = scaled_limit(kMinChannelCapacity, party_count),
      .max_held_bytes = held_bytes_limit(party_count),
  };
}

// Messages held during the Noise handshakes; 1024 up to 257 parties.
constexpr std::size_t handshake_early_limit(std::size_t party_count) noexcept {
  return scaled_limit(kMinHandshakeEarlyMessages, party_count);
}

// ---- The connection ----

// A protocol message in the clear. Payloads may carry secret shares, so every
// buffer that held one is wiped when it is freed (reallocation included).
using Plaintext = SecretBytes;

// One message from another party: the decrypted plaintext, still ending
// with its instance tag.
struct IncomingMessage {
  PartyId from;
  Plaintext bytes;
};

// A session's connection to its peers, owned by the run loop. Every call runs
// on the session's strand, and the loop keeps at most one receive in flight.
// The loop may end while a receive is pending: it then requests terminal
// cancellation on that receive's coroutine, and the receive must complete
// soon after (with any result, or by letting the cancellation exception
// through); the loop shares ownership of the transport with that receive.
class SessionTransport {
 public:
  virtual ~SessionTransport() = default;

  virtual PartyId my_party_id() const noexcept = 0;
  // The next message from any party.
  virtual boost::asio::awaitable<Result<IncomingMessage, BoxedError>> receive() = 0;
  // Encrypts (where it applies) and sends one message to one party.
  virtual boost::asio::awaitable<Result<void, BoxedError>> send(PartyId to, Plaintext plaintext) = 0;
  // Ends the connection in an orderly way at the normal end of a session.
  virtual boost::asio::awaitable<Result<void, BoxedError>> close() = 0;
};

}  // namespace lumenar::mpc

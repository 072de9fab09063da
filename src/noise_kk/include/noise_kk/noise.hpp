// Noise KK channels between pairs of parties
// (Noise_KK_25519_ChaChaPoly_BLAKE2s), and the X25519 transport key pairs
// that name the parties.
//
// One NoiseState per peer. Messages are processed in place in a caller
// buffer of exactly the message's length: the caller leaves 16 bytes of
// room for the tag at the end (and 32 bytes for the ephemeral key at the
// front of a handshake message).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/hex.hpp"

namespace lumenar::noise {

// The error of every operation of the channel.
class NoiseError final : public Error {
 public:
  // In declaration order; the order is part of the system's interface.
  enum class Kind : std::uint8_t {
    DecryptionError,
    UnsupportedMessageLengthError,
    ExhaustedNonceError,
    InvalidKeyError,
    InvalidPublicKeyError,
    EmptyKeyError,
    InvalidInputError,
    DerivePublicKeyFromEmptyKeyError,
    Hex,
    MissingnsError,
    MissingneError,
    MissingHsMacError,
    MissingrsError,
    MissingreError,
  };
  using enum Kind;

  // Any kind but Hex, which needs its payload.
  NoiseError(Kind kind);  // NOLINT: NoiseError::EmptyKeyError reads as the error
  explicit NoiseError(crypto::HexError hex);

  Kind kind() const noexcept { return kind_; }
  // The hexadecimal decoding error of a Hex error, otherwise null.
  const crypto::HexError* hex_error() const noexcept { return hex_ ? &*hex_ : nullptr; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override;

 private:
  Kind kind_;
  std::optional<crypto::HexError> hex_;
};

// An X25519 public key (u-coordinate, little-endian). Orders bytewise.
struct PublicKey {
  std::array<std::uint8_t, 32> k{};

  std::span<const std::uint8_t, 32> bytes() const noexcept { return k; }
  friend auto operator<=>(const PublicKey&, const PublicKey&) = default;
};
// PublicKey { k: [1, 2, ...] }
void debug_fmt(DebugWriter& w, const PublicKey& key);

// A party's X25519 static key pair: the 32-byte secret as drawn or given
// (clamped only when used), then its 32-byte public key. The secret is
// wiped when the pair is dropped; the pair has no printed form.
class TransportKeypair {
 public:
  static constexpr std::size_t kSize = 64;

  std::span<const std::uint8_t, 32> secret() const noexcept { return bytes_.span().first<32>(); }
  PublicKey public_key() const noexcept;
  // secret || public, 64 bytes.
  std::span<const std::uint8_t, 64> bytes() const noexcept { return bytes_.span(); }
  // True once wiped (or for the empty pair a NoiseState starts with).
  bool is_empty() const noexcept;

 private:
  friend class NoiseState;
  friend TransportKeypair generate_keypair();
  friend Result<TransportKeypair, NoiseError> keypair_from_secret(std::span<const std::uint8_t, 32>);
  friend void wipe_secret_pair(TransportKeypair& pair) noexcept;

  TransportKeypair() = default;  // all zeros: no key yet
  // The pair of a non-zero secret.
  static TransportKeypair from_secret(std::span<const std::uint8_t, 32> secret);
  SecretArray<64> bytes_;
};

// A fresh key pair from the operating system's generator.
TransportKeypair generate_keypair();
// Rebuilds a key pair from its stored secret; 32 zero bytes are InvalidKeyError.
Result<TransportKeypair, NoiseError> keypair_from_secret(std::span<const std::uint8_t, 32> secret);
// Refuses the twelve small-order encodings (InvalidPublicKeyError); any
// other 32 bytes are returned unchanged.
Result<PublicKey, NoiseError> validate_public_key(std::span<const std::uint8_t, 32> key);
// X25519 of the clamped secret and a u-coordinate; a zero result is not refused.
SecretArray<32> dh(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 32> public_key);
// Overwrites all 64 bytes of a key pair with zeros.
void wipe_secret_pair(TransportKeypair& pair) noexcept;
void wipe_secret_pair(std::span<std::uint8_t, 64> pair) noexcept;

enum class Role : std::uint8_t { Initiator, Responder };

// Message length limits: the 16-byte tag at least, 2^24 - 1 at most.
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kMinMessageSize = 16;
inline constexpr std::size_t kMaxMessageSize = (std::size_t{1} << 24) - 1;
// A handshake message without payload: ephemeral key and tag.
inline constexpr std::size_t kHandshakeMessageSize = 48;

struct NoiseStateTestAccess;

// The KK state towards one peer. The message count alone selects what a
// message is (0: message 1, 1: message 2, then transport); the caller keeps
// the KK order (an initiator writes message 1 and reads message 2).
class NoiseState {
 public:
  __extension__ using MessageCount = unsigned __int128;

  // `prologue` must be the same bytes on both sides; the engine passes 32.
  NoiseState(std::span<const std::uint8_t> prologue, const TransportKeypair& own_static,
             const PublicKey& peer_static, Role role);
  NoiseState(NoiseState&&) noexcept = default;
  NoiseState& operator=(NoiseState&&) noexcept = default;
  NoiseState(const NoiseState&) = delete;
  NoiseState& operator=(const NoiseState&) = delete;
  ~NoiseState() = default;  // every secret member wipes itself

  // Handshake: bytes 0..32 receive the ephemeral key, bytes 32..L-16 are the
  // payload, the tag goes to L-16..L. Transport: bytes 0..L-16 are the
  // plaintext, encrypted in place, the tag goes to L-16..L. `ad` must be
  // empty during the handshake.
  Result<void, NoiseError> write_message(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> ad);
  // The reverse: on success the payload (handshake: 32..L-16) or the
  // plaintext (transport: 0..L-16) lies decrypted in the buffer.
  Result<void, NoiseError> read_message(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> ad);

  bool is_transport() const noexcept { return is_transport_; }
  bool is_initiator() const noexcept { return initiator_; }
  MessageCount message_count() const noexcept { return message_count_; }
  // The handshake hash h; both sides hold the same value once the handshake is complete.
  const std::array<std::uint8_t, 32>& handshake_hash() const noexcept { return h_; }
  const PublicKey& remote_static() const noexcept { return rs_; }

  // Testing hook: fixes the ephemeral key pair the next handshake write
  // would otherwise draw, so that published vectors can be replayed.
  void set_ephemeral_for_testing(const TransportKeypair& ephemeral) { e_ = ephemeral; }

 private:
  friend struct NoiseStateTestAccess;

  struct CipherState {
    SecretArray<32> k;  // 32 zero bytes: no key
    std::uint64_t n = 0;
  };

  Result<void, NoiseError> write_handshake(std::span<std::uint8_t> buffer);
  Result<void, NoiseError> read_handshake(std::span<std::uint8_t> buffer);
  Result<void, NoiseError> write_transport(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> ad);
  Result<void, NoiseError> transport_decrypt(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> ad);

  void mix_hash(std::span<const std::uint8_t> data);
  void mix_hash_in_place(std::span<std::uint8_t> buffer);
  void mix_key(std::span<const std::uint8_t, 32> ikm);
  Result<void, NoiseError> encrypt_and_hash(std::span<std::uint8_t> buffer);
  Result<void, NoiseError> decrypt_and_hash(std::span<std::uint8_t> buffer);
  void split();
  void complete_handshake();

  MessageCount message_count_ = 0;
  TransportKeypair s_;
  TransportKeypair e_;
  PublicKey rs_;
  PublicKey re_;
  SecretArray<32> ck_;
  std::array<std::uint8_t, 32> h_{};
  CipherState hs_;  // the handshake's cipher state
  CipherState c1_;
  CipherState c2_;
  bool initiator_ = false;
  bool is_transport_ = false;
};

}  // namespace lumenar::noise

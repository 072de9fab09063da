#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/hash.hpp"
#include "noise_kk/noise.hpp"

namespace lumenar::noise {
namespace {

constexpr std::string_view kProtocolName = "Noise_KK_25519_ChaChaPoly_BLAKE2s";
constexpr std::uint64_t kNonceLimit = std::numeric_limits<std::uint64_t>::max();

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// out = HMAC(key, data), leaving no copy of the result behind.
void hmac_into(SecretArray<32>& out, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  crypto::Digest32 mac = crypto::hmac_blake2s(key, data);
  std::copy(mac.begin(), mac.end(), out.begin());
  secure_wipe(mac.data(), mac.size());
}

// HKDF with two outputs over HMAC-BLAKE2s. The outputs are written only
// after every read of `ck`, so `out1` may be the chaining key itself.
void hkdf2(std::span<const std::uint8_t, 32> ck, std::span<const std::uint8_t> ikm, SecretArray<32>& out1,
           SecretArray<32>& out2) {
  SecretArray<32> temp;
  hmac_into(temp, ck, ikm);
  const std::uint8_t one = 0x01;
  SecretArray<33> o1_two;  // o1 || 0x02
  SecretArray<32> o1;
  hmac_into(o1, temp.span(), {&one, 1});
  std::copy(o1.begin(), o1.end(), o1_two.begin());
  o1_two[32] = 0x02;
  hmac_into(out2, temp.span(), o1_two.span());
  out1 = o1;
}

// 32 zero bits, then the counter little-endian.
std::array<std::uint8_t, 12> aead_nonce(std::uint64_t n) {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return nonce;
}

}  // namespace

NoiseState::NoiseState(std::span<const std::uint8_t> prologue, const TransportKeypair& own_static,
                       const PublicKey& peer_static, Role role)
    : s_(own_static), rs_(peer_static), initiator_(role == Role::Initiator) {
  // The name is longer than 32 bytes, so it is hashed rather than padded.
  h_ = crypto::blake2s256(as_bytes(kProtocolName));
  ck_ = SecretArray<32>(std::span<const std::uint8_t, 32>(h_));
  mix_hash(prologue);
  // The two KK pre-messages, initiator's key first on both sides.
  const PublicKey own = own_static.public_key();
  mix_hash(initiator_ ? own.k : peer_static.k);
  mix_hash(initiator_ ? peer_static.k : own.k);
}

Result<void, NoiseError> NoiseState::write_message(std::span<std::uint8_t> buffer,
                                                   std::span<const std::uint8_t> ad) {
  if (buffer.size() < kMinMessageSize || buffer.size() > kMaxMessageSize)
    return Err(NoiseError(NoiseError::UnsupportedMessageLengthError));
  if (message_count_ < 2) {
    if (!ad.empty()) return Err(NoiseError(NoiseError::InvalidInputError));
    return write_handshake(buffer);
  }
  return write_transport(buffer, ad);
}

Result<void, NoiseError> NoiseState::read_message(std::span<std::uint8_t> buffer,
                                                  std::span<const std::uint8_t> ad) {
  if (buffer.size() < kMinMessageSize || buffer.size() > kMaxMessageSize)
    return Err(NoiseError(NoiseError::UnsupportedMessageLengthError));
  if (message_count_ < 2) {
    if (!ad.empty()) return Err(NoiseError(NoiseError::InvalidInputError));
    return read_handshake(buffer);
  }
  return transport_decrypt(buffer, ad);
}

// Message 1 (e, es, ss) or message 2 (e, ee, se).
Result<void, NoiseError> NoiseState::write_handshake(std::span<std::uint8_t> buffer) {
  // The payload starts after the 32-byte key and ends before the tag, so a
  // buffer below 48 bytes has no room for both.
  if (buffer.size() < kHandshakeMessageSize) return Err(NoiseError(NoiseError::MissingneError));
  const bool first = message_count_ == 0;
  if (e_.is_empty()) e_ = generate_keypair();
  const PublicKey e_pub = e_.public_key();
  std::copy(e_pub.k.begin(), e_pub.k.end(), buffer.begin());
  mix_hash(e_pub.k);
  if (first) {
    mix_key(dh(e_.secret(), rs_.k).span());
    mix_key(dh(s_.secret(), rs_.k).span());
  } else {
    mix_key(dh(e_.secret(), re_.k).span());
    mix_key(dh(e_.secret(), rs_.k).span());
  }
  LUMENAR_TRY(encrypt_and_hash(buffer));
  if (!first) complete_handshake();
  ++message_count_;
  return {};
}

// Message 1 (e, es, ss) or message 2 (e, ee, se).
Result<void, NoiseError> NoiseState::read_handshake(std::span<std::uint8_t> buffer) {
  if (buffer.size() < kHandshakeMessageSize) return Err(NoiseError(NoiseError::MissingreError));
  const bool first = message_count_ == 0;
  // A refused key leaves the state as it was.
  const PublicKey re = LUMENAR_TRY(validate_public_key(buffer.first<32>()));
  re_ = re;
  mix_hash(re_.k);
  if (first) {
    mix_key(dh(s_.secret(), re_.k).span());
    mix_key(dh(s_.secret(), rs_.k).span());
  } else {
    mix_key(dh(e_.secret(), re_.k).span());
    mix_key(dh(s_.secret(), re_.k).span());
  }
  LUMENAR_TRY(decrypt_and_hash(buffer));
  if (!first) complete_handshake();
  ++message_count_;
  return {};
}

Result<void, NoiseError> NoiseState::write_transport(std::span<std::uint8_t> buffer,
                                                     std::span<const std::uint8_t> ad) {
  CipherState& c = initiator_ ? c1_ : c2_;
  if (c.n == kNonceLimit) return Err(NoiseError(NoiseError::ExhaustedNonceError));
  // Whether a key is set is the state's stage, not the key: public.
  if (declassified(c.k.is_zero())) return Err(NoiseError(NoiseError::EmptyKeyError));
  const auto nonce = aead_nonce(c.n);
  crypto::aead_seal(c.k.span(), nonce, ad, buffer.first(buffer.size() - kTagSize), buffer.last<kTagSize>());
  ++c.n;
  ++message_count_;
  return {};
}

Result<void, NoiseError> NoiseState::transport_decrypt(std::span<std::uint8_t> buffer,
                                                       std::span<const std::uint8_t> ad) {
  CipherState& c = initiator_ ? c2_ : c1_;
  if (c.n == kNonceLimit) return Err(NoiseError(NoiseError::ExhaustedNonceError));
  if (declassified(c.k.is_zero())) return Err(NoiseError(NoiseError::EmptyKeyError));
  const auto nonce = aead_nonce(c.n);
  // A forged message moves neither the nonce nor the count, so the genuine
  // one can still be read.
  if (!crypto::aead_open(c.k.span(), nonce, ad, buffer.first(buffer.size() - kTagSize),
                         buffer.last<kTagSize>()))
    return Err(NoiseError(NoiseError::DecryptionError));
  ++c.n;
  ++message_count_;
  return {};
}

void NoiseState::mix_hash(std::span<const std::uint8_t> data) {
  // Keys and the engine's 32-byte prologue fit on the stack; only a longer
  // prologue, given once at initialisation, needs the heap.
  constexpr std::size_t kStack = 96;
  if (data.size() <= kStack - 32) {
    std::array<std::uint8_t, kStack> joined;
    std::copy(h_.begin(), h_.end(), joined.begin());
    std::copy(data.begin(), data.end(), joined.begin() + 32);
    h_ = crypto::blake2s256(std::span<const std::uint8_t>(joined.data(), 32 + data.size()));
    return;
  }
  std::vector<std::uint8_t> joined(h_.begin(), h_.end());
  joined.insert(joined.end(), data.begin(), data.end());
  h_ = crypto::blake2s256(joined);
}

// mix_hash of a handshake message's bytes 32..L without copying them: bytes
// 0..32 hold the ephemeral key, already absorbed and known to the state, so
// they lend their room to h and get the key back afterwards.
void NoiseState::mix_hash_in_place(std::span<std::uint8_t> buffer) {
  std::array<std::uint8_t, 32> key;
  std::copy_n(buffer.begin(), 32, key.begin());
  std::copy(h_.begin(), h_.end(), buffer.begin());
  h_ = crypto::blake2s256(buffer);
  std::copy(key.begin(), key.end(), buffer.begin());
}

void NoiseState::mix_key(std::span<const std::uint8_t, 32> ikm) {
  hkdf2(ck_.span(), ikm, ck_, hs_.k);
  hs_.n = 0;
}

// Encrypts the handshake payload (bytes 32..L-16) with h as associated data.
Result<void, NoiseError> NoiseState::encrypt_and_hash(std::span<std::uint8_t> buffer) {
  if (hs_.n == kNonceLimit) return Err(NoiseError(NoiseError::ExhaustedNonceError));
  if (declassified(hs_.k.is_zero())) return Err(NoiseError(NoiseError::EmptyKeyError));
  const auto nonce = aead_nonce(hs_.n);
  crypto::aead_seal(hs_.k.span(), nonce, h_, buffer.subspan(32, buffer.size() - kHandshakeMessageSize),
                    buffer.last<kTagSize>());
  ++hs_.n;
  mix_hash_in_place(buffer);
  return {};
}

// h moves on before the tag is checked, so a failed handshake cannot be
// resumed; the session is abandoned anyway.
Result<void, NoiseError> NoiseState::decrypt_and_hash(std::span<std::uint8_t> buffer) {
  const std::array<std::uint8_t, 32> ad = h_;
  mix_hash_in_place(buffer);
  if (declassified(hs_.k.is_zero())) return Err(NoiseError(NoiseError::EmptyKeyError));
  // Every handshake decryption directly follows a mix_key, hence nonce 0.
  const auto nonce = aead_nonce(0);
  if (!crypto::aead_open(hs_.k.span(), nonce, ad, buffer.subspan(32, buffer.size() - kHandshakeMessageSize),
                         buffer.last<kTagSize>()))
    return Err(NoiseError(NoiseError::DecryptionError));
  hs_.n = 1;
  return {};
}

void NoiseState::split() {
  hkdf2(ck_.span(), {}, c1_.k, c2_.k);
  c1_.n = 0;
  c2_.n = 0;
}

void NoiseState::complete_handshake() {
  split();
  ck_.wipe();
  hs_.k.wipe();
  is_transport_ = true;
  wipe_secret_pair(s_);
  wipe_secret_pair(e_);
  // The peer's ephemeral key is public (it crossed the relay in the clear):
  // cleared, but not counted among the secrets the wipe checks look for.
  re_ = PublicKey{};
}

}  // namespace lumenar::noise

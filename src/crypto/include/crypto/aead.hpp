// ChaCha20-Poly1305 (RFC 8439, 96-bit nonce) and the raw ChaCha20 stream.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace lumenar::crypto {

using AeadKey = std::span<const std::uint8_t, 32>;
using AeadNonce = std::span<const std::uint8_t, 12>;
inline constexpr std::size_t kAeadTagSize = 16;

// Encrypts `data` in place and writes the 16-byte tag.
void aead_seal(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> ad,
               std::span<std::uint8_t> data, std::span<std::uint8_t, 16> tag);

// Verifies the tag in constant time, then decrypts `data` in place. On a
// mismatch returns false and leaves `data` exactly as it was.
[[nodiscard]] bool aead_open(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> ad,
                             std::span<std::uint8_t> data, std::span<const std::uint8_t, 16> tag);

// XORs the ChaCha20 (RFC 8439) key stream, starting at block `counter`, into `data`.
void chacha20_xor(AeadKey key, AeadNonce nonce, std::uint32_t counter, std::span<std::uint8_t> data);

}  // namespace lumenar::crypto

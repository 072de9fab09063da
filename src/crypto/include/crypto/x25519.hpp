// X25519 (RFC 7748).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/secret.hpp"

namespace lumenar::crypto {

// The clamped secret times the u-coordinate `point` (bit 255 ignored). An
// all-zero result (a low-order point) is returned as it is, not refused.
SecretArray<32> x25519(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 32> point);
// The clamped secret times the base point u = 9.
std::array<std::uint8_t, 32> x25519_base(std::span<const std::uint8_t, 32> secret);

}  // namespace lumenar::crypto

namespace lumenar::crypto {

// True for the twelve small-order and non-canonical small-order u-coordinate
// encodings that a peer's X25519 public key must never be (0, 1, the two
// points of order 8, p-1, p, p+1, and those plus p). Compares all 32 bytes.
bool x25519_is_low_order(std::span<const std::uint8_t, 32> key);

}  // namespace lumenar::crypto

// Randomness: the operating system's generator, and a local ChaCha8 generator.
#pragma once

#include <cstdint>
#include <span>

#include "base/secret.hpp"

namespace lumenar::crypto {

// Fills `out` from the operating system (getrandom). Never fails short: a
// broken system generator is an internal error.
void os_random(std::span<std::uint8_t> out);

// A ChaCha stream cipher with 8 rounds used as a deterministic generator
// (key = seed, nonce 0, counter from 0). Only ever used locally, so its
// stream need not match any other implementation.
class ChaCha8Rng {
 public:
  explicit ChaCha8Rng(std::span<const std::uint8_t, 32> seed);
  static ChaCha8Rng from_os();
  ChaCha8Rng(const ChaCha8Rng&) = delete;
  ChaCha8Rng& operator=(const ChaCha8Rng&) = delete;
  ChaCha8Rng(ChaCha8Rng&&) noexcept;
  ChaCha8Rng& operator=(ChaCha8Rng&&) noexcept;
  ~ChaCha8Rng();

  void fill(std::span<std::uint8_t> out);
  std::uint32_t next_u32();
  std::uint64_t next_u64();

 private:
  void refill();
  SecretArray<32> key_;
  std::uint64_t counter_ = 0;
  std::uint8_t block_[64];
  std::size_t used_ = 64;
};

}  // namespace lumenar::crypto

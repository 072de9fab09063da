// Randomness: the operating system's generator, and a local ChaCha8 generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/secret.hpp"

namespace lumenar::crypto {

// Fills `out` from the operating system (getrandom). Never fails short: a
// broken system generator is an internal error.
void os_random(std::span<std::uint8_t> out);

// A ChaCha stream cipher with 8 rounds used as a deterministic generator
// (key = seed, 64-bit block counter from 0, 64-bit stream number 0). Output is
// made four blocks (64 words) at a time and handed out word by word: next_u32
// takes one word, next_u64 two (low word first), fill whole words, dropping
// the unused bytes of the last one. Only ever used locally, so its stream
// need not match any other implementation.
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
  static constexpr std::size_t kWords = 64;  // four blocks
  void refill();
  void wipe() noexcept;
  SecretArray<32> key_;
  std::uint64_t counter_ = 0;  // next block number
  std::uint32_t words_[kWords] = {};
  std::size_t index_ = kWords;  // next unused word
};

}  // namespace lumenar::crypto

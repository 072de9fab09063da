/*
 * Gives out random bytes in two ways. os_random loops on getrandom until the span is full.
 * ChaCha8Rng expands a 32-byte key: refill writes a batch of ChaCha output into words_ from
 * counter_, advances counter_ by 4, and resets index_. index_ is the next unused word, and every
 * reader calls refill once it reaches kWords. Moves copy key, counter, index and buffered words,
 * then wipe the source, which is also the destructor's only work.
 */
#include "crypto/random.hpp"

#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cerrno>
#include <string>

#include "base/fatal.hpp"
#include "chacha_core.hpp"

namespace lumenar::crypto {

void os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Blocks only until the kernel's pool is first seeded; reads of up to
    // 256 bytes are never cut short after that, larger ones may be.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    // An interrupted call is simply retried. Any other error stops the program, so the function
    // never returns with the span partly filled.
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("getrandom failed: errno " + std::to_string(errno));
    }
    // A short read only advances `done`; the loop asks for the rest.
    done += static_cast<std::size_t>(n);
  }
}

ChaCha8Rng::ChaCha8Rng(std::span<const std::uint8_t, 32> seed) : key_(seed) {}

ChaCha8Rng ChaCha8Rng::from_os() {
  SecretArray<32> seed;
  os_random(seed.span());
  return ChaCha8Rng(seed.span());
}

ChaCha8Rng::ChaCha8Rng(ChaCha8Rng&& other) noexcept
    : key_(other.key_), counter_(other.counter_), index_(other.index_) {
  std::copy(std::begin(other.words_), std::end(other.words_), std::begin(words_));
  other.wipe();
}

ChaCha8Rng& ChaCha8Rng::operator=(ChaCha8Rng&& other) noexcept {
  if (this != &other) {
    key_ = other.key_;
    counter_ = other.counter_;
    index_ = other.index_;
    std::copy(std::begin(other.words_), std::end(other.words_), std::begin(words_));
    other.wipe();
  }
  return *this;
}

ChaCha8Rng::~ChaCha8Rng() { wipe(); }

void ChaCha8Rng::wipe() noexcept {
  key_.wipe();
  secure_wipe(words_, sizeof words_);
  counter_ = 0;
  // Setting index_ to kWords makes the next draw call refill before reading words_.
  index_ = kWords;
}

void ChaCha8Rng::refill() {
  std::uint32_t key[8];
  for (int i = 0; i < 8; ++i) {
    // Each key word is four key bytes read little-endian, for example bytes 01 00 00 00 give word
    // 1.
    key[i] = static_cast<std::uint32_t>(key_[4 * i]) | static_cast<std::uint32_t>(key_[4 * i + 1]) << 8 |
             static_cast<std::uint32_t>(key_[4 * i + 2]) << 16 |
             static_cast<std::uint32_t>(key_[4 * i + 3]) << 24;
  }
  detail::chacha_blocks4<8>(key, counter_, 0, words_);
  secure_wipe(key, sizeof key);
  // Steps past the four blocks just written, so the next refill never repeats a counter value.
  counter_ += 4;
  index_ = 0;
}

std::uint32_t ChaCha8Rng::next_u32() {
  if (index_ >= kWords) refill();
  return words_[index_++];
}

std::uint64_t ChaCha8Rng::next_u64() {
  const std::uint64_t lo = next_u32();
  const std::uint64_t hi = next_u32();
  // The first word drawn becomes the low half.
  return hi << 32 | lo;
}

void ChaCha8Rng::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (index_ >= kWords) refill();
    // Copies at most what is left in the buffer. For example, 5 bytes asked of a fresh buffer
    // gives take = 5, and index_ then moves on by (5 + 3) / 4 = 2 words.
    const std::size_t take = std::min(out.size() - done, (kWords - index_) * 4);
    // On little-endian hosts the words' memory already has the byte order that the loop below
    // produces, so one memcpy gives the same output.
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out.data() + done, words_ + index_, take);
    } else {
      for (std::size_t i = 0; i < take; ++i)
        out[done + i] = static_cast<std::uint8_t>(words_[index_ + i / 4] >> (8 * (i % 4)));
    }
    // A partly used word is not handed out again.
    index_ += (take + 3) / 4;
    done += take;
  }
}

}  // namespace lumenar::crypto

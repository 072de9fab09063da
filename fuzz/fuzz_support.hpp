// What the message fuzzers share: a cursor over the input for the context a
// reader needs (a selector byte, counts, sizes), and the round trip every
// decoded message must survive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::fuzz {

// A failed expectation is a finding: stop where libFuzzer can see it.
inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Takes context from the front of the input; what is left is the message.
// Reads past the end give zeros and empty spans, never a fault.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  std::uint8_t u8() {
    if (bytes_.empty()) return 0;
    const std::uint8_t v = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return v;
  }
  std::uint16_t u16() {
    const std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | (u8() << 8));
  }
  // The next `n` bytes, or all that is left when fewer.
  std::span<const std::uint8_t> take(std::size_t n) {
    const std::size_t k = std::min(n, bytes_.size());
    auto out = bytes_.first(k);
    bytes_ = bytes_.subspan(k);
    return out;
  }
  // A piece whose length (u16) comes first, so that one input can hold
  // several messages.
  std::span<const std::uint8_t> piece() { return take(u16()); }
  std::span<const std::uint8_t> rest() {
    auto out = bytes_;
    bytes_ = {};
    return out;
  }
  std::string_view text(std::span<const std::uint8_t> s) const {
    return std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
  }
  bool empty() const noexcept { return bytes_.empty(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A peer's message read as the protocol reads it (with the heap budget). A
// success must encode again, and the encoding must read back to itself: a
// value that does not survive its own encoding would be hashed or forwarded
// differently by another party.
template <class T>
Result<T, pellam::PellamError> read_message(std::span<const std::uint8_t> payload) {
  auto value = pellam::decode_message<T>(payload);
  if (!value.ok()) return value;
  auto first = pellam::encode(*value);
  check(first.ok());
  check(first->size() == pellam::encoded_size(*value));
  auto again = pellam::decode_message<T>(*first);
  check(again.ok());
  auto second = pellam::encode(*again);
  check(second.ok() && *second == *first);
  return value;
}

// Builds inputs for a fuzzer from the fixtures of the target itself.
class Seed {
 public:
  explicit Seed(std::uint8_t selector) { bytes_.push_back(selector); }
  Seed& u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Seed& u16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  Seed& bytes(std::span<const std::uint8_t> b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  Seed& text(std::string_view t) {
    bytes_.insert(bytes_.end(), t.begin(), t.end());
    return *this;
  }
  // The counterpart of Input::piece.
  Seed& piece(std::span<const std::uint8_t> b) {
    u16(static_cast<std::uint16_t>(b.size()));
    return bytes(b);
  }
  Seed& piece(std::string_view t) {
    u16(static_cast<std::uint16_t>(t.size()));
    return text(t);
  }
  template <class T>
  Seed& message(const T& value) {
    auto encoded = pellam::encode(value);
    check(encoded.ok());
    return bytes(*encoded);
  }
  template <class T>
  Seed& message_piece(const T& value) {
    auto encoded = pellam::encode(value);
    check(encoded.ok());
    return piece(*encoded);
  }
  const std::vector<std::uint8_t>& data() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

using Seeds = std::vector<std::pair<std::string, Seed>>;

// With LUMENAR_FUZZ_SEEDS=<dir> in the environment, a fuzzer writes its seed
// corpus there (one file per named seed) and exits instead of fuzzing:
//   LUMENAR_FUZZ_SEEDS=fuzz/corpus/frost_fuzz build-san/fuzz/frost_fuzz
// Call it from LLVMFuzzerInitialize.
template <class MakeSeeds>
void write_seeds_if_asked(MakeSeeds make) {
  const char* dir = std::getenv("LUMENAR_FUZZ_SEEDS");
  if (dir == nullptr) return;
  for (const auto& [name, seed] : make()) {
    const std::string path = std::string(dir) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::exit(1);
    const auto& d = seed.data();
    if (std::fwrite(d.data(), 1, d.size(), f) != d.size()) std::exit(1);
    std::fclose(f);
  }
  std::exit(0);
}

}  // namespace lumenar::fuzz

// Reads encoded values from the front of a borrowed byte string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "pellam/error.hpp"

namespace lumenar::pellam {

// Whether a read caps the memory its collections may make us allocate.
// Everything a peer sends is read Limited.
enum class Budget : std::uint8_t { Limited, Unlimited };

// The cap of a Limited read: 4 MiB, summed over every collection of one read.
inline constexpr std::size_t kHeapBudget = 4 * 1024 * 1024;

// True when `bytes` is well-formed UTF-8 (shortest forms only, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

class Reader {
 public:
  Reader(std::span<const std::uint8_t> input, Budget budget) noexcept : input_(input), budget_(budget) {}

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Result<std::uint8_t, PellamError> u8() {
    if (remaining() < 1) return Err(PellamError::out_of_bounds());
    return input_[pos_++];
  }
  Result<std::uint16_t, PellamError> u16() {
    if (remaining() < 2) return Err(PellamError::out_of_bounds());
    const auto v = static_cast<std::uint16_t>(input_[pos_] | (input_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  Result<std::uint64_t, PellamError> u64() {
    if (remaining() < 8) return Err(PellamError::out_of_bounds());
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | input_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 8;
    return v;
  }

  // A length, count or discriminant; only the shortest form is accepted.
  Result<std::uint32_t, PellamError> compact();

  // The next n bytes, borrowed from the input.
  Result<std::span<const std::uint8_t>, PellamError> fixed(std::size_t n) {
    if (remaining() < n) return Err(PellamError::out_of_bounds());
    auto out = input_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  template <std::size_t N>
  Result<std::span<const std::uint8_t, N>, PellamError> fixed() {
    if (remaining() < N) return Err(PellamError::out_of_bounds());
    std::span<const std::uint8_t, N> out(input_.data() + pos_, N);
    pos_ += N;
    return out;
  }

  // Compact length, one budget byte per byte, then the bytes (borrowed).
  Result<std::span<const std::uint8_t>, PellamError> byte_string();
  // As a byte string, and the bytes must be UTF-8.
  Result<std::string_view, PellamError> text();

  // 0 absent, 1 present, read as a compact integer.
  Result<bool, PellamError> option_tag();
  // A variant number below `variant_count`.
  Result<std::uint32_t, PellamError> discriminant(std::uint32_t variant_count);

  // Charges `count` elements of `element_size` bytes each against the budget
  // of a Limited read. Called before any element of a collection is read.
  Result<void, PellamError> charge(std::uint64_t count, std::size_t element_size) {
    if (budget_ == Budget::Unlimited || element_size == 0) return {};
    if (count > (kHeapBudget - charged_) / element_size) {
      return Err(PellamError::heap_size_limit_exceeded());
    }
    charged_ += static_cast<std::size_t>(count) * element_size;
    return {};
  }

  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return input_.size() - pos_; }
  Budget budget() const noexcept { return budget_; }
  std::size_t charged() const noexcept { return charged_; }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
  std::size_t charged_ = 0;
  Budget budget_;
};

}  // namespace lumenar::pellam

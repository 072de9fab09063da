// The fixed-width little-endian record format of the oldest stored shares:
// integers at their full width, byte strings and sequences behind a 64-bit
// length. Only what those shares use is here.
//
// The lengths come from stored text, which is hostile: every read is bounded
// by the bytes that remain, and nothing is ever reserved from a declared
// length or count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/secret.hpp"

namespace lumenar::executor::compat {

// Every read returns nullopt when the input runs out; the caller reports one
// fixed failure for the whole record, as the format's decoder always has.
class FixedWidthReader {
 public:
  explicit FixedWidthReader(std::span<const std::uint8_t> input) noexcept : input_(input) {}

  FixedWidthReader(const FixedWidthReader&) = delete;
  FixedWidthReader& operator=(const FixedWidthReader&) = delete;

  std::optional<std::uint16_t> u16() noexcept { return little_endian<std::uint16_t>(); }
  std::optional<std::uint32_t> u32() noexcept { return little_endian<std::uint32_t>(); }
  std::optional<std::uint64_t> u64() noexcept { return little_endian<std::uint64_t>(); }

  // The next n bytes, borrowed; n may be any 64-bit length.
  std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t n) noexcept {
    if (n > remaining()) return std::nullopt;
    auto out = input_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  template <std::size_t N>
  std::optional<std::span<const std::uint8_t, N>> fixed() noexcept {
    if (N > remaining()) return std::nullopt;
    std::span<const std::uint8_t, N> out(input_.data() + pos_, N);
    pos_ += N;
    return out;
  }

  std::size_t remaining() const noexcept { return input_.size() - pos_; }
  std::span<const std::uint8_t> rest() const noexcept { return input_.subspan(pos_); }

 private:
  template <class T>
  std::optional<T> little_endian() noexcept {
    if (sizeof(T) > remaining()) return std::nullopt;
    T v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | input_[pos_ + i]);
    pos_ += sizeof(T);
    return v;
  }

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
};

// Appends to a buffer that is wiped when released (shares hold secrets).
class FixedWidthWriter {
 public:
  explicit FixedWidthWriter(SecretBytes& out) noexcept : out_(&out) {}

  void u16(std::uint16_t v) { little_endian(v); }
  void u32(std::uint32_t v) { little_endian(v); }
  void u64(std::uint64_t v) { little_endian(v); }
  void bytes(std::span<const std::uint8_t> data) { out_->insert(out_->end(), data.begin(), data.end()); }
  // A 64-bit length, then the bytes.
  void length_prefixed(std::span<const std::uint8_t> data) {
    u64(data.size());
    bytes(data);
  }

 private:
  template <class T>
  void little_endian(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out_->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  SecretBytes* out_;
};

}  // namespace lumenar::executor::compat

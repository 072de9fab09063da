// The errors of reading and writing the compact encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace lumenar::pellam {

// A fixed text of this system. The constructors run at compile time only, so
// an error never owns memory and never carries bytes taken from input.
class StaticText {
 public:
  template <std::size_t N>
  consteval StaticText(const char (&text)[N]) noexcept : text_(text, N - 1) {}  // NOLINT
  consteval StaticText(std::string_view text) noexcept : text_(text) {}         // NOLINT
  constexpr std::string_view view() const noexcept { return text_; }

 private:
  std::string_view text_;
};

// The value-check texts that readers report as `Custom`.
inline constexpr std::string_view kZeroValue = "Zero value in a NonZero type";
inline constexpr std::string_view kInvalidNumberOfParties = "Invalid number of parties";
inline constexpr std::string_view kInvalidUtf8 = "Invalid utf8 string";
inline constexpr std::string_view kNotSorted = "Collection is not sorted";
inline constexpr std::string_view kInvalidDiscriminant = "Invalid discriminant";
inline constexpr std::string_view kInvalidScalar = "Invalid Scalar";
inline constexpr std::string_view kInvalidPoint = "Invalid Compressed AffinePoint";
inline constexpr std::string_view kInvalidEdwardsPoint = "Invalid EdwardsPoint";
inline constexpr std::string_view kInvalidPublicKey = "Invalid public key";
// The one text a writer reports.
inline constexpr std::string_view kLengthTooLarge = "usize is limited to u32";

// The error of reading.
class PellamError final : public Error {
 public:
  enum class Kind : std::uint8_t { OutOfBounds, HeapSizeLimitExceeded, InvalidVarIntEncoding, Custom };

  static PellamError out_of_bounds() noexcept { return PellamError(Kind::OutOfBounds, {}); }
  static PellamError heap_size_limit_exceeded() noexcept {
    return PellamError(Kind::HeapSizeLimitExceeded, {});
  }
  static PellamError invalid_varint_encoding() noexcept {
    return PellamError(Kind::InvalidVarIntEncoding, {});
  }
  static PellamError custom(StaticText text) noexcept { return PellamError(Kind::Custom, text.view()); }

  Kind kind() const noexcept { return kind_; }
  // The text of a `Custom` error; empty for the other kinds.
  std::string_view custom_text() const noexcept { return text_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

  friend bool operator==(const PellamError& a, const PellamError& b) noexcept {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  PellamError(Kind kind, std::string_view text) noexcept : kind_(kind), text_(text) {}
  Kind kind_;
  std::string_view text_;
};

// The error of writing. Buffers and hashes never run out, so in practice only
// `Custom` (a length of 2^32 or more) arises.
class PellamWriteError final : public Error {
 public:
  enum class Kind : std::uint8_t { OutOfBounds, Custom };

  static PellamWriteError out_of_bounds() noexcept { return PellamWriteError(Kind::OutOfBounds, {}); }
  static PellamWriteError custom(StaticText text) noexcept {
    return PellamWriteError(Kind::Custom, text.view());
  }

  Kind kind() const noexcept { return kind_; }
  std::string_view custom_text() const noexcept { return text_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

  friend bool operator==(const PellamWriteError& a, const PellamWriteError& b) noexcept {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  PellamWriteError(Kind kind, std::string_view text) noexcept : kind_(kind), text_(text) {}
  Kind kind_;
  std::string_view text_;
};

}  // namespace lumenar::pellam

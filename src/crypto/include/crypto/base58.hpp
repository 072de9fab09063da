// Base58 with the Bitcoin alphabet, with and without the 4-byte
// double-SHA-256 checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"

namespace lumenar::crypto {

inline constexpr std::string_view kBase58Alphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

class Base58Error final : public Error {
 public:
  enum class Kind : std::uint8_t {
    BufferTooSmall,
    InvalidCharacter,
    NonAsciiCharacter,
    InvalidChecksum,
    NoChecksum,
  };
  using Checksum = std::array<std::uint8_t, 4>;

  static Base58Error buffer_too_small() noexcept { return Base58Error(Kind::BufferTooSmall); }
  static Base58Error invalid_character(char character, std::size_t index) noexcept {
    Base58Error e(Kind::InvalidCharacter);
    e.character_ = character;
    e.index_ = index;
    return e;
  }
  static Base58Error non_ascii_character(std::size_t index) noexcept {
    Base58Error e(Kind::NonAsciiCharacter);
    e.index_ = index;
    return e;
  }
  static Base58Error invalid_checksum(Checksum checksum, Checksum expected) noexcept {
    Base58Error e(Kind::InvalidChecksum);
    e.checksum_ = checksum;
    e.expected_checksum_ = expected;
    return e;
  }
  static Base58Error no_checksum() noexcept { return Base58Error(Kind::NoChecksum); }

  Kind kind() const noexcept { return kind_; }
  char character() const noexcept { return character_; }
  std::size_t index() const noexcept { return index_; }
  const Checksum& checksum() const noexcept { return checksum_; }
  const Checksum& expected_checksum() const noexcept { return expected_checksum_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

  friend bool operator==(const Base58Error& a, const Base58Error& b) noexcept {
    return a.kind_ == b.kind_ && a.character_ == b.character_ && a.index_ == b.index_ &&
           a.checksum_ == b.checksum_ && a.expected_checksum_ == b.expected_checksum_;
  }

 private:
  explicit Base58Error(Kind kind) noexcept : kind_(kind) {}
  Kind kind_;
  char character_ = 0;
  std::size_t index_ = 0;
  Checksum checksum_{};
  Checksum expected_checksum_{};
};

std::string base58_encode(std::span<const std::uint8_t> bytes);
// Appends the first 4 bytes of SHA-256(SHA-256(payload)) before encoding.
std::string base58check_encode(std::span<const std::uint8_t> payload);

// Decoding reads the text once from the left and stops at the first fault:
// a non-ASCII byte, a character outside the alphabet, or a value that needs
// more than the allowed number of bytes (BufferTooSmall). Work is bounded by
// text length times the output limit, so hostile text should come with a
// small limit.

// Decodes into `out` and returns the number of bytes written (the front of
// `out`); `out.size()` is the limit. Contents of `out` are unspecified on failure.
Result<std::size_t, Base58Error> base58_decode_into(std::string_view text, std::span<std::uint8_t> out);
// At most `max_len` bytes.
Result<std::vector<std::uint8_t>, Base58Error> base58_decode(std::string_view text, std::size_t max_len);
// No limit beyond the text's own length (a base58 text never decodes to more bytes than it has characters).
Result<std::vector<std::uint8_t>, Base58Error> base58_decode(std::string_view text);

// Checks and strips the checksum. A payload longer than `out.size()` is
// BufferTooSmall, a decoded value under 4 bytes NoChecksum. Returns the
// payload length; the working copy is wiped, so `out` may be secret storage.
Result<std::size_t, Base58Error> base58check_decode_into(std::string_view text, std::span<std::uint8_t> out);
Result<std::vector<std::uint8_t>, Base58Error> base58check_decode(std::string_view text, std::size_t max_payload);

}  // namespace lumenar::crypto

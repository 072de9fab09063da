// Hexadecimal text: lowercase out, either case in.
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

class HexError final : public Error {
 public:
  enum class Kind : std::uint8_t { InvalidHexCharacter, OddLength, InvalidStringLength };

  // `c` is the offending byte read as a character (Latin-1), `index` its byte position.
  static HexError invalid_hex_character(char32_t c, std::size_t index) noexcept {
    return HexError(Kind::InvalidHexCharacter, c, index);
  }
  static HexError odd_length() noexcept { return HexError(Kind::OddLength, 0, 0); }
  static HexError invalid_string_length() noexcept { return HexError(Kind::InvalidStringLength, 0, 0); }

  Kind kind() const noexcept { return kind_; }
  char32_t c() const noexcept { return c_; }
  std::size_t index() const noexcept { return index_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

  friend bool operator==(const HexError& a, const HexError& b) noexcept {
    return a.kind_ == b.kind_ && a.c_ == b.c_ && a.index_ == b.index_;
  }

 private:
  HexError(Kind kind, char32_t c, std::size_t index) noexcept : kind_(kind), c_(c), index_(index) {}
  Kind kind_;
  char32_t c_;
  std::size_t index_;
};

// Lowercase, without branches or look-ups on the bytes' values (they are
// often secret). to_hex_into writes exactly 2 * bytes.size() characters
// into storage of the caller's choice, such as a wiping one.
std::string to_hex(std::span<const std::uint8_t> bytes);
void to_hex_into(std::span<const std::uint8_t> bytes, std::span<char> out);
// Odd length first, then every character from the left.
Result<std::vector<std::uint8_t>, HexError> from_hex(std::string_view text);
// Decodes exactly out.size() bytes: odd length, then a length mismatch
// (InvalidStringLength), then characters. `out` is untouched on failure.
Result<void, HexError> from_hex_into(std::string_view text, std::span<std::uint8_t> out);

template <std::size_t N>
Result<std::array<std::uint8_t, N>, HexError> from_hex_array(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  auto r = from_hex_into(text, out);
  if (!r) return r.take_error();
  return out;
}

}  // namespace lumenar::crypto

#include "crypto/hex.hpp"

#include "base/fatal.hpp"
#include "base/secret.hpp"
#include "error_fields.hpp"

namespace lumenar::crypto {
namespace {

// Hex texts often carry secret shares, so digits are converted without
// branches or table look-ups that depend on their value.
constexpr char nibble_char(std::uint32_t n) noexcept {
  return static_cast<char>(static_cast<std::uint8_t>(87u + n + (((n - 10u) >> 8) & ~38u)));
}

struct Digit {
  std::uint32_t value;  // 0..15 when ok
  std::uint32_t ok;     // 0xff for a hex digit, 0 otherwise
};

constexpr Digit digit(unsigned char ch) noexcept {
  const std::uint32_t c = ch;
  const std::uint32_t num = c ^ 48u;
  const std::uint32_t num_ok = ((num - 10u) >> 8) & 0xffu;
  const std::uint32_t alpha = ((c & ~32u) - 55u) & 0xffu;
  const std::uint32_t alpha_ok = (((alpha - 10u) ^ (alpha - 16u)) >> 8) & 0xffu;
  return {((num_ok & num) | (alpha_ok & alpha)) & 0x0fu, num_ok | alpha_ok};
}

// Checks every character before writing, so `out` stays as it was on failure.
Result<void, HexError> decode(std::string_view text, std::span<std::uint8_t> out) {
  std::uint32_t all_ok = 0xff;
  for (char ch : text) all_ok &= digit(static_cast<unsigned char>(ch)).ok;
  // A text that fails is reported, character and place: its validity is public.
  if (declassified(all_ok) == 0) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto ch = static_cast<unsigned char>(text[i]);
      // The offending byte is reported as the character of the same number.
      if (digit(ch).ok == 0) return Err(HexError::invalid_hex_character(char32_t{ch}, i));
    }
  }
  for (std::size_t k = 0; k < out.size(); ++k) {
    const Digit hi = digit(static_cast<unsigned char>(text[2 * k]));
    const Digit lo = digit(static_cast<unsigned char>(text[2 * k + 1]));
    out[k] = static_cast<std::uint8_t>(hi.value << 4 | lo.value);
  }
  return {};
}

}  // namespace

void HexError::display(std::string& out) const {
  switch (kind_) {
    case Kind::InvalidHexCharacter: {
      out += "Invalid character ";
      DebugWriter w(out);
      w.quoted_char(c_);
      out += " at position ";
      out += std::to_string(index_);
      return;
    }
    case Kind::OddLength: out += "Odd number of digits"; return;
    case Kind::InvalidStringLength: out += "Invalid string length"; return;
  }
}

void HexError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::InvalidHexCharacter:
      w.record("InvalidHexCharacter").field("c", detail::CharField{c_}).field("index", index_).finish();
      return;
    case Kind::OddLength: w.raw("OddLength"); return;
    case Kind::InvalidStringLength: w.raw("InvalidStringLength"); return;
  }
}

void to_hex_into(std::span<const std::uint8_t> bytes, std::span<char> out) {
  LUMENAR_ASSERT(out.size() == 2 * bytes.size(), "Hex output of the wrong size. Bug!");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = nibble_char(bytes[i] >> 4);
    out[2 * i + 1] = nibble_char(bytes[i] & 0x0fu);
  }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  to_hex_into(bytes, out);
  return out;
}

Result<std::vector<std::uint8_t>, HexError> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return Err(HexError::odd_length());
  std::vector<std::uint8_t> out(text.size() / 2);
  auto r = decode(text, out);
  if (!r) return r.take_error();
  return out;
}

Result<void, HexError> from_hex_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0) return Err(HexError::odd_length());
  if (text.size() / 2 != out.size()) return Err(HexError::invalid_string_length());
  return decode(text, out);
}

}  // namespace lumenar::crypto

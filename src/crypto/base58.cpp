#include "crypto/base58.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "base/fatal.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "error_fields.hpp"

namespace lumenar::crypto {
namespace {

constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 128> make_decode_table() {
  std::array<std::uint8_t, 128> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kBase58Alphabet.size(); ++i)
    table[static_cast<unsigned char>(kBase58Alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecode = make_decode_table();

// 1 when the byte is zero, without a branch.
constexpr std::size_t is_zero_byte(std::uint8_t b) noexcept { return (static_cast<std::size_t>(b) - 1) >> 63; }

// 1 when d >= threshold (both small), without a branch.
constexpr std::uint32_t at_least(std::uint32_t d, std::uint32_t threshold) noexcept {
  return ((threshold - 1 - d) >> 31) & 1;
}

// The alphabet's character of a digit by arithmetic, not by a look-up:
// '1'..'9', then the letters, stepping over the gaps ('9'..'A', I, O, 'Z'..'a', l).
constexpr char base58_char(std::uint32_t d) noexcept {
  const std::uint32_t c =
      '1' + d + 7 * at_least(d, 9) + at_least(d, 17) + at_least(d, 22) + 6 * at_least(d, 33) + at_least(d, 44);
  return static_cast<char>(c);
}

constexpr bool base58_char_matches_alphabet() {
  for (std::uint32_t d = 0; d < 58; ++d) {
    if (base58_char(d) != kBase58Alphabet[d]) return false;
  }
  return true;
}
static_assert(base58_char_matches_alphabet());

// 1 when lo <= c <= hi (all below 2^31), without a branch.
constexpr std::uint32_t in_range(std::uint32_t c, std::uint32_t lo, std::uint32_t hi) noexcept {
  return at_least(c, lo) & (at_least(c, hi + 1) ^ 1);
}

struct Base58Digit {
  std::uint32_t value;  // 0 when not a digit
  std::uint32_t ok;     // 1 for a character of the alphabet
};

// The inverse of base58_char, by arithmetic over the alphabet's six runs.
constexpr Base58Digit base58_digit(std::uint8_t ch) noexcept {
  const std::uint32_t c = ch;
  constexpr struct {
    std::uint32_t lo, hi, first;
  } kRuns[] = {{'1', '9', 0}, {'A', 'H', 9}, {'J', 'N', 17}, {'P', 'Z', 22}, {'a', 'k', 33}, {'m', 'z', 44}};
  Base58Digit d{0, 0};
  for (const auto& run : kRuns) {
    const std::uint32_t hit = in_range(c, run.lo, run.hi);
    d.value += hit * (c - run.lo + run.first);
    d.ok |= hit;
  }
  return d;
}

constexpr bool base58_digit_matches_table() {
  for (std::uint32_t c = 0; c < 256; ++c) {
    const Base58Digit d = base58_digit(static_cast<std::uint8_t>(c));
    const std::uint8_t expected = c < 128 ? kDecode[c] : kInvalid;
    if (d.ok != (expected != kInvalid ? 1u : 0u) || (d.ok == 1 && d.value != expected)) return false;
  }
  return true;
}
static_assert(base58_digit_matches_table());

// Decodes a valid text whose value fits `out` in time independent of its
// characters (extended private keys are decoded here): nullopt, and nothing
// learnt beyond that, for any other text, whose exact fault the reader
// below finds. A text longer than any that fits is refused by its length.
std::optional<std::size_t> decode_fitting_text(std::string_view text, std::span<std::uint8_t> out) {
  // A text that fits has at most 1.37 characters per byte, plus one.
  if (text.size() > out.size() * 138 / 100 + 1) return std::nullopt;
  // Little-endian; a k-character value is below 58^k < 256^k.
  SecretBytes value(text.size(), 0);
  std::uint32_t all_ok = 1;
  std::size_t zeros = 0;
  std::size_t leading = 1;  // 1 while only '1's were read
  for (const char ch : text) {
    const auto byte = static_cast<std::uint8_t>(ch);
    const Base58Digit d = base58_digit(byte);
    all_ok &= d.ok;
    leading &= is_zero_byte(static_cast<std::uint8_t>(byte ^ kBase58Alphabet[0]));
    zeros += leading;
    std::uint32_t carry = d.value;
    for (auto& v : value) {
      carry += static_cast<std::uint32_t>(v) * 58;
      v = static_cast<std::uint8_t>(carry);
      carry >>= 8;
    }
  }
  std::size_t significant = 0;
  for (std::size_t j = 0; j < value.size(); ++j) {
    const std::size_t take = 0 - (is_zero_byte(value[j]) ^ 1);
    significant ^= (significant ^ (j + 1)) & take;
  }
  // Whether it decodes, and to how many bytes, is the caller's to know.
  const std::size_t len = declassified(zeros + significant);
  if (!declassified(all_ok == 1) || len > out.size()) return std::nullopt;
  LUMENAR_ASSERT(len <= value.size(), "base58 value longer than its text. Bug!");
  // Bytes above the significant ones are zero: the leading '1's.
  for (std::size_t p = 0; p < len; ++p) out[p] = value[len - 1 - p];
  return len;
}

Base58Error::Checksum checksum_of(std::span<const std::uint8_t> payload) {
  const Digest32 once = sha256(payload);
  const Digest32 twice = sha256(once);
  return {twice[0], twice[1], twice[2], twice[3]};
}

void write_checksum_list(std::string& out, const Base58Error::Checksum& c) {
  DebugWriter w(out);
  w.byte_list(c);
}

}  // namespace

void Base58Error::display(std::string& out) const {
  switch (kind_) {
    case Kind::BufferTooSmall:
      out += "buffer provided to decode base58 encoded string into was too small";
      return;
    case Kind::InvalidCharacter: {
      out += "provided string contained invalid character ";
      DebugWriter w(out);
      w.quoted_char(static_cast<unsigned char>(character_));
      out += " at byte ";
      out += std::to_string(index_);
      return;
    }
    case Kind::NonAsciiCharacter:
      out += "provided string contained non-ascii character starting at byte ";
      out += std::to_string(index_);
      return;
    case Kind::InvalidChecksum:
      out += "base58ck checksum ";
      write_checksum_list(out, checksum_);
      out += " does not match calculated checksum ";
      write_checksum_list(out, expected_checksum_);
      return;
    case Kind::NoChecksum:
      out += "provided string is too small to contain a checksum";
      return;
  }
}

void Base58Error::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::BufferTooSmall: w.raw("BufferTooSmall"); return;
    case Kind::InvalidCharacter:
      w.record("InvalidCharacter")
          .field("character", detail::CharField{static_cast<unsigned char>(character_)})
          .field("index", index_)
          .finish();
      return;
    case Kind::NonAsciiCharacter: w.record("NonAsciiCharacter").field("index", index_).finish(); return;
    case Kind::InvalidChecksum:
      w.record("InvalidChecksum")
          .field("checksum", detail::BytesField{checksum_})
          .field("expected_checksum", detail::BytesField{expected_checksum_})
          .finish();
      return;
    case Kind::NoChecksum: w.raw("NoChecksum"); return;
  }
}

// Extended private keys are encoded here, so the bytes' values steer no
// branch and index no memory: every byte is folded into every digit place,
// the digits become characters by arithmetic, and only the text's length,
// which the caller sees anyway, is made public.
std::string base58_encode(std::span<const std::uint8_t> bytes) {
  // log(256) / log(58) < 1.38: room for the leading zero bytes' '1's and
  // every digit of the value.
  const std::size_t capacity = bytes.size() * 138 / 100 + 1;
  // Little-endian base-58 digits; wiped because extended keys pass through here.
  SecretBytes digits(capacity, 0);
  for (const std::uint8_t byte : bytes) {
    std::uint32_t carry = byte;
    for (std::size_t j = 0; j < capacity; ++j) {
      carry += static_cast<std::uint32_t>(digits[j]) << 8;
      digits[j] = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
  }
  // The leading zero bytes, each written as '1', and the significant digits.
  std::size_t zeros = 0;
  std::size_t all_zero = 1;
  for (const std::uint8_t byte : bytes) {
    all_zero &= is_zero_byte(byte);
    zeros += all_zero;
  }
  std::size_t significant = 0;
  for (std::size_t j = 0; j < capacity; ++j) {
    const std::size_t take = 0 - (is_zero_byte(digits[j]) ^ 1);
    significant ^= (significant ^ (j + 1)) & take;
  }
  const std::size_t len = declassified(zeros + significant);
  LUMENAR_ASSERT(len <= capacity, "base58 digit buffer overflow. Bug!");
  // Digits above the significant ones are zero and print as the zero bytes' '1's.
  std::string out(len, kBase58Alphabet[0]);
  for (std::size_t p = 0; p < len; ++p) out[p] = base58_char(digits[len - 1 - p]);
  return out;
}

std::string base58check_encode(std::span<const std::uint8_t> payload) {
  SecretBytes buf(payload.begin(), payload.end());
  const auto check = checksum_of(payload);
  buf.insert(buf.end(), check.begin(), check.end());
  return base58_encode(buf);
}

namespace {

// The reader of texts that fail (or do not fit): from the left, up to the first fault.
Result<std::size_t, Base58Error> decode_reporting_fault(std::string_view text, std::span<std::uint8_t> out) {
  // `out` holds the value little-endian while it grows, reversed at the end.
  std::size_t len = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch >= 0x80) return Err(Base58Error::non_ascii_character(i));
    const std::uint8_t d = kDecode[ch];
    if (d == kInvalid) return Err(Base58Error::invalid_character(static_cast<char>(ch), i));
    std::uint32_t carry = d;
    for (std::size_t j = 0; j < len; ++j) {
      carry += static_cast<std::uint32_t>(out[j]) * 58;
      out[j] = static_cast<std::uint8_t>(carry);
      carry >>= 8;
    }
    while (carry != 0) {
      if (len == out.size()) return Err(Base58Error::buffer_too_small());
      out[len++] = static_cast<std::uint8_t>(carry);
      carry >>= 8;
    }
  }
  // Each leading '1' stands for a leading zero byte.
  for (std::size_t i = 0; i < text.size() && text[i] == kBase58Alphabet[0]; ++i) {
    if (len == out.size()) return Err(Base58Error::buffer_too_small());
    out[len++] = 0;
  }
  std::reverse(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
  return len;
}

}  // namespace

Result<std::size_t, Base58Error> base58_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (const auto len = decode_fitting_text(text, out)) return *len;
  return decode_reporting_fault(text, out);
}

Result<std::vector<std::uint8_t>, Base58Error> base58_decode(std::string_view text, std::size_t max_len) {
  // A text never decodes to more bytes than it has characters.
  std::vector<std::uint8_t> out(std::min(max_len, text.size()));
  auto len = base58_decode_into(text, out);
  if (!len) return len.take_error();
  out.resize(*len);
  return out;
}

Result<std::vector<std::uint8_t>, Base58Error> base58_decode(std::string_view text) {
  return base58_decode(text, text.size());
}

Result<std::size_t, Base58Error> base58check_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  const std::size_t limit =
      out.size() > std::numeric_limits<std::size_t>::max() - 4 ? out.size() : out.size() + 4;
  SecretBytes buf(std::min(limit, text.size()));
  auto decoded = base58_decode_into(text, buf);
  if (!decoded) return decoded.take_error();
  const std::size_t len = *decoded;
  if (len < 4) return Err(Base58Error::no_checksum());
  const std::size_t payload_len = len - 4;
  const auto payload = std::span<const std::uint8_t>(buf).first(payload_len);
  const auto expected = checksum_of(payload);
  const Base58Error::Checksum found = {buf[payload_len], buf[payload_len + 1], buf[payload_len + 2],
                                       buf[payload_len + 3]};
  if (!declassified(constant_time_equal(found, expected))) return Err(Base58Error::invalid_checksum(found, expected));
  std::copy(payload.begin(), payload.end(), out.begin());
  return payload_len;
}

Result<std::vector<std::uint8_t>, Base58Error> base58check_decode(std::string_view text,
                                                                  std::size_t max_payload) {
  std::vector<std::uint8_t> out(std::min(max_payload, text.size()));
  auto len = base58check_decode_into(text, out);
  if (!len) return len.take_error();
  out.resize(*len);
  return out;
}

}  // namespace lumenar::crypto

/*
 * Scans text for the first invalid UTF-8 sequence. Each lead byte fixes the sequence length and
 * the allowed range of its second byte, which rules out overlong forms, surrogates and code points
 * above U+10FFFF. Every later byte need only be a continuation byte.
 */
#include "base/utf8.hpp"

namespace lumenar {

std::optional<Utf8Fault> first_utf8_fault(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char first = s[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
      len = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      len = 3;
      if (first == 0xE0) lo = 0xA0;       // overlong
      else if (first == 0xED) hi = 0x9F;  // surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
      len = 4;
      if (first == 0xF0) lo = 0x90;       // overlong
      else if (first == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      // C0, C1, F5 to FF and stray continuation bytes 80 to BF all end up here.
      return Utf8Fault{i, 1};
    }
    for (std::size_t k = 1; k < len; ++k) {
      // Running out of text inside a sequence is reported with no error length.
      if (i + k >= n) return Utf8Fault{i, std::nullopt};
      const unsigned char b = s[i + k];
      const bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
      if (!ok) return Utf8Fault{i, static_cast<std::uint8_t>(k)};
    }
    i += len;
  }
  return std::nullopt;
}

}  // namespace lumenar

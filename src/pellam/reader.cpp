#include "pellam/reader.hpp"

namespace lumenar::pellam {

bool is_valid_utf8(std::span<const std::uint8_t> s) noexcept {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t b0 = s[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;       // overlong
      else if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;       // overlong
      else if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

Result<std::uint32_t, PellamError> Reader::compact() {
  if (remaining() < 1) return Err(PellamError::out_of_bounds());
  const std::uint8_t first = input_[pos_];
  if (first < 252) {
    ++pos_;
    return static_cast<std::uint32_t>(first);
  }
  const std::size_t k = first - 251u;
  if (remaining() - 1 < k) return Err(PellamError::out_of_bounds());
  std::uint32_t v = 0;
  for (std::size_t i = k; i > 0; --i) v = (v << 8) | input_[pos_ + i];
  // Exactly one encoding per value: its shortest.
  if ((k == 1 && v < 252) || input_[pos_ + k] == 0) {
    return Err(PellamError::invalid_varint_encoding());
  }
  pos_ += 1 + k;
  return v;
}

Result<std::span<const std::uint8_t>, PellamError> Reader::byte_string() {
  const std::uint32_t len = LUMENAR_TRY(compact());
  LUMENAR_TRY(charge(len, 1));
  return fixed(len);
}

Result<std::string_view, PellamError> Reader::text() {
  const auto bytes = LUMENAR_TRY(byte_string());
  if (!is_valid_utf8(bytes)) return Err(PellamError::custom(kInvalidUtf8));
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Result<bool, PellamError> Reader::option_tag() {
  const std::uint32_t tag = LUMENAR_TRY(compact());
  if (tag > 1) return Err(PellamError::custom(kInvalidDiscriminant));
  return tag == 1;
}

Result<std::uint32_t, PellamError> Reader::discriminant(std::uint32_t variant_count) {
  const std::uint32_t index = LUMENAR_TRY(compact());
  if (index >= variant_count) return Err(PellamError::custom(kInvalidDiscriminant));
  return index;
}

}  // namespace lumenar::pellam

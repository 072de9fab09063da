/*
 * Decodes the forms that need more than a bounds check: compact integers in their shortest form
 * only, length-prefixed byte strings charged against the read's budget, UTF-8 text, and option
 * tags and discriminants that are bounded by a count.
 */
#include "pellam/reader.hpp"

#include "base/utf8.hpp"

namespace lumenar::pellam {

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  return lumenar::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::uint32_t, PellamError> Reader::compact() {
  if (remaining() < 1) return Err(PellamError::out_of_bounds());
  const std::uint8_t first = input_[pos_];
  if (first < 252) {
    ++pos_;
    return static_cast<std::uint32_t>(first);
  }
  // k is how many little-endian value bytes follow the marker, from 1 for FC to 4 for FF;
  // remaining() is at least 1 here, so remaining() - 1 cannot wrap.
  const std::size_t k = first - 251u;
  if (remaining() - 1 < k) return Err(PellamError::out_of_bounds());
  std::uint32_t v = 0;
  for (std::size_t i = k; i > 0; --i) v = (v << 8) | input_[pos_ + i];
  // Exactly one encoding per value: its shortest.
  if ((k == 1 && v < 252) || input_[pos_ + k] == 0) {
    // A longer form is refused when a shorter one exists: one value byte must hold at least 252,
    // and longer forms need a non-zero top byte. So FC 05 and FD 10 00 (value 16) both fail.
    return Err(PellamError::invalid_varint_encoding());
  }
  pos_ += 1 + k;
  return v;
}

Result<std::span<const std::uint8_t>, PellamError> Reader::byte_string() {
  const std::uint32_t len = LUMENAR_TRY(compact());
  // The charge comes before fixed, so a huge length reports the budget error even when its bytes
  // are absent.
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

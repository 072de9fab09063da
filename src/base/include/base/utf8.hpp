// Strict UTF-8, as every text crossing the engine's boundaries is checked:
// no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumenar {

// Where a text stops being UTF-8.
struct Utf8Fault {
  std::size_t valid_up_to;  // bytes before the faulty sequence
  // Bytes of the faulty sequence that can be skipped (1 to 3), or none when
  // the input ends inside a sequence that was valid so far.
  std::optional<std::uint8_t> error_len;
};

// The first fault of `text`, or nothing when it is all valid.
std::optional<Utf8Fault> first_utf8_fault(std::string_view text) noexcept;

inline bool is_valid_utf8(std::string_view text) noexcept { return !first_utf8_fault(text); }

}  // namespace lumenar

// Standard reason phrases of HTTP status codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumenar::relay::detail {

// The standard phrase, or "<unknown status code>".
std::string_view status_reason(std::uint16_t code) noexcept;

// "404 Not Found"
inline std::string status_text(std::uint16_t code) {
  return std::to_string(code) + " " + std::string(status_reason(code));
}

}  // namespace lumenar::relay::detail

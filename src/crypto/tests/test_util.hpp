// Small helpers shared by this component's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hex.hpp"

namespace lumenar::crypto::testing {

inline std::vector<std::uint8_t> unhex(std::string_view text) {
  auto r = from_hex(text);
  if (!r) ADD_FAILURE() << "bad hex in test data: " << text;
  return r ? *r : std::vector<std::uint8_t>{};
}

template <std::size_t N>
std::array<std::uint8_t, N> unhex_array(std::string_view text) {
  auto r = from_hex_array<N>(text);
  if (!r) ADD_FAILURE() << "bad hex in test data: " << text;
  return r ? *r : std::array<std::uint8_t, N>{};
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

inline std::string hex(std::span<const std::uint8_t> bytes) { return to_hex(bytes); }

}  // namespace lumenar::crypto::testing

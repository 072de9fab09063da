#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "rvole/scalar_n.hpp"

namespace lumenar::ecdsa::rvole::detail {

inline constexpr std::size_t kGadgetRows = 512;

// The gadget vector as limbs, built at compile time from its bytes.
extern const std::array<U256, kGadgetRows> kGadget;
std::span<const std::uint8_t, kGadgetRows * 32> gadget_bytes() noexcept;

}  // namespace lumenar::ecdsa::rvole::detail

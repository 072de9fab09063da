// What the exportable Ed25519 runs share: the Ed25519 runs' labels and
// threshold check, and the u16 words of the session hash.
#pragma once

#include <array>
#include <cstdint>

#include "../ed25519/ed25519_run_common.hpp"
#include "executor/exportable_operations.hpp"
#include "frost_ed25519/exportable.hpp"

namespace lumenar::executor::exportable_run {

// A u16 of the session hash.
inline std::array<std::uint8_t, 2> u16_le(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

}  // namespace lumenar::executor::exportable_run

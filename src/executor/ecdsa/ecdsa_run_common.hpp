// What the ECDSA operation runs share: their names and the fixed-width words
// of the session hash. The session openers are every scheme's (run/).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "../run/share_session.hpp"
#include "executor/ecdsa_operations.hpp"

namespace lumenar::executor::ecdsa_run {

using run::OperationName;

inline constexpr OperationName kKeygen{"ecdsa_keygen", "ECDSA KEYGEN"};
inline constexpr OperationName kSign{"ecdsa_sign", "ECDSA SIGNING"};
inline constexpr OperationName kRefresh{"ecdsa_refresh", "ECDSA REFRESH"};
inline constexpr OperationName kReshare{"ecdsa_reshare", "ECDSA RESHARE"};
inline constexpr OperationName kExtract{"ecdsa_extract", "ECDSA Full private-key extraction"};
inline constexpr OperationName kImport{"ecdsa_import", "ECDSA Full Private Key Import"};

// A threshold any session can hold (1..=8192), refused before any
// connection otherwise; one above the n parties of the new sharing is the
// generation's own error, found when it runs.
inline Result<mpc::NumberOfParties, Error> checked_threshold(std::uint16_t threshold, std::size_t) {
  return run::checked_threshold(threshold);
}

// A fixed-width word of the session hash.
inline std::array<std::uint8_t, 8> u64_le(std::uint64_t v) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

}  // namespace lumenar::executor::ecdsa_run

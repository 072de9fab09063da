// What the Ed25519 operation runs share: their names, the child labels under
// a handler's tossed tag, and the threshold a FROST sharing can reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../run/share_session.hpp"
#include "executor/ed25519_operations.hpp"

namespace lumenar::executor::ed25519_run {

using run::OperationName;

inline constexpr OperationName kKeygen{"ed25519_keygen", "ED25519 KEYGEN"};
inline constexpr OperationName kSign{"ed25519_sign", "ED25519 SIGNING"};
inline constexpr OperationName kRefresh{"ed25519_refresh", "ED25519 REFRESH"};
inline constexpr OperationName kReshare{"ed25519_reshare", "ED25519 RESHARE"};
// The stage name has a capital "Full"; the handler's child label does not.
inline constexpr OperationName kImport{"ed25519_import", "ED25519 Full Private Key Import"};
inline constexpr OperationName kExtract{"ed25519_extract", "ED25519 Full private-key extraction"};

// Child labels under a handler's tossed tag. The two transport-key labels
// differ in case between refresh (and import) and resharing; peers derive
// them byte for byte. Import uses the refresh one.
inline constexpr std::string_view kExtractLabel = "ED25519 full private-key extraction";
inline constexpr std::string_view kRefreshTransportKeysLabel = "ED25519 transport key refresh";
inline constexpr std::string_view kRefreshLabel = "Ed25519 Refresh";
inline constexpr std::string_view kRefreshReshareLabel = "reshare";
inline constexpr std::string_view kReshareTransportKeysLabel = "Ed25519 transport key refresh";
inline constexpr std::string_view kReshareLabel = "Ed25519 Reshare";
inline constexpr std::string_view kImportBroadcastLabel = "ED25519 Import broadcast";
inline constexpr std::string_view kImportReshareLabel = "ED25519 Import Reshare subroutine";

// A threshold outside 1..=8192, or one the n parties of the new sharing
// cannot reach, refused before the session opens: the key generation could
// not deal it.
Result<mpc::NumberOfParties, Error> checked_threshold(std::uint16_t threshold, std::size_t n);

}  // namespace lumenar::executor::ed25519_run

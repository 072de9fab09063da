// The engine's Ed25519 (FROST) operations, the twins of the ECDSA ones: each
// a run in a relay room that opens a session, binds its own inputs and stage
// name into the session hash, registers its one handler (v1.1.0, which every
// agreed version from v1.1.0 up runs) and yields its result or the run's
// Error. The C interface's tasks are their only callers.
//
// Every run prepares its inputs locally first (derivation, target lookup,
// party counts) and fails before any connection when they are unusable.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/secret.hpp"
#include "executor/operations.hpp"
#include "executor/secret_share.hpp"
#include "frost_ed25519/keys.hpp"

namespace lumenar::executor {

// R (32, compressed) || z (32, little-endian): a standard Ed25519 signature.
using Ed25519SignatureBytes = std::array<std::uint8_t, 64>;

struct Ed25519SignParams {
  const Ed25519SecretShare* secret_share = nullptr;  // the job's copy, outlives the run
  std::vector<std::uint8_t> message;                 // signed as it is, any length
  std::vector<std::uint32_t> derivation_path;
};

using Ed25519ExportParams = ExportArgs<Ed25519SecretShare>;

// ---- Runs ----

KeygenRun<Ed25519SecretShare> run_ed25519_keygen;
SignRun<Ed25519SignParams, Ed25519SignatureBytes> run_ed25519_sign;
ExportRun<Ed25519SecretShare, frost_ed25519::Ed25519ExtendedPrivateKey> run_ed25519_extract;
RefreshRun<Ed25519SecretShare> run_ed25519_refresh;
NewPartyRun<Ed25519SecretShare> run_ed25519_reshare_new_party;
RemainingPartyRun<Ed25519SecretShare> run_ed25519_reshare_remaining_party;
// `is_raw`: the 32 bytes are the secret scalar itself (canonical, non-zero)
// rather than an RFC 8032 seed. The chain code of an imported key is zero.
ImporterRun<Ed25519SecretShare, bool> run_ed25519_import_importer;
NewPartyRun<Ed25519SecretShare> run_ed25519_import_recipient;

}  // namespace lumenar::executor

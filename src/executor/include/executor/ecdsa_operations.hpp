// The engine's ECDSA operations: each one a run in a relay room that opens
// a session, binds its own inputs and stage name into the session hash,
// registers one handler per protocol version and yields its result or the
// run's Error. The C interface's tasks are their only callers.
//
// Every run prepares its inputs locally first (derivation, target lookup,
// party count) and fails before any connection when they are unusable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/secret.hpp"
#include "ecdsa/keys.hpp"
#include "executor/operations.hpp"
#include "executor/secret_share.hpp"

namespace lumenar::executor {

// The signature record: r (32, big-endian) || s (32, big-endian) ||
// recovery id (0..3) || DER of (r, s).
using SignatureRecord = std::vector<std::uint8_t>;

struct SignParams {
  const EcdsaSecretShare* secret_share = nullptr;  // the job's copy, outlives the run
  std::array<std::uint8_t, 32> msg_hash{};
  std::vector<std::uint32_t> derivation_path;
};

using ExportParams = ExportArgs<EcdsaSecretShare>;

// ---- Runs ----

KeygenRun<EcdsaSecretShare> run_ecdsa_keygen;
SignRun<SignParams, SignatureRecord> run_ecdsa_sign;
ExportRun<EcdsaSecretShare, ecdsa::ExtendedPrivateKey> run_ecdsa_extract;
RefreshRun<EcdsaSecretShare> run_ecdsa_refresh;
NewPartyRun<EcdsaSecretShare> run_ecdsa_reshare_new_party;
RemainingPartyRun<EcdsaSecretShare> run_ecdsa_reshare_remaining_party;
// Without a chain code, the imported key's is zero.
ImporterRun<EcdsaSecretShare, std::optional<std::array<std::uint8_t, 32>>> run_ecdsa_import_importer;
NewPartyRun<EcdsaSecretShare> run_ecdsa_import_recipient;

}  // namespace lumenar::executor

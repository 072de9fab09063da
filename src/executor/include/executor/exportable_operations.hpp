// The engine's exportable Ed25519 operations: each a run in a relay room that
// opens a session, binds its own inputs and its operation name into the
// session hash (this scheme has no separate stage name), registers its one
// handler under v1.2.0 and yields its result or the run's Error. A session
// that agrees on v1.1.0 therefore ends with UnexpectedVersion.
//
// Key reception is the receiving side only: the key is sampled and dealt by
// another party of the room, under the sampler's operation name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "executor/ed25519_operations.hpp"
#include "executor/operations.hpp"
#include "executor/secret_share.hpp"
#include "frost_ed25519/exportable.hpp"

namespace lumenar::executor {

namespace exportable_run {
// Each is the join request's `op` and the text closing the session hash.
inline constexpr std::string_view kReceiveKey = "exportable_ed25519_sample_key";
inline constexpr std::string_view kSign = "exportable_ed25519_sign";
inline constexpr std::string_view kRefresh = "exportable_ed25519_refresh";
inline constexpr std::string_view kExport = "exportable_ed25519_export";
inline constexpr std::string_view kImport = "exportable_ed25519_import";
}  // namespace exportable_run

struct ExportableSignParams {
  const ExportableEd25519SecretShare* secret_share = nullptr;  // the job's copy, outlives the run
  std::vector<std::uint8_t> message;                           // signed as it is, any length
};

using ExportableExportParams = ExportArgs<ExportableEd25519SecretShare>;

KeygenRun<ExportableEd25519SecretShare> run_exportable_ed25519_receive_key;
SignRun<ExportableSignParams, Ed25519SignatureBytes> run_exportable_ed25519_sign;
RefreshRun<ExportableEd25519SecretShare> run_exportable_ed25519_refresh;
// The seed and its public key at the export target; nothing elsewhere.
ExportRun<ExportableEd25519SecretShare, frost_ed25519::Ed25519SigningKey> run_exportable_ed25519_export;
// The key is an RFC 8032 seed; there is no raw-scalar form.
ImporterRun<ExportableEd25519SecretShare> run_exportable_ed25519_import_importer;
NewPartyRun<ExportableEd25519SecretShare> run_exportable_ed25519_import_recipient;

}  // namespace lumenar::executor

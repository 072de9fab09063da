// The engine's exportable Ed25519 operations: each a run in a relay room that
// opens a session, binds its own inputs and its operation name into the
// session hash (this scheme has no separate stage name), registers its one
// handler under v1.2.0 and yields its result or the run's Error. A session
// that agrees on v1.1.0 therefore ends with UnexpectedVersion.
//
// Key reception is the receiving side only: the key is sampled and dealt by
// another party of the room, under the sampler's operation name.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "executor/ecdsa_operations.hpp"
#include "executor/ed25519_operations.hpp"
#include "executor/engine_error.hpp"
#include "executor/secret_share.hpp"
#include "frost_ed25519/exportable.hpp"
#include "noise_kk/noise.hpp"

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

struct ExportableExportParams {
  const ExportableEd25519SecretShare* secret_share = nullptr;  // the job's copy, outlives the run
  noise::PublicKey export_to{};
};

boost::asio::awaitable<Result<ExportableEd25519SecretShare, Error>> run_exportable_ed25519_receive_key(
    RoomArgs room, KeygenParams params);

boost::asio::awaitable<Result<Ed25519SignatureBytes, Error>> run_exportable_ed25519_sign(RoomArgs room,
                                                                                         ExportableSignParams params);

boost::asio::awaitable<Result<ExportableEd25519SecretShare, Error>> run_exportable_ed25519_refresh(
    RoomArgs room, const ExportableEd25519SecretShare& share);

// The seed and its public key at the export target; nothing elsewhere.
boost::asio::awaitable<Result<std::optional<frost_ed25519::Ed25519SigningKey>, Error>> run_exportable_ed25519_export(
    RoomArgs room, ExportableExportParams params);

// `seed`: an RFC 8032 private key; there is no raw-scalar form.
boost::asio::awaitable<Result<ExportableEd25519SecretShare, Error>> run_exportable_ed25519_import_importer(
    RoomArgs room, std::uint16_t threshold, SecretArray<32> seed, noise::TransportKeypair own_keypair,
    KeygenIds keygen_ids);

boost::asio::awaitable<Result<ExportableEd25519SecretShare, Error>> run_exportable_ed25519_import_recipient(
    RoomArgs room, std::uint16_t threshold, noise::TransportKeypair own_keypair, KeygenIds keygen_ids);

}  // namespace lumenar::executor

// The engine's Ed25519 (FROST) operations, the twins of the ECDSA ones: each
// a run in a relay room that opens a session, binds its own inputs and stage
// name into the session hash, registers its one handler (v1.1.0, which every
// agreed version from v1.1.0 up runs) and yields its result or the run's
// Error. The C interface's tasks are their only callers.
//
// Every run prepares its inputs locally first (derivation, target lookup,
// party counts) and fails before any connection when they are unusable.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "executor/ecdsa_operations.hpp"
#include "executor/engine_error.hpp"
#include "executor/secret_share.hpp"
#include "frost_ed25519/keys.hpp"
#include "noise_kk/noise.hpp"

namespace lumenar::executor {

// R (32, compressed) || z (32, little-endian): a standard Ed25519 signature.
using Ed25519SignatureBytes = std::array<std::uint8_t, 64>;

struct Ed25519SignParams {
  const Ed25519SecretShare* secret_share = nullptr;  // the job's copy, outlives the run
  std::vector<std::uint8_t> message;                 // signed as it is, any length
  std::vector<std::uint32_t> derivation_path;
};

struct Ed25519ExportParams {
  const Ed25519SecretShare* secret_share = nullptr;  // the job's copy, outlives the run
  noise::PublicKey export_to{};
};

// ---- Runs ----

boost::asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_keygen(RoomArgs room, KeygenParams params);

boost::asio::awaitable<Result<Ed25519SignatureBytes, Error>> run_ed25519_sign(RoomArgs room, Ed25519SignParams params);

// Present at the export target only.
boost::asio::awaitable<Result<std::optional<frost_ed25519::Ed25519ExtendedPrivateKey>, Error>> run_ed25519_extract(
    RoomArgs room, Ed25519ExportParams params);

boost::asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_refresh(RoomArgs room,
                                                                              const Ed25519SecretShare& share);

boost::asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_reshare_new_party(
    RoomArgs room, std::uint16_t new_threshold, noise::TransportKeypair own_keypair, KeygenIds keygen_ids);

boost::asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_reshare_remaining_party(
    RoomArgs room, std::uint16_t new_threshold, const Ed25519SecretShare& share, KeygenIds keygen_ids);

// `is_raw`: the 32 bytes are the secret scalar itself (canonical, non-zero)
// rather than an RFC 8032 seed. The chain code of an imported key is zero.
boost::asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_import_importer(
    RoomArgs room, std::uint16_t threshold, SecretArray<32> private_key, bool is_raw,
    noise::TransportKeypair own_keypair, KeygenIds keygen_ids);

boost::asio::awaitable<Result<Ed25519SecretShare, Error>> run_ed25519_import_recipient(
    RoomArgs room, std::uint16_t threshold, noise::TransportKeypair own_keypair, KeygenIds keygen_ids);

}  // namespace lumenar::executor

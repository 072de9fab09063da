// The engine's ECDSA operations: each one a run in a relay room that opens
// a session, binds its own inputs and stage name into the session hash,
// registers one handler per protocol version and yields its result or the
// run's Error. The C interface's tasks are their only callers.
//
// Every run prepares its inputs locally first (derivation, target lookup,
// party count) and fails before any connection when they are unusable.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "ecdsa/keys.hpp"
#include "executor/engine_error.hpp"
#include "executor/secret_share.hpp"
#include "executor/session.hpp"
#include "noise_kk/noise.hpp"
#include "server_tools/room.hpp"

namespace lumenar::executor {

// Where a run meets the other parties, the session's time limits and the
// run's settings (the defaults are the production values; tests shorten the
// limits and announce older versions to stand in for older engines).
struct RoomArgs {
  relay::RoomServer server;
  relay::RoomUuid room;
  SessionConfig config = {};
  RunOptions options = {};
};

// Keygen identifiers: the transport public keys of the parties. The own key
// may be among them or not; duplicates count once.
using KeygenIds = std::set<noise::PublicKey>;

// The signature record: r (32, big-endian) || s (32, big-endian) ||
// recovery id (0..3) || DER of (r, s).
using SignatureRecord = std::vector<std::uint8_t>;

struct KeygenParams {
  std::uint16_t n = 0;
  std::uint16_t t = 0;
  noise::TransportKeypair own_keypair;
  KeygenIds keygen_ids;
};

struct SignParams {
  const EcdsaSecretShare* secret_share = nullptr;  // the job's copy, outlives the run
  std::array<std::uint8_t, 32> msg_hash{};
  std::vector<std::uint32_t> derivation_path;
};

struct ExportParams {
  const EcdsaSecretShare* secret_share = nullptr;  // the job's copy, outlives the run
  noise::PublicKey export_to{};
};

// ---- Runs ----

boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_keygen(RoomArgs room, KeygenParams params);

boost::asio::awaitable<Result<SignatureRecord, Error>> run_ecdsa_sign(RoomArgs room, SignParams params);

// Present at the export target only.
boost::asio::awaitable<Result<std::optional<ecdsa::ExtendedPrivateKey>, Error>> run_ecdsa_extract(
    RoomArgs room, ExportParams params);

boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_refresh(RoomArgs room,
                                                                          const EcdsaSecretShare& share);

boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_reshare_new_party(
    RoomArgs room, std::uint16_t new_threshold, noise::TransportKeypair own_keypair, KeygenIds keygen_ids);

boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_reshare_remaining_party(
    RoomArgs room, std::uint16_t new_threshold, const EcdsaSecretShare& share, KeygenIds keygen_ids);

boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_import_importer(
    RoomArgs room, std::uint16_t threshold, SecretArray<32> private_key,
    std::optional<std::array<std::uint8_t, 32>> chain_code, noise::TransportKeypair own_keypair,
    KeygenIds keygen_ids);

boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_import_recipient(
    RoomArgs room, std::uint16_t threshold, noise::TransportKeypair own_keypair, KeygenIds keygen_ids);

}  // namespace lumenar::executor

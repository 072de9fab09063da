// The current generation's handlers of the operations that produce a new
// share of an existing or imported key: refresh, reshare (new and remaining
// party) and import (importer and recipient). Each takes the session's root
// handle, tosses a fresh tag with every party, and runs the resharing and
// the transport-key step as two tasks under it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keypair.hpp"
#include "ecdsa_legacy/keypair.hpp"
#include "executor/engine_error.hpp"
#include "executor/secret_share.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"
#include "noise_kk/noise.hpp"
#include "pellam/error.hpp"

namespace lumenar::executor {

// Child labels under the tossed tag.
inline constexpr std::string_view kTransportKeyRefreshLabel = "ECDSA transport key refresh";
inline constexpr std::string_view kRefreshLabel = "ECDSA Refresh";
inline constexpr std::string_view kRefreshReshareLabel = "reshare";
inline constexpr std::string_view kReshareLabel = "ECDSA Reshare";
inline constexpr std::string_view kImportBroadcastLabel = "ECDSA Import broadcast";
inline constexpr std::string_view kImportReshareLabel = "ECDSA Import Reshare subroutine";

// What a reshare holder announces before the resharing: the chain code,
// then the group key compressed (65 bytes); a new party sends the option
// absent. Holders compare the bytes as they are.
using ReshareAnnouncement = std::optional<std::array<std::uint8_t, 65>>;

// The importer's announcement: the imported key compressed, then the chain
// code (65 bytes).
using ImportAnnouncement = std::array<std::uint8_t, 65>;

// An announced key that a party is about to adopt: a point in its strict
// compressed form (02 or 03, x on the curve). Every other form, the
// all-zero "identity" and the 05 x-only form included, is refused
// ("Invalid Compressed AffinePoint").
Result<void, pellam::PellamError> check_announced_key(std::span<const std::uint8_t, 33> key);

// `session_keys` in every handler: the transport keys the session was opened
// with, which no party's new key may repeat (run::refresh_transport_keys).

// Refresh: every party of the share's map takes part as a holder, with the
// key's own threshold.
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_refresh_latest(
    mpc::Executor root, ecdsa::KeyPair key_pair, std::vector<noise::PublicKey> session_keys);

// Reshare, a party without a share: adopts the holders' announced key and
// chain code, which must all agree.
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_new_party_latest(
    mpc::Executor root, mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys);

// Reshare, a holder: `remaining_party_ids` are the old ids of the holders in
// the new set, its own included.
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_remaining_party_latest(
    mpc::Executor root, ecdsa::KeyPair key_pair, std::vector<mpc::PartyId> remaining_party_ids,
    mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys);

// Import, the party holding the whole key (checked to be 1..n-1 before
// anything is sent); the chain code defaults to 32 zero bytes.
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_importer_latest(
    mpc::Executor root, mpc::NumberOfParties threshold, SecretArray<32> private_key,
    std::optional<std::array<std::uint8_t, 32>> chain_code, std::vector<noise::PublicKey> session_keys);

// Import, every other party.
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_recipient_latest(
    mpc::Executor root, mpc::NumberOfParties threshold, std::vector<noise::PublicKey> session_keys);

// ---- The legacy generation (v1.1.0) ----
//
// The same handlers on the legacy key pair and resharing core; each yields a
// format-2 share without multiplier maps. The import's resharing fails as
// its task (JoinFailed) rather than as an Executor error.

boost::asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_refresh_v1_1_0(
    mpc::Executor root, ecdsa_legacy::LegacyKeyPair key_pair, std::vector<noise::PublicKey> session_keys);
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_new_party_v1_1_0(
    mpc::Executor root, mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys);
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_reshare_remaining_party_v1_1_0(
    mpc::Executor root, ecdsa_legacy::LegacyKeyPair key_pair, std::vector<mpc::PartyId> remaining_party_ids,
    mpc::NumberOfParties new_threshold, std::vector<noise::PublicKey> session_keys);
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_importer_v1_1_0(
    mpc::Executor root, mpc::NumberOfParties threshold, SecretArray<32> private_key,
    std::optional<std::array<std::uint8_t, 32>> chain_code, std::vector<noise::PublicKey> session_keys);
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_recipient_v1_1_0(
    mpc::Executor root, mpc::NumberOfParties threshold, std::vector<noise::PublicKey> session_keys);

// A stored share as the legacy generation's key pair; a format-3 share is
// too new for it (SecretShareIsTooNewForThisVersion), found before anything
// is sent.
Result<ecdsa_legacy::LegacyKeyPair, Error> legacy_key_pair(const EcdsaSecretShare& share);

}  // namespace lumenar::executor

// Exportable Ed25519 keys: a standard 32-byte seed held two ways at once, as
// FROST shares of its signing scalar (to sign) and as a secp256k1 sharing of
// the seed XOR a mask (to hand the seed back whole to one party later).
//
// Moving such a key between party sets is one instance with three children:
//
//   "broadcast_pk_chaincode"  every party announces (A, chain code) or nothing
//   "preimage share"          the secp256k1 dealing of the masked seed  } side
//   "keypair"                 the FROST dealing of the signing scalar   } by side
//
// Holders deal their Lagrange-weighted shares; receivers deal nothing and
// check that the key comes out as announced.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/secp256k1.hpp"
#include "frost_ed25519/errors.hpp"
#include "frost_ed25519/key_share.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::frost_ed25519 {

inline constexpr std::string_view kMaskContext = "Karvo mask preimage V0";
inline constexpr std::string_view kAnnounceLabel = "broadcast_pk_chaincode";
inline constexpr std::string_view kPreimageShareLabel = "preimage share";
inline constexpr std::string_view kKeypairLabel = "keypair";

using ExportableRoundError = FrostProtocolError<ExportableKeyError>;
using RecoveryError = FrostProtocolError<ShareReconstructionError>;

// A seed rebuilt at an export's target.
struct Ed25519SigningKey {
  SecretArray<32> seed;
  std::array<std::uint8_t, 32> public_key{};  // compressed
  crypto::EdPoint public_point;
};

// `bytes` XOR BLAKE3-derive-key("Karvo mask preimage V0", compressed group key).
// The same call masks and unmasks; the mask never depends on the seed.
SecretArray<32> seed_mask(std::span<const std::uint8_t, 32> bytes, const crypto::EdPoint& group_key);

// The one-party share (ids 1, counts 1, chain code zero) of an RFC 8032
// seed; nullopt when the masked seed is not below the secp256k1 order.
std::optional<ExportableKeyShare> build_exportable_key(std::span<const std::uint8_t, 32> seed);

// The seed from the first `threshold` shares of the list (the first share's
// threshold). Checks, the first failure deciding: an empty list
// (InsufficientShares); the first min(count, T) shares' masked-seed point
// against the first's (SharesMismatch); at least T shares
// (InsufficientShares); distinct share ids among the first T
// (RepeatedShares); threshold and party count of shares 2..T against the
// first's (SharesMismatch). The mask is that of `group_key`, the caller's own
// key, never one a peer sent.
//
// The rebuilt seed is then checked against the key it must give back: its
// masked value times G must be `masked_seed_point` and its public key must be
// `group_key`; otherwise ExportableKeyError::ReconstructionFailed. Shares that
// pass the checks above but carry wrong values never come out as a seed.
Result<Ed25519SigningKey, BoxedError> recover_exported_seed(std::span<const ExportableKeyShare> shares,
                                                           const crypto::EdPoint& group_key,
                                                           const crypto::Point& masked_seed_point);

// ---- The share message of an export ----

// The sender's whole ExportableKeyShare in its stored field order, 173 bytes
// (in wiped storage: it holds both secret shares).
inline constexpr std::size_t kExportShareMessageSize = 173;
SecretBytes encode_export_share_message(const ExportableKeyShare& share);
// Reads the first 173 bytes, field by field in order, each checked as it is
// read (scalars in range, ids non-zero, counts in 1..=8192, points on their
// curves and in the prime-order subgroup); later bytes are ignored.
Result<ExportableKeyShare, pellam::PellamError> decode_export_share_message(std::span<const std::uint8_t> bytes);

// ---- Dealing ----

// The holder side on `exec` (taken over): `holders` are the share ids of
// the parties that deal (PartiesInvalid when one repeats or the own is
// missing); `threshold` is the new one (ThresholdGreaterThanParties above
// the instance's party count, before anything is sent). Every announced
// (key, chain code) must be the own one, and there must be exactly one per holder.
boost::asio::awaitable<Result<ExportableKeyShare, ExportableRoundError>> exportable_reshare_key(
    mpc::Executor exec, ExportableKeyShare share, std::vector<mpc::PartyId> holders, mpc::NumberOfParties threshold);

// The receiving side on `exec` (taken over): announces nothing, takes the
// first announced (key, chain code) as the key to receive (every other
// announcement must equal it; none at all is InsufficientShares), and
// receives both sharings of it. With `announcers`, exactly that many
// parties must announce (an import has one dealer; a second announcer is
// cheating, caught before any secret material moves).
boost::asio::awaitable<Result<ExportableKeyShare, ExportableRoundError>> exportable_receive_shares(
    mpc::Executor exec, mpc::NumberOfParties threshold, std::optional<std::size_t> announcers = std::nullopt);

// The reception of a key another party samples: a coin-tossed tag among the
// session's parties, then the receiving side on it. Errors are the toss's
// or an ExportableRoundError, boxed.
boost::asio::awaitable<Result<ExportableKeyShare, BoxedError>> exportable_receive_key_latest(
    mpc::Executor session, mpc::NumberOfParties threshold);

}  // namespace lumenar::frost_ed25519

// The nonce points of presigning, exchanged by commit and reveal on the
// "commit R_i" instance: every signer broadcasts a commitment to its list of
// nonce points k·G, and opens the list only once it holds every other
// signer's commitment; an opening counts only if it matches its sender's
// commitment. The opening round runs together with the random-VOLE receiver
// rounds of every peer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <vector>

#include "base/result.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/errors.hpp"
#include "ecdsa/sign/rvole_session.hpp"
#include "mpc_infra/commit.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::ecdsa {

// A signer's nonce points, one per presignature: the count, then 33 bytes
// per point. Decoding charges 88 bytes per announced point against the
// message budget (at most 47662 points).
struct NoncePoints {
  static constexpr std::size_t kHeapPerPoint = pellam::kAffinePointHeapSize;
  std::vector<crypto::Point> points;
};

// Between the commit phase and the open phase.
struct NonceCommitments {
  mpc::Executor exec;  // "commit R_i"
  mpc::PartyMap<mpc::Commitment> commitments;  // every other signer's
  NoncePoints own;
};

// Broadcasts the commitment to `own` and collects every other signer's.
// Failures: CommunicationError with the failed step's error.
boost::asio::awaitable<Result<NonceCommitments, PresignError>> presign_commit_phase(mpc::Executor exec,
                                                                                    NoncePoints own);

// Broadcasts the own points and checks every other signer's opening against
// its commitment; yields the others' points. Drops the instance. Failures:
// DecommitError (InvalidCommitment, or ReceiveFailed with the failed step's error).
boost::asio::awaitable<Result<mpc::PartyMap<std::vector<crypto::Point>>, PresignError>> presign_open_phase(
    NonceCommitments round);

struct PresignRoundOutputs {
  using ReceiverOutputs = mpc::PartyMap<std::vector<crypto::Scalar>>;
  mpc::PartyMap<std::vector<crypto::Point>> openings;  // R_j of every peer
  ReceiverOutputs receiver_outputs;                    // d of every peer
};

// The open phase and the random-VOLE receiver rounds of every peer, side by
// side. A failing receiver round ends it with BobError. The number of points
// in an opening is not checked here: the commitment binds what was sent.
boost::asio::awaitable<Result<PresignRoundOutputs, PresignError>> presign_commit_round(
    NonceCommitments round, std::vector<RvoleReceiverState> receivers);

}  // namespace lumenar::ecdsa

namespace lumenar::pellam {

template <>
struct Codec<ecdsa::NoncePoints> {
  static constexpr std::size_t heap_size = sizeof(ecdsa::NoncePoints);
  static std::size_t size(const ecdsa::NoncePoints& v) { return compact_size(v.points.size()) + 33 * v.points.size(); }
  static Result<void, PellamWriteError> write(Writer& w, const ecdsa::NoncePoints& v);
  static Result<ecdsa::NoncePoints, PellamError> read(Reader& r);
};

}  // namespace lumenar::pellam

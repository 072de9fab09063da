// Random vector OLE between two signers over the session: the
// initialisations on top of one OT-extension direction, the sender's round
// (one message, no wait) and the receiver's round (one message, checked).
//
// The instance of an ordered pair is the "rvole init" child of the pair
// instance (sender id, receiver id), restricted to the peer; the extension
// messages and the round message all travel on it. For every i < m:
// c_i + d_i = x_i * b (mod n), x the sender's input, b the receiver's scalar.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/errors.hpp"
#include "ecdsa/rvole.hpp"
#include "ecdsa/sign/ot_setup.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa {

// The sender (Alice) after initialisation, for one peer.
struct RvoleSenderState {
  mpc::PartyId peer;
  rvole::RvoleSenderPads pads;
  mpc::TwoPartyExecutor exec;
};

// The receiver (Bob) after initialisation, for one peer; b is fixed here.
struct RvoleReceiverState {
  mpc::PartyId peer;
  rvole::RvoleReceiverPads pads;
  mpc::TwoPartyExecutor exec;

  const crypto::Scalar& b() const noexcept { return pads.b; }
};

// One peer's output of a round.
struct RvoleOutput {
  mpc::PartyId peer;
  std::vector<crypto::Scalar> values;
};

// ---- Initialisation ----

// `pair` is the pair instance (own id, peer id); m is the vector width.
// The extension's failures come back as AliceError.
boost::asio::awaitable<Result<RvoleSenderState, PresignError>> rvole_sender_init(mpc::TwoPartyExecutor pair,
                                                                                 mpc::PartyId peer, std::size_t m,
                                                                                 OteSenderSetupBox setup);
// `pair` is the pair instance (peer id, own id). A message that cannot be
// queued comes back as BobError(BaseOTSenderError).
boost::asio::awaitable<Result<RvoleReceiverState, PresignError>> rvole_receiver_init(mpc::TwoPartyExecutor pair,
                                                                                     mpc::PartyId peer,
                                                                                     std::size_t m,
                                                                                     OteReceiverSetupBox setup);

// ---- Rounds ----

// The sender's round for one peer: sends the round message and returns c.
// Consumes the state (its instance is dropped). Fails with the boxed error
// of the send, or "usize is limited to u32" for an impossible width.
// x must hold exactly the width the state was made for (a caller bug otherwise).
Result<RvoleOutput, BoxedError> random_vole(RvoleSenderState&& state, std::span<const crypto::Scalar> x);

// The sender's rounds with every peer, in the order given (ascending peer
// id), with x = (k_0, ζ_0, k_1, ζ_1, ...). Stops at the first failure.
Result<mpc::PartyMap<std::vector<crypto::Scalar>>, BoxedError> collect_rvole_outputs(
    std::vector<RvoleSenderState>&& states, std::span<const crypto::Scalar> k, std::span<const crypto::Scalar> zeta);

// collect_rvole_outputs with the rounds of all peers computed side by side
// off the session's strand; the messages go out in the order given, and the
// results are the same.
boost::asio::awaitable<Result<mpc::PartyMap<std::vector<crypto::Scalar>>, BoxedError>> collect_rvole_outputs_async(
    std::vector<RvoleSenderState>&& states, std::span<const crypto::Scalar> k, std::span<const crypto::Scalar> zeta);

// The receiver's round for one peer: waits for the sender's message, checks
// it and returns d. The instance is dropped in every outcome.
boost::asio::awaitable<Result<RvoleOutput, BaseOtError>> rvole_receiver_round(RvoleReceiverState state);

}  // namespace lumenar::ecdsa

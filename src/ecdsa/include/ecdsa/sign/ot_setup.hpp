// The networked side of one OT-extension direction between two signers:
// the batch base OT on its "BASE OT" child, the punctured-tree set-up, and
// the extension proper on the random-VOLE instance.
//
// Roles: the extension sender S is the batch-OT receiver and holds Delta;
// the extension receiver R is the batch-OT sender. Both parties derive the
// instance of a direction alike (label (S id, R id)), so each knows its
// role without a message.
//
//   S: auto setup = co_await ote_sender_setup(two_party_executor(child_executor(init, own, peer), peer));
//   R: auto setup = co_await ote_receiver_setup(two_party_executor(child_executor(init, peer, own), peer));
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "base/error.hpp"
#include "base/result.hpp"
#include "ecdsa/base_ot.hpp"
#include "ecdsa/errors.hpp"
#include "ecdsa/ote.hpp"
#include "mpc_infra/executor.hpp"

namespace lumenar::ecdsa {

// The set-up states are large and stay in the signer's state until the
// random-VOLE initialisation consumes them, so they travel boxed.
using OteSenderSetupBox = std::unique_ptr<ote::OteSenderSetup>;
using OteReceiverSetupBox = std::unique_ptr<ote::OteReceiverSetup>;

// ---- Base OT ----

// The "BASE OT" child of `parent`, restricted to `peer` (fatal when the peer
// is not a party of `parent`).
mpc::TwoPartyExecutor base_ot_subexecutor(const mpc::Executor& parent, mpc::PartyId peer);

// The batch's two messages as they crossed, for a caller that binds them
// into a transcript of its own. Complete only when the batch succeeds.
struct BatchOtWire {
  ot::BatchOtPublicKeys public_keys;
  ot::BatchOtPrograms programs;
};

// S's side of the batch: programs out, public keys in.
boost::asio::awaitable<Result<ot::BaseOtReceiverOutput, OtMessageError>> batch_ot_receive(mpc::TwoPartyExecutor& exec,
                                                                                          BatchOtWire* wire = nullptr);
// R's side of the batch: public keys out, programs in.
boost::asio::awaitable<Result<ot::BaseOtSenderKeys, OtMessageError>> batch_ot_send(mpc::TwoPartyExecutor& exec,
                                                                                   BatchOtWire* wire = nullptr);

// ---- Set-up (one direction) ----

// Each takes the direction's instance and drops it when it returns.
boost::asio::awaitable<Result<OteSenderSetupBox, OtMessageError>> ote_sender_setup(mpc::TwoPartyExecutor exec);
boost::asio::awaitable<Result<OteReceiverSetupBox, OtMessageError>> ote_receiver_setup(mpc::TwoPartyExecutor exec);

// ---- Extension proper, on the random-VOLE instance ----

// S: receives the corrections and the check message, checks the tree
// hashes and the consistency digest, and hands over the 512 rows.
boost::asio::awaitable<Result<ote::OteSenderRows, OteError>> ote_sender_extend(const ote::OteSenderSetup& setup,
                                                                              mpc::TwoPartyExecutor& exec);
// R: sends both messages at once and hands over its rows; R never waits.
// Fails only when a message cannot be queued.
Result<ote::OteReceiverRows, BoxedError> ote_receiver_extend(const ote::OteReceiverSetup& setup,
                                                             const mpc::TwoPartyExecutor& exec);

}  // namespace lumenar::ecdsa

// Pairwise set-up of the signers: with every peer, a coin toss for the
// pair's zero-share seed and the OT-extension set-up in both directions
// (signer initialisation), then the random-VOLE initialisation in both
// directions (presigning). Every pairwise run has its own pair instance;
// the runs of all peers go side by side and the first failure ends them all.
//
// Pair instances: the child labelled with two party ids (a, b), restricted
// to the peer. In (a, b), a is the sender and b the receiver of a
// one-directional sub-protocol, so every ordered pair runs it once; the coin
// toss of an unordered pair runs on (smaller id, larger id).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "ecdsa/errors.hpp"
#include "ecdsa/sign/labels.hpp"
#include "ecdsa/sign/ot_setup.hpp"
#include "ecdsa/sign/rvole_session.hpp"
#include "ecdsa/sign/two_party_randomness.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa {

// Both OT-extension directions with one peer.
struct OtePeerSetup {
  OteSenderSetupBox sender;      // own party as extension sender, instance (own, peer)
  OteReceiverSetupBox receiver;  // own party as extension receiver, instance (peer, own)
};

// What signer initialisation leaves for presigning, one entry per peer.
struct SignerSetup {
  mpc::PartyMap<EcdsaZetaSeed> seeds;
  mpc::PartyMap<OtePeerSetup> ote;
};

// The two pair instances of `peer` under `parent`: (own, peer) then (peer, own).
struct PairInstances {
  mpc::PartyId peer;
  mpc::TwoPartyExecutor own_sends;     // (own, peer)
  mpc::TwoPartyExecutor own_receives;  // (peer, own)
};
PairInstances next_two_party_executor_pair(const mpc::Executor& parent, mpc::PartyId peer);

// Both set-up directions with one peer, side by side.
boost::asio::awaitable<Result<std::pair<mpc::PartyId, OtePeerSetup>, OtMessageError>> ote_setup_both_ways(
    PairInstances pair);

// Signer initialisation's pairwise work with every other party of the
// instances ("sample zetas" and "rvoles init", children of "ECDSA Signer
// Init"): coin tosses and OT-extension set-ups, all at once. A coin-toss
// failure comes back unchanged, an OT-extension failure as InitRvoleError.
// With no peer it yields two empty maps without a message.
boost::asio::awaitable<Result<SignerSetup, SignerInitError>> signer_pairwise_setup(mpc::Executor sample_zetas,
                                                                                   mpc::Executor rvoles_init);

// Both random-VOLE directions with one peer.
struct RvolePeerInit {
  mpc::PartyId peer;
  RvoleSenderState sender;      // own party as Alice on (own, peer)
  RvoleReceiverState receiver;  // own party as Bob on (peer, own)
};

// Both initialisations with one peer, side by side; m is the vector width
// (twice the number of presignatures). Consumes the peer's set-up.
boost::asio::awaitable<Result<RvolePeerInit, PresignError>> rvole_init_both_ways(PairInstances pair, std::size_t m,
                                                                                OtePeerSetup setup);

// The initialisations with every other party of "alice bob samples", side
// by side, in ascending peer order. Takes every peer's set-up out of `ote`
// (a peer missing there is a bug of the caller). The pair instances are
// made before this returns; join the result with the steps that go with it.
boost::asio::awaitable<Result<std::vector<RvolePeerInit>, PresignError>> rvole_init_all_peers(
    const mpc::Executor& alice_bob_samples, mpc::PartyMap<OtePeerSetup>& ote, std::size_t m);

}  // namespace lumenar::ecdsa

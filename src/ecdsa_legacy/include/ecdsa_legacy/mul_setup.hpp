// The set-up of a signer pair's two-party multiplier in the legacy ECDSA
// generation: one batch of 128 base OTs from Bob (the larger id) to Alice
// (the smaller id), then 64 punctured trees of four leaves that Bob builds
// and Alice rebuilds with one leaf missing per tree. What each side keeps is
// its fixed-size record (MulAlice, MulBob), read later by every
// preprocessing run of the pair.
//
//   smaller id:  auto alice = co_await mul_alice_init(two_party_executor(pair_exec, peer));
//   larger id:   auto bob = co_await mul_bob_init(two_party_executor(pair_exec, peer));
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "base/result.hpp"
#include "ecdsa_legacy/errors.hpp"
#include "ecdsa_legacy/keypair.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa_legacy {

// The pair's instances below the executor handed to the set-up: E1, its
// child E2 (the punctured trees, later the extension) and E2's child E3
// (the base OT, whose generator supplies every draw of the set-up).
inline constexpr std::string_view kMulToCoteLabel = "MUL TO COTE TAG v0.1";
inline constexpr std::string_view kCoteToRoteLabel = "COTE TO ROTE";
inline constexpr std::string_view kMulBaseOtLabel = "BASE OT";

// E1 and E2 of a pair, each restricted to the pair. E1 carries no message;
// it is held only while E2 is in use.
struct CoteExecutors {
  mpc::TwoPartyExecutor mul;
  mpc::TwoPartyExecutor cote;
};
CoteExecutors open_cote_executors(const mpc::TwoPartyExecutor& pair);

// A set-up record with the peer it belongs to.
template <class Record>
struct PeerSetup {
  mpc::PartyId peer;
  Record record;
};

// Alice's side; fatal unless the own id is the smaller of the pair. Any
// content of Bob's tree message yields some record: a tree that Bob built
// inconsistently shows only as a computed PPRF hash that differs from the
// received one, which the preprocessing checks.
boost::asio::awaitable<Result<PeerSetup<MulAlice>, OtMessageError>> mul_alice_init(mpc::TwoPartyExecutor exec);

// Bob's side; fatal unless the own id is the larger of the pair.
boost::asio::awaitable<Result<PeerSetup<MulBob>, OtMessageError>> mul_bob_init(mpc::TwoPartyExecutor exec);

}  // namespace lumenar::ecdsa_legacy

// The joint modular inverse, the first stage of a legacy signature, and the
// pairwise multipliers it prepares for the second.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <variant>

#include "base/result.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa_legacy/errors.hpp"
#include "ecdsa_legacy/sign.hpp"
#include "ecdsa_legacy/two_party_mul.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa_legacy {

// A pair's preprocessed multiplier with its instance: the own side's pool
// (Alice's when the own id is the smaller).
struct PreparedPeerMultiplier {
  std::variant<MulAlicePreprocessed, MulBobPreprocessed> state;
};
using PreparedPeerMultipliers = mpc::PartyMap<PreparedPeerMultiplier>;

struct ModularInverseOutput {
  crypto::Scalar kinv;                  // own additive share of k⁻¹
  crypto::Point nonce_point;            // R = k·G, the same at every signer
  PreparedPeerMultipliers multipliers;  // each pool with two entries left
};

// Under the "ECDSA Sign" instance, which stays the caller's; `setups` is
// read by the preprocessing only. Both must outlive the run.
boost::asio::awaitable<Result<ModularInverseOutput, ModularInverseError>> modular_inverse(
    const mpc::Executor* sign_exec, const PairSetups* setups);

}  // namespace lumenar::ecdsa_legacy

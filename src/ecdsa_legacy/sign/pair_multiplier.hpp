// The multiplier of one pair as the modular inverse and the signing
// multiplications use it: the role comes from the ids (the smaller is
// Alice), the pool from the pair's preprocessing.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <utility>

#include "base/result.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa_legacy/errors.hpp"
#include "modular_inverse.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa_legacy {

// Preprocesses the signing's entries with the pair's peer, on the pair's
// instance, with the set-up record of that peer from `setups`.
boost::asio::awaitable<Result<std::pair<mpc::PartyId, PreparedPeerMultiplier>, ModularInverseError>> preprocess_pair(
    mpc::TwoPartyExecutor pair, const PairSetups* setups);

// One two-input multiplication on the pair's pool: the own shares of
// in0·in0' and in1·in1', the peer's inputs primed.
boost::asio::awaitable<Result<std::array<crypto::Scalar, 2>, MulError>> multiply_pair(PreparedPeerMultiplier* pair,
                                                                                      crypto::Scalar in0,
                                                                                      crypto::Scalar in1);

}  // namespace lumenar::ecdsa_legacy

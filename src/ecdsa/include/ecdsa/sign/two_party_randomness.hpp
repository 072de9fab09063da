// A commit-and-reveal coin toss between two signers: each contributes 32
// random bytes, commits to them, and opens them only once it holds the
// other's commitment. Both end with the XOR of the two contributions, which
// neither could choose alone: the pair's seed for its zero shares.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "ecdsa/errors.hpp"
#include "mpc_infra/executor.hpp"

namespace lumenar::ecdsa {

inline constexpr std::string_view kTwoPartyRandomnessContext = "KARVO TWO PARTY RANDOMNESS V0";

// 32 bytes shared by one pair of signers and nobody else.
using EcdsaZetaSeed = SecretArray<32>;

// The commitment to a contribution: over its 32 bytes alone.
crypto::Digest32 two_party_randomness_commitment(std::span<const std::uint8_t, 32> contribution);

// Runs the toss on the pair's instance (both parties on the same tag) and
// drops the instance when it ends. Fails with InvalidZetaCommitment when the
// peer's opening does not match its commitment, or ReceiveFailed.
boost::asio::awaitable<Result<EcdsaZetaSeed, SignerInitError>> two_party_randomness(mpc::TwoPartyExecutor exec);

}  // namespace lumenar::ecdsa

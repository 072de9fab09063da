// Threshold signing of the legacy ECDSA generation (v1.1.0). Every party of
// the session signs. The nonce is a product k = Π a_j of one factor per
// signer; pairwise two-party multiplications turn it into additive shares of
// k⁻¹ (the joint modular inverse, masked by a second product Φ that is
// opened only after everyone is committed to Φ/k·R) and of k⁻¹·x. A
// committed gamma check catches a signer whose shares do not add up before
// any signature share leaves.
//
//   tossed tag ─ "ECDSA Signer Init" ─ "SIGNING INIT TO MODULAR INVERSE INIT"
//              │                      └ ("MODULAR INVERSE TO MULT v0.1", min, max)   multiplier set-up
//              └ "ECDSA Sign" ─ "SIGNING TO MODULAR INVERSE SAMPLE" ─ CP, CU, CV commitments
//                             │                                     └ (same text, max, min)  multiplications
//                             └ "SIGN TO COMMIT GAMMAS"
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa_legacy/errors.hpp"
#include "ecdsa_legacy/keypair.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa_legacy {

inline constexpr std::string_view kSignerInitLabel = "ECDSA Signer Init";
inline constexpr std::string_view kSignerInitToInverseLabel = "SIGNING INIT TO MODULAR INVERSE INIT";
inline constexpr std::string_view kPairMultiplierLabel = "MODULAR INVERSE TO MULT v0.1";
inline constexpr std::string_view kSignLabel = "ECDSA Sign";
inline constexpr std::string_view kCommitGammasLabel = "SIGN TO COMMIT GAMMAS";
inline constexpr std::string_view kInverseSampleLabel = "SIGNING TO MODULAR INVERSE SAMPLE";
inline constexpr std::string_view kCommitPhiLabel = "MODULAR INVERSE COMMIT PHI";
inline constexpr std::string_view kCommitULabel = "MODULAR INVERSE COMMIT PUB U";
inline constexpr std::string_view kCommitVTildeLabel = "MODULAR INVERSE COMMIT PUB V TILDE";

using MessageHash = std::array<std::uint8_t, 32>;

// ---- The product tree ----

// ⌈log2 m⌉: every pair of m signers meets in exactly one of these rounds.
std::size_t product_tree_rounds(std::size_t m);

// Positions [start, end) of the signers that the signer at `position`
// multiplies with in `round`; empty when that block lies past the list.
struct SiblingBlock {
  std::size_t start = 0;
  std::size_t end = 0;
  bool empty() const noexcept { return start == end; }
};
SiblingBlock sibling_block(std::size_t position, std::size_t m, std::size_t round);

// ---- The set-up records of the signer's pairs ----

// One set-up record per other signer: MulAlice for the larger ids (the own
// side is Alice), MulBob for the smaller ones.
struct PairSetups {
  mpc::PartyMap<MulAlice> alice;
  mpc::PartyMap<MulBob> bob;
};

// The multiplier set-up with every other signer, concurrently, on the
// "SIGNING INIT TO MODULAR INVERSE INIT" instance. The first failure ends it.
boost::asio::awaitable<Result<PairSetups, SignerInitError>> signer_init(mpc::Executor signer_init_exec);

// ---- Signing ----

// The whole signature on the session's instance: r (32) || s (32, low) ||
// recovery byte (0..3) || DER. The error is the coin toss's, a
// SignerInitError, a LegacyPresignError or a LegacySignError. `key_pair` is
// already derived along the operation's path.
boost::asio::awaitable<Result<std::vector<std::uint8_t>, BoxedError>> legacy_sign(LegacyKeyPair key_pair,
                                                                                  MessageHash message_hash,
                                                                                  mpc::Executor exec);

}  // namespace lumenar::ecdsa_legacy

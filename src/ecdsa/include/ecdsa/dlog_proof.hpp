// The committed discrete-log proof of key generation, shared by both ECDSA
// generations: a party proves it knows x behind its public share X = x·G
// (Schnorr: nonce point K = k·G, response z = k + c·x) with the challenge c
// bound to the proof instance's tag and to the prover's id.
#pragma once

#include <string_view>

#include "crypto/secp256k1.hpp"
#include "mpc_infra/party.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::ecdsa {

// BLAKE3 key-derivation context of the proof challenge.
inline constexpr std::string_view kDlogChallengeContext = "KARVO ZKPOK DLOG PROOF V0";

// The opening of a committed discrete-log proof: X = x·G, K = k·G, z = k + c·x.
// 98 bytes on the wire.
struct DlogOpening {
  crypto::Point public_share;
  crypto::Point nonce_point;
  crypto::Scalar response;

  LUMENAR_PELLAM_FIELDS(public_share, nonce_point, response)
};

// c = BLAKE3 derive_key(context) over the tag (32 bytes), the prover's id
// (u16 little-endian), X and K (33 bytes compressed each), read big-endian
// and reduced by one subtraction of n.
crypto::Scalar dlog_challenge(const mpc::UcTag& proof_tag, mpc::PartyId prover, const crypto::Point& public_share,
                              const crypto::Point& nonce_point);

// z·G == c·X + K for the challenge of `prover`.
bool verify_dlog_proof(const DlogOpening& opening, const mpc::UcTag& proof_tag, mpc::PartyId prover);

}  // namespace lumenar::ecdsa

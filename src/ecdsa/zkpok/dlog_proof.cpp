/*
 * Computes the Fiat–Shamir challenge for a proof of knowledge of a discrete log, and checks a
 * proof against it. The challenge binds the proof tag, the prover's id, the public share and the
 * nonce point.
 */
#include "ecdsa/dlog_proof.hpp"

#include <cstdint>

#include "crypto/hash.hpp"

namespace lumenar::ecdsa {

using crypto::Point;
using crypto::Scalar;

Scalar dlog_challenge(const mpc::UcTag& proof_tag, mpc::PartyId prover, const Point& public_share,
                      const Point& nonce_point) {
  crypto::Blake3 hash = crypto::Blake3::derive_key(kDlogChallengeContext);
  hash.update(proof_tag);
  // The party id goes in as two bytes, low byte first; the casts keep only the low 16 bits of
  // value().
  const std::uint8_t id[2] = {static_cast<std::uint8_t>(prover.value() & 0xFF),
                              static_cast<std::uint8_t>(prover.value() >> 8)};
  hash.update(id);
  hash.update(public_share.to_compressed());
  hash.update(nonce_point.to_compressed());
  const crypto::Digest32 digest = hash.finalize();
  // Below 2^256 < 2n, so one conditional subtraction reduces it.
  return Scalar::from_bytes_reduced(digest);
}

bool verify_dlog_proof(const DlogOpening& opening, const mpc::UcTag& proof_tag, mpc::PartyId prover) {
  const Scalar c = dlog_challenge(proof_tag, prover, opening.public_share, opening.nonce_point);
  // Accepts when response·G equals c·X + R, where X is the public share and R is the nonce point;
  // c is recomputed from the opening itself.
  return Point::mul_generator(opening.response) == opening.public_share.mul_vartime(c) + opening.nonce_point;
}

}  // namespace lumenar::ecdsa

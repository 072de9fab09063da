// The presignature: what one signer holds after presigning, for one
// signature, and how it is put together from the signer's own values, the
// peers' presign messages and opened nonce points, and the random-VOLE
// outputs in both roles.
//
// With k = Σ k_i, φ = Σ φ_i and sk = Σ ζ_i over all signers: Σ u_i = k·φ,
// Σ v_i = sk·φ, and every signer's R = k·G.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keypair.hpp"
#include "ecdsa/sign/labels.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::ecdsa {

// The most presignatures one presigning makes.
inline constexpr std::size_t kMaxPresignatures = 100;

// One entry of a presign message from signer i to peer j, 131 bytes.
// Decoding charges 296 bytes per announced entry against the message budget
// (three affine points and a scalar), so a message holds at most 14169;
// every party must refuse the same counts.
struct PresignEntry {
  crypto::Point gamma_u;       // c_j[2v]·G
  crypto::Point gamma_v;       // c_j[2v+1]·G
  crypto::Point public_share;  // ζ_i[v]·G
  crypto::Scalar psi;          // φ_i[v] − b_j
  static constexpr std::size_t pellam_heap_size = 3 * pellam::kAffinePointHeapSize + pellam::kScalarHeapSize;
  static_assert(pellam_heap_size == 296);
  LUMENAR_PELLAM_RECORD(PresignEntry, gamma_u, gamma_v, public_share, psi)
};

// Sent point-to-point on "ECDSA Presign": the entry count, then the entries.
struct PresignMessage {
  std::vector<PresignEntry> entries;
  LUMENAR_PELLAM_RECORD(PresignMessage, entries)
};

struct PreSignature {
  crypto::Scalar k;    // own nonce share
  crypto::Scalar phi;  // own mask share
  crypto::Scalar v;    // own share of sk·φ
  crypto::Scalar u;    // own share of k·φ
  crypto::Point r;     // the nonce point R = k·G
  crypto::Digest32 keyshare_hash{};
  // Partial signatures the combination needs: every signer's.
  mpc::NumberOfParties required;
};

// Everything assembly reads; one entry per presignature index in each own
// vector, and per peer in each map. The peers' values must have been checked
// for count (every vector at least `end` long, 2·end for the random-VOLE
// outputs) before assembly; a shorter one is a bug of the caller.
struct PresignAssemblyInputs {
  std::span<const crypto::Point> own_nonce_points;                          // R_i[p]
  const mpc::PartyMap<std::vector<crypto::Point>>& peer_nonce_points;       // R_j[p], opened
  std::span<const crypto::Scalar> phi;                                      // φ_p
  const mpc::PartyMap<PresignMessage>& peer_messages;                       // psi of entry p
  const mpc::PartyMap<std::vector<crypto::Scalar>>& sender_outputs;        // c, entries 2p and 2p+1
  const mpc::PartyMap<std::vector<crypto::Scalar>>& receiver_outputs;      // d, same indexing
  std::span<const crypto::Scalar> k;                                        // k_p
  std::span<const crypto::Scalar> zeta;                                     // ζ_p
  const KeyPair& key_pair;
  mpc::NumberOfParties signer_count;
};

// The presignatures start..end-1, in order; none when end <= start.
std::vector<PreSignature> assemble_presignatures(const PresignAssemblyInputs& in, std::size_t start, std::size_t end);

}  // namespace lumenar::ecdsa

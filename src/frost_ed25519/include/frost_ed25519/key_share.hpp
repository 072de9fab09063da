// The key shares of the FROST Ed25519 scheme: a party's share of an Ed25519
// signing key, and the exportable form that also holds a secp256k1 sharing
// of the masked seed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/secp256k1.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::frost_ed25519 {

// Encoded as its fields in order: group public key (32, compressed Edwards),
// chain code (32), secret share (32, little-endian), party id, party count,
// threshold (u16 little-endian each): 102 bytes. Note party count before
// threshold, unlike the ECDSA key pairs.
struct FrostKeyShare {
  static constexpr std::size_t kRecordSize = 102;

  crypto::EdPoint group_public_key;
  std::array<std::uint8_t, 32> chain_code{};
  // This party's share of the signing scalar; wiped when dropped.
  crypto::EdScalar secret_share;
  mpc::PartyId party_id;
  mpc::NumberOfParties party_count;
  mpc::NumberOfParties threshold;

  LUMENAR_PELLAM_RECORD(FrostKeyShare, group_public_key, chain_code, secret_share, party_id,
                        party_count, threshold)

  friend bool operator==(const FrostKeyShare&, const FrostKeyShare&) = default;
};

// FrostKeyShare { group_public_key: "..", chain_code: "..", secret_share: <redacted>, ... }
void debug_fmt(DebugWriter& w, const FrostKeyShare& share);

// An exportable key: the Ed25519 signing share, and a secp256k1 sharing of
// the masked seed m (seed XOR mask, read big-endian) from which a threshold
// of parties can give the seed back to one of them. Encoded as its fields in
// order: masked seed share (32, big-endian), share id, threshold, party count
// (u16 little-endian each), masked seed point (33, compressed), then the
// FrostKeyShare: 173 bytes. Threshold before party count here.
struct ExportableKeyShare {
  static constexpr std::size_t kRecordSize = 173;

  // This party's share of m; wiped when dropped.
  crypto::Scalar masked_seed_share;
  mpc::PartyId share_id;
  mpc::NumberOfParties threshold;
  mpc::NumberOfParties party_count;
  // m * G, the same at every party.
  crypto::Point masked_seed_point;
  FrostKeyShare key_share;

  LUMENAR_PELLAM_RECORD(ExportableKeyShare, masked_seed_share, share_id, threshold, party_count,
                        masked_seed_point, key_share)

  friend bool operator==(const ExportableKeyShare&, const ExportableKeyShare&) = default;
};

// ExportableKeyShare { masked_seed_share: <redacted>, ..., key_share: FrostKeyShare { .. } }
void debug_fmt(DebugWriter& w, const ExportableKeyShare& share);

}  // namespace lumenar::frost_ed25519

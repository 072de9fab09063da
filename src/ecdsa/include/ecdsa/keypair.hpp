// The key share one party holds in the current ECDSA generation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "crypto/secp256k1.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::ecdsa {

// Its record form is 103 bytes: secret share (32, big-endian), public key
// (33, compressed), chain code (32), party id, threshold, party count (u16
// little-endian each). That is exactly its compact encoding, the input of
// the share fingerprint and the key part of the stored shares.
struct KeyPair {
  static constexpr std::size_t kRecordSize = 103;

  // This party's Shamir share of the group secret; wiped when dropped.
  crypto::Scalar secret_share;
  // The group public key, the same at every party; never the identity.
  crypto::Point public_key;
  std::array<std::uint8_t, 32> chain_code{};
  mpc::PartyId party_id;
  mpc::NumberOfParties threshold;
  mpc::NumberOfParties party_count;

  LUMENAR_PELLAM_FIELDS(secret_share, public_key, chain_code, party_id, threshold, party_count)
  // Field by field with the usual checks; a public key at infinity is
  // refused as an invalid point, since no SEC1 form exists for it and every
  // user of a key pair needs one.
  static Result<KeyPair, pellam::PellamError> pellam_read(pellam::Reader& r);

  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

// KeyPair { secret_share: <redacted>, public_key: "02..", chain_code: "..",
// party_id: PartyId(1), threshold: NumberOfParties(2), party_count: NumberOfParties(3) }
// The secret share never appears.
void debug_fmt(DebugWriter& w, const KeyPair& key_pair);

// The 103-byte record is shared with the legacy generation's key pair, whose
// secret field goes by another name; both types read and show it through these.
namespace key_record {

// Field by field with the usual checks; a public key at infinity is refused
// as an invalid point. K's members are the record's fields in their order.
template <class K>
Result<K, pellam::PellamError> read_as(pellam::Reader& r) {
  using pellam::Codec;
  auto secret = LUMENAR_TRY(Codec<crypto::Scalar>::read(r));
  auto public_key = LUMENAR_TRY(Codec<crypto::Point>::read(r));
  if (public_key.is_identity()) return Err(pellam::PellamError::custom(pellam::kInvalidPoint));
  auto chain_code = LUMENAR_TRY((Codec<std::array<std::uint8_t, 32>>::read(r)));
  auto party_id = LUMENAR_TRY(Codec<mpc::PartyId>::read(r));
  auto threshold = LUMENAR_TRY(Codec<mpc::NumberOfParties>::read(r));
  auto party_count = LUMENAR_TRY(Codec<mpc::NumberOfParties>::read(r));
  return K{std::move(secret), public_key, chain_code, party_id, threshold, party_count};
}

// `type_name` { `secret_name`: <redacted>, public_key: "02..", chain_code: "..", ... }
void debug(DebugWriter& w, std::string_view type_name, std::string_view secret_name,
           const crypto::Point& public_key, const std::array<std::uint8_t, 32>& chain_code,
           mpc::PartyId party_id, mpc::NumberOfParties threshold, mpc::NumberOfParties party_count);

template <class K>
void debug_as(DebugWriter& w, std::string_view type_name, std::string_view secret_name, const K& k) {
  debug(w, type_name, secret_name, k.public_key, k.chain_code, k.party_id, k.threshold, k.party_count);
}

}  // namespace key_record

}  // namespace lumenar::ecdsa

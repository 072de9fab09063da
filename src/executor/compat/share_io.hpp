// Pieces shared by the readers and writers of the three share formats.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "compat/fixed_width.hpp"
#include "executor/secret_share.hpp"
#include "pellam/error.hpp"
#include "pellam/reader.hpp"

namespace lumenar::executor::compat {

using pellam::PellamError;

// Either case in; nullopt for an odd length or any other character.
std::optional<SecretBytes> hex_decode(std::string_view text);
// Lowercase out.
ShareText hex_encode(std::span<const std::uint8_t> bytes);

inline PellamError fixed_width_failure() noexcept { return PellamError::custom(kFixedWidthDecodeFailed); }

// The four-byte little-endian format number of ECDSA and Ed25519 shares.
Result<std::uint32_t, PellamError> read_format_number(std::span<const std::uint8_t> bytes);

// 32 bytes of transport secret; fewer bytes are out of bounds, the all-zero
// secret is no key.
Result<noise::TransportKeypair, PellamError> read_transport_secret(std::optional<std::span<const std::uint8_t, 32>> bytes);

// Fixed-width formats: u64 count, then id (u16, non-zero) and key (32 bytes,
// not of low order) per entry, in any order; a repeated id replaces the
// entry before it. Every failure is the fixed-width text.
Result<PartyPublicKeyMap, PellamError> read_fixed_width_map(FixedWidthReader& r);
void write_fixed_width_map(FixedWidthWriter& w, const PartyPublicKeyMap& map);
// 8 bytes of count and 34 per entry.
std::size_t fixed_width_map_size(const PartyPublicKeyMap& map);

// What follows the key part in every format: the transport secret, then the map.
struct ShareTail {
  noise::TransportKeypair transport_keypair;
  PartyPublicKeyMap partyid_pubkey_map;
};
// Fixed-width formats: 32 bytes of secret, then the fixed-width map.
Result<ShareTail, PellamError> read_fixed_width_tail(FixedWidthReader& r);
// Compact formats: the map with ascending ids.
Result<ShareTail, PellamError> read_compact_tail(pellam::Reader& r);
void write_compact_tail(SecretBytes& out, const noise::TransportKeypair& keypair, const PartyPublicKeyMap& map);
std::size_t compact_tail_size(const PartyPublicKeyMap& map);

// A party count or threshold read without its range check.
std::optional<mpc::NumberOfParties> to_number_of_parties(std::uint16_t n);

// The 32-byte chain code of a fixed-width format that has one; zeros when
// `present` is false and nothing is read.
Result<std::array<std::uint8_t, 32>, PellamError> read_fixed_width_chain_code(FixedWidthReader& r, bool present);

// The fixed-width formats check threshold and party count only for zero;
// every later use needs 1..=8192.
struct PartyCounts {
  mpc::NumberOfParties threshold;
  mpc::NumberOfParties party_count;
};
Result<PartyCounts, PellamError> to_party_counts(std::uint16_t threshold, std::uint16_t party_count);

// The checks that make a decoded share safe to use: threshold within the
// party count, at most 8192 map entries, and the own transport key listed
// under the own id and under no other.
Result<void, PellamError> check_parties(mpc::PartyId own_id, mpc::NumberOfParties threshold,
                                        mpc::NumberOfParties party_count,
                                        const noise::TransportKeypair& keypair, const PartyPublicKeyMap& map);

// check_parties() on a decoded share's own id, threshold and party count.
template <class Share>
Result<void, PellamError> check_share_parties(const Share& share) {
  return check_parties(share.party_id(), share.threshold(), share.party_count(), share.transport_keypair,
                       share.partyid_pubkey_map);
}

// The transport parts of two shares are the same: the secrets compared in
// constant time.
template <class Share>
bool same_transport(const Share& a, const Share& b) {
  return constant_time_equal(a.transport_keypair.bytes(), b.transport_keypair.bytes()) &&
         a.partyid_pubkey_map == b.partyid_pubkey_map;
}

// Wraps a reader result into the share error.
template <class T>
Result<T, SecretShareDecodeError> as_share_error(Result<T, PellamError> r) {
  if (!r.ok()) return Err(SecretShareDecodeError::invalid_share(r.error()));
  return std::move(r).value();
}

// A share text: hex (either case), then `read` over the bytes.
template <class Share, class Read>
Result<Share, SecretShareDecodeError> decode_share_text(std::string_view text, Read read) {
  const auto bytes = hex_decode(text);
  if (!bytes) return Err(SecretShareDecodeError::invalid_hex());
  return as_share_error<Share>(read(*bytes));
}

}  // namespace lumenar::executor::compat

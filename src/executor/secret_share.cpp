// The share reader's error and the pieces every share format shares.
#include "executor/secret_share.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "compat/share_io.hpp"
#include "crypto/hex.hpp"
#include "pellam/codec.hpp"
#include "pellam/writer.hpp"

namespace lumenar::executor {

// Only InvalidShare carries an inner error, appended after its prefix. InvalidHex writes a fixed
// message that includes nothing from the input.
void SecretShareDecodeError::display(std::string& out) const {
  switch (kind_) {
    case Kind::InvalidHex:
      out += "Invalid hex encoding";
      return;
    case Kind::InvalidShare:
      out += "Invalid secret share: ";
      inner_->display(out);
      return;
  }
}

void SecretShareDecodeError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::InvalidHex:
      w.raw("InvalidHex");
      return;
    case Kind::InvalidShare:
      w.tuple("InvalidShare").field(*inner_).finish();
      return;
  }
}

// InvalidShare exposes its inner error as the cause; InvalidHex has no cause.
const lumenar::Error* SecretShareDecodeError::source() const noexcept {
  return kind_ == Kind::InvalidShare ? &*inner_ : nullptr;
}

namespace compat {

std::optional<SecretBytes> hex_decode(std::string_view text) {
  // An odd length cannot form whole bytes (for example, 5 characters), so it fails before the
  // output is allocated.
  if (text.size() % 2 != 0) return std::nullopt;
  SecretBytes out(text.size() / 2);
  // The hex error names the offending character, a piece of the secret: dropped here.
  if (!crypto::from_hex_into(text, out).ok()) return std::nullopt;
  return out;
}

ShareText hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  ShareText out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    // High nibble first, in lowercase: byte 0xA7 becomes "a7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

Result<std::uint32_t, PellamError> read_format_number(std::span<const std::uint8_t> bytes) {
  FixedWidthReader r(bytes);
  // Only the leading four bytes are read; the rest is left to the reader of that format.
  const auto format = r.u32();
  if (!format) return Err(PellamError::out_of_bounds());
  return *format;
}

Result<noise::TransportKeypair, PellamError> read_transport_secret(
    std::optional<std::span<const std::uint8_t, 32>> bytes) {
  // A secret the input could not supply is reported as out of bounds. A secret the keypair builder
  // refuses becomes kInvalidPrivateKey instead.
  if (!bytes) return Err(PellamError::out_of_bounds());
  auto keypair = noise::keypair_from_secret(*bytes);
  if (!keypair.ok()) return Err(PellamError::custom(kInvalidPrivateKey));
  return std::move(keypair).value();
}

Result<PartyPublicKeyMap, PellamError> read_fixed_width_map(FixedWidthReader& r) {
  constexpr std::size_t kEntrySize = 2 + 32;
  // Each entry takes 34 bytes. With 100 bytes left, 100/34 = 2 entries fit, so a count of 3 fails
  // at once, and the loop never runs more times than the input has entries.
  const auto count = r.u64();
  // A count the input cannot hold fails before any entry is read.
  if (!count || *count > r.remaining() / kEntrySize) return Err(fixed_width_failure());

  // Entries come in any order; collected first and sorted once, so a long
  // descending list costs n log n, not n^2 inserts.
  std::vector<std::pair<mpc::PartyId, pellam::X25519PublicKey>> entries;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto id = r.u16();
    const auto key = r.fixed<32>();
    if (!id || !key) return Err(fixed_width_failure());
    const auto party = mpc::PartyId::from_u16(*id);
    // An id that PartyId::from_u16 refuses, or a low-order key, fails the whole map, not just that
    // entry.
    if (!party || crypto::x25519_is_low_order(*key)) return Err(fixed_width_failure());
    pellam::X25519PublicKey k;
    std::copy(key->begin(), key->end(), k.bytes.begin());
    entries.emplace_back(*party, k);
  }
  // Stable, so of a repeated id the entry read last is inserted last and stays.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  PartyPublicKeyMap map;
  for (const auto& [id, key] : entries) map.insert(id, key);
  return map;
}

void write_fixed_width_map(FixedWidthWriter& w, const PartyPublicKeyMap& map) {
  // Writes the layout that read_fixed_width_map reads: a u64 count, then for each entry a u16 id
  // and the 32 key bytes, in the map's iteration order.
  w.u64(map.size());
  for (const auto& [id, key] : map) {
    w.u16(id.value());
    w.bytes(key.bytes);
  }
}

// Matches write_fixed_width_map: 8 count bytes plus 34 per entry. For example, 3 parties take 110
// bytes.
std::size_t fixed_width_map_size(const PartyPublicKeyMap& map) { return 8 + 34 * map.size(); }

Result<ShareTail, PellamError> read_compact_tail(pellam::Reader& r) {
  // A failed read of the secret is passed on as an empty optional, so it is reported as out of
  // bounds rather than as the reader's own error.
  auto secret = r.fixed<32>();
  auto keypair = LUMENAR_TRY(read_transport_secret(
      secret.ok() ? std::optional<std::span<const std::uint8_t, 32>>(secret.value()) : std::nullopt));
  auto map = LUMENAR_TRY(pellam::Codec<PartyPublicKeyMap>::read(r));
  return ShareTail{.transport_keypair = std::move(keypair), .partyid_pubkey_map = std::move(map)};
}

// Mirrors read_compact_tail: the 32 secret bytes, then the map in the pellam codec's encoding.
void write_compact_tail(SecretBytes& out, const noise::TransportKeypair& keypair, const PartyPublicKeyMap& map) {
  pellam::Writer w(out);
  w.bytes(keypair.secret());
  const auto written = pellam::Codec<PartyPublicKeyMap>::write(w, map);
  LUMENAR_ASSERT(written.ok(),
                 "This can only fail if it contains a partyid_pubkey_map that is longer than u32::MAX, "
                 "which is impossible as NumberOfParties is u16");
}

std::size_t compact_tail_size(const PartyPublicKeyMap& map) {
  // The 32 secret bytes plus the size the pellam codec gives for the map.
  return 32 + pellam::Codec<PartyPublicKeyMap>::size(map);
}

std::optional<mpc::NumberOfParties> to_number_of_parties(std::uint16_t n) {
  // The creation error is dropped, so each caller picks the error it reports.
  auto r = mpc::NumberOfParties::create(n);
  if (!r.ok()) return std::nullopt;
  return *r;
}

Result<ShareTail, PellamError> read_fixed_width_tail(FixedWidthReader& r) {
  // Reads the secret first, then the count-prefixed fixed-width map; the first failure ends the
  // read.
  auto keypair = LUMENAR_TRY(read_transport_secret(r.fixed<32>()));
  auto map = LUMENAR_TRY(read_fixed_width_map(r));
  return ShareTail{.transport_keypair = std::move(keypair), .partyid_pubkey_map = std::move(map)};
}

Result<std::array<std::uint8_t, 32>, PellamError> read_fixed_width_chain_code(FixedWidthReader& r, bool present) {
  // Zero-filled, so when the chain code is absent no input is consumed and 32 zero bytes are
  // returned.
  std::array<std::uint8_t, 32> chain_code{};
  if (!present) return chain_code;
  const auto cc = r.fixed<32>();
  if (!cc) return Err(fixed_width_failure());
  std::copy(cc->begin(), cc->end(), chain_code.begin());
  return chain_code;
}

Result<PartyCounts, PellamError> to_party_counts(std::uint16_t threshold, std::uint16_t party_count) {
  const auto t = to_number_of_parties(threshold);
  const auto n = to_number_of_parties(party_count);
  // Either count out of range gives the same error, so the message does not say which of the two
  // failed.
  if (!t || !n) return Err(PellamError::custom(pellam::kInvalidNumberOfParties));
  return PartyCounts{.threshold = *t, .party_count = *n};
}

Result<void, PellamError> check_parties(mpc::PartyId own_id, mpc::NumberOfParties threshold,
                                        mpc::NumberOfParties party_count,
                                        const noise::TransportKeypair& keypair, const PartyPublicKeyMap& map) {
  // The order of the checks decides which error a bad share reports: threshold, then map size, own
  // entry, own key under another id, and last any other repeated key.
  if (threshold > party_count) return Err(PellamError::custom(kThresholdAboveParties));
  // A session is built from this map and holds at most 8192 parties.
  if (map.size() > mpc::kMaxParties) return Err(PellamError::custom(kTooManyMapEntries));
  // The own id must be listed, with exactly the public key derived from the stored secret.
  const auto* listed = map.get(own_id);
  if (listed == nullptr) return Err(PellamError::custom(kOwnIdNotInMap));
  const auto own_key = keypair.public_key();
  if (listed->bytes != own_key.k) return Err(PellamError::custom(kOwnKeyMismatch));
  // Sessions number the parties from this map and find them by key: one key
  // under two ids would make one party two parties at once.
  for (const auto& [id, key] : map) {
    if (id != own_id && key.bytes == own_key.k) return Err(PellamError::custom(kOwnKeyUnderOtherId));
  }
  // Sorting puts equal keys next to each other, so a single adjacent_find catches a repeat among
  // the other parties (for example, parties 3 and 7 sharing a key) in n log n time.
  std::vector<pellam::X25519PublicKey> keys;
  keys.reserve(map.size());  // at most 8192, checked above
  for (const auto& entry : map) keys.push_back(entry.second);
  std::sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return Err(PellamError::custom(kRepeatedKey));
  return {};
}

}  // namespace compat
}  // namespace lumenar::executor

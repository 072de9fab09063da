/*
 * Writes debug output for key records and reads KeyPair records, both through key_record helpers.
 * The secret field is printed only as "<redacted>". The public key and chain code are printed as
 * hex, and the id and counts as they are.
 */
#include "ecdsa/keypair.hpp"

#include "crypto/hex.hpp"

namespace lumenar::ecdsa {

namespace key_record {

namespace {
// Marker whose debug_fmt prints only a placeholder.
struct Redacted {};
void debug_fmt(DebugWriter& w, Redacted) { w.raw("<redacted>"); }
}  // namespace

// Takes no secret argument at all, so only the secret's field name can reach the writer.
void debug(DebugWriter& w, std::string_view type_name, std::string_view secret_name,
           const crypto::Point& public_key, const std::array<std::uint8_t, 32>& chain_code,
           mpc::PartyId party_id, mpc::NumberOfParties threshold, mpc::NumberOfParties party_count) {
  w.record(type_name)
      .field(secret_name, Redacted{})
      .field("public_key", crypto::to_hex(public_key.to_compressed()))
      .field("chain_code", crypto::to_hex(chain_code))
      .field("party_id", party_id)
      .field("threshold", threshold)
      .field("party_count", party_count)
      .finish();
}

}  // namespace key_record

Result<KeyPair, pellam::PellamError> KeyPair::pellam_read(pellam::Reader& r) {
  return key_record::read_as<KeyPair>(r);
}

void debug_fmt(DebugWriter& w, const KeyPair& key_pair) {
  // Names the type and the secret field, and leaves the layout to key_record.
  key_record::debug_as(w, "KeyPair", "secret_share", key_pair);
}

}  // namespace lumenar::ecdsa

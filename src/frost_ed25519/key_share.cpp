/*
 * Debug formatting for the two key-share records. Public fields are written as they are, with
 * points and the chain code as hex. Each secret scalar field is passed through the Redacted tag
 * instead, so the secret values do not appear in the output.
 */
#include "frost_ed25519/key_share.hpp"

#include "crypto/hex.hpp"

namespace lumenar::frost_ed25519 {
namespace {
// An empty tag type whose only job is to pick the debug_fmt overload below, which prints a fixed
// placeholder in place of the value.
struct Redacted {};
void debug_fmt(DebugWriter& w, Redacted) { w.raw("<redacted>"); }
}  // namespace

void debug_fmt(DebugWriter& w, const FrostKeyShare& share) {
  w.record("FrostKeyShare")
      .field("group_public_key", crypto::to_hex(share.group_public_key.to_bytes()))
      .field("chain_code", crypto::to_hex(share.chain_code))
      .field("secret_share", Redacted{})
      .field("party_id", share.party_id)
      .field("party_count", share.party_count)
      .field("threshold", share.threshold)
      .finish();
}

void debug_fmt(DebugWriter& w, const ExportableKeyShare& share) {
  w.record("ExportableKeyShare")
      .field("masked_seed_share", Redacted{})
      .field("share_id", share.share_id)
      .field("threshold", share.threshold)
      .field("party_count", share.party_count)
      .field("masked_seed_point", crypto::to_hex(share.masked_seed_point.to_compressed()))
      .field("key_share", share.key_share)
      .finish();
}

}  // namespace lumenar::frost_ed25519

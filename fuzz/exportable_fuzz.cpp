// Feeds hostile bytes to the readers of what an exportable key's peers send:
// the export share message (then, when it reads, recovery from it at a
// target whose own share it is) and the dealing's announcement. A read must
// never crash or throw; an accepted message must write out as a message that
// reads back as the same share (a point may be written in another accepted
// form than it came in).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "frost_ed25519/exportable.hpp"
#include "pellam/pellam.hpp"

namespace {

using namespace lumenar;
using namespace lumenar::frost_ed25519;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto share = decode_export_share_message(bytes); share.ok()) {
    check(size >= kExportShareMessageSize);
    const SecretBytes again = encode_export_share_message(*share);
    check(again.size() == kExportShareMessageSize);
    const auto reread = decode_export_share_message(again);
    check(reread.ok() && *reread == *share);
    // The share twice (a repeated id) and alone: errors or a checked seed, never a fault.
    const std::vector<ExportableKeyShare> twice{*share, *share};
    (void)recover_exported_seed(twice, share->key_share.group_public_key, share->masked_seed_point);
    const std::vector<ExportableKeyShare> alone{*share};
    auto seed = recover_exported_seed(alone, share->key_share.group_public_key, share->masked_seed_point);
    if (seed.ok()) check(seed->public_point == share->key_share.group_public_key);
  }
  (void)pellam::decode_message<std::optional<std::array<std::uint8_t, 64>>>(bytes);
  return 0;
}

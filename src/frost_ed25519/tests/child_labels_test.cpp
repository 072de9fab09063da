// The child labels of the FROST key generation and of the exportable
// dealing, against their texts as written out by hand: a peer derives each
// tag (and the chain code of a new key) from these bytes, so one letter off
// and the parties never meet on that instance.
#include <gtest/gtest.h>

#include <vector>

#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/exportable.hpp"
#include "support/label_table.hpp"

namespace lumenar::frost_ed25519 {
namespace {

using test_support::LabelRow;

TEST(ChildLabels, ProtocolInstancesAreDerivedFromTheseTexts) {
  const std::vector<LabelRow> rows = {
      {"key generation, fresh or resharing", kKeygenLabel, "keygen_2rounds"},
      {"chain code of a new key", kChainCodeLabel, "chaincode"},
      {"exportable dealing: key and chain code announced", kAnnounceLabel, "broadcast_pk_chaincode"},
      {"exportable dealing: the masked seed", kPreimageShareLabel, "preimage share"},
      {"exportable dealing: the signing scalar", kKeypairLabel, "keypair"},
  };
  test_support::check_label_table(rows);
}

}  // namespace
}  // namespace lumenar::frost_ed25519

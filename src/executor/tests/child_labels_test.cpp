// The child labels the share-producing and export handlers of every scheme
// derive their instances from, against their texts as written out by hand.
// A peer derives each tag from these bytes; one letter of another case
// (the two transport-key labels of Ed25519 differ only so) means the
// parties never meet on that instance.
#include <gtest/gtest.h>

#include <vector>

#include "../ecdsa/share_handlers.hpp"
#include "../ed25519/ed25519_run_common.hpp"
#include "support/label_table.hpp"

namespace lumenar::executor {
namespace {

using test_support::LabelRow;

TEST(ChildLabels, HandlersDeriveTheirInstancesFromTheseTexts) {
  const std::vector<LabelRow> rows = {
      // ECDSA, under the tossed tag of refresh, reshare and import.
      {"ECDSA transport-key step", kTransportKeyRefreshLabel, "ECDSA transport key refresh"},
      {"ECDSA refresh", kRefreshLabel, "ECDSA Refresh"},
      {"ECDSA refresh, its resharing", kRefreshReshareLabel, "reshare"},
      {"ECDSA reshare", kReshareLabel, "ECDSA Reshare"},
      {"ECDSA import announcement", kImportBroadcastLabel, "ECDSA Import broadcast"},
      {"ECDSA import resharing", kImportReshareLabel, "ECDSA Import Reshare subroutine"},
      // Ed25519 and exportable Ed25519, under the tossed tag of each handler.
      {"Ed25519 export", ed25519_run::kExtractLabel, "ED25519 full private-key extraction"},
      {"Ed25519 and exportable refresh and import: transport-key step", ed25519_run::kRefreshTransportKeysLabel,
       "ED25519 transport key refresh"},
      {"Ed25519 refresh, exportable refresh's dealing", ed25519_run::kRefreshLabel, "Ed25519 Refresh"},
      {"Ed25519 refresh, its resharing", ed25519_run::kRefreshReshareLabel, "reshare"},
      {"Ed25519 reshare transport-key step", ed25519_run::kReshareTransportKeysLabel, "Ed25519 transport key refresh"},
      {"Ed25519 reshare", ed25519_run::kReshareLabel, "Ed25519 Reshare"},
      {"Ed25519 import announcement", ed25519_run::kImportBroadcastLabel, "ED25519 Import broadcast"},
      {"Ed25519 import resharing, exportable import's dealing", ed25519_run::kImportReshareLabel,
       "ED25519 Import Reshare subroutine"},
  };
  test_support::check_label_table(rows);
}

}  // namespace
}  // namespace lumenar::executor

// The child labels of the current generation's instances (key generation,
// signing, extraction), against their texts as written out by hand: a peer
// derives each tag from these bytes, so one letter off and the parties
// never meet on that instance.
#include <gtest/gtest.h>

#include <vector>

#include "ecdsa/base_ot.hpp"
#include "ecdsa/extract.hpp"
#include "ecdsa/keygen.hpp"
#include "ecdsa/rvole.hpp"
#include "ecdsa/sign/labels.hpp"
#include "support/label_table.hpp"

namespace lumenar::ecdsa {
namespace {

using test_support::LabelRow;

TEST(ChildLabels, ProtocolInstancesAreDerivedFromTheseTexts) {
  const std::vector<LabelRow> rows = {
      {"key generation", kKeygenLabel, "ECDSA Keygen"},
      {"chain code of a new key", kChainCodeLabel, "BIP32 Chaincode"},
      {"proof of knowledge", kDlogProofLabel, "DLComZK"},
      {"its commitment", kDlogCommitLabel, "DLComZK to Com"},
      {"key generation inside refresh and resharing", kKeygenInnerLabel, "keygen_inner"},
      {"signer set-up", kSignerInitLabel, "ECDSA Signer Init"},
      {"pairwise coin tosses", kSampleZetasLabel, "sample zetas"},
      {"OT-extension set-ups", kRvolesInitLabel, "rvoles init"},
      {"base OT", ot::kBaseOtLabel, "BASE OT"},
      {"presigning", kPresignLabel, "ECDSA Presign"},
      {"nonce commitments", kCommitNonceLabel, "commit R_i"},
      {"random-VOLE pairs", kAliceBobSamplesLabel, "alice bob samples"},
      {"random-VOLE initialisation", rvole::kRvoleInitLabel, "rvole init"},
      {"signing", kSignLabel, "ECDSA Sign"},
      {"extraction", kExtractLabel, "ECDSA full private-key extraction"},
  };
  test_support::check_label_table(rows);
}

}  // namespace
}  // namespace lumenar::ecdsa

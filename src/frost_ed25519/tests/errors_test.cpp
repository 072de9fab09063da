// Texts, debug forms and source chains of the FROST catalogue.
#include "frost_ed25519/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_table.hpp"

namespace lumenar::frost_ed25519 {
namespace {

using mpc::InfraError;
using mpc::NumberOfParties;
using mpc::PartyId;
using mpc::ReceiveError;
using mpc::SecretSharingError;

// Unwraps the create result with value(), so each call relies on n being an accepted party count.
// Every count used in this file is between 2 and 6.
NumberOfParties parties(std::uint16_t n) { return NumberOfParties::create(n).value(); }
// This is the one leaf cause shared by the communication rows. Its debug form ManagerChannelClosed
// is the last entry of each source chain that holds it, as in the CommunicationError and
// BroadcastError rows.
BoxedError closed() { return ReceiveError(ReceiveError::ManagerChannelClosed); }

using test_support::check_error_table;
using Case = test_support::ErrorCase;

// Wraps a run-specific error in the generic protocol error. In the table such a wrapper shows its
// inner error's text with no prefix, but its debug form is Inner(...).
template <class E>
FrostProtocolError<E> inner(E e) {
  return FrostProtocolError<E>(std::move(e));
}

// Each row holds an error, its display text, its one-line debug form, and the debug forms along
// its source chain, outermost first. The list is empty when the error has no source.
TEST(FrostErrorsTest, CatalogueTable) {
  // The ReceivedMaliciousdData rows show that a wrapped DkgError and the wrapper's own kind print
  // the same text but differ in debug form. ExportableKeyError::ReshareError lists the reshare
  // error as its source, while the wrapper rows list none.
  const Case cases[] = {
      // The generic wrapper over each kind of run.
      {inner(FrostDkgError::make<FrostDkgError::ReceivedMaliciousdData>(PartyId(3))), "Received malicious data from 3",
       "Inner(ReceivedMaliciousdData { from: PartyId(3) })", {}},
      {FrostProtocolError<FrostDkgError>::make<FrostProtocolErrorKind::ReceivedMaliciousdData>(PartyId(3)),
       "Received malicious data from 3", "ReceivedMaliciousdData { from: PartyId(3) }", {}},
      {FrostProtocolError<FrostError>::make<FrostProtocolErrorKind::CommunicationError>(closed()),
       "Communication Error: `The manager channel was closed`", "CommunicationError(ManagerChannelClosed)",
       {"ManagerChannelClosed"}},
      {inner(InvalidSignature()), "Created an invalid signature", "Inner(InvalidSignature(()))", {}},
      {inner(ExportableKeyError::make<ExportableKeyError::ReshareError>(
           FrostReshareError::make<FrostReshareError::NotEnoughPartiesForRefresh>(std::size_t{2}, parties(3)))),
       "Reshare error: Not enough parties are participating for refresh to be possible, participating: 2 required: 3",
       "Inner(ReshareError(NotEnoughPartiesForRefresh { participating: 2, required: NumberOfParties(3) }))",
       {"NotEnoughPartiesForRefresh { participating: 2, required: NumberOfParties(3) }"}},
      {inner(ShareReconstructionError(ShareReconstructionError::RepeatedShares)),
       "Repeated shares: Same share was given twice to the reconstruction function", "Inner(RepeatedShares)", {}},

      {FrostDkgError(FrostDkgError::IncorrectNumberOfMessages), "Received incorrect number of messages",
       "IncorrectNumberOfMessages", {}},
      {FrostDkgError(FrostDkgError::IncorrectNumberOfCommitments), "Received incorrect number of commitments",
       "IncorrectNumberOfCommitments", {}},
      {FrostDkgError::make<FrostDkgError::ThresholdGreaterThanParties>(parties(4), parties(3)),
       "Threshold 4 is greater than the number of parties 3",
       "ThresholdGreaterThanParties(NumberOfParties(4), NumberOfParties(3))", {}},
      {FrostReshareError::make<FrostReshareError::ThresholdGreaterThanParties>(parties(6), parties(5)),
       "Threshold 6 is greater than the number of parties 5",
       "ThresholdGreaterThanParties(NumberOfParties(6), NumberOfParties(5))", {}},

      {FrostError::make<FrostError::InvalidAmountOfSecretSharesForRecovery>(parties(2), std::size_t{1}),
       "Invalid amount of secret shares for recovery, must provide at least 2 secret shares, found: 1",
       "InvalidAmountOfSecretSharesForRecovery { threshold: NumberOfParties(2), found: 1 }", {}},
      {FrostError(FrostError::InvalidVSSPublicPoint), "VSS Received invalid public point", "InvalidVSSPublicPoint", {}},
      {FrostError(FrostError::ReceivedInvalidPrivateKey), "The private key is invalid", "ReceivedInvalidPrivateKey",
       {}},
      {FrostError(FrostError::IncompatibleSecretShares),
       "Incompatible secret shares, provided secret shares are not of the same public key, all provided secret "
       "shares must be from the same keygen operation (be shares of the same public key).",
       "IncompatibleSecretShares", {}},

      {ShareReconstructionError(ShareReconstructionError::SharesMismatch),
       "Shares do not match (should have same commitment, threshold, parties...)", "SharesMismatch", {}},
      {ShareReconstructionError(ShareReconstructionError::InsufficientShares), "Insufficient shares to reconstruct",
       "InsufficientShares", {}},

      // Refresh: InfraReshareError passes the sharing error's own source on.
      {FrostReshareError::make<FrostReshareError::InfraReshareError>(
           SecretSharingError::make<SecretSharingError::BroadcastError>(InfraError::cheating_detected())),
       "Broadcast Error: Cheating detected", "InfraReshareError(BroadcastError(CheatingDetected))",
       {"CheatingDetected"}},
      {FrostReshareError::make<FrostReshareError::InfraReshareError>(
           SecretSharingError(SecretSharingError::MissingOrIncorrectMetadata)),
       "Missing or incorrect metadata", "InfraReshareError(MissingOrIncorrectMetadata)", {}},
      {FrostReshareError::make<FrostReshareError::InvalidNumberOfParties>(mpc::InvalidNumberOfParties(9000)),
       "invalid number of parties: 9000 (must be between 1..=8192)",
       "InvalidNumberOfParties(InvalidNumberOfParties(9000))", {}},
      {FrostReshareError(FrostReshareError::RefreshIsNotOfSameSecret),
       "Refresh is not of same secret, an outcome of a potentially compromised device in the group",
       "RefreshIsNotOfSameSecret", {}},
      {FrostReshareError::make<FrostReshareError::ReceivedMaliciousdData>(PartyId(5)), "Received malicious data from 5",
       "ReceivedMaliciousdData { from: PartyId(5) }", {}},

      // Exportable keys.
      {ExportableKeyError::make<ExportableKeyError::ThresholdGreaterThanParties>(parties(3), parties(2)),
       "Threshold 3 is greater than the number of parties 2",
       "ThresholdGreaterThanParties(NumberOfParties(3), NumberOfParties(2))", {}},
      {ExportableKeyError::make<ExportableKeyError::BroadcastError>(InfraError::communication(closed())),
       "Error in broadcast: Communication Error: The manager channel was closed",
       "BroadcastError(Communication(ManagerChannelClosed))",
       {"Communication(ManagerChannelClosed)", "ManagerChannelClosed"}},
      {ExportableKeyError(ExportableKeyError::InsufficientShares), "Insufficient shares", "InsufficientShares", {}},
      {ExportableKeyError(ExportableKeyError::SharesMismatch), "Shares Mismatch", "SharesMismatch", {}},
      {ExportableKeyError(ExportableKeyError::ReconstructionFailed),
       "Reconstruction failed - shares mismatch to the public key.", "ReconstructionFailed", {}},
      {ExportableKeyError(ExportableKeyError::PartiesInvalid), "Invalid Parties", "PartiesInvalid", {}},
  };
  // Compares every row's display text, debug text and source chain against the expected strings in
  // one pass.
  check_error_table(cases);
}

// Pretty debug puts each nested value on its own line, indented four spaces per level, with a
// comma after each field. This includes the unit value () inside InvalidSignature and the number
// inside PartyId.
TEST(FrostErrorsTest, PrettyDebugOfNestedCases) {
  EXPECT_EQ(inner(InvalidSignature()).debug_string(true),
            "Inner(\n"
            "    InvalidSignature(\n"
            "        (),\n"
            "    ),\n"
            ")");
  EXPECT_EQ(inner(FrostDkgError::make<FrostDkgError::ReceivedMaliciousdData>(PartyId(3))).debug_string(true),
            "Inner(\n"
            "    ReceivedMaliciousdData {\n"
            "        from: PartyId(\n"
            "            3,\n"
            "        ),\n"
            "    },\n"
            ")");
}

// A reshare error wrapping a sharing error skips a level in its source chain: its source is the
// infra error inside the sharing error, not the sharing error itself. This matches the table rows
// whose chain starts at CheatingDetected.
TEST(FrostErrorsTest, InfraReshareErrorReportsTheInfraErrorItself) {
  SecretSharingError sharing =
      SecretSharingError::make<SecretSharingError::BroadcastError>(InfraError::communication(closed()));
  FrostReshareError reshare = FrostReshareError::make<FrostReshareError::InfraReshareError>(sharing);
  // get returns a pointer to the payload only when the error holds that alternative. Each pointer
  // is asserted non-null before the next step dereferences it.
  const auto* held = reshare.get<FrostReshareError::InfraReshareError>();
  ASSERT_NE(held, nullptr);
  const auto* infra = held->get<SecretSharingError::BroadcastError>();
  ASSERT_NE(infra, nullptr);
  // Compares addresses, so source() must point at the same object inside reshare that the two get
  // calls reach, not at an equal copy.
  EXPECT_EQ(reshare.source(), infra);
}

}  // namespace
}  // namespace lumenar::frost_ed25519

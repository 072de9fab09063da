// Texts, debug forms and source chains of the commitment and secret-sharing errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mpc_infra/errors/commit_error.hpp"
#include "mpc_infra/errors/vss_error.hpp"
#include "mpc_infra/infra_error.hpp"
#include "pellam/error.hpp"
#include "support/error_table.hpp"

namespace lumenar::mpc {
namespace {

using test_support::check_error_table;
using Case = test_support::ErrorCase;

// Each row gives an error, its display text, its debug form and the debug forms of its sources
// from the nearest inward; an empty last field marks a variant with no source.
TEST(CommitVssErrorsTest, CommitAndSharingTable) {
  // The same boxed receive error is wrapped by several rows, so its text and debug form must read
  // identically whether it sits under a commit, a broadcast or a communication variant.
  const BoxedError closed = ReceiveError(ReceiveError::ManagerChannelClosed);
  // A custom error shows its message bare in the display text but quoted inside Custom(...) in the
  // debug form, as the rows below expect.
  const BoxedError scalar = pellam::PellamError::custom(pellam::kInvalidScalar);
  // In a wrapping variant the display text prefixes the source's text after a colon, while the
  // debug form nests it in parentheses. For example, BroadcastError over
  // Communication(ManagerChannelClosed) yields two chain entries, the communication error and then
  // the closed channel.
  const Case cases[] = {
      {CommitError(CommitError::InvalidCommitment), "Received an invalid commitment", "InvalidCommitment", {}},
      {CommitError::make<CommitError::ReceiveFailed>(scalar), "Failed to receive a message: Invalid Scalar",
       "ReceiveFailed(Custom(\"Invalid Scalar\"))", {"Custom(\"Invalid Scalar\")"}},
      {CommitError::make<CommitError::ReceiveFailed>(closed), "Failed to receive a message: The manager channel was closed",
       "ReceiveFailed(ManagerChannelClosed)", {"ManagerChannelClosed"}},

      {VssError::make<VssError::InvalidThreshold>(std::uint16_t{5}), "Invalid threshold: 5", "InvalidThreshold(5)", {}},
      {VssError::make<VssError::BroadcastError>(InfraError::communication(closed)),
       "Broadcast error: Communication Error: The manager channel was closed",
       "BroadcastError(Communication(ManagerChannelClosed))",
       {"Communication(ManagerChannelClosed)", "ManagerChannelClosed"}},
      {VssError::make<VssError::CommunicationError>(scalar), "Communication error: Invalid Scalar",
       "CommunicationError(Custom(\"Invalid Scalar\"))", {"Custom(\"Invalid Scalar\")"}},
      {VssError(VssError::ShareNotOnBroadcastPolynomial), "VSS Verification Failed -- Cheating Detected!",
       "ShareNotOnBroadcastPolynomial", {}},

      // A dealing's failure inside the joint dealing.
      {SecretSharingError::make<SecretSharingError::VssError>(VssError::make<VssError::InvalidThreshold>(std::uint16_t{5})),
       "Vss Error: Invalid threshold: 5", "VssError(InvalidThreshold(5))", {"InvalidThreshold(5)"}},
      {SecretSharingError::make<SecretSharingError::VssError>(
           VssError::make<VssError::BroadcastError>(InfraError::cheating_detected())),
       "Vss Error: Broadcast error: Cheating detected", "VssError(BroadcastError(CheatingDetected))",
       {"BroadcastError(CheatingDetected)", "CheatingDetected"}},
      {SecretSharingError::make<SecretSharingError::BroadcastError>(InfraError::no_such_party(PartyId(4))),
       "Broadcast Error: No such party: 4", "BroadcastError(NoSuchParty(PartyId(4)))", {"NoSuchParty(PartyId(4))"}},
      {SecretSharingError(SecretSharingError::MissingOrIncorrectMetadata), "Missing or incorrect metadata",
       "MissingOrIncorrectMetadata", {}},
      {SecretSharingError(SecretSharingError::ReceivedInconsistentShares), "Received inconsistent shares",
       "ReceivedInconsistentShares", {}},
  };
  // All rows are checked at once, so a single mismatch in any text, debug form or chain shows up
  // under this one test.
  check_error_table(cases);
}

// With the pretty flag, each nesting level is indented by four more spaces, each inner value ends
// with a trailing comma, and each closing parenthesis sits on its own line at its parent's indent.
TEST(CommitVssErrorsTest, PrettyDebugOfANestedCase) {
  // Three wrappers over a leaf give four indent levels: 0, 4, 8 and 12 spaces.
  SecretSharingError e = SecretSharingError::make<SecretSharingError::VssError>(
      VssError::make<VssError::BroadcastError>(InfraError::communication(ReceiveError(ReceiveError::ManagerChannelClosed))));
  EXPECT_EQ(e.debug_string(true),
            "VssError(\n"
            "    BroadcastError(\n"
            "        Communication(\n"
            "            ManagerChannelClosed,\n"
            "        ),\n"
            "    ),\n"
            ")");
}

}  // namespace
}  // namespace lumenar::mpc

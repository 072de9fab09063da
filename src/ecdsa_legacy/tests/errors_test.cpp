// Texts, debug forms and source chains of the legacy catalogue.
#include "ecdsa_legacy/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "mpc_infra/infra_error.hpp"
#include "support/error_table.hpp"

namespace lumenar::ecdsa_legacy {
namespace {

using mpc::ReceiveError;

// The innermost receive error at the bottom of most chains below; its text "The manager channel
// was closed" and its debug form ManagerChannelClosed are what those rows end in.
BoxedError closed() { return ReceiveError(ReceiveError::ManagerChannelClosed); }
// Wraps the receive error once more in the infrastructure's communication error. The table shows
// this layer adds a "Communication Error: " prefix without backticks and a Communication(...)
// debug layer.
BoxedError infra_closed() { return mpc::InfraError::communication(closed()); }

using test_support::check_error_table;
using test_support::source_chain;
using Case = test_support::ErrorCase;

// Each row gives an error, its display text, its one-line debug form, and the debug forms of its
// sources from the direct source inward. A wrapper's display text puts its source inside
// backticks; the table shows where a layer deviates from that.
TEST(LegacyErrorsTest, CatalogueTable) {
  // The expected rendering of the point bytes below: a bracketed decimal list of 33 entries, a 2
  // followed by 32 times 255. MalformedPublicKey prints it this way in both its text and its debug
  // form.
  const std::string ff_list = [] {
    std::string s = "[2";
    for (int i = 0; i < 32; ++i) s += ", 255";
    return s + "]";
  }();
  // Only the rendering of these bytes is compared, so the buffer is filled by hand: prefix byte 2
  // and every other byte 0xFF.
  ecdsa::CompressedPointBytes point;
  point.bytes.fill(0xFF);
  point.bytes[0] = 2;

  // Source chains skip the outer error itself. A wrapper that adds nothing, such as
  // SignerInitError over a plain value, has an empty chain even though its debug form still names
  // the inner case.
  const Case cases[] = {
      // Presign -> modular inverse -> multiplication: each layer adds its backticks.
      {LegacyPresignError::make<LegacyPresignError::SampleError>(
           ModularInverseError::make<ModularInverseError::InputAndAdjust>(MulError(MulError::InputTooLarge))),
       "Sample error: `Input and adjust error: `Input is too large``", "SampleError(InputAndAdjust(InputTooLarge))",
       {"InputAndAdjust(InputTooLarge)", "InputTooLarge"}},
      {LegacyPresignError::make<LegacyPresignError::SampleError>(
           ModularInverseError::make<ModularInverseError::AlicePreprocessError>(
               OteError(OteError::InvalidChallengeResponse))),
       "Sample error: `Alice preprocess error: `The received consistency check response is not consistent with the "
       "computed one``",
       "SampleError(AlicePreprocessError(InvalidChallengeResponse))",
       {"AlicePreprocessError(InvalidChallengeResponse)", "InvalidChallengeResponse"}},
      // The OT extension's communication text goes straight inside the backticks.
      {ModularInverseError::make<ModularInverseError::AlicePreprocessError>(
           OteError::make<OteError::CommunicationError>(closed())),
       "Alice preprocess error: `The manager channel was closed`",
       "AlicePreprocessError(CommunicationError(ManagerChannelClosed))",
       {"CommunicationError(ManagerChannelClosed)", "ManagerChannelClosed"}},
      {ModularInverseError::make<ModularInverseError::BobPreprocessError>(
           MulPreprocessError::make<MulPreprocessError::FailedExtending>(
               OtMessageError(OtMessageError::InvalidMessageSizeError))),
       "Bob preprocess error: `Failed extending: Received message of invalid size`",
       "BobPreprocessError(FailedExtending(InvalidMessageSizeError))",
       {"FailedExtending(InvalidMessageSizeError)", "InvalidMessageSizeError"}},
      {ModularInverseError::make<ModularInverseError::OTError>(
           OtMessageError::make<OtMessageError::CommunicationError>(closed())),
       "OT Error: `The manager channel was closed`", "OTError(CommunicationError(ManagerChannelClosed))",
       {"CommunicationError(ManagerChannelClosed)", "ManagerChannelClosed"}},
      {ModularInverseError::make<ModularInverseError::DecommitError>(
           CommitmentCheckError(CommitmentCheckError::InvalidCommitment)),
       "Decommit failed: `Received an invalid commitment`", "DecommitError(InvalidCommitment)", {"InvalidCommitment"}},
      {ModularInverseError(ModularInverseError::InvalidPad), "Received an invalid pad", "InvalidPad", {}},
      {ModularInverseError::make<ModularInverseError::CommunicationError>(infra_closed()),
       "Communication Error: `Communication Error: The manager channel was closed`",
       "CommunicationError(Communication(ManagerChannelClosed))",
       {"Communication(ManagerChannelClosed)", "ManagerChannelClosed"}},
      {MulPreprocessError::make<MulPreprocessError::CommunicationError>(closed()),
       "Communication Error: `The manager channel was closed`", "CommunicationError(ManagerChannelClosed)",
       {"ManagerChannelClosed"}},
      {MulPreprocessError(MulPreprocessError::InvalidValue), "Received invalid value from alice", "InvalidValue", {}},
      {MulError::make<MulError::CommunicationError>(closed()), "Communication error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)", {"ManagerChannelClosed"}},
      {MulError(MulError::ReceivedInvalidValueFromOtherParty), "Received invalid value from other party",
       "ReceivedInvalidValueFromOtherParty", {}},

      // DecommitError shows the commit error alone but still names it.
      {LegacyPresignError::make<LegacyPresignError::DecommitError>(
           CommitmentCheckError(CommitmentCheckError::InvalidCommitment)),
       "Received an invalid commitment", "DecommitError(InvalidCommitment)", {"InvalidCommitment"}},
      {LegacyPresignError::make<LegacyPresignError::InputAndAdjust>(MulError(MulError::InputTooLarge)),
       "Input and adjust error: `Input is too large`", "InputAndAdjust(InputTooLarge)", {"InputTooLarge"}},
      {LegacyPresignError::make<LegacyPresignError::CommunicationError>(closed()),
       "Communication error: `The manager channel was closed`", "CommunicationError(ManagerChannelClosed)",
       {"ManagerChannelClosed"}},
      {LegacyPresignError(LegacyPresignError::IncorrectNumberOfSigners), "Incorrect number of signers",
       "IncorrectNumberOfSigners", {}},
      {LegacyPresignError(LegacyPresignError::Unknown), "Unknown error in presigning", "Unknown", {}},
      {LegacySignError::make<LegacySignError::CommunicationError>(closed()),
       "Communication error: `The manager channel was closed`", "CommunicationError(ManagerChannelClosed)",
       {"ManagerChannelClosed"}},
      {LegacySignError(LegacySignError::Unknown), "Unknown error in signing", "Unknown", {}},
      {LegacySignError(LegacySignError::ZeroMessageHash), "The message hash cannot be zero", "ZeroMessageHash", {}},

      // The signer-initialisation wrapper is see-through.
      {SignerInitError(OtMessageError(OtMessageError::InvalidMessageSizeError)), "Received message of invalid size",
       "SignerInitError(InvalidMessageSizeError)", {}},
      {SignerInitError(OtMessageError::make<OtMessageError::CommunicationError>(closed())),
       "The manager channel was closed", "SignerInitError(CommunicationError(ManagerChannelClosed))",
       {"ManagerChannelClosed"}},

      // The legacy copies.
      {RefreshError::make<RefreshError::MalformedPublicKey>(point), "Malformed Public Key `" + ff_list + "`",
       "MalformedPublicKey(" + ff_list + ")", {}},
      {RefreshError::make<RefreshError::Keygen>(KeygenError::make<KeygenError::InvalidCommittedZKPoK>(
           ZkpokCommError::make<ZkpokCommError::InvalidCommitment>(
               CommitmentCheckError::make<CommitmentCheckError::ReceiveFailed>(closed())))),
       "Invalid Committed ZkPoK: `Invalid commitment: `Failed to receive a message: The manager channel was closed``",
       "Keygen(InvalidCommittedZKPoK(InvalidCommitment(ReceiveFailed(ManagerChannelClosed))))",
       {"InvalidCommitment(ReceiveFailed(ManagerChannelClosed))", "ReceiveFailed(ManagerChannelClosed)",
        "ManagerChannelClosed"}},
      {ExtractError::make<ExtractError::VssError>(RefreshError(RefreshError::RefreshIsNotOfSameSecret)),
       "Refresh is not of same secret, an outcome of a potentially compromised device in the group",
       "VssError(RefreshIsNotOfSameSecret)", {}},
      {ExtractError::make<ExtractError::InvalidNumberOfParticipants>(mpc::NumberOfParties::create(3).value(),
                                                                     mpc::NumberOfParties::create(2).value()),
       "Expected 3 participants, but received 2",
       "InvalidNumberOfParticipants { expected: NumberOfParties(3), found: NumberOfParties(2) }", {}},
      {OteError(OteError::InvalidPprfHash), "The received PPRF hashes are not consistent with the computed ones",
       "InvalidPprfHash", {}},
  };
  // The whole table is handed over at once, so the rows above are independent of each other's
  // order.
  check_error_table(cases);
}

// The static asserts show that the legacy catalogue declares its own four error types rather than
// aliasing the current ones. The runtime half checks that a legacy and a current refresh error
// over the same keygen error render identically.
TEST(LegacyErrorsTest, CopiesAreOwnTypesWithTheSameForms) {
  static_assert(!std::is_same_v<RefreshError, ecdsa::RefreshError>);
  static_assert(!std::is_same_v<ExtractError, ecdsa::ExtractError>);
  static_assert(!std::is_same_v<OtMessageError, ecdsa::OtMessageError>);
  static_assert(!std::is_same_v<OteError, ecdsa::OteError>);

  // A factory rather than one value, so each of the two wrappers below is built from its own
  // freshly made keygen error.
  const auto keygen = [] {
    return KeygenError::make<KeygenError::CommunicationError>(BoxedError(infra_closed()));
  };
  RefreshError legacy = RefreshError::make<RefreshError::Keygen>(keygen());
  ecdsa::RefreshError current = ecdsa::RefreshError::make<ecdsa::RefreshError::Keygen>(keygen());
  EXPECT_EQ(legacy.to_string(), current.to_string());
  EXPECT_EQ(legacy.debug_string(), current.debug_string());
  // The pretty multi-line debug form and the source chain are compared too, so layout and nesting
  // must match as well as the flat strings.
  EXPECT_EQ(legacy.debug_string(true), current.debug_string(true));
  EXPECT_EQ(source_chain(legacy), source_chain(current));
}

// In the pretty form each nesting level indents four spaces, every inner item ends with a comma,
// and a closing parenthesis sits on its own line at the parent's indent.
TEST(LegacyErrorsTest, PrettyDebugOfANestedCase) {
  LegacyPresignError e = LegacyPresignError::make<LegacyPresignError::SampleError>(
      ModularInverseError::make<ModularInverseError::InputAndAdjust>(MulError(MulError::InputTooLarge)));
  EXPECT_EQ(e.debug_string(true),
            "SampleError(\n"
            "    InputAndAdjust(\n"
            "        InputTooLarge,\n"
            "    ),\n"
            ")");
  // SignerInitError keeps its own name in the pretty debug form even though its display text shows
  // only the inner error.
  EXPECT_EQ(SignerInitError(OtMessageError(OtMessageError::InvalidMessageSizeError)).debug_string(true),
            "SignerInitError(\n    InvalidMessageSizeError,\n)");
}

}  // namespace
}  // namespace lumenar::ecdsa_legacy

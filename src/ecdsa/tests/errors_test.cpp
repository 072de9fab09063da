// Texts, debug forms and source chains of the current-generation catalogue.
#include "ecdsa/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mpc_infra/infra_error.hpp"
#include "pellam/error.hpp"
#include "support/error_table.hpp"

namespace lumenar::ecdsa {
namespace {

using mpc::CommitError;
using mpc::NumberOfParties;
using mpc::PartyId;
using mpc::ReceiveError;

NumberOfParties parties(std::uint16_t n) { return NumberOfParties::create(n).value(); }

// A lower-layer failure without a source, and one with a source.
BoxedError closed() { return ReceiveError(ReceiveError::ManagerChannelClosed); }
BoxedError infra_closed() { return mpc::InfraError::communication(closed()); }

using test_support::check_error_table;
using Case = test_support::ErrorCase;

TEST(EcdsaErrorsTest, CatalogueTable) {
  const std::string malformed_list =
      "[2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]";
  CompressedPointBytes point;
  point.bytes.fill(1);
  point.bytes[0] = 2;

  const Case cases[] = {
      // Key generation: three nested pairs of backticks once the engine error adds its own.
      {KeygenError::make<KeygenError::InvalidCommittedZKPoK>(ZkpokCommError::make<ZkpokCommError::InvalidCommitment>(
           CommitError(CommitError::InvalidCommitment))),
       "Invalid Committed ZkPoK: `Invalid commitment: `Received an invalid commitment``",
       "InvalidCommittedZKPoK(InvalidCommitment(InvalidCommitment))",
       {"InvalidCommitment(InvalidCommitment)", "InvalidCommitment"}},
      {KeygenError::make<KeygenError::InvalidCommittedZKPoK>(ZkpokCommError(ZkpokCommError::InvalidProof)),
       "Invalid Committed ZkPoK: `Received an invalid proof`", "InvalidCommittedZKPoK(InvalidProof)",
       {"InvalidProof"}},
      {KeygenError::make<KeygenError::CommunicationError>(infra_closed()),
       "Communication Error: `Communication Error: The manager channel was closed`",
       "CommunicationError(Communication(ManagerChannelClosed))",
       {"Communication(ManagerChannelClosed)", "ManagerChannelClosed"}},
      {KeygenError(KeygenError::InvalidLagrangeSum), "One of the lagrange sums is not equal to the rest",
       "InvalidLagrangeSum", {}},
      {KeygenError::make<KeygenError::InvalidThreshold>(parties(3), parties(2)),
       "The threshold Is bigger than the number of parties",
       "InvalidThreshold { threshold: NumberOfParties(3), num_parties: NumberOfParties(2) }", {}},

      // Refresh: Keygen is see-through in text and chain.
      {RefreshError::make<RefreshError::Keygen>(KeygenError(KeygenError::InvalidLagrangeSum)),
       "One of the lagrange sums is not equal to the rest", "Keygen(InvalidLagrangeSum)", {}},
      {RefreshError::make<RefreshError::Keygen>(KeygenError::make<KeygenError::InvalidCommittedZKPoK>(
           ZkpokCommError(ZkpokCommError::InvalidProof))),
       "Invalid Committed ZkPoK: `Received an invalid proof`", "Keygen(InvalidCommittedZKPoK(InvalidProof))",
       {"InvalidProof"}},
      {RefreshError::make<RefreshError::MalformedPublicKey>(point), "Malformed Public Key `" + malformed_list + "`",
       "MalformedPublicKey(" + malformed_list + ")", {}},
      {RefreshError(RefreshError::RefreshIsNotOfSameSecret),
       "Refresh is not of same secret, an outcome of a potentially compromised device in the group",
       "RefreshIsNotOfSameSecret", {}},
      {RefreshError::make<RefreshError::CommunicationError>(closed()),
       "Communication Error: `The manager channel was closed`", "CommunicationError(ManagerChannelClosed)",
       {"ManagerChannelClosed"}},

      // Extraction.
      {ExtractError::make<ExtractError::VssError>(RefreshError(RefreshError::RefreshIsNotOfSameSecret)),
       "Refresh is not of same secret, an outcome of a potentially compromised device in the group",
       "VssError(RefreshIsNotOfSameSecret)", {}},
      {ExtractError::make<ExtractError::InvalidNumberOfParticipants>(parties(3), parties(2)),
       "Expected 3 participants, but received 2",
       "InvalidNumberOfParticipants { expected: NumberOfParties(3), found: NumberOfParties(2) }", {}},
      {ExtractError::make<ExtractError::InvalidAmountOfSecretSharesForRecovery>(std::size_t{2}, std::size_t{1}),
       "Invalid amount of secret shares for recovery, must provide at least 2 secret shares, found: 1",
       "InvalidAmountOfSecretSharesForRecovery { threshold: 2, found: 1 }", {}},
      {ExtractError(ExtractError::IncompatibleSecretShares),
       "Incompatible secret shares, provided secret shares are not of the same public key, all provided secret "
       "shares must be from the same keygen operation (be shares of the same public key).",
       "IncompatibleSecretShares", {}},
      {ExtractError(ExtractError::ReceivedInvalidPrivateKey), "The private key is invalid",
       "ReceivedInvalidPrivateKey", {}},
      {ExtractError(ExtractError::InvalidVSSPublicPoint), "VSS Received invalid public point",
       "InvalidVSSPublicPoint", {}},

      // Signer initialisation.
      {SignerInitError::make<SignerInitError::InitRvoleError>(
           OtMessageError::make<OtMessageError::CommunicationError>(infra_closed())),
       "Communication Error: The manager channel was closed",
       "InitRvoleError(CommunicationError(Communication(ManagerChannelClosed)))",
       {"Communication(ManagerChannelClosed)", "ManagerChannelClosed"}},
      {SignerInitError(SignerInitError::InvalidZetaCommitment),
       "Failed to generate zeta shares, Received malicious data from the other party", "InvalidZetaCommitment", {}},
      {SignerInitError::make<SignerInitError::ReceiveFailed>(BoxedError(pellam::PellamError::out_of_bounds())),
       "Failed to receive a message: Out of bounds", "ReceiveFailed(OutOfBounds)", {"OutOfBounds"}},

      // Presigning: a wrong-sized base-OT message, and the bare communication variant.
      {PresignError::make<PresignError::BobError>(BaseOtError::make<BaseOtError::BaseOTSenderError>(
           OtMessageError(OtMessageError::InvalidMessageSizeError))),
       "Base OT sender error: `Received message of invalid size`",
       "BobError(BaseOTSenderError(InvalidMessageSizeError))", {"InvalidMessageSizeError"}},
      {PresignError::make<PresignError::AliceError>(OteError(OteError::InvalidChallengeResponse)),
       "The received consistency check response is not consistent with the computed one",
       "AliceError(InvalidChallengeResponse)", {}},
      {PresignError::make<PresignError::AliceError>(OteError::make<OteError::CommunicationError>(closed())),
       "The manager channel was closed", "AliceError(CommunicationError(ManagerChannelClosed))",
       {"ManagerChannelClosed"}},
      {PresignError::make<PresignError::CommunicationError>(closed()), "The manager channel was closed",
       "CommunicationError(ManagerChannelClosed)", {}},
      {PresignError::make<PresignError::CommunicationError>(infra_closed()),
       "Communication Error: The manager channel was closed", "CommunicationError(Communication(ManagerChannelClosed))",
       {"ManagerChannelClosed"}},
      {PresignError::make<PresignError::DecommitError>(CommitError::make<CommitError::ReceiveFailed>(closed())),
       "Failed to receive a message: The manager channel was closed", "DecommitError(ReceiveFailed(ManagerChannelClosed))",
       {"ManagerChannelClosed"}},
      {PresignError::make<PresignError::MaliciousMessage>(PartyId(2)), "Malicious message from 2",
       "MaliciousMessage { sender: PartyId(2) }", {}},
      {PresignError(PresignError::GlobalCheckFailed), "Global check failed", "GlobalCheckFailed", {}},
      {PresignError(PresignError::RequestedPresignaturesExceedsAmount),
       "Requested pre-signatures exceeds the supported amount", "RequestedPresignaturesExceedsAmount", {}},
      {BaseOtError::make<BaseOtError::CommError>(closed()), "Communication error: `The manager channel was closed`",
       "CommError(ManagerChannelClosed)", {"ManagerChannelClosed"}},
      {BaseOtError(BaseOtError::CheckFailed), "Check failed", "CheckFailed", {}},
      {BaseOtError(BaseOtError::InvalidMessage), "Invalid message received", "InvalidMessage", {}},
      {OteError(OteError::InvalidPprfHash), "The received PPRF hashes are not consistent with the computed ones",
       "InvalidPprfHash", {}},

      // Signing.
      {SignError::make<SignError::PartialSignatureError>(
           CombineSignaturesError(CombineSignaturesError::PublicNonceMismatch)),
       "Error signing from partial signatures: `Public nonce mismatch`", "PartialSignatureError(PublicNonceMismatch)",
       {"PublicNonceMismatch"}},
      {SignError::make<SignError::CommunicationError>(closed()), "Communication error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)", {"ManagerChannelClosed"}},
      {SignError(SignError::Unknown), "Unknown error in signing", "Unknown", {}},
      {SignError(SignError::ZeroMessageHash), "The message hash cannot be zero", "ZeroMessageHash", {}},
      {SignError(SignError::ZeroPhiK), "Phi time K resulted in zero", "ZeroPhiK", {}},
      {SignError(SignError::KeyPairDoesNotMatchPreSignature),
       "The provided KeyPair does not match the one used to create the pre-signature",
       "KeyPairDoesNotMatchPreSignature", {}},
      {SignError(SignError::InvalidDerivationPath), "The provided derivation path is invalid",
       "InvalidDerivationPath", {}},
      {CombineSignaturesError(CombineSignaturesError::InsufficientPartialSignatures),
       "Insufficient partial signatures provided", "InsufficientPartialSignatures", {}},
      {CombineSignaturesError(CombineSignaturesError::PublicKeyMismatch), "Public key mismatch", "PublicKeyMismatch",
       {}},
      {CombineSignaturesError(CombineSignaturesError::MessageHashMismatch), "Message hash mismatch",
       "MessageHashMismatch", {}},
      {CombineSignaturesError(CombineSignaturesError::PartialSignaturesRequiredMismatch),
       "Partial signatures required mismatch", "PartialSignaturesRequiredMismatch", {}},
      {CombineSignaturesError(CombineSignaturesError::IncorrectResultingSignature),
       "The resulting signature is incorrect - please report this error.", "IncorrectResultingSignature", {}},
  };
  check_error_table(cases);
}

TEST(EcdsaErrorsTest, PrettyDebugIndentsNestedPayloads) {
  PresignError bob = PresignError::make<PresignError::BobError>(
      BaseOtError::make<BaseOtError::BaseOTSenderError>(OtMessageError(OtMessageError::InvalidMessageSizeError)));
  EXPECT_EQ(bob.debug_string(true),
            "BobError(\n"
            "    BaseOTSenderError(\n"
            "        InvalidMessageSizeError,\n"
            "    ),\n"
            ")");
  KeygenError threshold = KeygenError::make<KeygenError::InvalidThreshold>(parties(3), parties(2));
  EXPECT_EQ(threshold.debug_string(true),
            "InvalidThreshold {\n"
            "    threshold: NumberOfParties(\n"
            "        3,\n"
            "    ),\n"
            "    num_parties: NumberOfParties(\n"
            "        2,\n"
            "    ),\n"
            "}");
}

TEST(EcdsaErrorsTest, BoxedSourceIsTheHeldErrorAndPayloadsAreReadable) {
  // A source that is a boxed error points at the error it holds, so the
  // chain goes on with that error's own source.
  BoxedError inner = infra_closed();
  SignError sign = SignError::make<SignError::CommunicationError>(inner);
  EXPECT_EQ(sign.source(), &inner.get());

  // Same boxed error, no source once PresignError hides the variant and the held error has none.
  BoxedError plain = closed();
  EXPECT_EQ(PresignError::make<PresignError::CommunicationError>(plain).source(), nullptr);
  EXPECT_EQ(SignError::make<SignError::CommunicationError>(plain).source(), &plain.get());

  PresignError malicious = PresignError::make<PresignError::MaliciousMessage>(PartyId(7));
  ASSERT_NE(malicious.get<PresignError::MaliciousMessage>(), nullptr);
  EXPECT_EQ(malicious.get<PresignError::MaliciousMessage>()->value(), 7);
  EXPECT_EQ(malicious.get<PresignError::BobError>(), nullptr);
  EXPECT_EQ(Error::description(), "description() is deprecated; use Display");
}

}  // namespace
}  // namespace lumenar::ecdsa

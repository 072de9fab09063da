/*
 * Defines, for each ECDSA protocol error enumeration, a compile-time table of its variants. Each
 * row gives the variant's name, a message format with `{}` placeholders, an optional SourceRule
 * (Payload, PayloadSource or None) and, for some rows, the names of the variant's fields. After
 * each table a static_assert runs valid_error_table against the matching spec's Payload type, so
 * the build stops if that check rejects the table. The tables live in an anonymous namespace and
 * are reachable only through the `variants` spans defined at the end.
 */
#include "ecdsa/errors.hpp"

namespace lumenar::ecdsa {
namespace {

using enum SourceRule;

// The capitalisation of "Communication Error" differs between enumerations on purpose.

constexpr VariantInfo kZkpokCommRows[] = {
    {"InvalidCommitment", "Invalid commitment: `{}`", Payload},
    {"InvalidProof", "Received an invalid proof"},
};
// Like every check below, this runs at compile time: editing or adding a row only builds if
// valid_error_table still accepts the table for this Payload type.
static_assert(valid_error_table<ZkpokCommErrorSpec::Payload>(kZkpokCommRows));

// Rows without a third entry take the default SourceRule; to list field names, as InvalidThreshold
// does, a row must spell out the rule (here None), since aggregate initialisation fills members in
// order.
constexpr VariantInfo kKeygenRows[] = {
    {"InvalidCommittedZKPoK", "Invalid Committed ZkPoK: `{}`", Payload},
    {"CommunicationError", "Communication Error: `{}`", Payload},
    {"InvalidLagrangeSum", "One of the lagrange sums is not equal to the rest"},
    {"InvalidThreshold", "The threshold Is bigger than the number of parties", None, {"threshold", "num_parties"}},
};
static_assert(valid_error_table<KeygenErrorSpec::Payload>(kKeygenRows));

// Keygen's format is the bare placeholder with rule PayloadSource, the same pattern as VssError,
// InitRvoleError and the first four presign rows.
constexpr VariantInfo kRefreshRows[] = {
    {"CommunicationError", "Communication Error: `{}`", Payload},
    {"RefreshIsNotOfSameSecret",
     "Refresh is not of same secret, an outcome of a potentially compromised device in the group"},
    {"MalformedPublicKey", "Malformed Public Key `{}`"},
    {"Keygen", "{}", PayloadSource},
};
static_assert(valid_error_table<RefreshErrorSpec::Payload>(kRefreshRows));

// extract_protocol raises InvalidNumberOfParticipants with the key's threshold first and the
// session size second, the order of the field names expected and found.
constexpr VariantInfo kExtractRows[] = {
    {"CommunicationError", "Communication Error: `{}`", Payload},
    {"InvalidNumberOfParticipants", "Expected {} participants, but received {}", None, {"expected", "found"}},
    {"ReceivedInvalidPrivateKey", "The private key is invalid"},
    {"InvalidVSSPublicPoint", "VSS Received invalid public point"},
    {"VssError", "{}", PayloadSource},
    {"InvalidAmountOfSecretSharesForRecovery",
     "Invalid amount of secret shares for recovery, must provide at least {} secret shares, found: {}",
     None,
     {"threshold", "found"}},
    {"IncompatibleSecretShares",
     "Incompatible secret shares, provided secret shares are not of the same public key, all provided secret "
     "shares must be from the same keygen operation (be shares of the same public key)."},
};
// These rows are checked against the Payload of BasicExtractErrorSpec<RefreshError> and published
// as ExtractErrorTable::variants.
static_assert(valid_error_table<BasicExtractErrorSpec<RefreshError>::Payload>(kExtractRows));

// CommunicationError here, as in the OTE table, formats its payload with the bare placeholder,
// while most other tables put text before it.
constexpr VariantInfo kOtMessageRows[] = {
    {"CommunicationError", "{}", Payload},
    {"InvalidMessageSizeError", "Received message of invalid size"},
};
static_assert(valid_error_table<OtMessageErrorSpec::Payload>(kOtMessageRows));

constexpr VariantInfo kOteRows[] = {
    {"InvalidPprfHash", "The received PPRF hashes are not consistent with the computed ones"},
    {"InvalidChallengeResponse", "The received consistency check response is not consistent with the computed one"},
    {"CommunicationError", "{}", Payload},
};
static_assert(valid_error_table<OteErrorSpec::Payload>(kOteRows));

// In this table the communication variant is named CommError rather than CommunicationError.
constexpr VariantInfo kBaseOtRows[] = {
    {"BaseOTSenderError", "Base OT sender error: `{}`", Payload},
    {"CommError", "Communication error: `{}`", Payload},
    {"CheckFailed", "Check failed"},
    {"InvalidMessage", "Invalid message received"},
};
static_assert(valid_error_table<BaseOtErrorSpec::Payload>(kBaseOtRows));

constexpr VariantInfo kSignerInitRows[] = {
    {"InitRvoleError", "{}", PayloadSource},
    {"InvalidZetaCommitment", "Failed to generate zeta shares, Received malicious data from the other party"},
    {"ReceiveFailed", "Failed to receive a message: {}", Payload},
};
static_assert(valid_error_table<SignerInitErrorSpec::Payload>(kSignerInitRows));

// MaliciousMessage takes rule None and names one field, sender, for its one placeholder.
constexpr VariantInfo kPresignRows[] = {
    {"AliceError", "{}", PayloadSource},
    {"BobError", "{}", PayloadSource},
    {"CommunicationError", "{}", PayloadSource},
    {"DecommitError", "{}", PayloadSource},
    {"MaliciousMessage", "Malicious message from {}", None, {"sender"}},
    {"GlobalCheckFailed", "Global check failed"},
    {"RequestedPresignaturesExceedsAmount", "Requested pre-signatures exceeds the supported amount"},
};
static_assert(valid_error_table<PresignErrorSpec::Payload>(kPresignRows));

// Every combine-signatures row is a fixed message with no placeholder and the default rule.
constexpr VariantInfo kCombineSignaturesRows[] = {
    {"InsufficientPartialSignatures", "Insufficient partial signatures provided"},
    {"PublicKeyMismatch", "Public key mismatch"},
    {"MessageHashMismatch", "Message hash mismatch"},
    {"PublicNonceMismatch", "Public nonce mismatch"},
    {"PartialSignaturesRequiredMismatch", "Partial signatures required mismatch"},
    {"IncorrectResultingSignature", "The resulting signature is incorrect - please report this error."},
};
static_assert(valid_error_table<CombineSignaturesErrorSpec::Payload>(kCombineSignaturesRows));

// Only CommunicationError and PartialSignatureError carry a payload in this table.
constexpr VariantInfo kSignRows[] = {
    {"CommunicationError", "Communication error: `{}`", Payload},
    {"Unknown", "Unknown error in signing"},
    {"ZeroMessageHash", "The message hash cannot be zero"},
    {"ZeroPhiK", "Phi time K resulted in zero"},
    {"KeyPairDoesNotMatchPreSignature",
     "The provided KeyPair does not match the one used to create the pre-signature"},
    {"InvalidDerivationPath", "The provided derivation path is invalid"},
    {"PartialSignatureError", "Error signing from partial signatures: `{}`", Payload},
};
static_assert(valid_error_table<SignErrorSpec::Payload>(kSignRows));

}  // namespace

// Each span views its table; the arrays have static storage duration, so the spans stay valid for
// the whole run, and their lengths are the row counts, e.g. 4 for KeygenErrorSpec.
const std::span<const VariantInfo> ZkpokCommErrorSpec::variants = kZkpokCommRows;
const std::span<const VariantInfo> KeygenErrorSpec::variants = kKeygenRows;
const std::span<const VariantInfo> RefreshErrorSpec::variants = kRefreshRows;
const std::span<const VariantInfo> ExtractErrorTable::variants = kExtractRows;
const std::span<const VariantInfo> OtMessageErrorSpec::variants = kOtMessageRows;
const std::span<const VariantInfo> OteErrorSpec::variants = kOteRows;
const std::span<const VariantInfo> BaseOtErrorSpec::variants = kBaseOtRows;
const std::span<const VariantInfo> SignerInitErrorSpec::variants = kSignerInitRows;
const std::span<const VariantInfo> PresignErrorSpec::variants = kPresignRows;
const std::span<const VariantInfo> CombineSignaturesErrorSpec::variants = kCombineSignaturesRows;
const std::span<const VariantInfo> SignErrorSpec::variants = kSignRows;

}  // namespace lumenar::ecdsa

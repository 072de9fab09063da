/*
 * Declares each FROST Ed25519 error family as a compile-time table, and binds each family's spec
 * to its table. Each row gives a variant's name, its message format, its source rule and its field
 * names. Each table goes through valid_error_table against its spec's Payload in a static_assert,
 * so a table that fails the check stops the build instead of failing at run time. One table of
 * protocol rows is checked against six FrostProtocolErrorSpec instantiations, one for each inner
 * error family.
 */
#include "frost_ed25519/errors.hpp"

namespace lumenar::frost_ed25519 {
namespace {

using enum SourceRule;

// Each row has a variant name and a message format. Some rows add a SourceRule and a list of field
// names, such as {"from"}, which names the one placeholder in the malicious-data message.
constexpr VariantInfo kDkgRows[] = {
    {"ReceivedMaliciousdData", "Received malicious data from {}", None, {"from"}},
    {"IncorrectNumberOfMessages", "Received incorrect number of messages"},
    {"IncorrectNumberOfCommitments", "Received incorrect number of commitments"},
    {"ThresholdGreaterThanParties", "Threshold {} is greater than the number of parties {}"},
};
// This compile-time check of rows against the payload type is repeated after every table below.
static_assert(valid_error_table<FrostDkgErrorSpec::Payload>(kDkgRows));

constexpr VariantInfo kInvalidSignatureRows[] = {
    {"InvalidSignature", "Created an invalid signature"},
};
static_assert(valid_error_table<InvalidSignatureSpec::Payload>(kInvalidSignatureRows));

constexpr VariantInfo kFrostRows[] = {
    {"ReceivedMaliciousdData", "Received malicious data from {}", None, {"from"}},
    {"IncorrectNumberOfMessages", "Received incorrect number of messages"},
    {"IncorrectNumberOfCommitments", "Received incorrect number of commitments"},
    {"InvalidVSSPublicPoint", "VSS Received invalid public point"},
    {"ReceivedInvalidPrivateKey", "The private key is invalid"},
    {"InvalidAmountOfSecretSharesForRecovery",
     "Invalid amount of secret shares for recovery, must provide at least {} secret shares, found: {}",
     None,
     {"threshold", "found"}},
    {"IncompatibleSecretShares",
     "Incompatible secret shares, provided secret shares are not of the same public key, all provided secret "
     "shares must be from the same keygen operation (be shares of the same public key)."},
};
static_assert(valid_error_table<FrostErrorSpec::Payload>(kFrostRows));

constexpr VariantInfo kShareReconstructionRows[] = {
    {"SharesMismatch", "Shares do not match (should have same commitment, threshold, parties...)"},
    {"InsufficientShares", "Insufficient shares to reconstruct"},
    {"RepeatedShares", "Repeated shares: Same share was given twice to the reconstruction function"},
};
static_assert(valid_error_table<ShareReconstructionErrorSpec::Payload>(kShareReconstructionRows));

// InvalidNumberOfParties and InfraReshareError format as a bare "{}", so their whole text is
// whatever fills the placeholder. In this table only InfraReshareError is marked PayloadSource.
constexpr VariantInfo kReshareRows[] = {
    {"ReceivedMaliciousdData", "Received malicious data from {}", None, {"from"}},
    {"IncorrectNumberOfMessages", "Received incorrect number of messages"},
    {"IncorrectNumberOfCommitments", "Received incorrect number of commitments"},
    {"RefreshIsNotOfSameSecret",
     "Refresh is not of same secret, an outcome of a potentially compromised device in the group"},
    {"NotEnoughPartiesForRefresh",
     "Not enough parties are participating for refresh to be possible, participating: {} required: {}",
     None,
     {"participating", "required"}},
    {"InvalidNumberOfParties", "{}"},
    {"InfraReshareError", "{}", PayloadSource},
    {"ThresholdGreaterThanParties", "Threshold {} is greater than the number of parties {}"},
};
static_assert(valid_error_table<FrostReshareErrorSpec::Payload>(kReshareRows));

// ReshareError and BroadcastError use the Payload rule under a fixed prefix, so a wrapped reshare
// or broadcast failure reads "Reshare error: ..." or "Error in broadcast: ...".
constexpr VariantInfo kExportableKeyRows[] = {
    {"ReshareError", "Reshare error: {}", Payload},
    {"ThresholdGreaterThanParties", "Threshold {} is greater than the number of parties {}"},
    {"InsufficientShares", "Insufficient shares"},
    {"SharesMismatch", "Shares Mismatch"},
    {"ReconstructionFailed", "Reconstruction failed - shares mismatch to the public key."},
    {"BroadcastError", "Error in broadcast: {}", Payload},
    {"PartiesInvalid", "Invalid Parties"},
};
static_assert(valid_error_table<ExportableKeyErrorSpec::Payload>(kExportableKeyRows));

// Inner shows only the wrapped family's text through "{}" with PayloadSource. The other two rows
// are the protocol's own failures.
constexpr VariantInfo kProtocolRows[] = {
    {"Inner", "{}", PayloadSource},
    {"ReceivedMaliciousdData", "Received malicious data from {}", None, {"from"}},
    {"CommunicationError", "Communication Error: `{}`", Payload},
};
// The same rows must fit the protocol payload for every inner family they are used with, so each
// instantiation is asserted on its own line; a new inner family needs a new line here.
static_assert(valid_error_table<FrostProtocolErrorSpec<FrostDkgError>::Payload>(kProtocolRows));
static_assert(valid_error_table<FrostProtocolErrorSpec<FrostReshareError>::Payload>(kProtocolRows));
static_assert(valid_error_table<FrostProtocolErrorSpec<InvalidSignature>::Payload>(kProtocolRows));
static_assert(valid_error_table<FrostProtocolErrorSpec<FrostError>::Payload>(kProtocolRows));
static_assert(valid_error_table<FrostProtocolErrorSpec<ShareReconstructionError>::Payload>(kProtocolRows));
static_assert(valid_error_table<FrostProtocolErrorSpec<ExportableKeyError>::Payload>(kProtocolRows));

}  // namespace

// Each span views an internal-linkage array with static storage, so the views stay valid for the
// whole run of the program.
const std::span<const VariantInfo> FrostDkgErrorSpec::variants = kDkgRows;
const std::span<const VariantInfo> InvalidSignatureSpec::variants = kInvalidSignatureRows;
const std::span<const VariantInfo> FrostErrorSpec::variants = kFrostRows;
const std::span<const VariantInfo> ShareReconstructionErrorSpec::variants = kShareReconstructionRows;
const std::span<const VariantInfo> FrostReshareErrorSpec::variants = kReshareRows;
const std::span<const VariantInfo> ExportableKeyErrorSpec::variants = kExportableKeyRows;
// The protocol rows are bound once, on FrostProtocolErrorTable, rather than once for each inner
// family.
const std::span<const VariantInfo> FrostProtocolErrorTable::variants = kProtocolRows;

}  // namespace lumenar::frost_ed25519

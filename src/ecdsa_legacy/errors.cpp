/*
 * Defines one constexpr table of variant names and display texts for each legacy error spec, and
 * binds each Spec::variants span to its table. Each row is one Kind, in declaration order. Rows
 * marked Payload or PayloadSource put their payload into the `{}` of the text. Each static_assert
 * passes the table to valid_error_table with the spec's Payload variant, so a table it rejects
 * stops the build.
 */
#include "ecdsa_legacy/errors.hpp"

namespace lumenar::ecdsa_legacy {
namespace {

using enum SourceRule;

// Row i goes with Kind i and with Payload alternative i. In the first row, InputTooLarge has no
// marker and alternative 0 is NoPayload. CommunicationError is marked Payload and alternative 1 is
// BoxedError.
constexpr VariantInfo kMulRows[] = {
    {"InputTooLarge", "Input is too large"},
    {"CommunicationError", "Communication error: `{}`", Payload},
    {"ReceivedInvalidValueFromOtherParty", "Received invalid value from other party"},
};
static_assert(valid_error_table<MulErrorSpec::Payload>(kMulRows));

constexpr VariantInfo kMulPreprocessRows[] = {
    {"FailedExtending", "Failed extending: {}", Payload},
    {"CommunicationError", "Communication Error: `{}`", Payload},
    {"InvalidValue", "Received invalid value from alice"},
};
static_assert(valid_error_table<MulPreprocessErrorSpec::Payload>(kMulPreprocessRows));

constexpr VariantInfo kModularInverseRows[] = {
    {"OTError", "OT Error: `{}`", Payload},
    {"DecommitError", "Decommit failed: `{}`", Payload},
    {"AlicePreprocessError", "Alice preprocess error: `{}`", Payload},
    {"BobPreprocessError", "Bob preprocess error: `{}`", Payload},
    {"InvalidPad", "Received an invalid pad"},
    {"InputAndAdjust", "Input and adjust error: `{}`", Payload},
    {"CommunicationError", "Communication Error: `{}`", Payload},
};
static_assert(valid_error_table<ModularInverseErrorSpec::Payload>(kModularInverseRows));

// DecommitError's text is just "{}", so its display is the commit error's own text.
constexpr VariantInfo kLegacyPresignRows[] = {
    {"IncorrectNumberOfSigners", "Incorrect number of signers"},
    {"CommunicationError", "Communication error: `{}`", Payload},
    {"SampleError", "Sample error: `{}`", Payload},
    {"DecommitError", "{}", Payload},
    {"InputAndAdjust", "Input and adjust error: `{}`", Payload},
    {"Unknown", "Unknown error in presigning"},
};
static_assert(valid_error_table<LegacyPresignErrorSpec::Payload>(kLegacyPresignRows));

constexpr VariantInfo kLegacySignRows[] = {
    {"CommunicationError", "Communication error: `{}`", Payload},
    {"Unknown", "Unknown error in signing"},
    {"ZeroMessageHash", "The message hash cannot be zero"},
};
static_assert(valid_error_table<LegacySignErrorSpec::Payload>(kLegacySignRows));

// The only row, matching the single Wrapped kind. It is marked PayloadSource rather than Payload,
// and its "{}" text shows the inner OtMessageError alone.
constexpr VariantInfo kSignerInitRows[] = {
    {"SignerInitError", "{}", PayloadSource},
};
static_assert(valid_error_table<SignerInitErrorSpec::Payload>(kSignerInitRows));

}  // namespace

// The spans point into namespace-scope arrays with static storage, so they stay valid for the
// whole program.
const std::span<const VariantInfo> MulErrorSpec::variants = kMulRows;
const std::span<const VariantInfo> MulPreprocessErrorSpec::variants = kMulPreprocessRows;
const std::span<const VariantInfo> ModularInverseErrorSpec::variants = kModularInverseRows;
const std::span<const VariantInfo> LegacyPresignErrorSpec::variants = kLegacyPresignRows;
const std::span<const VariantInfo> LegacySignErrorSpec::variants = kLegacySignRows;
const std::span<const VariantInfo> SignerInitErrorSpec::variants = kSignerInitRows;

}  // namespace lumenar::ecdsa_legacy

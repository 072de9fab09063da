/*
 * Lists the variant names and message texts of VssError and SecretSharingError in two tables, each
 * checked at compile time by valid_error_table against its spec's payload types.
 */
#include "mpc_infra/errors/vss_error.hpp"

namespace lumenar::mpc {
namespace {

constexpr VariantInfo kVssRows[] = {
    {"InvalidThreshold", "Invalid threshold: {}"},
    {"BroadcastError", "Broadcast error: {}", SourceRule::Payload},
    {"CommunicationError", "Communication error: {}", SourceRule::Payload},
    {"ShareNotOnBroadcastPolynomial", "VSS Verification Failed -- Cheating Detected!"},
};
static_assert(valid_error_table<VssErrorSpec::Payload>(kVssRows));

// "Broadcast Error" with a capital E, unlike VssError.
constexpr VariantInfo kSecretSharingRows[] = {
    {"BroadcastError", "Broadcast Error: {}", SourceRule::Payload},
    {"VssError", "Vss Error: {}", SourceRule::Payload},
    {"MissingOrIncorrectMetadata", "Missing or incorrect metadata"},
    {"ReceivedInconsistentShares", "Received inconsistent shares"},
};
static_assert(valid_error_table<SecretSharingErrorSpec::Payload>(kSecretSharingRows));

}  // namespace

// Each span views a constexpr array with static storage, so the rows stay valid for the whole
// program.
const std::span<const VariantInfo> VssErrorSpec::variants = kVssRows;
const std::span<const VariantInfo> SecretSharingErrorSpec::variants = kSecretSharingRows;

}  // namespace lumenar::mpc

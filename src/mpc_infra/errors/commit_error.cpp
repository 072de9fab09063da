/*
 * Lists each CommitError variant's name and message text in a table that valid_error_table checks
 * against the payload types at compile time, exposed as CommitErrorSpec::variants.
 */
#include "mpc_infra/errors/commit_error.hpp"

namespace lumenar::mpc {
namespace {

constexpr VariantInfo kCommitRows[] = {
    {"ReceiveFailed", "Failed to receive a message: {}", SourceRule::Payload},
    {"InvalidCommitment", "Received an invalid commitment"},
};
static_assert(valid_error_table<CommitErrorSpec::Payload>(kCommitRows));

}  // namespace

const std::span<const VariantInfo> CommitErrorSpec::variants = kCommitRows;

}  // namespace lumenar::mpc

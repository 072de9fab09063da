/*
 * Supplies the variant tables of the keygen-id and join error specs, each checked at compile time
 * by valid_error_table against its spec's payload type and exposed as the spec's span of variants,
 * and formats a derivation path for messages.
 */
#include "executor/parse_errors.hpp"

namespace lumenar::executor {
namespace {

using enum SourceRule;

constexpr VariantInfo kKeygenIdRows[] = {
    {"DKey", "Invalid key: {}", Payload},
    {"Encoding", "Invalid bs58 encoding: {}", Payload},
    {"Length", "Invalid key length, expected 32 bytes, found: {}", None, {"found"}},
};
static_assert(valid_error_table<KeygenIdErrorSpec::Payload>(kKeygenIdRows));

constexpr VariantInfo kJoinRows[] = {
    {"JoinError", "{}", PayloadSource, {"inner"}},
};
static_assert(valid_error_table<JoinErrorSpec::Payload>(kJoinRows));

}  // namespace

const std::span<const VariantInfo> KeygenIdErrorSpec::variants = kKeygenIdRows;
const std::span<const VariantInfo> JoinErrorSpec::variants = kJoinRows;

// Joins the indices with '/' and no leading separator: {44, 0, 7} gives "44/0/7", and an empty
// path gives an empty string.
std::string format_derivation_path(std::span<const std::uint32_t> path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i != 0) out += '/';
    out += std::to_string(path[i]);
  }
  return out;
}

}  // namespace lumenar::executor

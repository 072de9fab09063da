// The error of the reveal step of commit-and-reveal.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "base/error.hpp"
#include "base/error_enum.hpp"

namespace lumenar::mpc {

struct CommitErrorSpec {
  enum class Kind : std::uint8_t {
    ReceiveFailed,      // a broadcast, receive or read failed (the boxed error)
    InvalidCommitment,  // an opening does not match its commitment
  };
  using Payload = std::variant<BoxedError, NoPayload>;
  static const std::span<const VariantInfo> variants;
};

class CommitError final : public EnumError<CommitError, CommitErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum CommitErrorSpec::Kind;
};

}  // namespace lumenar::mpc

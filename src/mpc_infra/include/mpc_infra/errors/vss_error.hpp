// Errors of Feldman secret sharing: one dealing (VssError) and the joint
// dealing built on it (SecretSharingError).
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "base/error.hpp"
#include "base/error_enum.hpp"
#include "mpc_infra/infra_error.hpp"

namespace lumenar::mpc {

struct VssErrorSpec {
  enum class Kind : std::uint8_t {
    InvalidThreshold,               // the threshold exceeds the party count
    BroadcastError,                 // the echo-checked broadcast of the commitments
    CommunicationError,             // a share could not be sent, received or read
    ShareNotOnBroadcastPolynomial,  // the share does not verify against the commitments
  };
  using Payload = std::variant<std::uint16_t, InfraError, BoxedError, NoPayload>;
  static const std::span<const VariantInfo> variants;
};

class VssError final : public EnumError<VssError, VssErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum VssErrorSpec::Kind;
};

struct SecretSharingErrorSpec {
  enum class Kind : std::uint8_t {
    BroadcastError,
    VssError,                    // one of the dealings (or the metadata exchange) failed
    MissingOrIncorrectMetadata,  // no metadata point, or two different ones
    ReceivedInconsistentShares,  // shares disagree, or the joint point is not the metadata point
  };
  using Payload = std::variant<InfraError, VssError, NoPayload, NoPayload>;
  static const std::span<const VariantInfo> variants;
};

class SecretSharingError final : public EnumError<SecretSharingError, SecretSharingErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum SecretSharingErrorSpec::Kind;
};

}  // namespace lumenar::mpc

// Errors of the legacy ECDSA generation (v1.1.0). Key generation and the
// commitment check are shared with the current generation; refresh,
// extraction and the OT errors are this generation's own types with the same
// variants and texts; the signer's errors exist only here. Texts are in errors.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "base/error.hpp"
#include "base/error_enum.hpp"
#include "ecdsa/errors.hpp"
#include "mpc_infra/errors/commit_error.hpp"

namespace lumenar::ecdsa_legacy {

// Shared with the current generation.
using CommitmentCheckError = mpc::CommitError;
using KeygenError = ecdsa::KeygenError;
using ZkpokCommError = ecdsa::ZkpokCommError;

// This generation's own copies.
class OtMessageError final : public EnumError<OtMessageError, ecdsa::OtMessageErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum ecdsa::OtMessageErrorSpec::Kind;
};

class OteError final : public EnumError<OteError, ecdsa::OteErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum ecdsa::OteErrorSpec::Kind;
};

class RefreshError final : public EnumError<RefreshError, ecdsa::RefreshErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum ecdsa::RefreshErrorSpec::Kind;
};

// Its VssError variant holds the legacy RefreshError.
class ExtractError final : public EnumError<ExtractError, ecdsa::BasicExtractErrorSpec<RefreshError>> {
 public:
  using EnumError::EnumError;
  using enum ecdsa::ExtractErrorKind;
};

// One two-party multiplication, on either side.
struct MulErrorSpec {
  enum class Kind : std::uint8_t { InputTooLarge, CommunicationError, ReceivedInvalidValueFromOtherParty };
  using Payload = std::variant<NoPayload, BoxedError, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class MulError final : public EnumError<MulError, MulErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum MulErrorSpec::Kind;
};

// The receiving (Bob) side of the multiplier's preprocessing.
struct MulPreprocessErrorSpec {
  enum class Kind : std::uint8_t { FailedExtending, CommunicationError, InvalidValue };
  using Payload = std::variant<OtMessageError, BoxedError, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class MulPreprocessError final : public EnumError<MulPreprocessError, MulPreprocessErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum MulPreprocessErrorSpec::Kind;
};

// The joint modular inverse and every use of the multiplier in signing.
struct ModularInverseErrorSpec {
  enum class Kind : std::uint8_t {
    OTError,
    DecommitError,
    AlicePreprocessError,
    BobPreprocessError,
    InvalidPad,
    InputAndAdjust,
    CommunicationError,
  };
  using Payload = std::variant<OtMessageError, CommitmentCheckError, OteError, MulPreprocessError, NoPayload,
                               MulError, BoxedError>;
  static const std::span<const VariantInfo> variants;
};
class ModularInverseError final : public EnumError<ModularInverseError, ModularInverseErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum ModularInverseErrorSpec::Kind;
};

// Everything of signing before the signature shares.
struct LegacyPresignErrorSpec {
  enum class Kind : std::uint8_t {
    IncorrectNumberOfSigners,
    CommunicationError,
    SampleError,
    DecommitError,  // shows the commit error alone, yet names it as its source
    InputAndAdjust,
    Unknown,
  };
  using Payload = std::variant<NoPayload, BoxedError, ModularInverseError, CommitmentCheckError, MulError, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class LegacyPresignError final : public EnumError<LegacyPresignError, LegacyPresignErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum LegacyPresignErrorSpec::Kind;
};

// The final signing step.
struct LegacySignErrorSpec {
  enum class Kind : std::uint8_t { CommunicationError, Unknown, ZeroMessageHash };
  using Payload = std::variant<BoxedError, NoPayload, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class LegacySignError final : public EnumError<LegacySignError, LegacySignErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum LegacySignErrorSpec::Kind;
};

// The signer's initialisation (the pairwise multiplier set-up): a see-through
// wrapper around one OtMessageError, shown in debug as SignerInitError(...).
struct SignerInitErrorSpec {
  enum class Kind : std::uint8_t { Wrapped };
  using Payload = std::variant<OtMessageError>;
  static const std::span<const VariantInfo> variants;
};
class SignerInitError final : public EnumError<SignerInitError, SignerInitErrorSpec> {
 public:
  using EnumError::EnumError;
  explicit SignerInitError(OtMessageError inner) : EnumError(Payload(std::move(inner))) {}

  const OtMessageError& inner() const noexcept { return std::get<0>(payload()); }
};
using LegacySignerInitError = SignerInitError;

}  // namespace lumenar::ecdsa_legacy

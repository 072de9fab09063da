// Errors of the FROST Ed25519 runs. Every run returns FrostProtocolError<E>,
// where E is the error of that kind of run. Texts are in errors.cpp; note the
// variant name ReceivedMaliciousdData, which is what the logs have always shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "base/error_enum.hpp"
#include "mpc_infra/errors/vss_error.hpp"
#include "mpc_infra/infra_error.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::frost_ed25519 {

// Distributed key generation. ThresholdGreaterThanParties (threshold,
// parties) refuses a key generation before its first message: without it a
// threshold above the party count would reach the dealing unchecked.
struct FrostDkgErrorSpec {
  enum class Kind : std::uint8_t {
    ReceivedMaliciousdData,  // {from}
    IncorrectNumberOfMessages,
    IncorrectNumberOfCommitments,
    ThresholdGreaterThanParties,
  };
  using Payload = std::variant<mpc::PartyId, NoPayload, NoPayload, std::tuple<mpc::NumberOfParties, mpc::NumberOfParties>>;
  static const std::span<const VariantInfo> variants;
};
class FrostDkgError final : public EnumError<FrostDkgError, FrostDkgErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum FrostDkgErrorSpec::Kind;
};

// The signer produced a signature that does not verify.
struct InvalidSignatureSpec {
  enum class Kind : std::uint8_t { Only };
  using Payload = std::variant<EmptyValue>;
  static const std::span<const VariantInfo> variants;
};
class InvalidSignature final : public EnumError<InvalidSignature, InvalidSignatureSpec> {
 public:
  InvalidSignature() : EnumError(Payload(EmptyValue{})) {}
};

// Extraction of the whole key and recovery from shares.
struct FrostErrorSpec {
  enum class Kind : std::uint8_t {
    ReceivedMaliciousdData,  // {from}
    IncorrectNumberOfMessages,
    IncorrectNumberOfCommitments,
    InvalidVSSPublicPoint,
    ReceivedInvalidPrivateKey,
    InvalidAmountOfSecretSharesForRecovery,  // {threshold, found}
    IncompatibleSecretShares,
  };
  using Payload = std::variant<mpc::PartyId, NoPayload, NoPayload, NoPayload, NoPayload,
                               std::tuple<mpc::NumberOfParties, std::size_t>, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class FrostError final : public EnumError<FrostError, FrostErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum FrostErrorSpec::Kind;
};

// Reconstruction of an exportable key's masked seed.
struct ShareReconstructionErrorSpec {
  enum class Kind : std::uint8_t { SharesMismatch, InsufficientShares, RepeatedShares };
  using Payload = std::variant<NoPayload, NoPayload, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class ShareReconstructionError final : public EnumError<ShareReconstructionError, ShareReconstructionErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum ShareReconstructionErrorSpec::Kind;
};

// Refresh and resharing.
struct FrostReshareErrorSpec {
  enum class Kind : std::uint8_t {
    ReceivedMaliciousdData,  // {from}
    IncorrectNumberOfMessages,
    IncorrectNumberOfCommitments,
    RefreshIsNotOfSameSecret,
    NotEnoughPartiesForRefresh,  // {participating, required}
    InvalidNumberOfParties,
    InfraReshareError,  // see-through
    ThresholdGreaterThanParties,  // (threshold, parties), as FrostDkgError's
  };
  using Payload = std::variant<mpc::PartyId, NoPayload, NoPayload, NoPayload,
                               std::tuple<std::size_t, mpc::NumberOfParties>, mpc::InvalidNumberOfParties,
                               mpc::SecretSharingError, std::tuple<mpc::NumberOfParties, mpc::NumberOfParties>>;
  static const std::span<const VariantInfo> variants;
};
class FrostReshareError final : public EnumError<FrostReshareError, FrostReshareErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum FrostReshareErrorSpec::Kind;
};

// Dealing and receiving exportable keys. InsufficientShares and
// SharesMismatch read differently from ShareReconstructionError's.
struct ExportableKeyErrorSpec {
  enum class Kind : std::uint8_t {
    ReshareError,
    ThresholdGreaterThanParties,  // (threshold, parties)
    InsufficientShares,
    SharesMismatch,
    ReconstructionFailed,
    BroadcastError,
    PartiesInvalid,
  };
  using Payload = std::variant<FrostReshareError, std::tuple<mpc::NumberOfParties, mpc::NumberOfParties>, NoPayload,
                               NoPayload, NoPayload, mpc::InfraError, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class ExportableKeyError final : public EnumError<ExportableKeyError, ExportableKeyErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum ExportableKeyErrorSpec::Kind;
};

// The error every FROST run returns, over the error E of its kind of run.
enum class FrostProtocolErrorKind : std::uint8_t {
  Inner,                   // E, see-through
  ReceivedMaliciousdData,  // {from}
  CommunicationError,
};
struct FrostProtocolErrorTable {
  static const std::span<const VariantInfo> variants;
};
template <class E>
struct FrostProtocolErrorSpec : FrostProtocolErrorTable {
  using Kind = FrostProtocolErrorKind;
  using Payload = std::variant<E, mpc::PartyId, BoxedError>;
};
template <class E>
class FrostProtocolError final : public EnumError<FrostProtocolError<E>, FrostProtocolErrorSpec<E>> {
  using Base = EnumError<FrostProtocolError<E>, FrostProtocolErrorSpec<E>>;

 public:
  using Base::Base;
  using enum FrostProtocolErrorKind;
  // The run's own error.
  explicit FrostProtocolError(E inner)
      : Base(typename Base::Payload(std::in_place_index<0>, std::move(inner))) {}
};

}  // namespace lumenar::frost_ed25519

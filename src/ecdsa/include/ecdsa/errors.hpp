// Errors of the current ECDSA generation and of its oblivious-transfer
// layers (base OT, OT extension, random vector OLE). Every type is a closed
// enumeration; its texts are in errors.cpp. Protocol code builds a variant
// with make<K>(payload...) or, for a unit variant, Type(Type::Variant).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <variant>

#include "base/error.hpp"
#include "base/error_enum.hpp"
#include "mpc_infra/errors/commit_error.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa {

// The committed discrete-log proof of key generation.
struct ZkpokCommErrorSpec {
  enum class Kind : std::uint8_t { InvalidCommitment, InvalidProof };
  using Payload = std::variant<mpc::CommitError, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class ZkpokCommError final : public EnumError<ZkpokCommError, ZkpokCommErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum ZkpokCommErrorSpec::Kind;
};

// Key generation; also reaches refresh, resharing and import through RefreshError::Keygen.
struct KeygenErrorSpec {
  enum class Kind : std::uint8_t {
    InvalidCommittedZKPoK,
    CommunicationError,
    InvalidLagrangeSum,
    InvalidThreshold,  // {threshold, num_parties}; the text does not show them
  };
  using Payload = std::variant<ZkpokCommError, BoxedError, NoPayload,
                               std::tuple<mpc::NumberOfParties, mpc::NumberOfParties>>;
  static const std::span<const VariantInfo> variants;
};
class KeygenError final : public EnumError<KeygenError, KeygenErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum KeygenErrorSpec::Kind;
};

// The 33 bytes of a compressed SEC1 point.
using CompressedPointBytes = ByteArray<33>;

// Refresh, resharing and import.
struct RefreshErrorSpec {
  enum class Kind : std::uint8_t {
    CommunicationError,
    RefreshIsNotOfSameSecret,
    MalformedPublicKey,  // carries the expected key, not the computed one
    Keygen,              // shows the KeygenError alone and passes its source on
  };
  using Payload = std::variant<BoxedError, NoPayload, CompressedPointBytes, KeygenError>;
  static const std::span<const VariantInfo> variants;
};
class RefreshError final : public EnumError<RefreshError, RefreshErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum RefreshErrorSpec::Kind;
};

// Full-key extraction. Shared in shape with the legacy generation, whose
// copy wraps its own RefreshError.
enum class ExtractErrorKind : std::uint8_t {
  CommunicationError,
  InvalidNumberOfParticipants,  // {expected, found}
  ReceivedInvalidPrivateKey,
  InvalidVSSPublicPoint,
  VssError,  // holds a RefreshError (not the Feldman VssError); see-through
  InvalidAmountOfSecretSharesForRecovery,  // {threshold, found}
  IncompatibleSecretShares,
};
struct ExtractErrorTable {
  static const std::span<const VariantInfo> variants;
};
template <class Refresh>
struct BasicExtractErrorSpec : ExtractErrorTable {
  using Kind = ExtractErrorKind;
  using Payload = std::variant<BoxedError, std::tuple<mpc::NumberOfParties, mpc::NumberOfParties>, NoPayload,
                               NoPayload, Refresh, std::tuple<std::size_t, std::size_t>, NoPayload>;
};
class ExtractError final : public EnumError<ExtractError, BasicExtractErrorSpec<RefreshError>> {
 public:
  using EnumError::EnumError;
  using enum ExtractErrorKind;
};

// A received OT message of the wrong size, or its transport failure.
struct OtMessageErrorSpec {
  enum class Kind : std::uint8_t { CommunicationError, InvalidMessageSizeError };
  using Payload = std::variant<BoxedError, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class OtMessageError final : public EnumError<OtMessageError, OtMessageErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum OtMessageErrorSpec::Kind;
};

// The consistency checks of the OT extension.
struct OteErrorSpec {
  enum class Kind : std::uint8_t { InvalidPprfHash, InvalidChallengeResponse, CommunicationError };
  using Payload = std::variant<NoPayload, NoPayload, BoxedError>;
  static const std::span<const VariantInfo> variants;
};
class OteError final : public EnumError<OteError, OteErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum OteErrorSpec::Kind;
};

// The base OT of each pair's set-up.
struct BaseOtErrorSpec {
  enum class Kind : std::uint8_t { BaseOTSenderError, CommError, CheckFailed, InvalidMessage };
  using Payload = std::variant<OtMessageError, BoxedError, NoPayload, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class BaseOtError final : public EnumError<BaseOtError, BaseOtErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum BaseOtErrorSpec::Kind;
};

// Signer initialisation: zeta shares and the random vector OLE in both directions.
struct SignerInitErrorSpec {
  enum class Kind : std::uint8_t { InitRvoleError, InvalidZetaCommitment, ReceiveFailed };
  using Payload = std::variant<OtMessageError, NoPayload, BoxedError>;
  static const std::span<const VariantInfo> variants;
};
class SignerInitError final : public EnumError<SignerInitError, SignerInitErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum SignerInitErrorSpec::Kind;
};

// Presigning. CommunicationError shows the boxed text bare and is invisible
// in the source chain, unlike every other communication variant.
struct PresignErrorSpec {
  enum class Kind : std::uint8_t {
    AliceError,
    BobError,
    CommunicationError,
    DecommitError,
    MaliciousMessage,  // {sender}
    GlobalCheckFailed,
    RequestedPresignaturesExceedsAmount,
  };
  using Payload = std::variant<OteError, BaseOtError, BoxedError, mpc::CommitError, mpc::PartyId, NoPayload,
                               NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class PresignError final : public EnumError<PresignError, PresignErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum PresignErrorSpec::Kind;
};

// Comparing and summing the partial signatures.
struct CombineSignaturesErrorSpec {
  enum class Kind : std::uint8_t {
    InsufficientPartialSignatures,
    PublicKeyMismatch,
    MessageHashMismatch,
    PublicNonceMismatch,
    PartialSignaturesRequiredMismatch,
    IncorrectResultingSignature,
  };
  using Payload = std::variant<NoPayload, NoPayload, NoPayload, NoPayload, NoPayload, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class CombineSignaturesError final : public EnumError<CombineSignaturesError, CombineSignaturesErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum CombineSignaturesErrorSpec::Kind;
};

// Turning a presignature into a signature.
struct SignErrorSpec {
  enum class Kind : std::uint8_t {
    CommunicationError,
    Unknown,
    ZeroMessageHash,
    ZeroPhiK,
    KeyPairDoesNotMatchPreSignature,
    InvalidDerivationPath,
    PartialSignatureError,
  };
  using Payload = std::variant<BoxedError, NoPayload, NoPayload, NoPayload, NoPayload, NoPayload,
                               CombineSignaturesError>;
  static const std::span<const VariantInfo> variants;
};
class SignError final : public EnumError<SignError, SignErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum SignErrorSpec::Kind;
};

}  // namespace lumenar::ecdsa

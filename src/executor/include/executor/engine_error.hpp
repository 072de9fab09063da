// The error of every engine operation, and the record in which an operation
// reports it together with the run loop's own failure.
//
// Inside namespace lumenar::executor, `Error` is the operation's error record
// below; the base interface of all errors is `lumenar::Error`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "base/error_enum.hpp"
#include "executor/parse_errors.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"
#include "noise_kk/noise.hpp"
#include "server_tools/relay_errors.hpp"
#include "server_tools/room_creation.hpp"
#include "server_tools/version.hpp"

namespace lumenar::executor {

using Version = relay::Version;

// A transport public key as an error payload: base58 in texts (the keygen
// identifier form), PublicKey { k: [...] } in debug forms.
struct TransportKeyPayload {
  noise::PublicKey key;
  friend bool operator==(const TransportKeyPayload&, const TransportKeyPayload&) = default;
};
void display_fmt(std::string& out, const TransportKeyPayload& k);
void debug_fmt(DebugWriter& w, const TransportKeyPayload& k);

// The text of a rejected derivation path ("7/0"), quoted in debug forms.
struct DerivationPathText {
  std::string text;
  friend bool operator==(const DerivationPathText&, const DerivationPathText&) = default;
};
void display_fmt(std::string& out, const DerivationPathText& p);
void debug_fmt(DebugWriter& w, const DerivationPathText& p);

// A version as a payload: its display text ("v1.0.3") and its variant name (V1_0_3).
struct VersionPayload {
  Version version;
  friend bool operator==(const VersionPayload&, const VersionPayload&) = default;
};
void display_fmt(std::string& out, const VersionPayload& v);
void debug_fmt(DebugWriter& w, const VersionPayload& v);

struct EngineErrorSpec {
  // Numbered 0 to 20 in this order.
  enum class Kind : std::uint8_t {
    CreateRoom,
    Plugin,
    DecryptionError,
    Executor,
    JoinFailed,
    InvalidNumberOfParties,
    InvalidDerivationPath,
    PartyNotFound,
    ConnectionFailed,
    NumberOfPartiesTooHigh,
    InsufficientRemainingParties,
    CurrentPartyMissingInRemainingParties,
    PublicKeyAndChaincodeSyncFailed,
    DuplicateSecretShares,
    ManagerFailed,
    UnexpectedVersion,
    DeprecatedVersion,
    SecretShareIsTooNewForThisVersion,
    InvalidImportedPrivateKey,
    InvalidTweak,
    InvalidKeyShare,
  };
  using Payload = std::variant<relay::RoomError,                          // CreateRoom
                               relay::RelayClientError,                   // Plugin
                               NoPayload,                                 // DecryptionError
                               BoxedError,                                // Executor
                               JoinError,                                 // JoinFailed
                               std::tuple<std::uint16_t, std::uint64_t>,  // expected, actual
                               DerivationPathText,                        // InvalidDerivationPath
                               TransportKeyPayload,                       // PartyNotFound
                               relay::SystemError,                        // ConnectionFailed
                               mpc::InvalidNumberOfParties,               // NumberOfPartiesTooHigh
                               std::tuple<std::uint64_t, std::uint16_t>,  // remaining, required
                               TransportKeyPayload,                       // CurrentPartyMissing...
                               NoPayload, NoPayload, NoPayload,
                               VersionPayload,  // UnexpectedVersion
                               VersionPayload,  // DeprecatedVersion
                               NoPayload, NoPayload, NoPayload, NoPayload>;
  static const std::span<const VariantInfo> variants;
};

class EngineError final : public EnumError<EngineError, EngineErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum EngineErrorSpec::Kind;

  static EngineError create_room(relay::RoomError e) { return make<CreateRoom>(std::move(e)); }
  static EngineError plugin(relay::RelayClientError e) { return make<Plugin>(std::move(e)); }
  // A protocol or lower-layer failure, boxed unchanged.
  static EngineError executor(BoxedError e) { return make<Executor>(std::move(e)); }
  static EngineError join_failed(JoinError e) { return make<JoinFailed>(std::move(e)); }
  static EngineError invalid_number_of_parties(std::uint16_t expected, std::uint64_t actual) {
    return make<InvalidNumberOfParties>(expected, actual);
  }
  static EngineError invalid_derivation_path(std::span<const std::uint32_t> path) {
    return make<InvalidDerivationPath>(DerivationPathText{format_derivation_path(path)});
  }
  static EngineError party_not_found(const noise::PublicKey& k) { return make<PartyNotFound>(TransportKeyPayload{k}); }
  static EngineError connection_failed(relay::SystemError e) { return make<ConnectionFailed>(std::move(e)); }
  static EngineError number_of_parties_too_high(mpc::InvalidNumberOfParties e) {
    return make<NumberOfPartiesTooHigh>(e);
  }
  static EngineError insufficient_remaining_parties(std::uint64_t remaining, std::uint16_t required) {
    return make<InsufficientRemainingParties>(remaining, required);
  }
  static EngineError current_party_missing_in_remaining_parties(const noise::PublicKey& k) {
    return make<CurrentPartyMissingInRemainingParties>(TransportKeyPayload{k});
  }
  static EngineError unexpected_version(Version v) { return make<UnexpectedVersion>(VersionPayload{v}); }
  static EngineError deprecated_version(Version v) { return make<DeprecatedVersion>(VersionPayload{v}); }
};

// A relay client failure as the engine reports it: a Noise handshake that
// failed to decrypt (the parties' parameters differ) is DecryptionError,
// everything else Plugin with the error unchanged.
EngineError engine_error_from_relay(relay::RelayClientError e);

// An operation's failure: why it failed, and the error the session's run
// loop ended with, when it ended with one.
class Error final : public lumenar::Error {
 public:
  Error(EngineError inner) : inner_(std::move(inner)) {}  // NOLINT: every EngineError is an Error
  Error(EngineError inner, std::optional<mpc::ManagerError> manager_err)
      : inner_(std::move(inner)), manager_err_(std::move(manager_err)) {}

  const EngineError& inner() const noexcept { return inner_; }
  const std::optional<mpc::ManagerError>& manager_err() const noexcept { return manager_err_; }
  void set_manager_err(mpc::ManagerError e) { manager_err_.emplace(std::move(e)); }

  // The inner text, then ", manager error: " and the manager's text when there is one.
  void display(std::string& out) const override;
  // Error { inner: ..., manager_err: None } / Some(...)
  void debug(DebugWriter& w) const override;
  // The inner error.
  const lumenar::Error* source() const noexcept override { return &inner_; }

 private:
  EngineError inner_;
  std::optional<mpc::ManagerError> manager_err_;
};

}  // namespace lumenar::executor

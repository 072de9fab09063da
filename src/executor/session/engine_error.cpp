/*
 * Builds the static table that names each engine error variant and gives its message template and
 * payload rule, and checks at compile time that the table is well formed and holds exactly 21
 * rows. Payload types get display and debug formatters. Relay client errors are mapped into engine
 * errors. The wrapping Error prints its inner error followed by an optional manager error.
 */
#include "executor/engine_error.hpp"

#include "mpc_infra/encrypted_transport.hpp"

namespace lumenar::executor {
namespace {

using enum SourceRule;

// Each row gives the variant name, a message template whose {} holes are filled from the payload,
// the source rule and, for two-value messages, the field names in hole order.
// InvalidNumberOfParties, for instance, fills expected, then actual.
constexpr VariantInfo kEngineErrorRows[] = {
    {"CreateRoom", "Failed creating a room: `{}`", Payload},
    {"Plugin", "{}", Payload},
    {"DecryptionError",
     "End-to-end decryption failed\n"
     "Hint: This is caused due to mismatched parameters among parties, such as:\n"
     "signature scheme, number of parties, threshold, message to sign, derivation path, BIP340 tweak, keygen IDs, "
     "secret shares from different protocols (incorrect shared public key), or keygen ID for export"},
    {"Executor", "Executor Failed: `{}`", Payload},
    {"JoinFailed", "Failed joining a task: `{}`", Payload},
    {"InvalidNumberOfParties", "Invalid number of parties: expected {}, got {}", None, {"expected", "actual"}},
    {"InvalidDerivationPath", "The derivation path contains an invalid derivation: `{}`"},
    {"PartyNotFound", "The provided public key(`{}`) doesn't exist in the party list"},
    {"ConnectionFailed", "Relay plugin Failed: `{}`", Payload},
    {"NumberOfPartiesTooHigh", "{}", Payload},
    {"InsufficientRemainingParties",
     "Insufficient number of remaining parties for reshare: `{}`, need at least `{}`",
     None,
     {"remaining", "required"}},
    {"CurrentPartyMissingInRemainingParties", "Current party missing in remaining parties, transport key: `{}`"},
    {"PublicKeyAndChaincodeSyncFailed", "Public key and chaincode synchronization failed"},
    {"DuplicateSecretShares", "Duplicate secret shares, some of the secret shares provided are the same share."},
    {"ManagerFailed", "The executor manager failed"},
    {"UnexpectedVersion", "Received an unexpected version: {}"},
    {"DeprecatedVersion", "Another party uses a deprecated version: {}"},
    {"SecretShareIsTooNewForThisVersion", "The secret share is too new for this version"},
    {"InvalidImportedPrivateKey", "Received an error from new_full_private_key"},
    {"InvalidTweak",
     "The tweak is invalid(either bigger than order or makes the public key the identity point(invalid))"},
    {"InvalidKeyShare", "The provided serialized key share is invalid"},
};
static_assert(valid_error_table<EngineErrorSpec::Payload>(kEngineErrorRows));
// Adding or removing a row without updating this count fails the build.
static_assert(std::size(kEngineErrorRows) == 21);

// An optional run-loop error in a debug form: None or Some(...).
struct OptionalManagerError {
  // This is a borrowed pointer; null stands for no manager error, and nothing is owned.
  const mpc::ManagerError* error;
};
void debug_fmt(DebugWriter& w, const OptionalManagerError& o) {
  if (o.error == nullptr) {
    w.raw("None");
  } else {
    // Prints as Some(...) with the manager error as the single tuple field.
    w.tuple("Some").field(*o.error).finish();
  }
}

}  // namespace

const std::span<const VariantInfo> EngineErrorSpec::variants = kEngineErrorRows;

// Transport keys display in base58 but debug through the noise formatter.
void display_fmt(std::string& out, const TransportKeyPayload& k) { out += mpc::display_base58_key(k.key.k); }
void debug_fmt(DebugWriter& w, const TransportKeyPayload& k) { noise::debug_fmt(w, k.key); }

void display_fmt(std::string& out, const DerivationPathText& p) { out += p.text; }
void debug_fmt(DebugWriter& w, const DerivationPathText& p) { w.quoted(p.text); }

void display_fmt(std::string& out, const VersionPayload& v) { out += v.version.display(); }
void debug_fmt(DebugWriter& w, const VersionPayload& v) { relay::debug_fmt(w, v.version); }

EngineError engine_error_from_relay(relay::RelayClientError e) {
  // Only a handshake failure whose held error is an encrypted-executor error carrying a noise
  // decryption failure becomes DecryptionError, with its hint about mismatched parameters. Every
  // other case, including a failed cast, is wrapped as a plugin error.
  if (e.kind() == relay::RelayClientError::Kind::HandShakeFailed) {
    const auto* handshake = dynamic_cast<const mpc::EncryptedExecutorError*>(e.held());
    if (handshake != nullptr && handshake->noise_error() != nullptr &&
        handshake->noise_error()->kind() == noise::NoiseError::DecryptionError) {
      return EngineError(EngineError::DecryptionError);
    }
  }
  return EngineError::plugin(std::move(e));
}

void Error::display(std::string& out) const {
  inner_.display(out);
  // The manager error is appended only when present, giving text such as "The executor manager
  // failed, manager error: " followed by the manager error's own text.
  if (manager_err_) {
    out += ", manager error: ";
    manager_err_->display(out);
  }
}

void Error::debug(DebugWriter& w) const {
  // The optional manager error is passed as a borrowed pointer, so it prints as None or Some(...)
  // inside the record.
  w.record("Error").field("inner", inner_).field("manager_err", OptionalManagerError{manager_err_ ? &*manager_err_ : nullptr}).finish();
}

}  // namespace lumenar::executor

// The error of every wrapper operation: the engine's code turned into a
// variant that carries the engine's message, or a fault of the wrapper's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace lumenar::wrapper {

class KarvoError final : public Error {
 public:
  // One variant per engine code the wrapper knows, then Unknown and Internal.
  enum class Kind : std::uint8_t {
    InvalidUUID,               // -1
    InvalidHostUrl,            // -2
    InvalidSecretShare,        // -3
    InvalidMessage,            // -4
    InvalidNumberOfParties,    // -6
    ExecutorError,             // -8
    InvalidKeygenInitKeypair,  // -9
    InvalidKeygenId,           // -10
    InvalidDerivationElement,  // -11
    InvalidXpriv,              // -12
    InvalidSpriv,              // -13
    InvalidApiKey,             // -14
    InvalidPrivateKey,         // -15
    InvalidTweak,              // -16
    InvalidXpub,               // -17
    InvalidSpub,               // -18
    InvalidPublicKey,          // -19
    NullPointer,               // -253
    PanicError,                // -254
    PlatformError,             // -255
    Unknown,                   // any other non-zero code
    Internal,                  // made by the wrapper
  };

  // The error of a non-zero engine code with the engine's message.
  static KarvoError from_code(std::int32_t code, std::string message);
  static KarvoError internal(std::string message) { return KarvoError(Kind::Internal, 0, std::move(message)); }

  Kind kind() const noexcept { return kind_; }
  // The engine's code (0 for Internal).
  std::int32_t code() const noexcept { return code_; }
  // The engine's message, or the wrapper's for Internal.
  const std::string& message() const noexcept { return message_; }

  // "Invalid UUID: {msg}", ..., "Unknown executor error (code: {code}): {msg}", "Internal error: {msg}"
  void display(std::string& out) const override;
  // InvalidUUID("..") / Unknown { code: -5, msg: ".." } / Internal("..")
  void debug(DebugWriter& w) const override;

  friend bool operator==(const KarvoError& a, const KarvoError& b) noexcept {
    return a.kind_ == b.kind_ && a.code_ == b.code_ && a.message_ == b.message_;
  }

 private:
  KarvoError(Kind kind, std::int32_t code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}
  Kind kind_;
  std::int32_t code_;
  std::string message_;
};

}  // namespace lumenar::wrapper

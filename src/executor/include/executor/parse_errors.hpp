// Errors of reading a keygen identifier, the payloads the engine error
// carries for a failed task join, and the text of a derivation path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "base/error_enum.hpp"
#include "crypto/base58.hpp"
#include "noise_kk/noise.hpp"

namespace lumenar::executor {

// A keygen identifier (base58 of a 32-byte X25519 public key) that is not a key.
struct KeygenIdErrorSpec {
  enum class Kind : std::uint8_t {
    DKey,      // the decoded key was refused
    Encoding,  // not base58, or longer than 32 bytes
    Length,    // {found}: fewer than 32 bytes
  };
  using Payload = std::variant<noise::NoiseError, crypto::Base58Error, std::size_t>;
  static const std::span<const VariantInfo> variants;
};
class KeygenIdError final : public EnumError<KeygenIdError, KeygenIdErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum KeygenIdErrorSpec::Kind;
};

// A spawned task that could not be joined: the runtime's own error, shown as
// JoinError { inner: ... } and otherwise see-through.
struct JoinErrorSpec {
  enum class Kind : std::uint8_t { Only };
  using Payload = std::variant<BoxedError>;
  static const std::span<const VariantInfo> variants;
};
class JoinError final : public EnumError<JoinError, JoinErrorSpec> {
 public:
  explicit JoinError(BoxedError inner) : EnumError(Payload(std::move(inner))) {}
  const BoxedError& inner() const noexcept { return std::get<0>(payload()); }
};

// The payload of a party missing from the party list is noise::PublicKey,
// whose debug form is PublicKey { k: [...] }.

// "0/1/2": the elements in decimal joined by "/", no leading "m"; empty for an empty path.
std::string format_derivation_path(std::span<const std::uint32_t> path);

}  // namespace lumenar::executor

// Errors of the messaging operations on an executor handle and of the
// echo-checked broadcasts built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/error.hpp"

namespace lumenar::mpc {

// A receive (or a send) that cannot go on.
class ReceiveError final : public Error {
 public:
  enum class Kind : std::uint8_t { ManagerChannelClosed, TooManyUnexpectedMessages };
  using enum Kind;

  ReceiveError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: ReceiveError::ManagerChannelClosed reads as the error

  Kind kind() const noexcept { return kind_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

  friend bool operator==(const ReceiveError& a, const ReceiveError& b) noexcept { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

// The error of the echo-checked broadcasts.
class InfraError final : public Error {
 public:
  enum class Kind : std::uint8_t { Communication, CheatingDetected, SerializationError, NoSuchParty };

  static InfraError communication(BoxedError inner) {
    InfraError e(Kind::Communication);
    e.inner_.emplace(std::move(inner));
    return e;
  }
  static InfraError cheating_detected() { return InfraError(Kind::CheatingDetected); }
  static InfraError serialization_error(pellam::PellamWriteError inner) {
    InfraError e(Kind::SerializationError);
    e.write_ = inner;
    return e;
  }
  static InfraError no_such_party(PartyId id) {
    InfraError e(Kind::NoSuchParty);
    e.party_ = id.value();
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // The payload of the variant, or null / nullopt for another variant.
  const BoxedError* communication_error() const noexcept { return inner_ ? &*inner_ : nullptr; }
  const pellam::PellamWriteError* serialization() const noexcept {
    return kind_ == Kind::SerializationError ? &write_ : nullptr;
  }
  std::optional<PartyId> party() const noexcept {
    if (kind_ != Kind::NoSuchParty) return std::nullopt;
    return PartyId(party_);
  }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override;

 private:
  explicit InfraError(Kind kind) noexcept : kind_(kind) {}
  Kind kind_;
  std::optional<BoxedError> inner_;  // Communication
  pellam::PellamWriteError write_ = pellam::PellamWriteError::out_of_bounds();  // SerializationError
  std::uint16_t party_ = 0;  // NoSuchParty
};

// A value whose message would not fit one relay message; nothing is sent.
class MessageTooLargeError final : public Error {
 public:
  // `size`: the bytes the message would take (encoded value, or plaintext
  // with its tag); `max`: the most that fit.
  MessageTooLargeError(std::size_t size, std::size_t max) noexcept : size_(size), max_(max) {}

  std::size_t size() const noexcept { return size_; }
  std::size_t max() const noexcept { return max_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  std::size_t size_;
  std::size_t max_;
};

}  // namespace lumenar::mpc

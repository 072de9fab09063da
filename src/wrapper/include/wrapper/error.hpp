// The error of every wrapper operation: the engine's code turned into a
// variant that carries the engine's message, or a fault of the wrapper's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "executor/karvo_error_kinds.h"

namespace lumenar::wrapper {

class KarvoError final : public Error {
 public:
  // One variant per engine code the wrapper knows (karvo_error_kinds.h,
  // the rows marked Y), then Unknown (any other non-zero code) and Internal
  // (made by the wrapper).
  enum class Kind : std::uint8_t {
#define LUMENAR_WRAPPED_KIND_Y(name) name,
#define LUMENAR_WRAPPED_KIND_N(name)
#define LUMENAR_WRAPPED_KIND(code, suffix, name, text, wrapped, prefix) LUMENAR_WRAPPED_KIND_##wrapped(name)
    KARVO_ERROR_KINDS(LUMENAR_WRAPPED_KIND)
#undef LUMENAR_WRAPPED_KIND
#undef LUMENAR_WRAPPED_KIND_N
#undef LUMENAR_WRAPPED_KIND_Y
    Unknown,
    Internal,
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

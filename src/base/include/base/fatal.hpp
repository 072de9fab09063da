// Internal invariants. A broken invariant is a bug in this engine, never a
// consequence of input: it throws InternalError, which the task boundary of
// the engine catches and reports, so a host process is never aborted.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace lumenar {

class InternalError final : public std::exception {
 public:
  explicit InternalError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

[[noreturn]] void fatal(std::string_view message);

}  // namespace lumenar

// An invariant check whose failure is a bug: `message` names what broke.
#define LUMENAR_ASSERT(condition, message)          \
  do {                                              \
    if (!(condition)) ::lumenar::fatal(message);    \
  } while (0)

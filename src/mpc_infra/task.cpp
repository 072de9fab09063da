/*
 * Renders a task's panic message as quoted text or as a Panic debug tuple.
 */
#include "mpc_infra/task.hpp"

namespace lumenar::mpc {

void JoinFailure::display(std::string& out) const {
  out += "task panicked with message ";
  DebugWriter w(out);
  w.quoted(message_);
}

void JoinFailure::debug(DebugWriter& w) const { w.tuple("Panic").field(message_).finish(); }

}  // namespace lumenar::mpc

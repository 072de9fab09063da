/*
 * Reports an unrecoverable condition by throwing InternalError carrying the message.
 */
#include "base/fatal.hpp"

namespace lumenar {

void fatal(std::string_view message) { throw InternalError(std::string(message)); }

}  // namespace lumenar

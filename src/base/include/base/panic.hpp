// The text of a failure caught at a boundary the engine must not cross
// with an exception (the C interface, the Python module's tasks).
#pragma once

#include <exception>
#include <string>

namespace lumenar {

// An error's display text, an exception's message, a thrown text, or
// "TypeId { name: \"<type>\" }, error: Any { .. }" for any other thrown value.
std::string panic_message(const std::exception_ptr& failure);

}  // namespace lumenar

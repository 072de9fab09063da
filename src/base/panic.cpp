/*
 * Turns a caught failure into text by rethrowing it and matching the thrown type: engine errors,
 * std::exception, C texts, std::string, and otherwise the demangled type name.
 */
#include "base/panic.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "base/error.hpp"

namespace lumenar {

std::string panic_message(const std::exception_ptr& failure) {
  // A null pointer has nothing to rethrow, so it gets a fixed text.
  if (!failure) return "Unknown failure, error: Any { .. }";
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return e.to_string();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string();
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    // Any other thrown value: the name of its type.
    std::string name = "unknown type";
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      int status = 0;
      // The demangled name is malloc'd and freed below; when demangling fails, the mangled name is
      // kept.
      char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
      name = (status == 0 && demangled != nullptr) ? demangled : type->name();
      std::free(demangled);
    }
    std::string out = "TypeId { name: ";
    DebugWriter w(out);
    w.quoted(name);
    out += " }, error: Any { .. }";
    return out;
  }
}

}  // namespace lumenar

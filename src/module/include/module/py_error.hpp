// Errors on their way to Python, and the guard around every entry point.
//
// A `PyError` is either lazy (an exception kind and its text, made without
// touching the interpreter, so a body running without the GIL can make one)
// or fetched (an exception the interpreter raised, owned with the GIL).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/panic.hpp"
#include "base/result.hpp"
#include "module/python.hpp"
#include "module/ref.hpp"

namespace lumenar::module {

enum class ExcKind : std::uint8_t {
  Type,
  Value,
  Overflow,
  Runtime,
  Import,
  System,
  Karvo,      // the module's KarvoError
  Panic,      // the binding layer's panic exception: a bug caught at an entry point
  TaskPanic,  // the asyncio bridge's panic exception: a bug caught in an asynchronous body
};

class PyError {
 public:
  static PyError lazy(ExcKind kind, std::string text) { return PyError(kind, std::move(text)); }
  // GIL. Takes the exception currently raised (a SystemError if there is none).
  static PyError fetch();

  PyError(PyError&& other) noexcept;
  PyError& operator=(PyError&& other) noexcept;
  PyError(const PyError&) = delete;
  PyError& operator=(const PyError&) = delete;
  // A fetched error needs the GIL here; a lazy one does not.
  ~PyError();

  bool is_lazy() const noexcept { return type_ == nullptr; }
  ExcKind kind() const noexcept { return kind_; }       // lazy errors only
  const std::string& text() const noexcept { return text_; }  // lazy errors only

  // GIL. Raises it in the interpreter.
  void restore() &&;
  // GIL. The exception object itself.
  Ref into_instance() &&;
  // GIL. Marks a failure while converting parameter `param`: a TypeError (of
  // exactly that type) gets the prefix "argument '<param>': "; others pass.
  PyError for_argument(std::string_view param) &&;

 private:
  PyError(ExcKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  PyError(PyObject* type, PyObject* value, PyObject* traceback) noexcept
      : type_(type), value_(value), traceback_(traceback) {}
  void clear() noexcept;

  ExcKind kind_ = ExcKind::System;
  std::string text_;
  PyObject* type_ = nullptr;  // owned when fetched
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

template <class T>
using PyResult = Result<T, PyError>;

inline Err<PyError> raise(ExcKind kind, std::string text) {
  return Err(PyError::lazy(kind, std::move(text)));
}
// GIL. The current exception as an error result.
inline Err<PyError> fetched() { return Err(PyError::fetch()); }

// GIL. A new reference when `object` is not null, the raised exception otherwise.
inline PyResult<Ref> checked(PyObject* object) {
  if (object == nullptr) return fetched();
  return Ref::steal(object);
}

// GIL. The exception type of a kind (borrowed; the module's own types are
// created on first use and kept for the life of the process).
PyResult<PyObject*> exception_type(ExcKind kind);

// GIL. Text of a Python string, or of str(object).
std::string text_of(PyObject* object);
// GIL. A str from UTF-8 bytes; invalid sequences become U+FFFD.
PyResult<Ref> make_str(std::string_view utf8);
// GIL. The name of an object's type, e.g. "int".
std::string type_name_of(PyObject* object);

// GIL. Raises the binding layer's panic exception with `message`.
void raise_panic(std::string_view message);

// Runs the body of a Python entry point: its error result is raised, and any
// exception it throws (an InternalError, bad_alloc, ...) becomes the binding
// layer's panic exception instead of unwinding into the interpreter. A thread
// that CPython ends during finalisation unwinds through here untouched.
template <class F>
PyObject* guarded(F&& body) {
  try {
    PyResult<Ref> result = body();
    if (!result) {
      std::move(result).error().restore();
      return nullptr;
    }
    return std::move(result).value().release();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    raise_panic(panic_message(std::current_exception()));
    return nullptr;
  }
}

// The same for entry points that answer 0 or -1.
template <class F>
int guarded_status(F&& body) {
  try {
    PyResult<void> result = body();
    if (!result) {
      std::move(result).error().restore();
      return -1;
    }
    return 0;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    raise_panic(panic_message(std::current_exception()));
    return -1;
  }
}

}  // namespace lumenar::module

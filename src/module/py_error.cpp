/*
 * Carries a Python exception through C++ code in one of two forms: fetched, owning the type, value
 * and traceback taken from the interpreter, or lazy, holding only an ExcKind and a UTF-8 text and
 * creating no Python object until it is raised. restore makes either form the current exception
 * again; into_instance goes through restore and fetches back a normalized instance; for_argument
 * puts the parameter name in front of a TypeError's message. The free helpers map kinds to
 * exception classes and turn objects into text without leaving an exception pending.
 */
#include "module/py_error.hpp"

#include <new>

#include "base/fatal.hpp"
#include "module/exceptions.hpp"

namespace lumenar::module {

PyError PyError::fetch() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // PyErr_Fetch leaves type null when nothing was raised; a lazy SystemError then stands in, so a
  // PyError never wraps an empty fetch.
  if (type == nullptr) return lazy(ExcKind::System, "error return without exception set");
  return PyError(type, value, traceback);
}

// The source keeps only null pointers, so its destructor releases nothing.
PyError::PyError(PyError&& other) noexcept
    : kind_(other.kind_),
      text_(std::move(other.text_)),
      type_(std::exchange(other.type_, nullptr)),
      value_(std::exchange(other.value_, nullptr)),
      traceback_(std::exchange(other.traceback_, nullptr)) {}

PyError& PyError::operator=(PyError&& other) noexcept {
  if (this != &other) {
    // This object's own references are dropped first, so assigning over a fetched error does not
    // leak them.
    clear();
    kind_ = other.kind_;
    text_ = std::move(other.text_);
    type_ = std::exchange(other.type_, nullptr);
    value_ = std::exchange(other.value_, nullptr);
    traceback_ = std::exchange(other.traceback_, nullptr);
  }
  return *this;
}

PyError::~PyError() { clear(); }

// Py_CLEAR skips null pointers and nulls each one before releasing it, so a lazy or moved-from
// error has nothing to release.
void PyError::clear() noexcept {
  Py_CLEAR(type_);
  Py_CLEAR(value_);
  Py_CLEAR(traceback_);
}

// Callable only on an rvalue, since it gives up the references: PyErr_Restore steals all three,
// and the exchanges null them here so the destructor does not release them a second time.
void PyError::restore() && {
  if (!is_lazy()) {
    PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr),
                  std::exchange(traceback_, nullptr));
    return;
  }
  // For a lazy error, if the class or the text cannot be made, that failure's own exception is
  // raised in place of the intended one.
  PyResult<PyObject*> type = exception_type(kind_);
  if (!type) {
    std::move(type).error().restore();
    return;
  }
  PyResult<Ref> text = make_str(text_);
  if (!text) {
    std::move(text).error().restore();
    return;
  }
  // The str becomes the exception's argument when CPython instantiates the class during
  // normalization.
  PyErr_SetObject(*type, text->get());
}

// restore sets the exception, the fetch takes it back, and normalization turns a class and message
// into an instance. The traceback, if any, is attached to the instance, because only the value is
// returned and the type and traceback references are dropped.
Ref PyError::into_instance() && {
  std::move(*this).restore();
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Ref::steal(value);
}

// A lazy TypeError gets the prefix in its text; other lazy kinds, and fetched errors that are not
// TypeError, pass through unchanged. Example: with param "n" and text "expected int" the text
// becomes "argument 'n': expected int".
PyError PyError::for_argument(std::string_view param) && {
  std::string prefix = "argument '";
  prefix.append(param);
  prefix.append("': ");
  if (is_lazy()) {
    if (kind_ == ExcKind::Type) text_.insert(0, prefix);
    return std::move(*this);
  }
  // An identity test, so a fetched subclass of TypeError passes through without a prefix.
  if (type_ != PyExc_TypeError) return std::move(*this);
  // A new TypeError with the prefix, caused by the original one.
  Ref original = std::move(*this).into_instance();
  // The new message is the prefix plus str() of the original instance.
  PyResult<Ref> message = make_str(prefix + text_of(original.get()));
  if (!message) return std::move(message).error();
  Ref replacement =
      Ref::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message->get(), nullptr));
  // If building the replacement fails, that failure is returned and the original exception is
  // dropped.
  if (!replacement) return fetch();
  // PyException_SetCause steals the reference, so the original ends up owned only as the new
  // exception's __cause__.
  PyException_SetCause(replacement.get(), original.release());
  // borrow adds a reference to the TypeError class, because PyError releases all three of its
  // pointers.
  return PyError(Ref::borrow(PyExc_TypeError).release(), replacement.release(), nullptr);
}

// The built-in kinds map straight to CPython's classes; the last three come from the module's own
// getters, which can fail.
PyResult<PyObject*> exception_type(ExcKind kind) {
  switch (kind) {
    case ExcKind::Type: return PyExc_TypeError;
    case ExcKind::Value: return PyExc_ValueError;
    case ExcKind::Overflow: return PyExc_OverflowError;
    case ExcKind::Runtime: return PyExc_RuntimeError;
    case ExcKind::Import: return PyExc_ImportError;
    case ExcKind::System: return PyExc_SystemError;
    case ExcKind::Karvo: return karvo_error_type();
    case ExcKind::Panic: return panic_exception_type();
    case ExcKind::TaskPanic: return task_panic_type();
  }
  // Reached only for a value outside the enumerators, such as one produced by a cast.
  return PyExc_SystemError;
}

// A str is used as it is, with one added reference; anything else goes through str(). A failure in
// str() or in UTF-8 encoding, for example a lone surrogate, is cleared and the placeholder is
// returned, so no exception is left pending.
std::string text_of(PyObject* object) {
  Ref text = Ref::steal(PyUnicode_Check(object) ? Ref::borrow(object).release() : PyObject_Str(object));
  if (text) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 != nullptr) return std::string(utf8, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
  return "<unprintable object>";
}

PyResult<Ref> make_str(std::string_view utf8) {
  // The "replace" handler turns invalid UTF-8 into U+FFFD rather than raising, so only an
  // allocation failure makes this return an error.
  return checked(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace"));
}

// Falls back to "object", clearing the error, when the type's name cannot be read.
std::string type_name_of(PyObject* object) {
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  return text_of(name.get());
}

// Sets the Panic exception as current at once rather than building a lazy PyError; invalid UTF-8
// in the message is replaced as in make_str.
void raise_panic(std::string_view message) {
  Ref text = Ref::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;  // MemoryError stays raised
  PyErr_SetObject(panic_exception_type(), text.get());
}

}  // namespace lumenar::module

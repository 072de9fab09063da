// The module's exception types.
#pragma once

#include "module/py_error.hpp"
#include "module/python.hpp"

namespace lumenar::module {

// GIL. `KarvoError`: base Exception, no docstring, created once per process
// on first use. A failure to create it is reported as the binding layer's
// panic ("Failed to initialize new exception type.").
PyResult<PyObject*> karvo_error_type();

// GIL. The binding layer's panic exception: a BaseException, so that a bug
// caught at an entry point is not swallowed by `except Exception`.
PyObject* panic_exception_type();

// GIL. The asyncio bridge's panic exception, set on a Future whose body failed
// in a way no error value describes.
PyObject* task_panic_type();

// The fixed statement that starts a task panic's text.
inline constexpr const char* kTaskPanicPrefix = "async task panicked: ";

}  // namespace lumenar::module

// PyEd25519: threshold Ed25519 (FROST) for one party. Three local methods
// run on the caller's thread; the room operations return a Future of the
// caller's running loop and run on the module runtime.
#pragma once

#include "module/py_error.hpp"
#include "module/python.hpp"

namespace lumenar::module {

// GIL. The class, created once per process on first use.
PyResult<PyObject*> ed25519_type();

}  // namespace lumenar::module

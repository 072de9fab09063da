// PyExportableEd25519: exportable Ed25519 for one party, the key a standard
// seed that a threshold of holders can hand whole to one party. It calls the
// engine's exportable functions directly, with callbacks of its own, and
// raises RuntimeError naming the engine function on every engine failure.
#pragma once

#include "module/py_error.hpp"
#include "module/python.hpp"

namespace lumenar::module {

// GIL. The class, created once per process on first use.
PyResult<PyObject*> exportable_ed25519_type();

}  // namespace lumenar::module

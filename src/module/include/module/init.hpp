// Module initialisation: the module object, its runtime and its attributes.
#pragma once

#include "module/py_error.hpp"
#include "module/python.hpp"
#include "module/runtime.hpp"

namespace lumenar::module {

// GIL. The module runtime, built on the first call and handed to the asyncio
// bridge; kept for the life of the process. A failure to build it is a panic:
// the import raises the binding layer's panic exception and the process goes on.
PyResult<Runtime*> module_runtime();

// GIL. Refuses every interpreter but the first one that initialised this
// library (ImportError): its objects and runtime are shared process-wide.
PyResult<void> check_interpreter();

// GIL. Adds `value` as attribute `name` of `module` and appends the name to
// the module's __all__ list (created by the first addition).
PyResult<void> add_to_module(PyObject* module, const char* name, PyObject* value);

// GIL. The work of PyInit_lumenar_wallet_mpc: a new reference to the module
// (the same object on every later call in this process), or null with an
// exception set.
PyObject* init_module();

}  // namespace lumenar::module

// The one way this component includes Python: the stable ABI of CPython 3.11
// and later, so one build serves every such interpreter.
#pragma once

#ifndef Py_LIMITED_API
#error "the module is built against the limited API (define Py_LIMITED_API=0x030B0000)"
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>  // abi::__forced_unwind, which must pass through every catch-all

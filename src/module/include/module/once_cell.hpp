// Process-wide Python objects created on first use.
#pragma once

#include "module/py_error.hpp"
#include "module/python.hpp"
#include "module/ref.hpp"

namespace lumenar::module {

// Holds one Python object for the life of the process, guarded by the GIL.
// If creating it runs Python code that lets another thread create it too,
// the first stored object is kept and the later one discarded. Never
// destroyed: a static destructor would run after the interpreter is gone.
class GilOnceCell {
 public:
  constexpr GilOnceCell() noexcept = default;

  PyObject* get() const noexcept { return object_; }

  // GIL. The object (borrowed), created by `make` (-> PyResult<Ref>) if absent.
  template <class F>
  PyResult<PyObject*> get_or_try_init(F&& make) {
    if (object_ != nullptr) return object_;
    PyResult<Ref> made = make();
    if (!made) return made.take_error();
    if (object_ == nullptr) object_ = std::move(made).value().release();
    return object_;
  }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace lumenar::module

// Extension classes holding one native value each.
//
// Every class of the module is made the same way: only base `object`, not
// subclassable, no __dict__, no weak references, read-only attributes, and a
// doc text that carries the class's text signature.
#pragma once

#include <new>
#include <utility>

#include "module/py_error.hpp"
#include "module/python.hpp"
#include "module/ref.hpp"

namespace lumenar::module {

inline constexpr const char* kModuleName = "lumenar_wallet_mpc";

struct ClassSpec {
  const char* name;            // the bare class name; static storage
  const char* text_signature;  // "(host_url)", or null for none
  const char* doc_body;        // "" for none
  int basic_size;
  destructor dealloc;
  newfunc constructor;         // null: calling the class raises "No constructor defined for <name>"
  PyMethodDef* methods;        // null-terminated; may be null
  PyGetSetDef* getset;         // null-terminated; may be null
};

// GIL. A new type object for `shape`. Callers keep it in a GilOnceCell.
PyResult<Ref> create_class(const ClassSpec& shape);

// Casts a method implementation to the type PyMethodDef stores.
template <class F>
PyCFunction method_cast(F* f) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The object layout of a class holding one T.
template <class T>
struct Native {
  struct Object {
    PyObject_HEAD
    alignas(T) unsigned char storage[sizeof(T)];
  };

  // The value of an instance; `self` must be an instance of the class.
  static T& of(PyObject* self) noexcept {
    return *std::launder(reinterpret_cast<T*>(reinterpret_cast<Object*>(self)->storage));
  }

  static void dealloc(PyObject* self) {
    of(self).~T();
    PyTypeObject* type = Py_TYPE(self);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);  // instances of heap types hold their type
  }

  // GIL. A new instance holding `value`, made without the class's constructor.
  static PyResult<Ref> wrap(PyObject* type, T value) {
    auto* tp = reinterpret_cast<PyTypeObject*>(type);
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
    PyObject* self = alloc(tp, 0);
    if (self == nullptr) return fetched();
    static_assert(std::is_nothrow_move_constructible_v<T>);
    ::new (static_cast<void*>(reinterpret_cast<Object*>(self)->storage)) T(std::move(value));
    return Ref::steal(self);
  }

  static constexpr int basic_size() noexcept { return static_cast<int>(sizeof(Object)); }
};

}  // namespace lumenar::module

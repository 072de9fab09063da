/*
 * Builds the extension module on import. init_module runs inside guarded: it first pins the module
 * to one interpreter, then returns the cached module or builds a new one. build_module creates the
 * module object, starts the process-wide worker runtime and registers the bridge's exit hook, then
 * adds KarvoError and each class in kClasses order, listing every name in __all__. the_runtime and
 * the_module are process globals used under the GIL and never freed, so a repeated import in the
 * same interpreter gets the same module object.
 */
#include "module/init.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

#include "module/bridge.hpp"
#include "module/ecdsa.hpp"
#include "module/ed25519.hpp"
#include "module/exceptions.hpp"
#include "module/exportable_ed25519.hpp"
#include "module/native_class.hpp"
#include "module/values.hpp"

namespace lumenar::module {
namespace {

// A size of 0 and no function table: everything the module offers is added as attributes by
// build_module.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    "",       // docstring: the empty string
    0,        // no per-module state
    nullptr,  // no module-level functions
    nullptr, nullptr, nullptr, nullptr,
};

// Set by module_runtime on its first success; every later call returns this pointer, so the worker
// pool is built at most once per process.
Runtime* the_runtime = nullptr;  // GIL; never destroyed
// Holds one extra strong reference, taken in init_module, so the module object stays alive and is
// handed out again on a repeated import.
PyObject* the_module = nullptr;  // GIL; set once the module is complete

// Pairs the attribute name with the getter that creates or returns that class's type object.
struct ClassEntry {
  const char* name;
  PyResult<PyObject*> (*type)();
};

// The classes, in the order they are added to the module (after KarvoError).
constexpr ClassEntry kClasses[] = {
    {"PyInitKeygenResult", &init_keygen_result_type},
    {"PyMessageHash", &message_hash_type},
    {"PyEcdsaKeygenResult", &ecdsa_keygen_result_type},
    {"PyEcdsaSignature", &ecdsa_signature_type},
    {"PyEd25519KeygenResult", &ed25519_keygen_result_type},
    {"PyEcdsa", &ecdsa_type},
    {"PyEd25519", &ed25519_type},
    {"PyExportableEd25519", &exportable_ed25519_type},
};

// A failing step returns its error through LUMENAR_TRY, and the partly filled module is dropped
// with its Ref; a runtime already built stays in the_runtime.
PyResult<Ref> build_module() {
  Ref module = LUMENAR_TRY(checked(PyModule_Create(&module_def)));

  // A runtime that cannot be built is raised as the Panic kind, so the import fails before any
  // class is added.
  LUMENAR_TRY(module_runtime());
  LUMENAR_TRY(bridge::register_exit_hook());

  PyObject* karvo = LUMENAR_TRY(karvo_error_type());
  LUMENAR_TRY(add_to_module(module.get(), "KarvoError", karvo));
  // The names reach __all__ in this order, after KarvoError.
  for (const ClassEntry& entry : kClasses) {
    PyObject* type = LUMENAR_TRY(entry.type());
    LUMENAR_TRY(add_to_module(module.get(), entry.name, type));
  }
  return module;
}

}  // namespace

// The null test and the assignment both rely on the GIL that the_runtime requires, so two callers
// cannot both build a runtime.
PyResult<Runtime*> module_runtime() {
  if (the_runtime != nullptr) return the_runtime;
  auto built = Runtime::build_default();
  if (!built) return raise(ExcKind::Panic, built.error().to_string());
  // release takes the pointer out of its unique_ptr, so the Runtime is never destroyed and its
  // workers run until the process ends.
  the_runtime = built->release();
  bridge::install_runtime(*the_runtime);  // one runtime per process; the answer needs no check
  return the_runtime;
}

// The first interpreter to import claims owner with its id; -1 means unclaimed.
// compare_exchange_strong stores the id only while owner is still -1; otherwise it writes the
// current owner into expected. Example: owner is 0 and an interpreter with id 3 imports, so the
// exchange fails, expected becomes 0, which is not 3, and ImportError follows.
PyResult<void> check_interpreter() {
  static std::atomic<std::int64_t> owner{-1};
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  // A result of -1 counts as a failure only when an exception is pending.
  if (id == -1 && PyErr_Occurred() != nullptr) return fetched();
  std::int64_t expected = -1;
  if (owner.compare_exchange_strong(expected, id) || expected == id) return {};
  return raise(ExcKind::Import, std::string(kModuleName) +
                                    " is already loaded in another interpreter of this process; "
                                    "it cannot be imported in a second one");
}

// Appends name to __all__, first creating an empty list there when the module has none, then binds
// the attribute; PyModule_AddObjectRef adds its own reference, so the caller keeps the one it
// holds.
PyResult<void> add_to_module(PyObject* module, const char* name, PyObject* value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute counts as absent; any other lookup error is propagated.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fetched();
    PyErr_Clear();
    all = LUMENAR_TRY(checked(PyList_New(0)));
    if (PyObject_SetAttrString(module, "__all__", all.get()) != 0) return fetched();
  }
  if (!PyList_Check(all.get())) return raise(ExcKind::Type, "`__all__` must be a list");
  Ref text = LUMENAR_TRY(make_str(name));
  if (PyList_Append(all.get(), text.get()) != 0) return fetched();
  if (PyModule_AddObjectRef(module, name, value) != 0) return fetched();
  return {};
}

// guarded turns the PyResult into the PyObject* the import machinery expects.
PyObject* init_module() {
  return guarded([]() -> PyResult<Ref> {
    LUMENAR_TRY(check_interpreter());
    // The interpreter check runs before the cache test, so a second interpreter is refused even
    // when the module already exists.
    if (the_module != nullptr) return Ref::borrow(the_module);
    Ref module = LUMENAR_TRY(build_module());
    // The extra reference goes into the global; the returned Ref is the importer's own.
    the_module = Ref::borrow(module.get()).release();  // kept for the life of the process
    return module;
  });
}

}  // namespace lumenar::module

#include "module/exceptions.hpp"

#include "module/once_cell.hpp"

namespace lumenar::module {
namespace {

GilOnceCell karvo_cell;
GilOnceCell panic_cell;
GilOnceCell task_panic_cell;

}  // namespace

PyResult<PyObject*> karvo_error_type() {
  return karvo_cell.get_or_try_init([]() -> PyResult<Ref> {
    PyObject* made = PyErr_NewException("lumenar_wallet_mpc.KarvoError", nullptr, nullptr);
    if (made != nullptr) return Ref::steal(made);
    PyError cause = PyError::fetch();
    std::string text = "Failed to initialize new exception type.";
    Ref instance = std::move(cause).into_instance();
    if (instance) text += ": " + type_name_of(instance.get()) + ": " + text_of(instance.get());
    PyErr_Clear();
    return raise(ExcKind::Panic, std::move(text));
  });
}

PyObject* panic_exception_type() {
  PyResult<PyObject*> type = panic_cell.get_or_try_init([]() -> PyResult<Ref> {
    return checked(PyErr_NewExceptionWithDoc(
        "lumenar_wallet_mpc.PanicException",
        "An internal fault of the module, caught before it could harm the process.",
        PyExc_BaseException, nullptr));
  });
  if (type) return *type;
  PyErr_Clear();
  return PyExc_SystemError;
}

PyObject* task_panic_type() {
  PyResult<PyObject*> type = task_panic_cell.get_or_try_init([]() -> PyResult<Ref> {
    return checked(PyErr_NewExceptionWithDoc(
        "lumenar_wallet_mpc.TaskPanicError",
        "An internal fault inside an asynchronous operation of the module.", PyExc_Exception,
        nullptr));
  });
  if (type) return *type;
  PyErr_Clear();
  return PyExc_SystemError;
}

}  // namespace lumenar::module

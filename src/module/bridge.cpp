#include "module/bridge.hpp"

#include <condition_variable>
#include <mutex>

#include <boost/asio/post.hpp>

#include "module/engine_calls.hpp"
#include "module/exceptions.hpp"
#include "module/once_cell.hpp"

namespace lumenar::module::bridge {
namespace {

std::atomic<Runtime*> installed_runtime{nullptr};

struct Counters {
  std::atomic<std::uint64_t> spawned{0};
  std::atomic<std::uint64_t> finished{0};
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> skipped{0};
};
Counters& counters() {
  static auto* c = new Counters();  // never destroyed: workers may outlive static destruction
  return *c;
}

// Deliveries pass this gate before asking for the GIL. At interpreter exit the
// gate closes: deliveries already inside finish first, later ones give up.
struct ExitGate {
  std::mutex mutex;
  std::condition_variable idle;
  bool closed = false;
  std::size_t inside = 0;
};
ExitGate& gate() {
  static auto* g = new ExitGate();
  return *g;
}

bool enter_gate() {
  ExitGate& g = gate();
  std::lock_guard lock(g.mutex);
  if (g.closed) return false;
  ++g.inside;
  return true;
}

void leave_gate() {
  ExitGate& g = gate();
  std::lock_guard lock(g.mutex);
  if (--g.inside == 0) g.idle.notify_all();
}

PyObject* close_gate(PyObject*, PyObject*) {
  // Without the GIL, so the deliveries inside can take it and finish.
  PyThreadState* saved = PyEval_SaveThread();
  {
    ExitGate& g = gate();
    std::unique_lock lock(g.mutex);
    g.closed = true;
    g.idle.wait(lock, [&] { return g.inside == 0; });
  }
  engine_calls::guard_process_exit();
  PyEval_RestoreThread(saved);
  Py_RETURN_NONE;
}

PyMethodDef close_gate_def = {"_lumenar_close_bridge", &close_gate, METH_NOARGS, nullptr};
bool exit_hook_registered = false;  // GIL

constexpr const char* kPendingCapsule = "lumenar_wallet_mpc.pending";

// The Future's done-callback: tells the body when the Future was cancelled.
PyObject* on_future_done(PyObject* capsule, PyObject* future) {
  return guarded([&]() -> PyResult<Ref> {
    auto* pending = static_cast<std::shared_ptr<detail::Pending>*>(PyCapsule_GetPointer(capsule, kPendingCapsule));
    if (pending == nullptr) return fetched();
    Ref cancelled = LUMENAR_TRY(checked(PyObject_CallMethod(future, "cancelled", nullptr)));
    const int yes = PyObject_IsTrue(cancelled.get());
    if (yes < 0) return fetched();
    if (yes == 1) (*pending)->cancel();
    return Ref::borrow(Py_None);
  });
}
PyMethodDef done_callback_def = {"_lumenar_future_done", &on_future_done, METH_O, nullptr};

void drop_pending_capsule(PyObject* capsule) {
  delete static_cast<std::shared_ptr<detail::Pending>*>(PyCapsule_GetPointer(capsule, kPendingCapsule));
}

// On the loop's thread: settles the Future unless it is done already
// (cancelled, or settled by someone else).
PyObject* complete_future(PyObject*, PyObject* args) {
  return guarded([&]() -> PyResult<Ref> {
    PyObject* future = nullptr;
    int is_error = 0;
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "OpO", &future, &is_error, &value)) return fetched();
    Ref done = LUMENAR_TRY(checked(PyObject_CallMethod(future, "done", nullptr)));
    const int yes = PyObject_IsTrue(done.get());
    if (yes < 0) return fetched();
    if (yes == 1) return Ref::borrow(Py_None);
    return checked(PyObject_CallMethod(future, is_error != 0 ? "set_exception" : "set_result", "O", value));
  });
}
PyMethodDef complete_def = {"_lumenar_complete_future", &complete_future, METH_VARARGS, nullptr};

GilOnceCell complete_cell;
GilOnceCell get_running_loop_cell;
GilOnceCell copy_context_cell;

PyResult<PyObject*> module_function(GilOnceCell& cell, const char* module, const char* name) {
  return cell.get_or_try_init([&]() -> PyResult<Ref> {
    Ref mod = LUMENAR_TRY(checked(PyImport_ImportModule(module)));
    return checked(PyObject_GetAttrString(mod.get(), name));
  });
}

PyResult<Ref> task_panic(std::string_view message) {
  std::string text = kTaskPanicPrefix;
  text.append(message);
  Ref instance = PyError::lazy(ExcKind::TaskPanic, std::move(text)).into_instance();
  if (!instance) return fetched();
  return instance;
}

bool is_done(PyObject* future) {
  Ref done = Ref::steal(PyObject_CallMethod(future, "done", nullptr));
  const int yes = done ? PyObject_IsTrue(done.get()) : -1;
  if (yes < 0) PyErr_Clear();
  return yes == 1;
}

// With the GIL: the Python value (or exception) and its hand-over to the loop.
void settle(detail::Pending& pending, std::exception_ptr failure, Outcome outcome) {
  Counters& c = counters();
  if (pending.cancelled.load() || is_done(pending.future)) {
    c.dropped.fetch_add(1);
    return;
  }
  Ref value;
  bool is_error = true;
  PyResult<Ref> built = [&]() -> PyResult<Ref> {
    if (failure) return task_panic(panic_message(failure));
    try {
      PyResult<Ref> made = std::move(outcome).into_python();
      if (made) is_error = false;
      return made;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      return task_panic(panic_message(std::current_exception()));
    }
  }();
  if (built) {
    value = std::move(built).value();
  } else {
    is_error = true;
    value = std::move(built).error().into_instance();
  }
  if (!value) {
    PyErr_PrintEx(0);
    return;
  }

  // Counted first: once scheduled, the loop may settle the Future (and the
  // awaiting code look at the counters) before this thread runs again.
  c.delivered.fetch_add(1);
  auto scheduled = [&]() -> PyResult<void> {
    PyObject* complete = LUMENAR_TRY(complete_cell.get_or_try_init(
        [] { return checked(PyCMethod_New(&complete_def, nullptr, nullptr, nullptr)); }));
    Ref call_soon = LUMENAR_TRY(checked(PyObject_GetAttrString(pending.loop, "call_soon_threadsafe")));
    Ref args = LUMENAR_TRY(checked(
        Py_BuildValue("(OOOO)", complete, pending.future, is_error ? Py_True : Py_False, value.get())));
    Ref kwargs = LUMENAR_TRY(checked(PyDict_New()));
    if (PyDict_SetItemString(kwargs.get(), "context", pending.context) != 0) return fetched();
    Ref handle = LUMENAR_TRY(checked(PyObject_Call(call_soon.get(), args.get(), kwargs.get())));
    return {};
  }();
  if (!scheduled) {
    // A closed loop, typically: say so and leave the Future pending.
    c.delivered.fetch_sub(1);
    c.dropped.fetch_add(1);
    std::move(scheduled).error().restore();
    PyErr_PrintEx(0);
  }
}

}  // namespace

Outcome Outcome::none() {
  return value([]() -> PyResult<Ref> { return Ref::borrow(Py_None); });
}

PyResult<Ref> Outcome::into_python() && {
  if (error_) return Err(std::move(*error_));
  if (build_) return build_->build();
  return raise(ExcKind::TaskPanic, std::string(kTaskPanicPrefix) + "the task ended without a result");
}

bool install_runtime(Runtime& runtime) noexcept {
  Runtime* expected = nullptr;
  return installed_runtime.compare_exchange_strong(expected, &runtime);
}

PyResult<void> register_exit_hook() {
  if (exit_hook_registered) return {};
  Ref hook = LUMENAR_TRY(checked(PyCMethod_New(&close_gate_def, nullptr, nullptr, nullptr)));
  Ref atexit = LUMENAR_TRY(checked(PyImport_ImportModule("atexit")));
  Ref done = LUMENAR_TRY(checked(PyObject_CallMethod(atexit.get(), "register", "O", hook.get())));
  exit_hook_registered = true;
  return {};
}

Stats stats() noexcept {
  Counters& c = counters();
  return Stats{c.spawned.load(), c.finished.load(), c.delivered.load(), c.dropped.load(), c.skipped.load()};
}

namespace detail {

void Pending::cancel() {
  if (cancelled.exchange(true)) return;
  boost::asio::post(strand, [self = shared_from_this()] {
    self->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

void Pending::release_python() noexcept {
  Py_CLEAR(loop);
  Py_CLEAR(future);
  Py_CLEAR(context);
}

PyResult<std::shared_ptr<Pending>> open() {
  Runtime* runtime = installed_runtime.load();
  if (runtime == nullptr) return raise(ExcKind::Runtime, "the module runtime is not running");

  PyObject* get_running_loop = LUMENAR_TRY(module_function(get_running_loop_cell, "asyncio", "get_running_loop"));
  PyObject* copy_context = LUMENAR_TRY(module_function(copy_context_cell, "contextvars", "copy_context"));
  // asyncio's own RuntimeError when the thread runs no loop.
  Ref loop = LUMENAR_TRY(checked(PyObject_CallNoArgs(get_running_loop)));
  Ref context = LUMENAR_TRY(checked(PyObject_CallNoArgs(copy_context)));
  Ref future = LUMENAR_TRY(checked(PyObject_CallMethod(loop.get(), "create_future", nullptr)));

  auto pending = std::make_shared<Pending>(boost::asio::make_strand(runtime->io()));
  auto* cell = new std::shared_ptr<Pending>(pending);
  Ref capsule = Ref::steal(PyCapsule_New(cell, kPendingCapsule, &drop_pending_capsule));
  if (!capsule) {
    delete cell;
    return fetched();
  }
  Ref callback = LUMENAR_TRY(checked(PyCMethod_New(&done_callback_def, capsule.get(), nullptr, nullptr)));
  Ref added = LUMENAR_TRY(checked(PyObject_CallMethod(future.get(), "add_done_callback", "O", callback.get())));

  pending->loop = loop.release();
  pending->context = context.release();
  pending->future = future.release();
  counters().spawned.fetch_add(1);
  return pending;
}

void deliver(const std::shared_ptr<Pending>& pending, std::exception_ptr failure, Outcome outcome) {
  Counters& c = counters();
  c.finished.fetch_add(1);
  if (!enter_gate()) {
    // The interpreter is exiting: its objects are left alone.
    c.dropped.fetch_add(1);
    return;
  }
  struct Leave {
    ~Leave() { leave_gate(); }
  } leave;
  const PyGILState_STATE state = PyGILState_Ensure();
  try {
    settle(*pending, std::move(failure), std::move(outcome));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Nothing sound is left to report to; the Future stays pending.
    PyErr_Clear();
  }
  pending->release_python();
  PyGILState_Release(state);
}

void count_skipped() noexcept { counters().skipped.fetch_add(1); }

void abandon(const std::shared_ptr<Pending>& pending) noexcept {
  pending->cancelled.store(true);
  pending->release_python();
}

}  // namespace detail
}  // namespace lumenar::module::bridge

// The asyncio bridge: an asynchronous method returns a Future of the caller's
// running event loop at once, while its body runs on the module runtime
// without the GIL; the outcome is handed back on the loop's thread.
//
//   At the call (caller's thread, GIL): find the running loop (asyncio's
//   RuntimeError if there is none; the body never runs), copy the context
//   variables, create the Future and hook its cancellation, spawn the body.
//   Body (runtime worker, no GIL): a coroutine that returns an Outcome and
//   holds no Python object.
//   Delivery (the worker that finished the body): take the GIL, build the
//   Python value, and schedule with loop.call_soon_threadsafe, in the copied
//   context, a completion that sets the Future's result or exception unless it
//   is already done. A body that throws sets the bridge's panic exception.
//   Cancelling the Future cancels the body's pending wait (asio terminal
//   cancellation); whatever it was waiting for, an engine session included,
//   runs to its end elsewhere, and a late outcome is dropped. A body whose
//   Future was cancelled before it began never begins: a cancelled
//   key-producing call must not start a session that would replace a share.
//   The cancellation counts once the Future's done-callbacks have run.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/fatal.hpp"
#include "module/py_error.hpp"
#include "module/python.hpp"
#include "module/ref.hpp"
#include "module/runtime.hpp"

namespace lumenar::module::bridge {

namespace detail {
class Builder {
 public:
  virtual ~Builder() = default;
  virtual PyResult<Ref> build() = 0;
};
template <class F>
class BuilderOf final : public Builder {
 public:
  explicit BuilderOf(F f) : f_(std::move(f)) {}
  PyResult<Ref> build() override { return f_(); }

 private:
  F f_;
};
}  // namespace detail

// What a body ends with: how to build its Python value, or its error.
class Outcome {
 public:
  // Empty: a body that ended without a result (a bug, raised as a task panic).
  Outcome() = default;

  // `build` () -> PyResult<Ref> runs at delivery, with the GIL; it owns
  // native values only. A C++ exception from it is a task panic.
  template <class F>
  static Outcome value(F build) {
    Outcome out;
    out.build_ = std::make_unique<detail::BuilderOf<F>>(std::move(build));
    return out;
  }
  // Python's None.
  static Outcome none();
  // A failure made without the GIL (PyError::lazy, to_py_err).
  static Outcome error(PyError error) {
    LUMENAR_ASSERT(error.is_lazy(), "A body's error touches no Python object. Bug!");
    Outcome out;
    out.error_.emplace(std::move(error));
    return out;
  }

  // GIL.
  PyResult<Ref> into_python() &&;

 private:
  std::unique_ptr<detail::Builder> build_;
  std::optional<PyError> error_;
};

// Hands the runtime to the bridge; the first runtime of the process is kept
// and later ones are refused (false).
bool install_runtime(Runtime& runtime) noexcept;

// GIL. Makes interpreter exit wait for deliveries under way and refuse later
// ones, so no worker asks for the GIL of a finalised interpreter. Once per process.
PyResult<void> register_exit_hook();

// Counters for tests and diagnostics.
struct Stats {
  std::uint64_t spawned;    // bodies started
  std::uint64_t finished;   // bodies ended (with or without an outcome)
  std::uint64_t delivered;  // outcomes scheduled on their loop
  std::uint64_t dropped;    // outcomes discarded: Future cancelled or done, or interpreter exiting
  std::uint64_t skipped;    // bodies never begun: cancelled first (also counted in finished and dropped)
};
Stats stats() noexcept;

namespace detail {

// One asynchronous call, shared by the Future's done-callback and the body.
struct Pending : std::enable_shared_from_this<Pending> {
  explicit Pending(boost::asio::strand<boost::asio::io_context::executor_type> s) : strand(std::move(s)) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Asks the body to stop waiting; from the loop's thread.
  void cancel();
  // GIL. Drops the Python references (kept, leaked, if never called).
  void release_python() noexcept;

  boost::asio::strand<boost::asio::io_context::executor_type> strand;  // the body runs here
  boost::asio::cancellation_signal signal;                             // emitted on `strand` only
  std::atomic<bool> cancelled{false};
  PyObject* loop = nullptr;
  PyObject* future = nullptr;
  PyObject* context = nullptr;
};

// GIL. Steps a-c of a call: loop, context, Future, done-callback.
PyResult<std::shared_ptr<Pending>> open();
// Delivery of a finished body; takes the GIL itself.
void deliver(const std::shared_ptr<Pending>& pending, std::exception_ptr failure, Outcome outcome);
// GIL. Gives up a call whose body could not be spawned.
void abandon(const std::shared_ptr<Pending>& pending) noexcept;
void count_skipped() noexcept;

// The body, unless its Future was cancelled before the body's first step.
template <class F>
boost::asio::awaitable<Outcome> unless_cancelled(std::shared_ptr<Pending> pending, F body) {
  if (pending->cancelled.load()) {
    count_skipped();
    co_return Outcome();  // dropped at delivery: the Future is cancelled
  }
  co_return co_await body();
}

}  // namespace detail

// GIL. Runs `body` (a callable returning awaitable<Outcome>, moved to the
// runtime, holding no Python object) and returns the Future at once.
template <class F>
PyResult<Ref> spawn(F body) {
  std::shared_ptr<detail::Pending> pending = LUMENAR_TRY(detail::open());
  Ref future = Ref::borrow(pending->future);
  try {
    boost::asio::co_spawn(
        pending->strand, detail::unless_cancelled(pending, std::move(body)),
        boost::asio::bind_cancellation_slot(
            pending->signal.slot(), [pending](std::exception_ptr failure, Outcome outcome) {
              detail::deliver(pending, std::move(failure), std::move(outcome));
            }));
  } catch (...) {
    detail::abandon(pending);
    throw;
  }
  return future;
}

}  // namespace lumenar::module::bridge

// The engine runtime and the frame of every asynchronous task.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/fatal.hpp"
#include "executor/c_api.hpp"

namespace lumenar::executor::c_api {
namespace {

// Blocking work is rare (room creation): a small pool, at most 512 threads.
constexpr std::size_t kMinBlockingThreads = 8;
constexpr std::size_t kMaxBlockingThreads = 512;

std::once_flag g_runtime_once;
std::atomic<EngineRuntime*> g_runtime{nullptr};

EngineRuntime* build_engine_runtime() {
  const auto count = worker_count_from_environment();
  if (!count) {
    fatal(std::string("Building the engine runtime returned an error: ") + kWorkerThreadsVariable +
          " must be a whole number from 1 to " + std::to_string(kMaxWorkerThreads));
  }
  const std::size_t workers = *count;
  const std::size_t blocking = std::clamp(2 * workers, kMinBlockingThreads, kMaxBlockingThreads);
  try {
    // Signals stay with the host's threads: the engine's threads start with
    // every signal blocked (a thread inherits the mask of its creator).
    const BlockSignals masked;
    // Never freed: the runtime lives as long as the process.
    return new EngineRuntime(workers, blocking);
  } catch (const std::system_error& e) {
    fatal(std::string("Building the engine runtime returned an error: ") + e.what());
  }
}

// Calls a C callback; a callback that throws anyway must not unwind into the task.
template <class... A>
void call_back(void (*callback)(A...), std::type_identity_t<A>... args) noexcept {
  try {
    callback(args...);
  } catch (...) {
  }
}

std::pair<const char*, std::uint64_t> borrowed(const TaskText& text) noexcept {
  if (text.empty()) return {nullptr, 0};
  return {text.data(), text.size()};
}

}  // namespace

struct EngineRuntime::Worker {
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::atomic<std::size_t> tasks{0};
  std::thread thread;
};

EngineRuntime::EngineRuntime(std::size_t workers, std::size_t blocking_threads) : blocking_(blocking_threads) {
  workers_.reserve(workers);
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      auto worker = std::make_unique<Worker>();
      boost::asio::io_context& io = worker->io;
      worker->thread = std::thread([&io] {
        // A handler that throws must not end the worker: serve on.
        for (;;) {
          try {
            io.run();
            return;
          } catch (...) {
          }
        }
      });
      workers_.push_back(std::move(worker));
    }
  } catch (...) {
    // The threads that did start must be gone before their contexts are.
    for (auto& w : workers_) {
      w->work.reset();
      w->io.stop();
      w->thread.join();
    }
    throw;
  }
  // Nobody ever waits for them: the runtime is never shut down.
  for (auto& w : workers_) w->thread.detach();
}

void EngineRuntime::spawn(boost::asio::awaitable<void> task) {
  Worker* least = workers_.front().get();
  for (auto& w : workers_) {
    if (w->tasks.load(std::memory_order_relaxed) < least->tasks.load(std::memory_order_relaxed)) least = w.get();
  }
  least->tasks.fetch_add(1, std::memory_order_relaxed);
  // The count drops when the task's frame is gone, whichever way it ended.
  struct Leaving {
    std::atomic<std::size_t>* tasks;
    ~Leaving() { tasks->fetch_sub(1, std::memory_order_relaxed); }
  };
  auto counted = [](boost::asio::awaitable<void> body, std::atomic<std::size_t>* tasks) -> boost::asio::awaitable<void> {
    const Leaving leaving{tasks};
    co_await std::move(body);
  };
  boost::asio::co_spawn(boost::asio::make_strand(least->io), counted(std::move(task), &least->tasks),
                        boost::asio::detached);
}

EngineRuntime& runtime_once_init() {
  if (EngineRuntime* rt = g_runtime.load(std::memory_order_acquire)) return *rt;
  // A build that throws leaves the flag unset, so the next call tries again.
  std::call_once(g_runtime_once, [] { g_runtime.store(build_engine_runtime(), std::memory_order_release); });
  return *g_runtime.load(std::memory_order_acquire);
}

bool engine_runtime_built() noexcept { return g_runtime.load(std::memory_order_acquire) != nullptr; }

void spawn_on_engine_runtime(boost::asio::awaitable<void> task) { runtime_once_init().spawn(std::move(task)); }

// ---- Task frame ----
//
// Each frame's first step is a trip through the pool: a caller on an engine
// thread (one that starts its next operation from a callback) would
// otherwise run the task, and maybe its callback, inside its own call. The
// trip is inside the frame, so even its failure gets the callback.

boost::asio::awaitable<void> single_task(SingleTaskBody body, SingleResultCallback callback, void* ctx) {
  ResultFFI failure{};
  try {
    co_await boost::asio::post(boost::asio::use_awaitable);
    Result<TaskText, FfiError> outcome = co_await std::move(body);
    if (outcome) {
      const auto [ptr, len] = borrowed(*outcome);
      call_back(callback, ctx, ptr, len, success_result());
      co_return;
    }
    failure = error_to_result_ffi(outcome.error());
  } catch (...) {
    failure = caught_to_result_ffi(std::current_exception());
  }
  call_back(callback, ctx, static_cast<const char*>(nullptr), std::uint64_t{0}, failure);
}

boost::asio::awaitable<void> double_task(DoubleTaskBody body, DoubleResultCallback callback, void* ctx) {
  ResultFFI failure{};
  try {
    co_await boost::asio::post(boost::asio::use_awaitable);
    Result<std::pair<TaskText, TaskText>, FfiError> outcome = co_await std::move(body);
    if (outcome) {
      const auto [first, first_len] = borrowed(outcome->first);
      const auto [second, second_len] = borrowed(outcome->second);
      call_back(callback, ctx, first, first_len, second, second_len, success_result());
      co_return;
    }
    failure = error_to_result_ffi(outcome.error());
  } catch (...) {
    failure = caught_to_result_ffi(std::current_exception());
  }
  call_back(callback, ctx, static_cast<const char*>(nullptr), std::uint64_t{0}, static_cast<const char*>(nullptr),
            std::uint64_t{0}, failure);
}

void start_task(SingleTaskBody body, SingleResultCallback callback, void* ctx) {
  runtime_once_init();
  spawn_on_engine_runtime(single_task(std::move(body), callback, ctx));
}

void start_task(DoubleTaskBody body, DoubleResultCallback callback, void* ctx) {
  runtime_once_init();
  spawn_on_engine_runtime(double_task(std::move(body), callback, ctx));
}

}  // namespace lumenar::executor::c_api

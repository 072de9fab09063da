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

EngineRuntime::EngineRuntime(std::size_t workers, std::size_t blocking_threads)
    : io_(static_cast<int>(workers)), work_(io_.get_executor()), blocking_(blocking_threads) {
  workers_.reserve(workers);
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      workers_.emplace_back([this] {
        // A handler that throws must not end the worker: serve on.
        for (;;) {
          try {
            io_.run();
            return;
          } catch (...) {
          }
        }
      });
    }
  } catch (...) {
    // The threads that did start must be gone before the io_context is.
    work_.reset();
    io_.stop();
    for (auto& t : workers_) t.join();
    throw;
  }
  // Nobody ever waits for them: the runtime is never shut down.
  for (auto& t : workers_) t.detach();
}

EngineRuntime& runtime_once_init() {
  if (EngineRuntime* rt = g_runtime.load(std::memory_order_acquire)) return *rt;
  // A build that throws leaves the flag unset, so the next call tries again.
  std::call_once(g_runtime_once, [] { g_runtime.store(build_engine_runtime(), std::memory_order_release); });
  return *g_runtime.load(std::memory_order_acquire);
}

bool engine_runtime_built() noexcept { return g_runtime.load(std::memory_order_acquire) != nullptr; }

void spawn_on_engine_runtime(boost::asio::awaitable<void> task) {
  EngineRuntime& rt = runtime_once_init();
  boost::asio::co_spawn(boost::asio::make_strand(rt.io()), std::move(task), boost::asio::detached);
}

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

}  // namespace lumenar::executor::c_api

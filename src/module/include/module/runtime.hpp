// The module runtime: the thread pool on which asynchronous method bodies run.
// Separate from the engine's own runtime; built once at import and kept for
// the life of the process. Knows nothing of Python.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/worker_threads.hpp"

namespace lumenar::module {

// LUMENAR_WORKER_THREADS overrides the number of worker threads (default:
// one per CPU this process may use).
using lumenar::kMaxWorkerThreads;
using lumenar::kWorkerThreadsVariable;

class RuntimeBuildError final : public Error {
 public:
  explicit RuntimeBuildError(std::string detail) : detail_(std::move(detail)) {}
  const std::string& detail() const noexcept { return detail_; }
  // "module runtime could not be built: <detail>"
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  std::string detail_;
};

// The worker count for the variable's value (null when unset) and the CPUs available.
Result<std::size_t, RuntimeBuildError> worker_count(const char* variable_value, std::size_t cpus);
// CPUs this process may run on (its affinity mask), at least 1.
std::size_t available_cpus() noexcept;

class Runtime {
 public:
  // Starts `workers` threads serving one io_context (I/O and timers). If a
  // thread cannot be started, the ones already running are stopped again.
  static Result<std::unique_ptr<Runtime>, RuntimeBuildError> build(std::size_t workers);
  // Workers count from the environment.
  static Result<std::unique_ptr<Runtime>, RuntimeBuildError> build_default();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops and joins the workers (the module's own runtime is never destroyed).
  ~Runtime();

  boost::asio::io_context& io() noexcept { return io_; }
  std::size_t workers() const noexcept { return threads_.size(); }

 private:
  Runtime() = default;
  void stop() noexcept;

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace lumenar::module

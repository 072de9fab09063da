// What the engine's runtimes and the Python module's runtime share when they
// start their pools: the worker count from the environment and a signal mask
// that leaves signals to the host's own threads.
#pragma once

#include <signal.h>

#include <cstddef>
#include <optional>

namespace lumenar {

// The variable that sets the number of worker threads (a decimal count,
// 1..=kMaxWorkerThreads); unset, one per processor available.
inline constexpr const char* kWorkerThreadsVariable = "LUMENAR_WORKER_THREADS";
inline constexpr std::size_t kMaxWorkerThreads = 1024;

// The worker count for a value of that variable (null when unset); none for
// a value that is not a count in range. Each caller decides how to fail.
std::optional<std::size_t> worker_count_from(const char* value, std::size_t processors) noexcept;
// Processors this process may run on (its affinity mask), at least 1.
std::size_t available_processors() noexcept;
// worker_count_from() on the variable as set in this process's environment.
std::optional<std::size_t> worker_count_from_environment() noexcept;

// Blocks every signal on this thread while alive, so that the threads it
// starts inherit a full mask; the previous mask comes back on destruction.
class BlockSignals {
 public:
  BlockSignals() noexcept;
  ~BlockSignals();
  BlockSignals(const BlockSignals&) = delete;
  BlockSignals& operator=(const BlockSignals&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace lumenar

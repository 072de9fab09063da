/*
 * Decides how many worker threads to run: a count in the environment variable named by
 * kWorkerThreadsVariable overrides the number of processors. BlockSignals blocks every signal on
 * its thread while it lives and then restores the previous mask.
 */
#include "base/worker_threads.hpp"

#include <pthread.h>
#include <sched.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

namespace lumenar {

std::optional<std::size_t> worker_count_from(const char* value, std::size_t processors) noexcept {
  // When the variable is unset the processor count is used, and never less than 1.
  if (value == nullptr) return processors == 0 ? std::size_t{1} : processors;
  const std::string_view text(value);
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Refuses empty text, signs, trailing characters such as "4x", zero and counts above
  // kMaxWorkerThreads.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n == 0 || n > kMaxWorkerThreads) {
    return std::nullopt;
  }
  return n;
}

std::size_t available_processors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first, so a process pinned to 2 of 8 CPUs gets 2.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::optional<std::size_t> worker_count_from_environment() noexcept {
  return worker_count_from(std::getenv(kWorkerThreadsVariable), available_processors());
}

BlockSignals::BlockSignals() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved_);
}

BlockSignals::~BlockSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace lumenar

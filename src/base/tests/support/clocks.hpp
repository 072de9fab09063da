// Clocks for tests and benchmarks, in seconds as doubles.
#pragma once

#include <time.h>

#include <chrono>

namespace lumenar::test_support {

// This thread's CPU time: a party on a thread of its own sees its own share.
inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Every thread of this process, pool threads included (signing may hand
// work to a compute pool, which no party's thread CPU time shows).
inline double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace lumenar::test_support

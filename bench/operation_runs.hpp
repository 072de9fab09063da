// Shared by the benchmarks of operation runs through the local relay: a
// batch of runs timed from the parties' start to the last result (room
// creation excluded), p50 and p95 over repetitions, and a main that starts
// the relay and makes one 2-of-3 key first.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "operation_harness.hpp"

namespace lumenar::executor::testing::bench {

inline constexpr int kThreads = 4;

inline std::optional<EcdsaKey> g_key;  // 2-of-3

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

template <class T>
bool all_ok(const std::vector<Result<T, Error>>& results, benchmark::State& state) {
  for (const auto& r : results) {
    if (!r.ok()) {
      state.SkipWithError(r.error().to_string().c_str());
      return false;
    }
  }
  return true;
}

// Times one batch of runs made by `make` for a fresh room of `n`.
template <class T, class Make>
void timed_runs(benchmark::State& state, std::uint16_t n, Make make) {
  for (auto _ : state) {
    const RoomArgs room = new_room(n);
    std::vector<asio::awaitable<Result<T, Error>>> runs = make(room);
    const auto start = std::chrono::steady_clock::now();
    auto results = run_parties(std::move(runs), kThreads);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!all_ok(results, state)) return;
  }
}

// One timed batch per iteration, `repetitions` of them, p50 and p95 reported.
inline void configure(benchmark::internal::Benchmark* b, int repetitions) {
  b->Iterations(1)
      ->Repetitions(repetitions)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); })
      ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); })
      ->ReportAggregatesOnly(true);
}

// Starts the relay (without python3-aiohttp: says so and measures nothing),
// makes g_key, runs the registered benchmarks.
inline int run_with_key(int argc, char** argv, const char* name) {
  benchmark::Initialize(&argc, argv);
  try {
    local_relay();
  } catch (const std::exception& e) {
    std::printf("%s: the local relay is not available (%s); nothing measured\n", name, e.what());
    return 0;
  }
  try {
    g_key = generate_ecdsa_key(3, 2);
  } catch (const std::exception& e) {
    std::printf("%s: %s\n", name, e.what());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_key.reset();
  return 0;
}

}  // namespace lumenar::executor::testing::bench

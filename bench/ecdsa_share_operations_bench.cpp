// ECDSA refresh, reshare and import runs end to end through the local relay
// over TLS on loopback, every party in this process, all 2-of-3: refresh by
// the three holders; reshare to a new 2-of-3 set of two holders and one
// newcomer; import of a key by one party into three. Wall time from the
// parties' start to the last party's result (room creation excluded),
// median and 95th percentile over 25 runs each. Starts
// relay/lumenar_relay.py itself; without python3-aiohttp it says so and
// runs nothing.
#define LUMENAR_RELAY_PROCESS_ONLY
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "operation_harness.hpp"

namespace {

namespace asio = boost::asio;
using namespace lumenar;
using namespace lumenar::executor;
using namespace lumenar::executor::testing;
using Clock = std::chrono::steady_clock;
using RunError = lumenar::executor::Error;
using ShareRun = asio::awaitable<Result<EcdsaSecretShare, RunError>>;

constexpr int kRuns = 25;
constexpr int kThreads = 4;

std::optional<EcdsaKey> g_key;  // 2-of-3

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// Times one batch of runs made by `make` for a fresh room of `n`.
template <class Make>
void timed_runs(benchmark::State& state, std::uint16_t n, Make make) {
  for (auto _ : state) {
    const RoomArgs room = new_room(n);
    std::vector<ShareRun> runs = make(room);
    const auto start = Clock::now();
    auto results = run_parties(std::move(runs), kThreads);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    for (const auto& r : results) {
      if (!r.ok()) return state.SkipWithError(r.error().to_string().c_str());
    }
  }
}

void BM_Refresh2of3(benchmark::State& state) {
  timed_runs(state, 3, [](const RoomArgs& room) {
    std::vector<ShareRun> runs;
    for (const auto& share : g_key->shares) runs.push_back(run_ecdsa_refresh(room, share));
    return runs;
  });
}

// Holders 1 and 2 stay, a newcomer takes the third place.
void BM_Reshare2of3(benchmark::State& state) {
  timed_runs(state, 3, [](const RoomArgs& room) {
    const auto newcomer = noise::generate_keypair();
    const KeygenIds ids{g_key->keypairs[0].public_key(), g_key->keypairs[1].public_key(), newcomer.public_key()};
    std::vector<ShareRun> runs;
    runs.push_back(run_ecdsa_reshare_remaining_party(room, 2, g_key->shares[0], ids));
    runs.push_back(run_ecdsa_reshare_remaining_party(room, 2, g_key->shares[1], ids));
    runs.push_back(run_ecdsa_reshare_new_party(room, 2, newcomer, ids));
    return runs;
  });
}

void BM_Import2of3(benchmark::State& state) {
  timed_runs(state, 3, [](const RoomArgs& room) {
    const auto pairs = sorted_keypairs(3);
    SecretArray<32> key;
    key[31] = 7;
    std::vector<ShareRun> runs;
    runs.push_back(run_ecdsa_import_importer(room, 2, key, std::nullopt, pairs[0], keygen_ids(pairs)));
    runs.push_back(run_ecdsa_import_recipient(room, 2, pairs[1], keygen_ids(pairs)));
    runs.push_back(run_ecdsa_import_recipient(room, 2, pairs[2], keygen_ids(pairs)));
    return runs;
  });
}

void configure(benchmark::internal::Benchmark* b) {
  b->Iterations(1)
      ->Repetitions(kRuns)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); })
      ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); })
      ->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_Refresh2of3)->Apply(configure);
BENCHMARK(BM_Reshare2of3)->Apply(configure);
BENCHMARK(BM_Import2of3)->Apply(configure);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    local_relay();
  } catch (const std::exception& e) {
    std::printf("ecdsa_share_operations_bench: the local relay is not available (%s); nothing measured\n", e.what());
    return 0;
  }
  try {
    g_key = generate_ecdsa_key(3, 2);
  } catch (const std::exception& e) {
    std::printf("ecdsa_share_operations_bench: %s\n", e.what());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_key.reset();
  return 0;
}

// Ed25519 operation runs end to end through the local relay over TLS on
// loopback, every party in this process, beside an empty session (connect,
// roster, handshakes, version agreement, a handler that returns at once) in
// the same run: wall time from the parties' start to the last result (room
// creation excluded), median and 95th percentile over 25 runs each; and 20
// signing sessions of a 2-of-3 key at once through one relay. Starts
// relay/lumenar_relay.py itself; without python3-aiohttp it says so and
// runs nothing.
#define LUMENAR_RELAY_PROCESS_ONLY
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "executor/ed25519_operations.hpp"
#include "operation_runs.hpp"

namespace {

namespace asio = boost::asio;
using namespace lumenar;
using namespace lumenar::executor;
using namespace lumenar::executor::testing;
using namespace lumenar::executor::testing::bench;
using Clock = std::chrono::steady_clock;
using RunError = lumenar::executor::Error;

constexpr int kRuns = 25;
constexpr int kConcurrentSessions = 20;

struct EdKey {
  std::vector<noise::TransportKeypair> keypairs;
  std::vector<Ed25519SecretShare> shares;
};
std::optional<EdKey> g_ed;

asio::awaitable<Result<int, RunError>> empty_session(RoomArgs room, noise::TransportKeypair own, KeygenIds ids) {
  std::vector<noise::PublicKey> keys(ids.begin(), ids.end());
  auto open = open_session_party_set(room.server, room.room, std::move(own), std::move(keys), "bench_empty",
                                     static_cast<std::uint16_t>(ids.size()), 2, room.config);
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<int> registry(std::move(*opened));
  registry.extend_prologue(std::string_view("EMPTY SESSION"));
  registry.register_version_handler(Version::v1_1_0(), [](mpc::Executor) -> asio::awaitable<Result<int, RunError>> {
    co_return 0;
  });
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

void BM_EmptySession2(benchmark::State& state) {
  timed_runs<int>(state, 2, [](const RoomArgs& room) {
    const auto pairs = sorted_keypairs(2);
    std::vector<asio::awaitable<Result<int, RunError>>> runs;
    for (const auto& p : pairs) runs.push_back(empty_session(room, p, keygen_ids(pairs)));
    return runs;
  });
}

void BM_EmptySession3(benchmark::State& state) {
  timed_runs<int>(state, 3, [](const RoomArgs& room) {
    const auto pairs = sorted_keypairs(3);
    std::vector<asio::awaitable<Result<int, RunError>>> runs;
    for (const auto& p : pairs) runs.push_back(empty_session(room, p, keygen_ids(pairs)));
    return runs;
  });
}

void BM_Keygen2of3(benchmark::State& state) {
  timed_runs<Ed25519SecretShare>(state, 3, [](const RoomArgs& room) {
    const auto pairs = sorted_keypairs(3);
    std::vector<asio::awaitable<Result<Ed25519SecretShare, RunError>>> runs;
    for (const auto& p : pairs) runs.push_back(run_ed25519_keygen(room, KeygenParams{3, 2, p, keygen_ids(pairs)}));
    return runs;
  });
}

std::vector<std::uint8_t> message_of(int i) {
  const std::string text = "bench message " + std::to_string(i);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void BM_Sign2of3(benchmark::State& state) {
  int round = 0;
  timed_runs<Ed25519SignatureBytes>(state, 2, [&round](const RoomArgs& room) {
    const auto message = message_of(round++);
    std::vector<asio::awaitable<Result<Ed25519SignatureBytes, RunError>>> runs;
    for (int id : {1, 2}) runs.push_back(run_ed25519_sign(room, Ed25519SignParams{&g_ed->shares[id - 1], message, {}}));
    return runs;
  });
}

void BM_Export2of3(benchmark::State& state) {
  using Extracted = std::optional<frost_ed25519::Ed25519ExtendedPrivateKey>;
  timed_runs<Extracted>(state, 2, [](const RoomArgs& room) {
    const auto target = g_ed->keypairs[0].public_key();
    std::vector<asio::awaitable<Result<Extracted, RunError>>> runs;
    for (int id : {1, 2}) {
      runs.push_back(run_ed25519_extract(room, Ed25519ExportParams{&g_ed->shares[id - 1], target}));
    }
    return runs;
  });
}

void BM_Refresh2of3(benchmark::State& state) {
  timed_runs<Ed25519SecretShare>(state, 3, [](const RoomArgs& room) {
    std::vector<asio::awaitable<Result<Ed25519SecretShare, RunError>>> runs;
    for (const auto& s : g_ed->shares) runs.push_back(run_ed25519_refresh(room, s));
    return runs;
  });
}

void BM_Import2of3(benchmark::State& state) {
  timed_runs<Ed25519SecretShare>(state, 3, [](const RoomArgs& room) {
    const auto pairs = sorted_keypairs(3);
    std::vector<asio::awaitable<Result<Ed25519SecretShare, RunError>>> runs;
    SecretArray<32> seed;
    seed[0] = 7;
    runs.push_back(run_ed25519_import_importer(room, 2, seed, false, pairs[0], keygen_ids(pairs)));
    for (int i : {1, 2}) runs.push_back(run_ed25519_import_recipient(room, 2, pairs[i], keygen_ids(pairs)));
    return runs;
  });
}

// 20 rooms, 40 parties, all started at once on one pool.
void BM_ConcurrentSign2of3(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    std::vector<asio::awaitable<Result<Ed25519SignatureBytes, RunError>>> runs;
    for (int s = 0; s < kConcurrentSessions; ++s) {
      const RoomArgs room = new_room(2);
      const auto message = message_of(1000 * (round + 1) + s);
      for (int id : {1, 3}) {
        runs.push_back(run_ed25519_sign(room, Ed25519SignParams{&g_ed->shares[id - 1], message, {}}));
      }
    }
    ++round;
    const auto start = Clock::now();
    auto results = run_parties(std::move(runs), kThreads);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!all_ok(results, state)) return;
    state.counters["signatures_per_s"] = kConcurrentSessions / seconds;
  }
}

}  // namespace

BENCHMARK(BM_EmptySession2)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_EmptySession3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_Keygen2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_Sign2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_Export2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_Refresh2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_Import2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_ConcurrentSign2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, 5); });

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    local_relay();
  } catch (const std::exception& e) {
    std::printf("ed25519_operations_bench: the local relay is not available (%s); nothing measured\n", e.what());
    return 0;
  }
  {
    EdKey key;
    key.keypairs = sorted_keypairs(3);
    const RoomArgs room = new_room(3);
    std::vector<asio::awaitable<Result<Ed25519SecretShare, RunError>>> runs;
    for (const auto& p : key.keypairs) {
      runs.push_back(run_ed25519_keygen(room, KeygenParams{3, 2, p, keygen_ids(key.keypairs)}));
    }
    for (auto& r : run_parties(std::move(runs))) {
      if (!r.ok()) {
        std::printf("ed25519_operations_bench: key generation failed: %s\n", r.error().to_string().c_str());
        return 1;
      }
      key.shares.push_back(std::move(*r));
    }
    g_ed = std::move(key);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_ed.reset();
  return 0;
}

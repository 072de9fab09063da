// ECDSA operation runs end to end through the local relay over TLS on
// loopback, every party in this process: 2-of-3 key generation, signing by
// two parties and export to one of two, wall time from the parties' start to
// the last party's result (room creation excluded), median and 95th
// percentile over 25 runs each; and 20 signing sessions of a 2-of-3 key at
// once through one relay, with the time per signature. Beside them, over 20
// runs each, 2-of-3 key generation, refresh and export under the legacy
// generation (every party announcing v1.1.0) and the current generation's
// refresh. Starts
// relay/lumenar_relay.py itself; without python3-aiohttp it says so and
// runs nothing.
#define LUMENAR_RELAY_PROCESS_ONLY
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/hash.hpp"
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
void BM_Keygen2of3(benchmark::State& state) {
  timed_runs<EcdsaSecretShare>(state, 3, [](const RoomArgs& room) {
    const auto pairs = sorted_keypairs(3);
    std::vector<asio::awaitable<Result<EcdsaSecretShare, RunError>>> runs;
    for (const auto& p : pairs) runs.push_back(run_ecdsa_keygen(room, KeygenParams{3, 2, p, keygen_ids(pairs)}));
    return runs;
  });
}

crypto::Digest32 hash_of(int i) {
  const std::string text = "bench message " + std::to_string(i);
  return crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void BM_Sign2of3(benchmark::State& state) {
  int round = 0;
  timed_runs<SignatureRecord>(state, 2, [&round](const RoomArgs& room) {
    const auto hash = hash_of(round++);
    std::vector<asio::awaitable<Result<SignatureRecord, RunError>>> runs;
    for (int id : {1, 2}) runs.push_back(run_ecdsa_sign(room, SignParams{&g_key->shares[id - 1], hash, {}}));
    return runs;
  });
}

void BM_Export2of3(benchmark::State& state) {
  using Extracted = std::optional<ecdsa::ExtendedPrivateKey>;
  timed_runs<Extracted>(state, 2, [](const RoomArgs& room) {
    const auto target = g_key->keypairs[0].public_key();
    std::vector<asio::awaitable<Result<Extracted, RunError>>> runs;
    for (int id : {1, 2}) runs.push_back(run_ecdsa_extract(room, ExportParams{&g_key->shares[id - 1], target}));
    return runs;
  });
}

// ---- The legacy generation beside the current one ----

constexpr int kLegacyRuns = 20;

RoomArgs announcing_v1_1_0(RoomArgs room) {
  room.options.announced = Version::v1_1_0();
  return room;
}

std::vector<asio::awaitable<Result<EcdsaSecretShare, RunError>>> keygen_runs(const RoomArgs& room) {
  const auto pairs = sorted_keypairs(3);
  std::vector<asio::awaitable<Result<EcdsaSecretShare, RunError>>> runs;
  for (const auto& p : pairs) runs.push_back(run_ecdsa_keygen(room, KeygenParams{3, 2, p, keygen_ids(pairs)}));
  return runs;
}

// A 2-of-3 key with format-2 shares, made once through the relay.
const std::vector<EcdsaSecretShare>& legacy_shares() {
  static const std::vector<EcdsaSecretShare> shares = [] {
    std::vector<EcdsaSecretShare> out;
    for (auto& r : run_parties(keygen_runs(announcing_v1_1_0(new_room(3))), kThreads)) {
      if (!r.ok()) throw std::runtime_error("legacy key generation failed: " + r.error().to_string());
      out.push_back(std::move(*r));
    }
    return out;
  }();
  return shares;
}

void BM_LegacyKeygen2of3(benchmark::State& state) {
  timed_runs<EcdsaSecretShare>(state, 3, [](const RoomArgs& room) { return keygen_runs(announcing_v1_1_0(room)); });
}

void BM_Refresh2of3(benchmark::State& state) {
  timed_runs<EcdsaSecretShare>(state, 3, [](const RoomArgs& room) {
    std::vector<asio::awaitable<Result<EcdsaSecretShare, RunError>>> runs;
    for (const auto& share : g_key->shares) runs.push_back(run_ecdsa_refresh(room, share));
    return runs;
  });
}

void BM_LegacyRefresh2of3(benchmark::State& state) {
  const auto& shares = legacy_shares();
  timed_runs<EcdsaSecretShare>(state, 3, [&shares](const RoomArgs& room) {
    std::vector<asio::awaitable<Result<EcdsaSecretShare, RunError>>> runs;
    for (const auto& share : shares) runs.push_back(run_ecdsa_refresh(announcing_v1_1_0(room), share));
    return runs;
  });
}

void BM_LegacyExport2of3(benchmark::State& state) {
  using Extracted = std::optional<ecdsa::ExtendedPrivateKey>;
  const auto& shares = legacy_shares();
  timed_runs<Extracted>(state, 2, [&shares](const RoomArgs& room) {
    const auto target = shares[0].transport_keypair.public_key();
    std::vector<asio::awaitable<Result<Extracted, RunError>>> runs;
    for (int id : {1, 2}) {
      runs.push_back(run_ecdsa_extract(announcing_v1_1_0(room), ExportParams{&shares[id - 1], target}));
    }
    return runs;
  });
}

// 20 rooms, 40 parties, all started at once on one pool.
void BM_ConcurrentSign2of3(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    std::vector<asio::awaitable<Result<SignatureRecord, RunError>>> runs;
    for (int s = 0; s < kConcurrentSessions; ++s) {
      const RoomArgs room = new_room(2);
      const auto hash = hash_of(1000 * (round + 1) + s);
      for (int id : {1, 3}) runs.push_back(run_ecdsa_sign(room, SignParams{&g_key->shares[id - 1], hash, {}}));
    }
    ++round;
    const auto start = Clock::now();
    auto results = run_parties(std::move(runs), kThreads);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!all_ok(results, state)) return;
    state.counters["ms_per_signature"] = 1000.0 * seconds / kConcurrentSessions;
  }
}

}  // namespace

BENCHMARK(BM_Keygen2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_Sign2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_Export2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_LegacyKeygen2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kLegacyRuns); });
BENCHMARK(BM_Refresh2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kLegacyRuns); });
BENCHMARK(BM_LegacyRefresh2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kLegacyRuns); });
BENCHMARK(BM_LegacyExport2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kLegacyRuns); });
BENCHMARK(BM_ConcurrentSign2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, 5); });

int main(int argc, char** argv) { return run_with_key(argc, argv, "ecdsa_operations_bench"); }

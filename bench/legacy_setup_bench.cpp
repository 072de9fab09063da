// The legacy multiplier set-up of one signer pair (base OT and punctured
// trees), both sides in process, each on a thread of its own: wall p50/p95,
// each side's thread CPU time and the process's CPU time per side (compute
// pool included), bytes each side queues. Beside it, the current
// generation's set-up of one OT-extension direction (its base OT and trees)
// in the same run; a current signing pair runs two of those.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ecdsa/sign/ot_setup.hpp"
#include "ecdsa_legacy/mul_setup.hpp"
#include "in_process_parties.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/in_process.hpp"

namespace {

namespace asio = boost::asio;
using lumenar::mpc::Executor;
using lumenar::mpc::PartyId;

// Whether the side's set-up succeeded.
using Run = bool;

asio::awaitable<Run> legacy_side(Executor root) {
  const bool alice = root.party_id() == PartyId(1);
  auto pair = lumenar::mpc::two_party_executor(std::move(root), PartyId(alice ? 2 : 1));
  if (alice) {
    auto a = co_await lumenar::ecdsa_legacy::mul_alice_init(std::move(pair));
    co_return a.ok();
  }
  auto b = co_await lumenar::ecdsa_legacy::mul_bob_init(std::move(pair));
  co_return b.ok();
}

asio::awaitable<Run> current_side(Executor root) {
  const bool sender = root.party_id() == PartyId(1);
  auto pair = lumenar::mpc::two_party_executor(std::move(root), PartyId(sender ? 2 : 1));
  if (sender) {
    auto s = co_await lumenar::ecdsa::ote_sender_setup(std::move(pair));
    co_return s.ok();
  }
  auto r = co_await lumenar::ecdsa::ote_receiver_setup(std::move(pair));
  co_return r.ok();
}

void run_pair_bench(benchmark::State& state, const lumenar::bench::Protocol<Run>& protocol) {
  const std::vector<PartyId> parties{PartyId(1), PartyId(2)};
  std::array<std::uint64_t, 3> bytes{};
  std::vector<double> walls;
  std::array<double, 2> cpu{};
  const double process0 = lumenar::bench::process_cpu_seconds();
  for (auto _ : state) {
    auto net = lumenar::mpc::InProcessNetwork::create(2);
    net->set_filter([&bytes](PartyId from, PartyId, lumenar::mpc::Plaintext& payload) {
      bytes[from.value()] += payload.size();
      return lumenar::mpc::FilterAction::Deliver;
    });
    const double start = lumenar::bench::steady_seconds();
    auto runs = lumenar::bench::run_parties<Run>(net, parties, protocol);
    walls.push_back(lumenar::bench::steady_seconds() - start);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].error || !*runs[i].result) {
        state.SkipWithError("set-up failed");
        return;
      }
      cpu[i] += runs[i].cpu_seconds;
    }
  }
  const double process = lumenar::bench::process_cpu_seconds() - process0;
  const double runs = static_cast<double>(state.iterations());
  state.counters["p50_ms"] = lumenar::bench::percentile(walls, 0.50) * 1e3;
  state.counters["p95_ms"] = lumenar::bench::percentile(walls, 0.95) * 1e3;
  state.counters["cpu_ms_party1"] = cpu[0] / runs * 1e3;
  state.counters["cpu_ms_party2"] = cpu[1] / runs * 1e3;
  state.counters["process_cpu_ms_party"] = process / (2 * runs) * 1e3;
  state.counters["bytes_sent_party1"] = static_cast<double>(bytes[1]) / runs;
  state.counters["bytes_sent_party2"] = static_cast<double>(bytes[2]) / runs;
}

// Party 1 is Alice (base-OT receiver), party 2 Bob (base-OT sender, trees).
void BM_LegacyMulSetupPair(benchmark::State& state) {
  const lumenar::bench::Protocol<Run> protocol = [](Executor root) { return legacy_side(std::move(root)); };
  run_pair_bench(state, protocol);
}
BENCHMARK(BM_LegacyMulSetupPair)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

// Party 1 is the extension sender (base-OT receiver), party 2 the receiver.
void BM_CurrentOteSetupOneDirection(benchmark::State& state) {
  const lumenar::bench::Protocol<Run> protocol = [](Executor root) { return current_side(std::move(root)); };
  run_pair_bench(state, protocol);
}
BENCHMARK(BM_CurrentOteSetupOneDirection)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

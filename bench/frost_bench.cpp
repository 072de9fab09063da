// FROST Ed25519 in process: key generation (2-of-3, 3-of-5, 100 parties)
// and 2-of-3 signing, every party on a thread of its own; wall time per
// run, and CPU time per party (its thread, and the whole process divided
// among the parties).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/sign.hpp"
#include "in_process_parties.hpp"

namespace {

using lumenar::BoxedError;
using lumenar::Result;
using lumenar::frost_ed25519::FrostKeyShare;
using lumenar::mpc::PartyId;

lumenar::mpc::NumberOfParties count(std::uint16_t v) { return lumenar::mpc::NumberOfParties::create(v).value(); }

template <class R>
void run_and_count(benchmark::State& state, std::uint16_t network_size, const std::vector<PartyId>& parties,
                   const lumenar::bench::Protocol<R>& protocol) {
  double cpu = 0;
  const double process0 = lumenar::bench::process_cpu_seconds();
  for (auto _ : state) {
    auto net = lumenar::mpc::InProcessNetwork::create(network_size);
    auto runs = lumenar::bench::run_parties<R>(net, parties, protocol);
    for (const auto& r : runs) {
      if (r.error || !r.result->ok()) {
        state.SkipWithError("the run failed");
        return;
      }
      cpu += r.cpu_seconds;
    }
  }
  const double party_runs = static_cast<double>(state.iterations()) * static_cast<double>(parties.size());
  state.counters["cpu_ms_party"] = cpu / party_runs * 1e3;
  state.counters["process_cpu_ms_party"] = (lumenar::bench::process_cpu_seconds() - process0) / party_runs * 1e3;
}

void BM_FrostKeygen(benchmark::State& state) {
  const auto t = static_cast<std::uint16_t>(state.range(0));
  const auto n = static_cast<std::uint16_t>(state.range(1));
  using Run = Result<FrostKeyShare, BoxedError>;
  const lumenar::bench::Protocol<Run> keygen = [threshold = count(t)](lumenar::mpc::Executor root) {
    return lumenar::frost_ed25519::ed25519_keygen_latest(std::move(root), threshold);
  };
  run_and_count<Run>(state, n, lumenar::bench::party_range(n), keygen);
}
BENCHMARK(BM_FrostKeygen)
    ->ArgNames({"t", "n"})
    ->Args({2, 3})
    ->Args({3, 5})
    ->Args({2, 100})
    ->Args({51, 100})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Two of the three holders of a 2-of-3 key sign a 32-byte message.
void BM_FrostSign(benchmark::State& state) {
  const auto t = static_cast<std::uint16_t>(state.range(0));
  const auto n = static_cast<std::uint16_t>(state.range(1));
  using Keygen = Result<FrostKeyShare, BoxedError>;
  const lumenar::bench::Protocol<Keygen> keygen = [threshold = count(t)](lumenar::mpc::Executor root) {
    return lumenar::frost_ed25519::ed25519_keygen_latest(std::move(root), threshold);
  };
  std::vector<FrostKeyShare> shares;
  for (auto& r : lumenar::bench::run_parties<Keygen>(lumenar::mpc::InProcessNetwork::create(n),
                                                     lumenar::bench::party_range(n), keygen)) {
    shares.push_back(std::move(*r.result).value());
  }
  const std::vector<std::uint8_t> message(32, 0x5A);
  using Run = Result<lumenar::frost_ed25519::Ed25519Signature, lumenar::frost_ed25519::FrostSignError>;
  const lumenar::bench::Protocol<Run> sign = [&](lumenar::mpc::Executor root) {
    const FrostKeyShare& share = shares[root.party_id().value() - 1];
    return lumenar::frost_ed25519::frost_sign(std::move(root), message, share);
  };
  run_and_count<Run>(state, n, lumenar::bench::party_range(t), sign);
}
BENCHMARK(BM_FrostSign)->ArgNames({"t", "n"})->Args({2, 3})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Key generation in process: whole t-of-n runs, every party on a thread of
// its own (wall time, thread and process CPU time and plaintext bytes per
// party; runs through the relay are in executor_relay_bench), and the
// public-share check for large sessions: one multiplication per party
// instead of one per party and window.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "ecdsa/keygen.hpp"
#include "in_process_parties.hpp"

namespace {

using lumenar::crypto::Point;
using lumenar::crypto::Scalar;
using lumenar::mpc::PartyId;

struct Table {
  std::vector<PartyId> ids;
  lumenar::mpc::PartyMap<Point> shares;
};

// Public shares of a random polynomial of degree t-1 at ids 1, 1+step, ...
Table make_table(std::uint16_t n, std::uint16_t t, std::uint16_t step) {
  std::vector<Scalar> poly;
  for (std::uint16_t i = 0; i < t; ++i) poly.push_back(Scalar::random());
  Table out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const PartyId id(static_cast<std::uint16_t>(1 + i * step));
    out.ids.push_back(id);
    out.shares.insert(id, Point::mul_generator(lumenar::ecdsa::evaluate_polynomial_at_party(poly, id)));
  }
  return out;
}

void BM_WindowCheck(benchmark::State& state) {
  const auto n = static_cast<std::uint16_t>(state.range(0));
  const auto step = static_cast<std::uint16_t>(state.range(1));
  const auto t = static_cast<std::uint16_t>(state.range(2));
  const Table table = make_table(n, t, step);
  for (auto _ : state) {
    auto key = lumenar::ecdsa::check_lagrange_windows(table.ids, t, table.shares);
    benchmark::DoNotOptimize(key);
  }
}
// {party count, id spacing, threshold}; spacing 2 leaves a gap after every id.
BENCHMARK(BM_WindowCheck)
    ->ArgNames({"n", "step", "t"})
    ->Args({16, 1, 8})
    ->Args({100, 1, 2})
    ->Args({100, 1, 50})
    ->Args({100, 1, 100})
    ->Args({256, 1, 128})
    ->Args({2048, 1, 1024})
    ->Args({8192, 1, 4096})
    ->Args({2048, 2, 1024})
    ->Unit(benchmark::kMillisecond);

// A whole key generation (tag coin toss, shares, committed proofs, window
// check) among n in-process parties.
void BM_Keygen(benchmark::State& state) {
  const auto t = static_cast<std::uint16_t>(state.range(0));
  const auto n = static_cast<std::uint16_t>(state.range(1));
  const auto threshold = lumenar::mpc::NumberOfParties::create(t).value();
  using Run = lumenar::Result<lumenar::ecdsa::KeyPair, lumenar::BoxedError>;
  const lumenar::bench::Protocol<Run> keygen = [threshold](lumenar::mpc::Executor root) {
    return lumenar::ecdsa::ecdsa_keygen_latest(std::move(root), threshold);
  };
  const auto parties = lumenar::bench::party_range(n);
  std::vector<std::uint64_t> bytes(n + 1u, 0);
  double cpu = 0;
  const double process0 = lumenar::bench::process_cpu_seconds();
  for (auto _ : state) {
    auto net = lumenar::mpc::InProcessNetwork::create(n);
    net->set_filter([&bytes](PartyId from, PartyId, lumenar::mpc::Plaintext& payload) {
      bytes[from.value()] += payload.size();
      return lumenar::mpc::FilterAction::Deliver;
    });
    auto runs = lumenar::bench::run_parties<Run>(net, parties, keygen);
    for (const auto& r : runs) {
      if (r.error || !r.result->ok()) {
        state.SkipWithError("key generation failed");
        return;
      }
      cpu += r.cpu_seconds;
    }
  }
  const double process = lumenar::bench::process_cpu_seconds() - process0;
  const double party_runs = static_cast<double>(state.iterations()) * n;
  state.counters["process_cpu_ms_party"] = process / party_runs * 1e3;
  std::uint64_t total = 0;
  for (auto b : bytes) total += b;
  state.counters["cpu_ms_party"] = cpu / party_runs * 1e3;
  state.counters["sent_bytes_party"] = static_cast<double>(total) / party_runs;
}
BENCHMARK(BM_Keygen)->ArgNames({"t", "n"})->Args({2, 3})->Args({3, 5})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace


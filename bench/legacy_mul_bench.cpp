// The legacy two-party multiplier of one signer pair, in process, each side
// on a thread of its own: one preprocessing of the four entries a signing
// uses and one two-input multiplication, on set-up records made once by the
// real set-up. Wall p50/p95 per run, CPU per side (its thread), the whole
// process's CPU per run (the compute pool included), and the payload bytes
// each side queues (tags included).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "ecdsa_legacy/mul_setup.hpp"
#include "ecdsa_legacy/two_party_mul.hpp"
#include "in_process_parties.hpp"

namespace {

namespace asio = boost::asio;
using lumenar::crypto::Scalar;
using lumenar::ecdsa_legacy::MulAlice;
using lumenar::ecdsa_legacy::MulBob;
using lumenar::mpc::PartyId;

const PartyId kAlice(1);
const PartyId kBob(2);

struct Records {
  std::optional<MulAlice> alice;
  std::optional<MulBob> bob;
};

asio::awaitable<bool> set_up(Records* out, lumenar::mpc::Executor root) {
  const bool alice = root.party_id() == kAlice;
  auto pair = lumenar::mpc::two_party_executor(std::move(root), alice ? kBob : kAlice);
  if (alice) {
    auto r = co_await lumenar::ecdsa_legacy::mul_alice_init(std::move(pair));
    if (!r.ok()) co_return false;
    out->alice.emplace(std::move(r->record));
  } else {
    auto r = co_await lumenar::ecdsa_legacy::mul_bob_init(std::move(pair));
    if (!r.ok()) co_return false;
    out->bob.emplace(std::move(r->record));
  }
  co_return true;
}

asio::awaitable<bool> preprocess_and_multiply(const Records* records, lumenar::mpc::Executor root) {
  const bool alice = root.party_id() == kAlice;
  auto pair = lumenar::mpc::two_party_executor(std::move(root), alice ? kBob : kAlice);
  std::vector<Scalar> inputs = {Scalar::random(), Scalar::random()};
  if (alice) {
    auto pool = co_await lumenar::ecdsa_legacy::mul_alice_preprocess(
        std::move(pair), lumenar::ecdsa_legacy::kSigningEntries, *records->alice);
    if (!pool.ok()) co_return false;
    auto z = co_await lumenar::ecdsa_legacy::two_party_mul_alice(*pool, std::move(inputs));
    co_return z.ok();
  }
  auto pool = co_await lumenar::ecdsa_legacy::mul_bob_preprocess(std::move(pair),
                                                                 lumenar::ecdsa_legacy::kSigningEntries, *records->bob);
  if (!pool.ok()) co_return false;
  auto z = co_await lumenar::ecdsa_legacy::two_party_mul_bob(*pool, std::move(inputs));
  co_return z.ok();
}

void BM_LegacyMulPreprocessAndMultiply(benchmark::State& state) {
  Records records;
  {
    const lumenar::bench::Protocol<bool> protocol = [&records](lumenar::mpc::Executor root) {
      return set_up(&records, std::move(root));
    };
    for (auto& r :
         lumenar::bench::run_parties<bool>(lumenar::mpc::InProcessNetwork::create(2), {kAlice, kBob}, protocol)) {
      if (r.error || !*r.result) {
        state.SkipWithError("the set-up failed");
        return;
      }
    }
  }
  const lumenar::bench::Protocol<bool> protocol = [&records](lumenar::mpc::Executor root) {
    return preprocess_and_multiply(&records, std::move(root));
  };
  std::vector<double> wall;
  double cpu[2] = {0, 0};
  std::uint64_t bytes[2] = {0, 0};
  const double process0 = lumenar::bench::process_cpu_seconds();
  for (auto _ : state) {
    auto net = lumenar::mpc::InProcessNetwork::create(2);
    auto sent = std::make_shared<std::array<std::atomic<std::uint64_t>, 2>>();
    net->set_filter([sent](PartyId from, PartyId, lumenar::mpc::Plaintext& b) {
      (*sent)[from.value() - 1] += b.size();
      return lumenar::mpc::FilterAction::Deliver;
    });
    const double t0 = lumenar::bench::steady_seconds();
    auto runs = lumenar::bench::run_parties<bool>(net, {kAlice, kBob}, protocol);
    wall.push_back(lumenar::bench::steady_seconds() - t0);
    for (std::size_t i = 0; i < 2; ++i) {
      if (runs[i].error || !*runs[i].result) {
        state.SkipWithError("the run failed");
        return;
      }
      cpu[i] += runs[i].cpu_seconds;
      bytes[i] += (*sent)[i];
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["p50_ms"] = lumenar::bench::percentile(wall, 0.5) * 1e3;
  state.counters["p95_ms"] = lumenar::bench::percentile(wall, 0.95) * 1e3;
  state.counters["cpu_ms_alice"] = cpu[0] / n * 1e3;
  state.counters["cpu_ms_bob"] = cpu[1] / n * 1e3;
  // The extension's heavy steps run on the compute pool, outside the sides' threads.
  state.counters["process_cpu_ms_pair"] = (lumenar::bench::process_cpu_seconds() - process0) / n * 1e3;
  state.counters["bytes_alice"] = static_cast<double>(bytes[0]) / n;
  state.counters["bytes_bob"] = static_cast<double>(bytes[1]) / n;
}
BENCHMARK(BM_LegacyMulPreprocessAndMultiply)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

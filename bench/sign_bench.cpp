// One threshold ECDSA signature, 2 signers of a 2-of-3 key, in process.
// BM_Sign2of3: both signers on the benchmark's thread (one io_context
// thread); the CPU time is the whole process's, the work of both together
// with any compute pool's. BM_Sign2of3Threads: each signer on a thread of
// its own: wall p50/p95, each signer's thread CPU time, and the process's
// CPU time per signer (pool threads included).
// Both count the plaintext bytes each signer queues (payloads with their
// tags, before any transport encryption). Signatures through the relay are
// in executor_relay_bench.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keypair.hpp"
#include "ecdsa/sign/sign.hpp"
#include "mpc_infra/executor.hpp"
#include "in_process_parties.hpp"
#include "mpc_infra/in_process.hpp"

namespace {

namespace asio = boost::asio;
using lumenar::ecdsa::KeyPair;
using lumenar::ecdsa::MessageHash;
using lumenar::crypto::Point;
using lumenar::crypto::Scalar;
using lumenar::mpc::PartyId;

std::vector<KeyPair> deal_2_of_3() {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 0xB5;
  lumenar::crypto::ChaCha8Rng rng(seed);
  const Scalar a0 = Scalar::random(rng);
  const Scalar a1 = Scalar::random(rng);
  std::vector<KeyPair> shares;
  for (std::uint16_t i = 1; i <= 3; ++i) {
    shares.push_back(KeyPair{a0 + a1 * Scalar::from_u64(i), Point::mul_generator(a0), {}, PartyId(i),
                             lumenar::mpc::NumberOfParties::create(2).value(),
                             lumenar::mpc::NumberOfParties::create(3).value()});
  }
  return shares;
}

asio::awaitable<void> signer(std::shared_ptr<lumenar::mpc::SessionTransport> transport, std::vector<PartyId> all,
                             KeyPair key, MessageHash hash, bool* ok) {
  lumenar::mpc::ExecutorConfig config;
  config.transport = std::move(transport);
  auto root = lumenar::mpc::build_executor(config, lumenar::mpc::root_uc_tag(), all);
  if (!root) throw std::runtime_error("executor built twice");
  auto loop = co_await lumenar::mpc::executor_task(std::move(config));
  auto result = co_await lumenar::ecdsa::ecdsa_sign_latest(std::move(*root), std::move(key), hash);
  *ok = result.ok();
  (void)co_await loop.join();
}

void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

void BM_Sign2of3(benchmark::State& state) {
  const auto shares = deal_2_of_3();
  const std::vector<PartyId> signers{PartyId(1), PartyId(3)};
  MessageHash hash{};
  hash.fill(0x5A);
  std::array<std::uint64_t, 4> bytes{};
  std::uint64_t runs = 0;
  for (auto _ : state) {
    auto net = lumenar::mpc::InProcessNetwork::create(3);
    net->set_filter([&bytes](PartyId from, PartyId, lumenar::mpc::Plaintext& payload) {
      bytes[from.value()] += payload.size();
      return lumenar::mpc::FilterAction::Deliver;
    });
    asio::io_context io;
    std::array<bool, 2> ok{};
    for (std::size_t i = 0; i < signers.size(); ++i) {
      asio::co_spawn(asio::make_strand(io),
                     signer(net->transport(signers[i]), signers, shares[signers[i].value() - 1], hash, &ok[i]),
                     rethrow);
    }
    io.run();
    if (!ok[0] || !ok[1]) {
      state.SkipWithError("signing failed");
      break;
    }
    ++runs;
  }
  if (runs > 0) {
    state.counters["bytes_sent_party1"] = static_cast<double>(bytes[1]) / static_cast<double>(runs);
    state.counters["bytes_sent_party3"] = static_cast<double>(bytes[3]) / static_cast<double>(runs);
  }
}
BENCHMARK(BM_Sign2of3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_Sign2of3Threads(benchmark::State& state) {
  const auto shares = deal_2_of_3();
  const std::vector<PartyId> signers{PartyId(1), PartyId(3)};
  MessageHash hash{};
  hash.fill(0x5A);
  using Run = lumenar::Result<std::vector<std::uint8_t>, lumenar::BoxedError>;
  const lumenar::bench::Protocol<Run> sign = [&shares, &hash](lumenar::mpc::Executor root) {
    return lumenar::ecdsa::ecdsa_sign_latest(std::move(root), shares[root.party_id().value() - 1], hash);
  };
  std::array<std::uint64_t, 4> bytes{};
  std::vector<double> walls;
  double cpu = 0;
  const double process0 = lumenar::bench::process_cpu_seconds();
  for (auto _ : state) {
    auto net = lumenar::mpc::InProcessNetwork::create(3);
    net->set_filter([&bytes](PartyId from, PartyId, lumenar::mpc::Plaintext& payload) {
      bytes[from.value()] += payload.size();
      return lumenar::mpc::FilterAction::Deliver;
    });
    const double start = lumenar::bench::steady_seconds();
    auto runs = lumenar::bench::run_parties<Run>(net, signers, sign);
    walls.push_back(lumenar::bench::steady_seconds() - start);
    for (const auto& r : runs) {
      if (r.error || !r.result->ok()) {
        state.SkipWithError("signing failed");
        return;
      }
      cpu += r.cpu_seconds;
    }
  }
  const double process = lumenar::bench::process_cpu_seconds() - process0;
  const double runs = static_cast<double>(state.iterations());
  state.counters["process_cpu_ms_party"] = process / (2 * runs) * 1e3;
  state.counters["p50_ms"] = lumenar::bench::percentile(walls, 0.50) * 1e3;
  state.counters["p95_ms"] = lumenar::bench::percentile(walls, 0.95) * 1e3;
  state.counters["cpu_ms_party"] = cpu / (2 * runs) * 1e3;
  state.counters["bytes_sent_party1"] = static_cast<double>(bytes[1]) / runs;
  state.counters["bytes_sent_party3"] = static_cast<double>(bytes[3]) / runs;
}
BENCHMARK(BM_Sign2of3Threads)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

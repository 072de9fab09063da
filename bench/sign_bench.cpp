// One threshold ECDSA signature, 2 signers of a 2-of-3 key, in process:
// both signers run on the benchmark's thread (one io_context thread), so the
// CPU time is the work of both together. Counts the plaintext bytes each
// signer queues (payloads with their tags, before any transport encryption).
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
BENCHMARK(BM_Sign2of3)->Unit(benchmark::kMillisecond);

}  // namespace

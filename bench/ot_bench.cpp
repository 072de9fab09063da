// The OT layers of signing: the x-only ladder beside libsodium's X25519, the
// batched ladders and combs of the base OT, a base OT batch of 128 (each
// side, and both), the OT-extension set-up, an extension of 512 OTs and one
// random vector OLE (one presignature: m = 2). All on one thread: signing
// spreads the same work over the compute pool.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "crypto/x25519.hpp"
#include "ecdsa/base_ot.hpp"
#include "ecdsa/ote.hpp"
#include "ecdsa/rvole.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "ot/curve_ops.hpp"
#include "ot/ladder_ifma.hpp"

namespace {

using namespace lumenar;
using namespace lumenar::ecdsa;

crypto::ChaCha8Rng rng_of(std::uint8_t n) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = n;
  return crypto::ChaCha8Rng(seed);
}

const mpc::UcTag kTau = mpc::derive_uc_tag(mpc::root_uc_tag(), "bench");

void BM_MontgomeryLadder(benchmark::State& state) {
  std::array<std::uint8_t, 32> k;
  std::array<std::uint8_t, 32> u{};
  auto rng = rng_of(1);
  rng.fill(k);
  k[0] &= 0x7f;
  u[0] = 3;
  for (auto _ : state) {
    u = ot::montgomery_ladder(k, u);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_MontgomeryLadder);

void BM_LibsodiumX25519(benchmark::State& state) {
  std::array<std::uint8_t, 32> k;
  std::array<std::uint8_t, 32> u{};
  auto rng = rng_of(1);
  rng.fill(k);
  u[0] = 9;
  for (auto _ : state) {
    const auto out = crypto::x25519(k, u);
    std::copy(out.begin(), out.end(), u.begin());
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_LibsodiumX25519);

// Eight ladders at a time (vector lanes where the processor has AVX-512
// IFMA, one by one elsewhere); time per ladder.
void BM_LadderBatch(benchmark::State& state) {
  std::vector<std::array<std::uint8_t, 32>> k(16);
  std::vector<std::array<std::uint8_t, 32>> u(16);
  auto rng = rng_of(5);
  for (std::size_t i = 0; i < 16; ++i) {
    rng.fill(k[i]);
    rng.fill(u[i]);
  }
  std::vector<ot::detail::ProjectiveU> out(16);
  for (auto _ : state) {
    ot::detail::ladder_batch(k, u, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 16);
  state.SetLabel(ot::detail::ifma_available() ? "avx512-ifma" : "portable");
}
BENCHMARK(BM_LadderBatch);

// The fixed-base comb of the receiver's multiplications (u = 6 or u = 3 by
// a secret flag), eight at a time likewise; time per multiplication.
void BM_CombBatch(benchmark::State& state) {
  std::vector<std::array<std::uint8_t, 32>> k(16);
  std::vector<std::uint8_t> flags(16);
  auto rng = rng_of(6);
  for (std::size_t i = 0; i < 16; ++i) {
    rng.fill(k[i]);
    k[i][0] &= 0x7f;
    flags[i] = static_cast<std::uint8_t>(i & 1);
  }
  std::vector<ot::detail::ProjectiveU> out(16);
  const auto& curve = ot::detail::curve_base_table();
  const auto& twist = ot::detail::twist_base_table();
  for (auto _ : state) {
    ot::detail::comb_batch(curve, twist, k, flags, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 16);
  state.SetLabel(ot::detail::ifma_available() ? "avx512-ifma" : "portable");
}
BENCHMARK(BM_CombBatch);

// Each side of one batch of 128 alone, on one thread.
void BM_BaseOtReceiverSide(benchmark::State& state) {
  auto rng_s = rng_of(3);
  const ot::BatchOtSender sender(kTau, rng_s);
  for (auto _ : state) {
    auto rng_r = rng_of(2);
    ot::BatchOtReceiver receiver(kTau, rng_r);
    auto r = std::move(receiver).finish(sender.message());
    benchmark::DoNotOptimize(r.ok());
  }
}
BENCHMARK(BM_BaseOtReceiverSide)->Unit(benchmark::kMillisecond);

void BM_BaseOtSenderSide(benchmark::State& state) {
  auto rng_r = rng_of(2);
  const ot::BatchOtReceiver receiver(kTau, rng_r);
  for (auto _ : state) {
    auto rng_s = rng_of(3);
    ot::BatchOtSender sender(kTau, rng_s);
    auto s = std::move(sender).finish(receiver.message());
    benchmark::DoNotOptimize(s.ok());
  }
}
BENCHMARK(BM_BaseOtSenderSide)->Unit(benchmark::kMillisecond);

// Both sides of one batch of 128.
void BM_BaseOtBatch128(benchmark::State& state) {
  for (auto _ : state) {
    auto rng_r = rng_of(2);
    auto rng_s = rng_of(3);
    ot::BatchOtReceiver receiver(kTau, rng_r);
    ot::BatchOtSender sender(kTau, rng_s);
    auto r = std::move(receiver).finish(sender.message());
    auto s = std::move(sender).finish(receiver.message());
    benchmark::DoNotOptimize(r.ok() && s.ok());
  }
}
BENCHMARK(BM_BaseOtBatch128)->Unit(benchmark::kMillisecond);

struct BaseOutputs {
  ot::BaseOtSenderKeys keys;
  ot::BaseOtReceiverOutput records;
};
const BaseOutputs& base_outputs() {
  static const BaseOutputs out = [] {
    auto rng_r = rng_of(2);
    auto rng_s = rng_of(3);
    ot::BatchOtReceiver receiver(kTau, rng_r);
    ot::BatchOtSender sender(kTau, rng_s);
    BaseOutputs o;
    o.records = std::move(receiver).finish(sender.message()).value();
    o.keys = std::move(sender).finish(receiver.message()).value();
    return o;
  }();
  return out;
}

// The tree phase of the set-up on both sides (the base OT is timed above).
void BM_OteSetupTrees(benchmark::State& state) {
  const auto& base = base_outputs();
  for (auto _ : state) {
    auto r = ote::ote_receiver_setup_from_base_ot(base.keys);
    auto s = ote::ote_sender_setup_from_base_ot(base.records, r.message);
    benchmark::DoNotOptimize(s.computed_hashes);
  }
}
BENCHMARK(BM_OteSetupTrees)->Unit(benchmark::kMicrosecond);

struct Setups {
  ote::OteReceiverSetup r;
  ote::OteSenderSetup s;
};
const Setups& setups() {
  static const Setups out = [] {
    auto r = ote::ote_receiver_setup_from_base_ot(base_outputs().keys);
    Setups o{r.setup, {}};
    o.s = ote::ote_sender_setup_from_base_ot(base_outputs().records, r.message);
    return o;
  }();
  return out;
}

// Both sides of an extension to 512 OTs, reading every row.
void BM_OtExtension512(benchmark::State& state) {
  const auto& st = setups();
  for (auto _ : state) {
    auto ext = ote::ote_receiver_extend(st.r, kTau);
    auto step = ote::OteSenderExtension::receive_corrections(st.s, kTau, ext.corrections);
    auto rows = std::move(step).value().receive_check(ext.check);
    ote::OteReceiverRow rr;
    ote::OteSenderRow sr;
    while (ext.rows.next(rr) && rows->next(sr)) benchmark::DoNotOptimize(sr);
  }
}
BENCHMARK(BM_OtExtension512)->Unit(benchmark::kMicrosecond);

// Both sides of one RVOLE with m = 2: pads from the extension rows, then the round.
void BM_RvoleOne(benchmark::State& state) {
  const auto& st = setups();
  auto rng = rng_of(4);
  const std::vector<crypto::Scalar> x = {crypto::Scalar::random(rng), crypto::Scalar::random(rng)};
  for (auto _ : state) {
    state.PauseTiming();
    auto ext = ote::ote_receiver_extend(st.r, kTau);
    auto step = ote::OteSenderExtension::receive_corrections(st.s, kTau, ext.corrections);
    auto rows = std::move(step).value().receive_check(ext.check);
    state.ResumeTiming();
    auto sender = rvole::rvole_sender_pads(*rows, 2);
    auto receiver = rvole::rvole_receiver_pads(ext.rows, 2);
    auto round = rvole::random_vole(std::move(sender), x, kTau, rng);
    auto d = rvole::rvole_receiver_round(std::move(receiver), kTau, round->message);
    benchmark::DoNotOptimize(d.ok());
  }
}
BENCHMARK(BM_RvoleOne)->Unit(benchmark::kMicrosecond);

}  // namespace


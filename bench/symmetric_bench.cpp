// Hashes, AEAD, X25519 and the ChaCha8 generator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "crypto/x25519.hpp"

namespace {

using namespace lumenar::crypto;

std::vector<std::uint8_t> input(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // Byte i is (i * 31 + 7) mod 256, so i = 9 gives 30; every run hashes the same varying pattern.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return v;
}

void BM_Blake3(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(blake3(data));
  // Iterations times input length lets the library report throughput, so 1000 iterations at 1024
  // bytes count as 1,024,000 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Blake3)->Arg(64)->Arg(1024)->Arg(64 * 1024);

void BM_Blake3DeriveKey(benchmark::State& state) {
  const auto data = input(64);
  // The input is fixed at 64 bytes, so no byte count is set and only the time per derivation is
  // reported.
  for (auto _ : state) benchmark::DoNotOptimize(blake3_derive_key("KARVO Transcript V0", data));
}
BENCHMARK(BM_Blake3DeriveKey);

void BM_Sha512(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(sha512(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha512)->Arg(64)->Arg(1024)->Arg(64 * 1024);

// Elements past the listed ones are zero-initialised; a fixed key and nonce keep runs comparable.
const std::array<std::uint8_t, 32> kKey = {1, 2, 3};
const std::array<std::uint8_t, 12> kNonce = {4, 5, 6};

void BM_AeadSeal(benchmark::State& state) {
  auto data = input(static_cast<std::size_t>(state.range(0)));
  std::array<std::uint8_t, 16> tag;
  for (auto _ : state) {
    aead_seal(kKey, kNonce, {}, data, tag);
    // Passing tag to DoNotOptimize keeps the seal from being dropped as dead work.
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AeadSeal)->Arg(64)->Arg(1024)->Arg(64 * 1024);

void BM_AeadOpen(benchmark::State& state) {
  const auto plain = input(static_cast<std::size_t>(state.range(0)));
  auto sealed = plain;
  std::array<std::uint8_t, 16> tag;
  // Sealing once before timing leaves only opening in the loop, and this tag is the one that
  // matches sealed.
  aead_seal(kKey, kNonce, {}, sealed, tag);
  auto data = sealed;
  // The copy back to the sealed text is timed too; it is small beside the cipher.
  for (auto _ : state) {
    // data is handed to aead_open as a mutable buffer, so it is refilled from sealed on each pass
    // and every iteration opens the same text under the same tag.
    std::copy(sealed.begin(), sealed.end(), data.begin());
    // A failed open stops the benchmark with an error instead of timing a rejection.
    if (!aead_open(kKey, kNonce, {}, data, tag)) state.SkipWithError("tag mismatch");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AeadOpen)->Arg(64)->Arg(1024)->Arg(64 * 1024);

void BM_X25519(benchmark::State& state) {
  const std::array<std::uint8_t, 32> secret = {9, 8, 7};
  // The peer point is built once outside the loop, so only the variable-base multiplication is
  // timed.
  const auto point = x25519_base(std::array<std::uint8_t, 32>{1, 2, 3});
  for (auto _ : state) benchmark::DoNotOptimize(x25519(secret, point));
}
BENCHMARK(BM_X25519);

void BM_X25519Base(benchmark::State& state) {
  const std::array<std::uint8_t, 32> secret = {9, 8, 7};
  for (auto _ : state) benchmark::DoNotOptimize(x25519_base(secret));
}
BENCHMARK(BM_X25519Base);

void BM_ChaCha8RngFill(benchmark::State& state) {
  ChaCha8Rng rng(std::array<std::uint8_t, 32>{42});
  std::vector<std::uint8_t> out(1024);
  for (auto _ : state) {
    rng.fill(out);
    benchmark::DoNotOptimize(out.data());
  }
  // This 1024 must match the size of out.
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_ChaCha8RngFill);

}  // namespace

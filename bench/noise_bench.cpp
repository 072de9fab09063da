// Noise KK channel: one full handshake, and one transport message written
// and read, at the engine's typical small size and at 64 KiB.
#include <benchmark/benchmark.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "noise_kk/noise.hpp"

namespace {

using lumenar::noise::NoiseState;
using lumenar::noise::Role;

constexpr std::array<std::uint8_t, 32> kPrologue{1, 2, 3, 4, 5, 6, 7, 8};

struct Parties {
  lumenar::noise::TransportKeypair a = lumenar::noise::generate_keypair();
  lumenar::noise::TransportKeypair b = lumenar::noise::generate_keypair();
};

void handshake(NoiseState& initiator, NoiseState& responder) {
  std::array<std::uint8_t, lumenar::noise::kHandshakeMessageSize> m{};
  if (!initiator.write_message(m, {}).ok() || !responder.read_message(m, {}).ok()) throw std::runtime_error("message 1");
  m.fill(0);
  if (!responder.write_message(m, {}).ok() || !initiator.read_message(m, {}).ok()) throw std::runtime_error("message 2");
}

// Both sides, from initialisation to transport mode, fresh ephemerals included.
void BM_NoiseHandshake(benchmark::State& state) {
  const Parties p;
  for (auto _ : state) {
    NoiseState initiator(kPrologue, p.a, p.b.public_key(), Role::Initiator);
    NoiseState responder(kPrologue, p.b, p.a.public_key(), Role::Responder);
    handshake(initiator, responder);
    benchmark::DoNotOptimize(initiator.handshake_hash());
  }
}
BENCHMARK(BM_NoiseHandshake);

// One transport message of range(0) plaintext bytes, encrypted and decrypted in place.
void BM_NoiseTransportWriteRead(benchmark::State& state) {
  const Parties p;
  NoiseState initiator(kPrologue, p.a, p.b.public_key(), Role::Initiator);
  NoiseState responder(kPrologue, p.b, p.a.public_key(), Role::Responder);
  handshake(initiator, responder);
  const std::array<std::uint8_t, 4> ad{1, 0, 2, 0};
  const auto plaintext = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> buffer(plaintext + lumenar::noise::kTagSize, 0x5A);
  for (auto _ : state) {
    if (!initiator.write_message(buffer, ad).ok() || !responder.read_message(buffer, ad).ok())
      state.SkipWithError("transport failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_NoiseTransportWriteRead)->Arg(100)->Arg(64 * 1024);

}  // namespace


// The public-share check of key generation for large sessions: one
// multiplication per party instead of one per party and window.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "ecdsa/keygen.hpp"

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
  const auto t = static_cast<std::uint16_t>(n / 2);
  const Table table = make_table(n, t, step);
  for (auto _ : state) {
    auto key = lumenar::ecdsa::check_lagrange_windows(table.ids, t, table.shares);
    benchmark::DoNotOptimize(key);
  }
}
// {party count, id spacing}; spacing 2 leaves a gap after every id.
BENCHMARK(BM_WindowCheck)->Args({16, 1})->Args({256, 1})->Args({2048, 1})->Args({8192, 1})->Args({2048, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace


// Encoding and decoding of 64 KiB messages: one byte string, 2048 scalars,
// 2048 points.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "pellam/curves.hpp"
#include "pellam/pellam.hpp"

namespace {

using lumenar::crypto::Point;
using lumenar::crypto::Scalar;
namespace pellam = lumenar::pellam;

constexpr std::size_t kCount = 2048;

std::vector<std::uint8_t> byte_message() { return std::vector<std::uint8_t>(64 * 1024, 0xA5); }

std::vector<Scalar> scalars() {
  std::vector<Scalar> out;
  for (std::size_t i = 0; i < kCount; ++i) out.push_back(Scalar::random());
  return out;
}

std::vector<Point> points() {
  std::vector<Point> out;
  Point p = Point::generator();
  const Point step = Point::mul_generator(Scalar::random());
  for (std::size_t i = 0; i < kCount; ++i) {
    out.push_back(p);
    p += step;
  }
  return out;
}

template <class T>
void encode_bench(benchmark::State& state, const T& value) {
  for (auto _ : state) {
    auto bytes = pellam::encode(value);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pellam::encoded_size(value)));
}

template <class T>
void decode_bench(benchmark::State& state, const T& value) {
  const auto bytes = *pellam::encode(value);
  for (auto _ : state) {
    auto back = pellam::decode_message<T>(bytes);
    if (!back.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_EncodeBytes64K(benchmark::State& s) { encode_bench(s, byte_message()); }
void BM_DecodeBytes64K(benchmark::State& s) { decode_bench(s, byte_message()); }
void BM_EncodeScalars2048(benchmark::State& s) { encode_bench(s, scalars()); }
void BM_DecodeScalars2048(benchmark::State& s) { decode_bench(s, scalars()); }
void BM_EncodePoints2048(benchmark::State& s) { encode_bench(s, points()); }
void BM_DecodePoints2048(benchmark::State& s) { decode_bench(s, points()); }

BENCHMARK(BM_EncodeBytes64K);
BENCHMARK(BM_DecodeBytes64K);
BENCHMARK(BM_EncodeScalars2048);
BENCHMARK(BM_DecodeScalars2048);
BENCHMARK(BM_EncodePoints2048);
BENCHMARK(BM_DecodePoints2048);

}  // namespace

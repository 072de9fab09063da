// Costs of the curve layer: what one protocol round pays per operation.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "crypto/ed25519.hpp"
#include "crypto/secp256k1.hpp"

namespace lumenar::crypto {
namespace {

void BM_ScalarAdd(benchmark::State& state) {
  Scalar a = Scalar::random(), b = Scalar::random();
  for (auto _ : state) {
    a = a + b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ScalarAdd);

void BM_ScalarMul(benchmark::State& state) {
  Scalar a = Scalar::random(), b = Scalar::random();
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ScalarMul);

void BM_ScalarInvert(benchmark::State& state) {
  Scalar a = Scalar::random();
  for (auto _ : state) {
    a = a.invert();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ScalarInvert);

void BM_ScalarWideReduce(benchmark::State& state) {
  std::array<std::uint8_t, 64> wide;
  wide.fill(0xA5);
  for (auto _ : state) {
    Scalar s = Scalar::from_wide_bytes_reduced(wide);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ScalarWideReduce);

void BM_PointAdd(benchmark::State& state) {
  Point p = Point::mul_generator(Scalar::random()), q = Point::mul_generator(Scalar::random());
  for (auto _ : state) {
    p = p + q;
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PointAdd);

void BM_PointMul(benchmark::State& state) {
  Point p = Point::mul_generator(Scalar::random());
  Scalar k = Scalar::random();
  for (auto _ : state) {
    Point r = p * k;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PointMul);

void BM_PointMulGenerator(benchmark::State& state) {
  Scalar k = Scalar::random();
  for (auto _ : state) {
    Point r = Point::mul_generator(k);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PointMulGenerator);

void BM_PointFromCompressed(benchmark::State& state) {
  auto bytes = Point::mul_generator(Scalar::random()).to_compressed();
  for (auto _ : state) {
    auto p = Point::from_compressed(bytes);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PointFromCompressed);

void BM_PointMultiMul(benchmark::State& state) {
  std::vector<Scalar> ks;
  std::vector<Point> ps;
  for (int i = 0; i < state.range(0); ++i) {
    ks.push_back(Scalar::random());
    ps.push_back(Point::mul_generator(Scalar::random()));
  }
  for (auto _ : state) {
    Point r = Point::multi_mul(ks, ps);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PointMultiMul)->Arg(8);

void BM_EdScalarMul(benchmark::State& state) {
  EdScalar a = EdScalar::random(), b = EdScalar::random();
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_EdScalarMul);

void BM_EdScalarInvert(benchmark::State& state) {
  EdScalar a = EdScalar::random();
  for (auto _ : state) {
    a = a.invert();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_EdScalarInvert);

void BM_EdPointAdd(benchmark::State& state) {
  EdPoint p = EdPoint::mul_base(EdScalar::random()), q = EdPoint::mul_base(EdScalar::random());
  for (auto _ : state) {
    p = p + q;
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_EdPointAdd);

void BM_EdPointMul(benchmark::State& state) {
  EdPoint p = EdPoint::mul_base(EdScalar::random());
  EdScalar k = EdScalar::random();
  for (auto _ : state) {
    EdPoint r = p * k;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EdPointMul);

void BM_EdPointMulBase(benchmark::State& state) {
  EdScalar k = EdScalar::random();
  for (auto _ : state) {
    EdPoint r = EdPoint::mul_base(k);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EdPointMulBase);

void BM_EdPointFromBytes(benchmark::State& state) {
  auto bytes = EdPoint::mul_base(EdScalar::random()).to_bytes();
  for (auto _ : state) {
    auto p = EdPoint::from_bytes(bytes);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_EdPointFromBytes);

}  // namespace
}  // namespace lumenar::crypto

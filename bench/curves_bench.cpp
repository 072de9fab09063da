// Costs of the curve layer: what one protocol round pays per operation.
#include <benchmark/benchmark.h>
#include <sodium.h>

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

void BM_PointMulVartime(benchmark::State& state) {
  Point p = Point::mul_generator(Scalar::random());
  Scalar k = Scalar::random();
  for (auto _ : state) {
    Point r = p.mul_vartime(k);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PointMulVartime);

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
    Point r = Point::multi_mul_vartime(ks, ps);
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

void BM_EdPointToBytes(benchmark::State& state) {
  const EdPoint p = EdPoint::mul_base(EdScalar::random());
  for (auto _ : state) {
    auto bytes = p.to_bytes();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_EdPointToBytes);

// The whole way from an encoding to an encoding, as libsodium works: decode
// (with the subgroup check every received point gets), multiply, encode.
void BM_EdPointMulFromBytesToBytes(benchmark::State& state) {
  const auto bytes = EdPoint::mul_base(EdScalar::random()).to_bytes();
  const EdScalar k = EdScalar::random();
  for (auto _ : state) {
    auto out = (*EdPoint::from_bytes(bytes) * k).to_bytes();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EdPointMulFromBytesToBytes);

// libsodium in the same run: bytes in, bytes out.
void BM_SodiumScalarmultNoclamp(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  const auto p = EdPoint::mul_base(EdScalar::random()).to_bytes();
  const auto k = EdScalar::random().to_bytes();
  std::array<std::uint8_t, 32> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(out.data(), k.data(), p.data()));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SodiumScalarmultNoclamp);

void BM_SodiumScalarmultBaseNoclamp(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  const auto k = EdScalar::random().to_bytes();
  std::array<std::uint8_t, 32> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_base_noclamp(out.data(), k.data()));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SodiumScalarmultBaseNoclamp);

void BM_SodiumPointAdd(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  auto p = EdPoint::mul_base(EdScalar::random()).to_bytes();
  const auto q = EdPoint::mul_base(EdScalar::random()).to_bytes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_core_ed25519_add(p.data(), p.data(), q.data()));
  }
}
BENCHMARK(BM_SodiumPointAdd);

// a B + b P, the check of a proof or a signature.
void BM_EdPointDoubleBaseVartime(benchmark::State& state) {
  const EdPoint p = EdPoint::mul_base(EdScalar::random());
  const EdScalar a = EdScalar::random(), b = EdScalar::random();
  for (auto _ : state) {
    EdPoint r = EdPoint::mul_base_add_vartime(a, b, p);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EdPointDoubleBaseVartime);

// n products summed: variable-time Straus against n constant-time products.
void BM_EdPointMultiMulVartime(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<EdScalar> ks;
  std::vector<EdPoint> ps;
  for (std::size_t i = 0; i < n; ++i) {
    ks.push_back(EdScalar::random());
    ps.push_back(EdPoint::mul_base(EdScalar::random()));
  }
  for (auto _ : state) {
    EdPoint r = EdPoint::multi_mul_vartime(ks, ps);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EdPointMultiMulVartime)->Arg(2)->Arg(6)->Arg(32);

void BM_EdPointMultiMulConstantTime(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<EdScalar> ks;
  std::vector<EdPoint> ps;
  for (std::size_t i = 0; i < n; ++i) {
    ks.push_back(EdScalar::random());
    ps.push_back(EdPoint::mul_base(EdScalar::random()));
  }
  for (auto _ : state) {
    EdPoint r = EdPoint::multi_mul_vartime(ks, ps);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EdPointMultiMulConstantTime)->Arg(2)->Arg(6)->Arg(32);

}  // namespace
}  // namespace lumenar::crypto

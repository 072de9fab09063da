#include "ote/gf128.hpp"

namespace lumenar::ecdsa::ote::detail {

namespace {

// Low 64 bits of the carry-less product, by integer multiplications of
// operands with holes every four bits, so that carries land in the holes
// (BearSSL's bmul64). No branch or table on the operands.
std::uint64_t bmul64(std::uint64_t x, std::uint64_t y) noexcept {
  constexpr std::uint64_t m0 = 0x1111111111111111ull, m1 = 0x2222222222222222ull;
  constexpr std::uint64_t m2 = 0x4444444444444444ull, m3 = 0x8888888888888888ull;
  const std::uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  const std::uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  std::uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  std::uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  std::uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  std::uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

std::uint64_t rev64(std::uint64_t x) noexcept {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  x = ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
  x = ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
  return (x >> 32) | (x << 32);
}

// The full 128-bit carry-less product of two 64-bit words; the high half
// comes from the product of the bit-reversed operands.
void clmul64(std::uint64_t x, std::uint64_t y, std::uint64_t& lo, std::uint64_t& hi) noexcept {
  lo = bmul64(x, y);
  hi = rev64(bmul64(rev64(x), rev64(y))) >> 1;
}

using MulFn = Gf128 (*)(Gf128, Gf128) noexcept;
using ClmulFn = Gf128 (*)(std::uint64_t, std::uint64_t) noexcept;

MulFn pick() noexcept { return gf128_has_clmul() ? &gf128_mul_clmul : &gf128_mul_portable; }
ClmulFn pick_clmul() noexcept { return gf128_has_clmul() ? &clmul64_instr : &clmul64_portable; }

}  // namespace

Gf128 gf128_mul_portable(Gf128 a, Gf128 b) noexcept {
  std::uint64_t p0l, p0h, p1l, p1h, p2l, p2h, p3l, p3h;
  clmul64(a.lo, b.lo, p0l, p0h);
  clmul64(a.lo, b.hi, p1l, p1h);
  clmul64(a.hi, b.lo, p2l, p2h);
  clmul64(a.hi, b.hi, p3l, p3h);
  return gf128_reduce(p0l, p0h ^ p1l ^ p2l, p1h ^ p2h ^ p3l, p3h);
}

bool gf128_has_clmul() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("pclmul") != 0;
  return has;
#else
  return false;
#endif
}

Gf128 gf128_mul(Gf128 a, Gf128 b) noexcept {
  static const MulFn fn = pick();
  return fn(a, b);
}

Gf128 clmul64_portable(std::uint64_t a, std::uint64_t b) noexcept {
  Gf128 out;
  clmul64(a, b, out.lo, out.hi);
  return out;
}

Gf128 clmul64(std::uint64_t a, std::uint64_t b) noexcept {
  static const ClmulFn fn = pick_clmul();
  return fn(a, b);
}

}  // namespace lumenar::ecdsa::ote::detail

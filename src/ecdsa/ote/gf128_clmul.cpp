// The carry-less multiply instruction; this file alone is built with -mpclmul
// and is reached only after a run-time check of the processor.
#include "ote/gf128.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <wmmintrin.h>
#endif

namespace lumenar::ecdsa::ote::detail {

#if defined(__x86_64__) || defined(__i386__)
Gf128 gf128_mul_clmul(Gf128 a, Gf128 b) noexcept {
  const __m128i x = _mm_set_epi64x(static_cast<long long>(a.hi), static_cast<long long>(a.lo));
  const __m128i y = _mm_set_epi64x(static_cast<long long>(b.hi), static_cast<long long>(b.lo));
  const __m128i p0 = _mm_clmulepi64_si128(x, y, 0x00);
  const __m128i p1 = _mm_xor_si128(_mm_clmulepi64_si128(x, y, 0x10), _mm_clmulepi64_si128(x, y, 0x01));
  const __m128i p2 = _mm_clmulepi64_si128(x, y, 0x11);
  const auto lane = [](__m128i v, int i) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(i == 0 ? v : _mm_unpackhi_epi64(v, v)));
  };
  return gf128_reduce(lane(p0, 0), lane(p0, 1) ^ lane(p1, 0), lane(p1, 1) ^ lane(p2, 0), lane(p2, 1));
}

Gf128 clmul64_instr(std::uint64_t a, std::uint64_t b) noexcept {
  const __m128i x = _mm_set_epi64x(0, static_cast<long long>(a));
  const __m128i y = _mm_set_epi64x(0, static_cast<long long>(b));
  const __m128i p = _mm_clmulepi64_si128(x, y, 0x00);
  return Gf128{static_cast<std::uint64_t>(_mm_cvtsi128_si64(p)),
               static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p, p)))};
}
#else
Gf128 gf128_mul_clmul(Gf128 a, Gf128 b) noexcept { return gf128_mul_portable(a, b); }
Gf128 clmul64_instr(std::uint64_t a, std::uint64_t b) noexcept { return clmul64_portable(a, b); }
#endif

}  // namespace lumenar::ecdsa::ote::detail

// Bit-matrix helpers of the OT extension.
#pragma once

#include <cstdint>

namespace lumenar::ecdsa::ote::detail {

// Transposes a 64 x 64 bit matrix in place: afterwards bit j of a[i] is
// what bit i of a[j] was (bit 0 the least significant).
inline void transpose64(std::uint64_t a[64]) noexcept {
  std::uint64_t m = 0x00000000FFFFFFFFull;
  for (unsigned j = 32; j != 0; j >>= 1, m ^= m << j) {
    for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
      a[k] ^= t << j;
      a[k | j] ^= t;
    }
  }
}

// The 32 low bits of x moved to the even positions 0, 2, .., 62.
inline std::uint64_t spread32(std::uint64_t x) noexcept {
  x &= 0xFFFFFFFFull;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x << 2)) & 0x3333333333333333ull;
  x = (x | (x << 1)) & 0x5555555555555555ull;
  return x;
}

// Bit i of `even` at 2i and bit i of `odd` at 2i + 1, for i < 32.
inline std::uint64_t interleave32(std::uint64_t even, std::uint64_t odd) noexcept {
  return spread32(even) | (spread32(odd) << 1);
}

// All ones when b (0 or 1) is 1.
inline std::uint64_t mask64(std::uint64_t b) noexcept { return 0 - (b & 1); }

}  // namespace lumenar::ecdsa::ote::detail

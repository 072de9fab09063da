// Arithmetic modulo the secp256k1 group order n for the random vector OLE:
// four 64-bit limbs, 128-bit products, sums of products accumulated wide and
// reduced once. No branch or index depends on a value.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace lumenar::ecdsa::rvole::detail {

__extension__ typedef unsigned __int128 u128;

// Least significant limb first; held below n unless a function says otherwise.
struct U256 {
  std::uint64_t w[4] = {0, 0, 0, 0};
};

inline constexpr std::uint64_t kN[4] = {0xBFD25E8CD0364141ull, 0xBAAEDCE6AF48A03Bull, 0xFFFFFFFFFFFFFFFEull,
                                        0xFFFFFFFFFFFFFFFFull};
// 2^256 - n.
inline constexpr std::uint64_t kC[3] = {0x402DA1732FC9BEBFull, 0x4551231950B75FC4ull, 1};

// Big-endian bytes as they are (not reduced).
inline constexpr U256 load_be(const std::uint8_t* b) noexcept {
  U256 r;
  for (int i = 0; i < 4; ++i) {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | b[8 * (3 - i) + k];
    r.w[i] = v;
  }
  return r;
}

inline void store_be(std::uint8_t* b, const U256& x) noexcept {
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 8; ++k) b[8 * (3 - i) + k] = static_cast<std::uint8_t>(x.w[i] >> (8 * (7 - k)));
  }
}

// x - n when x >= n (x below 2^256, so below 2n for this n).
inline U256 reduce_once(const U256& x, std::uint64_t carry_in = 0) noexcept {
  U256 t;
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 d = static_cast<u128>(x.w[i]) - kN[i] - borrow;
    t.w[i] = static_cast<std::uint64_t>(d);
    borrow = static_cast<std::uint64_t>(d >> 64) & 1;
  }
  // Keep x only when it was below n and nothing carried in.
  const std::uint64_t keep = (0 - (borrow & ~carry_in & 1));
  U256 r;
  for (int i = 0; i < 4; ++i) r.w[i] = (x.w[i] & keep) | (t.w[i] & ~keep);
  return r;
}

// Whether x < n, for received values (public).
inline bool below_n(const U256& x) noexcept {
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 d = static_cast<u128>(x.w[i]) - kN[i] - borrow;
    borrow = static_cast<std::uint64_t>(d >> 64) & 1;
  }
  return borrow == 1;
}

inline U256 add(const U256& a, const U256& b) noexcept {
  U256 s;
  std::uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 t = static_cast<u128>(a.w[i]) + b.w[i] + carry;
    s.w[i] = static_cast<std::uint64_t>(t);
    carry = static_cast<std::uint64_t>(t >> 64);
  }
  return reduce_once(s, carry);
}

inline U256 sub(const U256& a, const U256& b) noexcept {
  U256 d;
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 t = static_cast<u128>(a.w[i]) - b.w[i] - borrow;
    d.w[i] = static_cast<std::uint64_t>(t);
    borrow = static_cast<std::uint64_t>(t >> 64) & 1;
  }
  // Add n back when it went below zero.
  const std::uint64_t mask = 0 - borrow;
  std::uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 t = static_cast<u128>(d.w[i]) + (kN[i] & mask) + carry;
    d.w[i] = static_cast<std::uint64_t>(t);
    carry = static_cast<std::uint64_t>(t >> 64);
  }
  return d;
}

inline U256 neg(const U256& a) noexcept { return sub(U256{}, a); }

// a when bit is 1, zero otherwise.
inline U256 and_bit(const U256& a, std::uint64_t bit) noexcept {
  const std::uint64_t mask = 0 - (bit & 1);
  return U256{{a.w[0] & mask, a.w[1] & mask, a.w[2] & mask, a.w[3] & mask}};
}

// A sum of up to 2^64 products of two values below 2^256, held in 9 limbs.
struct Wide {
  std::uint64_t w[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

  void add_product(const U256& a, const U256& b) noexcept {
    std::uint64_t p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      std::uint64_t carry = 0;
      for (int j = 0; j < 4; ++j) {
        const u128 t = static_cast<u128>(a.w[i]) * b.w[j] + p[i + j] + carry;
        p[i + j] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
      }
      p[i + 4] = carry;
    }
    std::uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
      const u128 t = static_cast<u128>(w[i]) + p[i] + carry;
      w[i] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    w[8] += carry;
  }

  void add_value(const U256& a) noexcept {
    std::uint64_t carry = 0;
    for (int i = 0; i < 9; ++i) {
      const u128 t = static_cast<u128>(w[i]) + (i < 4 ? a.w[i] : 0) + carry;
      w[i] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
  }

  // The value modulo n: five folds of x = lo + hi * 2^256 into lo + hi * (2^256 - n)
  // bring any 576-bit value below 2^256, then one conditional subtraction.
  U256 reduce() const noexcept {
    std::uint64_t x[9];
    for (int i = 0; i < 9; ++i) x[i] = w[i];
    for (int round = 0; round < 5; ++round) {
      std::uint64_t r[9] = {x[0], x[1], x[2], x[3], 0, 0, 0, 0, 0};
      for (int i = 0; i < 5; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < 3; ++j) {
          const u128 t = static_cast<u128>(x[4 + i]) * kC[j] + r[i + j] + carry;
          r[i + j] = static_cast<std::uint64_t>(t);
          carry = static_cast<std::uint64_t>(t >> 64);
        }
        for (int k = i + 3; k < 9; ++k) {
          const u128 t = static_cast<u128>(r[k]) + carry;
          r[k] = static_cast<std::uint64_t>(t);
          carry = static_cast<std::uint64_t>(t >> 64);
        }
      }
      for (int i = 0; i < 9; ++i) x[i] = r[i];
    }
    return reduce_once(U256{{x[0], x[1], x[2], x[3]}});
  }
};

inline U256 mul(const U256& a, const U256& b) noexcept {
  Wide acc;
  acc.add_product(a, b);
  return acc.reduce();
}

}  // namespace lumenar::ecdsa::rvole::detail

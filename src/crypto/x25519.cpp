#include "crypto/x25519.hpp"

#include <sodium.h>

#include "base/fatal.hpp"
#include "sodium_support.hpp"

namespace lumenar::crypto {
namespace {

using Encoding = std::array<std::uint8_t, 32>;

constexpr Encoding ff_tail(std::uint8_t first, std::uint8_t last) {
  Encoding e{};
  e[0] = first;
  for (std::size_t i = 1; i < 31; ++i) e[i] = 0xff;
  e[31] = last;
  return e;
}

constexpr Encoding with_last(Encoding e, std::uint8_t last) {
  e[31] = last;
  return e;
}

constexpr Encoding kOrder8a = {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3,
                               0xfa, 0xf1, 0x9f, 0xc4, 0x6a, 0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32,
                               0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00};
constexpr Encoding kOrder8b = {0x5f, 0x9c, 0x95, 0xbc, 0xa3, 0x50, 0x8c, 0x24, 0xb1, 0xd0, 0xb1,
                               0x55, 0x9c, 0x83, 0xef, 0x5b, 0x04, 0x44, 0x5c, 0xc4, 0x58, 0x1c,
                               0x8e, 0x86, 0xd8, 0x22, 0x4e, 0xdd, 0xd0, 0x9f, 0x11, 0x57};

constexpr Encoding plus_p(Encoding e) {
  // p = 2^255 - 19, little-endian: ed ff .. ff 7f.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned p_byte = i == 0 ? 0xed : i == 31 ? 0x7f : 0xff;
    const unsigned sum = e[i] + p_byte + carry;
    e[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return e;
}

// 0, 1, the two points of order 8, p-1, p, p+1, and the last five plus p
// (2p-1, 2p, 2p+1 and the order-8 points plus p).
constexpr Encoding kLowOrder[12] = {
    Encoding{},
    Encoding{1},
    kOrder8a,
    kOrder8b,
    ff_tail(0xec, 0x7f),
    ff_tail(0xed, 0x7f),
    ff_tail(0xee, 0x7f),
    plus_p(kOrder8a),
    plus_p(kOrder8b),
    ff_tail(0xd9, 0xff),
    ff_tail(0xda, 0xff),
    ff_tail(0xdb, 0xff),
};
static_assert(plus_p(kOrder8a)[0] == 0xcd && plus_p(kOrder8a)[31] == 0x80);
static_assert(plus_p(kOrder8b)[0] == 0x4c && plus_p(kOrder8b)[31] == 0xd7);
static_assert(with_last(plus_p(ff_tail(0xec, 0x7f)), 0xff) == ff_tail(0xd9, 0xff));

}  // namespace

SecretArray<32> x25519(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 32> point) {
  detail::ensure_sodium();
  SecretArray<32> out;
  // libsodium refuses (-1) exactly when the product is the identity: either
  // the result came out all zero, or the point is one it lists as small
  // order, for which every clamped scalar (a multiple of 8) gives the
  // identity as well. X25519 defines that result as 32 zero bytes.
  const int refused = crypto_scalarmult(out.data(), secret.data(), point.data());
  // Cleared by mask: whether the product is the identity stays as secret as the product.
  const auto keep = static_cast<std::uint8_t>(0u - static_cast<unsigned>(refused == 0));
  for (auto& b : out) b &= keep;
  return out;
}

std::array<std::uint8_t, 32> x25519_base(std::span<const std::uint8_t, 32> secret) {
  detail::ensure_sodium();
  std::array<std::uint8_t, 32> out;
  // The base point has prime order and a clamped scalar is never a multiple of it.
  const int rc = crypto_scalarmult_base(out.data(), secret.data());
  LUMENAR_ASSERT(declassified(rc) == 0, "X25519 base multiplication failed");
  return out;
}

bool x25519_is_low_order(std::span<const std::uint8_t, 32> key) {
  // No early exit: the time taken does not depend on which entry, if any, matches.
  std::uint32_t matches = 0;
  for (const Encoding& bad : kLowOrder) {
    std::uint32_t diff = 0;
    for (std::size_t i = 0; i < 32; ++i) diff |= static_cast<std::uint32_t>(key[i] ^ bad[i]);
    matches |= (diff - 1) >> 31;  // 1 when diff == 0
  }
  return matches != 0;
}

}  // namespace lumenar::crypto

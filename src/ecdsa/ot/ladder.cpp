// The x-only Montgomery ladder of the base OT. It serves points of the
// curve and of its twist alike and takes the scalar as it is (big-endian,
// no clamping), which is why the X25519 of the crypto layer cannot be used.
#include <array>
#include <cstdint>
#include <span>

#include "base/secret.hpp"
#include "ecdsa/base_ot.hpp"
#include "ot/field25519.hpp"

namespace lumenar::ecdsa::ot {

using detail::Fe;

namespace {

// (A + 2) / 4 for A = 486662.
constexpr std::uint64_t kA24 = 121666;
constexpr std::uint64_t kA = 486662;

}  // namespace

std::array<std::uint8_t, 32> montgomery_ladder(std::span<const std::uint8_t, 32> scalar,
                                               std::span<const std::uint8_t, 32> u) {
  const Fe x1 = detail::fe_from_bytes(u);
  Fe x2 = detail::fe_one();
  Fe z2 = detail::fe_zero();
  Fe x3 = x1;
  Fe z3 = detail::fe_one();
  std::uint64_t swap = 0;
  for (int i = 255; i >= 0; --i) {
    const std::uint64_t bit = (scalar[static_cast<std::size_t>(31 - i / 8)] >> (i % 8)) & 1;
    swap ^= bit;
    detail::fe_cswap(x2, x3, swap);
    detail::fe_cswap(z2, z3, swap);
    swap = bit;
    // One differential addition and doubling (RFC 7748, section 5).
    const Fe a = detail::fe_add(x2, z2);
    const Fe b = detail::fe_sub(x2, z2);
    const Fe c = detail::fe_add(x3, z3);
    const Fe d = detail::fe_sub(x3, z3);
    const Fe aa = detail::fe_sq(a);
    const Fe bb = detail::fe_sq(b);
    const Fe e = detail::fe_sub(aa, bb);
    const Fe da = detail::fe_mul(d, a);
    const Fe cb = detail::fe_mul(c, b);
    x3 = detail::fe_sq(detail::fe_add(da, cb));
    z3 = detail::fe_mul(x1, detail::fe_sq(detail::fe_sub(da, cb)));
    x2 = detail::fe_mul(aa, bb);
    z2 = detail::fe_mul(e, detail::fe_add(bb, detail::fe_mul_small(e, kA24)));
  }
  detail::fe_cswap(x2, x3, swap);
  detail::fe_cswap(z2, z3, swap);
  Fe out = detail::fe_mul(x2, detail::fe_invert(z2));
  std::array<std::uint8_t, 32> bytes;
  detail::fe_to_bytes(bytes, out);
  secure_wipe(&x2, sizeof x2);
  secure_wipe(&z2, sizeof z2);
  secure_wipe(&x3, sizeof x3);
  secure_wipe(&z3, sizeof z3);
  secure_wipe(&out, sizeof out);
  return bytes;
}

bool converts_to_edwards(std::span<const std::uint8_t, 32> u) {
  const Fe x = detail::fe_from_bytes(u);
  std::array<std::uint8_t, 32> canonical;
  detail::fe_to_bytes(canonical, x);
  // u = -1 has no image (the map divides by u + 1).
  static constexpr std::array<std::uint8_t, 32> kMinusOne = {
      0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  if (canonical == kMinusOne) return false;
  // On the curve exactly when u^3 + A u^2 + u is a square (or zero).
  const Fe u2 = detail::fe_sq(x);
  const Fe rhs = detail::fe_add(detail::fe_mul(u2, x), detail::fe_add(detail::fe_mul_small(u2, kA), x));
  std::array<std::uint8_t, 32> chi;
  detail::fe_to_bytes(chi, detail::fe_chi(rhs));
  std::uint8_t high = 0;
  for (std::size_t i = 1; i < 32; ++i) high |= chi[i];
  return high == 0 && chi[0] <= 1;
}

}  // namespace lumenar::ecdsa::ot

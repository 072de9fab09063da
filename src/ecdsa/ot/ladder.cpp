// The x-only Montgomery ladder of the base OT. It serves points of the
// curve and of its twist alike and takes the scalar as it is (big-endian,
// no clamping), which is why the X25519 of the crypto layer cannot be used.
#include <array>
#include <cstdint>
#include <span>

#include "base/secret.hpp"
#include "crypto/field25519.hpp"
#include "ecdsa/base_ot.hpp"
#include "ot/curve_ops.hpp"

namespace lumenar::ecdsa::ot {

using detail::Fe;

namespace {

constexpr std::uint64_t kA = 486662;

}  // namespace

std::array<std::uint8_t, 32> montgomery_ladder(std::span<const std::uint8_t, 32> scalar,
                                               std::span<const std::uint8_t, 32> u) {
  detail::ProjectiveU r = detail::ladder_projective(scalar, u);
  std::array<std::uint8_t, 32> bytes;
  detail::normalize_batch(std::span<detail::ProjectiveU>(&r, 1),
                          std::span<std::array<std::uint8_t, 32>>(&bytes, 1));
  secure_wipe(&r, sizeof r);
  return bytes;
}

bool converts_to_edwards_vartime(std::span<const std::uint8_t, 32> u) {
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

// The Edwards group of Ed25519 in extended coordinates (X : Y : Z : T,
// x = X/Z, y = Y/Z, x y = T/Z), over the radix-2^51 field. The formulas are
// complete on -x^2 + y^2 = 1 + d x^2 y^2, so the identity and doublings need
// no special case. Functions named _ct take secret scalars and run in time
// independent of them; _vartime ones are for public values only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/ed25519.hpp"
#include "crypto/field25519.hpp"

namespace lumenar::crypto::edwards {

using field25519::Fe;
using Point = detail::EdExtended;

Point identity();
const Point& base_point();

// A canonical encoding of a curve point (y below p, no "negative zero" x),
// any order. Variable time.
std::optional<Point> decode_vartime(std::span<const std::uint8_t, 32> bytes);
// l P = identity, that is P in the prime-order subgroup. Variable time.
bool in_prime_subgroup_vartime(const Point& p);

std::array<std::uint8_t, 32> encode(const Point& p);

Point add(const Point& p, const Point& q);
Point sub(const Point& p, const Point& q);
Point neg(const Point& p);
Point dbl(const Point& p);
bool equal(const Point& p, const Point& q);
bool is_identity(const Point& p);

// scalar B and scalar P for a little-endian scalar below 2^255.
Point mul_base_ct(std::span<const std::uint8_t, 32> scalar);
Point mul_ct(const Point& p, std::span<const std::uint8_t, 32> scalar);

// sum scalars[i] points[i] (Straus, shared doublings), and a B + b P.
Point multi_mul_vartime(std::span<const std::array<std::uint8_t, 32>> scalars, std::span<const Point> points);
Point double_base_vartime(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b, const Point& p);

}  // namespace lumenar::crypto::edwards

// Π_{k≠i} (s_i − s_k) mod n for every point s_i of a set of distinct party
// ids, in O(m log² m) for m points: the derivative of P = Π (x − s_k) is
// evaluated at P's roots by a subproduct tree and a remainder tree, with
// large polynomial products done as one integer product (Kronecker
// substitution, GMP). Public values only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rvole/scalar_n.hpp"

namespace lumenar::ecdsa::detail {

using ModN = rvole::detail::U256;

// One value per point, in the order given; the points must be distinct
// (a zero product otherwise).
std::vector<ModN> difference_products(std::span<const std::uint32_t> points);

// The same by multiplying every pair, for few points and for tests.
std::vector<ModN> difference_products_pairwise(std::span<const std::uint32_t> points);

// Polynomial product over the integers mod n, coefficients lowest first.
std::vector<ModN> poly_mul(std::span<const ModN> a, std::span<const ModN> b);

}  // namespace lumenar::ecdsa::detail

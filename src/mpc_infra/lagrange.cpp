/*
 * Builds Lagrange coefficients as an unreduced fraction: each id other than the party's own (and
 * an optional skipped id) multiplies the numerator by j and the denominator by j − x.
 */
#include "mpc_infra/lagrange.hpp"

#include <optional>

namespace lumenar::mpc {

namespace {

LagrangeFraction fold(std::span<const PartyId> ids, PartyId own, const crypto::Scalar& x, std::optional<PartyId> skip,
                      LagrangeFraction acc) {
  for (PartyId j : ids) {
    // An empty skip equals no PartyId, so nothing extra is left out.
    if (j == own || j == skip) continue;
    const crypto::Scalar sj = crypto::Scalar::from_u64(j.value());
    acc.numerator *= sj;
    acc.denominator *= sj - x;
  }
  return acc;
}

}  // namespace

LagrangeFraction lagrange_fold(std::span<const PartyId> ids, PartyId own, const crypto::Scalar& x,
                               LagrangeFraction start) {
  return fold(ids, own, x, std::nullopt, std::move(start));
}

LagrangeFraction lagrange_fold(std::span<const PartyId> ids, PartyId own, const crypto::Scalar& x, PartyId skip,
                               LagrangeFraction start) {
  return fold(ids, own, x, skip, std::move(start));
}

// With ids {1,2,3}, own 1 and a start of 1/1: numerator 2·3=6, denominator (2−1)(3−1)=2, giving 3.
LagrangeFraction lagrange_fold(std::span<const PartyId> ids, PartyId own, LagrangeFraction start) {
  return fold(ids, own, crypto::Scalar::from_u64(own.value()), std::nullopt, std::move(start));
}

}  // namespace lumenar::mpc

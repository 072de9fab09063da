// The Lagrange coefficient at 0 as a numerator and a denominator, modulo the
// secp256k1 group order; callers invert the denominator once.
#pragma once

#include <span>

#include "crypto/secp256k1.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::mpc {

struct LagrangeFraction {
  crypto::Scalar numerator;
  crypto::Scalar denominator;

  static LagrangeFraction one() { return {crypto::Scalar::one(), crypto::Scalar::one()}; }
};

// For every id j of `ids` other than `own`, in list order: numerator·j and
// denominator·(j - x). From one() with x = own this is the coefficient of
// `own` at 0 over `ids`, Π j / (j - own).
LagrangeFraction lagrange_fold(std::span<const PartyId> ids, PartyId own, const crypto::Scalar& x,
                               LagrangeFraction start);
// The same, skipping `skip` as well (an export target, which holds no share).
LagrangeFraction lagrange_fold(std::span<const PartyId> ids, PartyId own, const crypto::Scalar& x, PartyId skip,
                               LagrangeFraction start);
// With x = own.
LagrangeFraction lagrange_fold(std::span<const PartyId> ids, PartyId own, LagrangeFraction start);

}  // namespace lumenar::mpc

// The consistency check of the public shares.
//
// Comparing the value at zero of every window of t consecutive parties costs
// (n - t + 1) * t point multiplications, far too many for thousands of
// parties. Two windows that share t - 1 parties and agree at zero agree on t
// points, so all windows agree exactly when all public shares lie on one
// polynomial of degree t - 1. That holds exactly when every vector of the
// dual code annihilates them: sum_j w_j * m(j) * X_j = 0 for every m of
// degree below n - t, with w_j = 1 / prod_{k != j} (j - k). One m with
// coefficients 1, r, r^2, ... for a fresh random r catches any other table
// except with probability below n / 2^255, so the check costs one
// multiplication per party plus the t of the group key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keygen.hpp"
#include "keygen/difference_products.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa {

namespace {

using crypto::Point;
using crypto::Scalar;

Scalar scalar_of(std::uint32_t v) { return Scalar::from_u64(v); }

// Every value inverted with one inversion. Zero stays zero.
void batch_invert(std::vector<Scalar>& values) {
  std::vector<Scalar> prefix;
  prefix.reserve(values.size());
  Scalar acc = Scalar::one();
  for (const Scalar& v : values) {
    prefix.push_back(acc);
    if (!v.is_zero()) acc *= v;
  }
  Scalar inv = acc.invert();
  for (std::size_t i = values.size(); i-- > 0;) {
    if (values[i].is_zero()) continue;
    const Scalar next = inv * values[i];
    values[i] = inv * prefix[i];
    inv = next;
  }
}

// prod (j - k) over `others`, skipping k == j. Ids are below 2^16, so four
// differences multiply exactly in 64 bits before each scalar multiplication.
Scalar product_of_differences(std::uint32_t j, std::span<const std::uint32_t> others) {
  Scalar product = Scalar::one();
  std::uint64_t chunk = 1;
  int factors = 0;
  bool negative = false;
  for (std::uint32_t k : others) {
    if (k == j) continue;
    if (k > j) negative = !negative;
    chunk *= k > j ? k - j : j - k;
    if (++factors == 4) {
      product *= Scalar::from_u64(chunk);
      chunk = 1;
      factors = 0;
    }
  }
  if (factors != 0) product *= Scalar::from_u64(chunk);
  return negative ? -product : product;
}

Scalar scalar_from(const detail::ModN& v) {
  std::array<std::uint8_t, 32> bytes;
  rvole::detail::store_be(bytes.data(), v);
  auto s = Scalar::from_bytes(bytes);
  LUMENAR_ASSERT(s.has_value(), "A reduced value is below n. Bug!");
  return std::move(*s);
}

// w_j = 1 / prod_{k in ids, k != j} (j - k) for every j of `ids` (ascending,
// distinct). With few gaps between the smallest and the largest id the
// products come from factorials over that range, divided by the gaps'
// terms; with few ids, from every pair; otherwise from the derivative of
// prod (x - k) at its roots (difference_products), so that ids spread over
// the whole id range cost O(n log^2 n) rather than O(n^2).
std::vector<Scalar> inverse_denominators(std::span<const mpc::PartyId> ids) {
  constexpr std::size_t kFewGaps = 32;
  constexpr std::size_t kFewIds = 64;
  const std::size_t n = ids.size();
  std::vector<Scalar> out;
  out.reserve(n);
  if (n == 0) return out;
  const std::uint32_t lo = ids.front().value();
  const std::uint32_t hi = ids.back().value();
  const std::size_t range = hi - lo + 1;
  const std::size_t gaps = range - n;

  if (gaps > kFewGaps && n > kFewIds) {
    std::vector<std::uint32_t> values;
    values.reserve(n);
    for (mpc::PartyId id : ids) values.push_back(id.value());
    for (const auto& v : detail::difference_products(values)) out.push_back(scalar_from(v));
    batch_invert(out);
    return out;
  }

  if (gaps < n) {
    // prod over the whole range: (j - lo)! * (-1)^(hi - j) * (hi - j)!
    std::vector<Scalar> inv_fact(range);
    inv_fact[0] = Scalar::one();
    for (std::size_t i = 1; i < range; ++i) inv_fact[i] = inv_fact[i - 1] * scalar_of(static_cast<std::uint32_t>(i));
    Scalar inv = inv_fact[range - 1].invert();
    for (std::size_t i = range - 1; i > 0; --i) {
      const Scalar below = inv * scalar_of(static_cast<std::uint32_t>(i));
      inv_fact[i] = inv;
      inv = below;
    }
    inv_fact[0] = inv;
    std::vector<std::uint32_t> missing;
    missing.reserve(gaps);
    std::size_t next = 0;
    for (std::uint32_t v = lo; v <= hi; ++v) {
      if (next < n && ids[next].value() == v) {
        ++next;
      } else {
        missing.push_back(v);
      }
    }
    for (mpc::PartyId id : ids) {
      const std::uint32_t j = id.value();
      Scalar w = inv_fact[j - lo] * inv_fact[hi - j] * product_of_differences(j, missing);
      if ((hi - j) % 2 == 1) w = -w;
      out.push_back(std::move(w));
    }
    return out;
  }

  std::vector<std::uint32_t> values;
  values.reserve(n);
  for (mpc::PartyId id : ids) values.push_back(id.value());
  for (std::uint32_t j : values) out.push_back(product_of_differences(j, values));
  batch_invert(out);
  return out;
}

// lambda_j = prod_{k != j} k / (k - j) = (prod_k k) / j * (-1)^(t-1) * w_j.
std::vector<Scalar> lagrange_at_zero(std::span<const mpc::PartyId> ids) {
  std::vector<Scalar> w = inverse_denominators(ids);
  std::vector<Scalar> inv_ids;
  inv_ids.reserve(ids.size());
  Scalar product = Scalar::one();
  for (mpc::PartyId id : ids) {
    inv_ids.push_back(scalar_of(id.value()));
    product *= inv_ids.back();
  }
  batch_invert(inv_ids);
  if (ids.size() % 2 == 0) product = -product;
  for (std::size_t i = 0; i < ids.size(); ++i) w[i] = w[i] * inv_ids[i] * product;
  return w;
}

const Point& share_of(const mpc::PartyMap<Point>& table, mpc::PartyId id) {
  const Point* p = table.get(id);
  LUMENAR_ASSERT(p != nullptr, "Should never miss a public share");
  return *p;
}

// base^e by squaring.
Scalar power(const Scalar& base, std::uint32_t e) {
  Scalar result = Scalar::one();
  Scalar b = base;
  while (e != 0) {
    if (e & 1U) result *= b;
    e >>= 1;
    if (e != 0) b *= b;
  }
  return result;
}

}  // namespace

std::optional<Point> check_lagrange_windows(std::span<const mpc::PartyId> parties, std::uint16_t threshold,
                                            const mpc::PartyMap<Point>& public_shares) {
  const std::size_t n = parties.size();
  const std::size_t t = threshold;
  if (t == 0 || n < t) return std::nullopt;

  const auto first = parties.first(t);
  const std::vector<Scalar> lambdas = lagrange_at_zero(first);
  std::vector<Point> points;
  points.reserve(n);
  for (mpc::PartyId id : first) points.push_back(share_of(public_shares, id));
  Point group_key = Point::multi_mul_vartime(lambdas, points);
  if (n == t) return group_key;

  // m(j) = sum_{d < n - t} (r j)^d = ((r j)^(n-t) - 1) / (r j - 1).
  const auto degree_bound = static_cast<std::uint32_t>(n - t);
  const Scalar r = Scalar::random();
  std::vector<Scalar> coefficients = inverse_denominators(parties);
  std::vector<Scalar> divisors;
  std::vector<Scalar> numerators;
  divisors.reserve(n);
  numerators.reserve(n);
  for (mpc::PartyId id : parties) {
    const Scalar rj = r * scalar_of(id.value());
    numerators.push_back(power(rj, degree_bound) - Scalar::one());
    divisors.push_back(rj - Scalar::one());
  }
  batch_invert(divisors);
  points.clear();
  for (std::size_t i = 0; i < n; ++i) {
    // r j = 1: the sum is n - t terms of one.
    const Scalar m = divisors[i].is_zero() ? scalar_of(degree_bound) : numerators[i] * divisors[i];
    coefficients[i] *= m;
    points.push_back(share_of(public_shares, parties[i]));
  }
  if (!Point::multi_mul_vartime(coefficients, points).is_identity()) return std::nullopt;
  return group_key;
}

}  // namespace lumenar::ecdsa

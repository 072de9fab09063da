// The public-share check of key generation with party ids spread over the
// whole id range: the products of differences behind its weights, by the
// subproduct tree against every pair multiplied out, polynomial products
// against a plain convolution in libsecp256k1 scalars, and the check itself
// on large tables of spread-out ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "ecdsa/keygen.hpp"
#include "keygen/difference_products.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa {
namespace {

using crypto::Point;
using crypto::Scalar;
using detail::ModN;
using mpc::PartyId;

Scalar to_scalar(const ModN& v) {
  std::array<std::uint8_t, 32> bytes;
  rvole::detail::store_be(bytes.data(), v);
  return *Scalar::from_bytes(bytes);
}

ModN to_mod_n(const Scalar& s) {
  const auto bytes = s.to_bytes();
  return rvole::detail::load_be(bytes.data());
}

std::vector<std::uint32_t> spread_ids(std::size_t count, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<std::uint32_t> any(1, 65535);
  std::set<std::uint32_t> ids;
  while (ids.size() < count) ids.insert(any(gen));
  return {ids.begin(), ids.end()};
}

TEST(DifferenceProducts, TreeAgreesWithEveryPairMultipliedOut) {
  std::vector<std::vector<std::uint32_t>> sets = {spread_ids(65, 1), spread_ids(200, 2), spread_ids(1500, 3)};
  std::vector<std::uint32_t> every_other;
  std::vector<std::uint32_t> consecutive;
  for (std::uint32_t i = 0; i < 700; ++i) {
    every_other.push_back(5 + 2 * i);
    consecutive.push_back(100 + i);
  }
  sets.push_back(every_other);
  sets.push_back(consecutive);
  std::vector<std::uint32_t> unsorted = spread_ids(300, 4);
  std::reverse(unsorted.begin(), unsorted.end());
  sets.push_back(unsorted);
  for (const auto& ids : sets) {
    SCOPED_TRACE(std::to_string(ids.size()) + " ids from " + std::to_string(ids.front()));
    const auto fast = detail::difference_products(ids);
    const auto slow = detail::difference_products_pairwise(ids);
    ASSERT_EQ(fast.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_TRUE(to_scalar(fast[i]) == to_scalar(slow[i])) << i;
  }
  // Small cases written out: {2, 5, 9}: (2-5)(2-9) = 21, (5-2)(5-9) = -12, (9-2)(9-5) = 28.
  const std::vector<std::uint32_t> three = {2, 5, 9};
  const auto p = detail::difference_products_pairwise(three);
  EXPECT_TRUE(to_scalar(p[0]) == Scalar::from_u64(21));
  EXPECT_TRUE(to_scalar(p[1]) == -Scalar::from_u64(12));
  EXPECT_TRUE(to_scalar(p[2]) == Scalar::from_u64(28));
}

TEST(DifferenceProducts, PolynomialProductIsTheConvolution) {
  auto rng = crypto::ChaCha8Rng(std::array<std::uint8_t, 32>{0x44});
  for (const auto& [na, nb] :
       std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {20, 45}, {40, 33}, {300, 257}}) {
    std::vector<Scalar> a(na);
    std::vector<Scalar> b(nb);
    for (auto& v : a) v = Scalar::random(rng);
    for (auto& v : b) v = Scalar::random(rng);
    a.back() = -Scalar::one();  // the largest value below n
    std::vector<ModN> am;
    std::vector<ModN> bm;
    for (const auto& v : a) am.push_back(to_mod_n(v));
    for (const auto& v : b) bm.push_back(to_mod_n(v));
    const auto product = detail::poly_mul(am, bm);
    ASSERT_EQ(product.size(), na + nb - 1);
    for (std::size_t k = 0; k < product.size(); ++k) {
      Scalar want;
      for (std::size_t i = 0; i < na; ++i) {
        if (k >= i && k - i < nb) want += a[i] * b[k - i];
      }
      ASSERT_TRUE(to_scalar(product[k]) == want) << na << "x" << nb << " at " << k;
    }
  }
}

TEST(WindowCheck, SpreadOutIdsAcceptTheirPolynomialAndRefuseAChangedShare) {
  struct Case {
    std::size_t n;
    std::uint16_t t;
  };
  for (const Case c : {Case{120, 40}, Case{2000, 600}, Case{300, 300}}) {
    SCOPED_TRACE(std::to_string(c.n) + " parties, t = " + std::to_string(c.t));
    std::vector<PartyId> ids;
    for (std::uint32_t v : spread_ids(c.n, static_cast<std::uint32_t>(c.n)))
      ids.emplace_back(static_cast<std::uint16_t>(v));
    std::vector<Scalar> poly;
    for (std::uint16_t i = 0; i < c.t; ++i) poly.push_back(Scalar::random());
    mpc::PartyMap<Point> table;
    for (PartyId id : ids) table.insert(id, Point::mul_generator(evaluate_polynomial_at_party(poly, id)));
    const auto key = check_lagrange_windows(ids, c.t, table);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, Point::mul_generator(poly[0]));
    if (c.n == c.t) continue;  // one window covers everybody: nothing to refuse
    mpc::PartyMap<Point> bad = table;
    const PartyId victim = ids[ids.size() / 3];
    bad.insert(victim, *table.get(victim) + Point::generator());
    EXPECT_FALSE(check_lagrange_windows(ids, c.t, bad).has_value());
  }
}

}  // namespace
}  // namespace lumenar::ecdsa

// The batch forms of the base OT's multiplications against the plain
// ladder, which ladder_test checks against RFC 7748, libsodium and an affine
// reference: fixed-base combs on the curve and the twist, and one inversion
// for many results.
#include "ot/curve_ops.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/random.hpp"
#include "ecdsa/base_ot.hpp"
#include "ot/ladder_ifma.hpp"

namespace lumenar::ecdsa::ot {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

Bytes32 h32(const std::string& hex) {
  Bytes32 out{};
  for (std::size_t i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

Bytes32 normalized(detail::ProjectiveU v) {
  Bytes32 out;
  detail::normalize_batch(std::span<detail::ProjectiveU>(&v, 1), std::span<Bytes32>(&out, 1));
  return out;
}

// Scalars below 2^255 (big-endian), as the base OT draws them, and the edges.
std::vector<Bytes32> test_scalars(crypto::ChaCha8Rng& rng, std::size_t random_count) {
  std::vector<Bytes32> out = {
      Bytes32{},
      h32("0000000000000000000000000000000000000000000000000000000000000001"),
      h32("0000000000000000000000000000000000000000000000000000000000000008"),
      h32("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
      h32("7777777777777777777777777777777777777777777777777777777777777777"),
      h32("0888888888888888888888888888888888888888888888888888888888888888"),
      // The prime order l of the curve's large subgroup, and 4l.
      h32("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed"),
      h32("40000000000000000000000000000000537be77a8bde735960498c6973d74fb4"),
  };
  for (std::size_t i = 0; i < random_count; ++i) {
    Bytes32 k;
    rng.fill(k);
    k[0] &= 0x7f;
    out.push_back(k);
  }
  return out;
}

// u-coordinates of the curve (twist = false) or of the twist, with the
// low-order points and encodings at or above p.
std::vector<Bytes32> test_points(crypto::ChaCha8Rng& rng, bool twist) {
  std::vector<Bytes32> out;
  if (!twist) {
    out = {
        h32("0600000000000000000000000000000000000000000000000000000000000000"),
        h32("0000000000000000000000000000000000000000000000000000000000000000"),  // order 2
        h32("0100000000000000000000000000000000000000000000000000000000000000"),  // order 4
        h32("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),  // order 8
        h32("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"),  // order 8
        h32("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p + 1
        h32("0100000000000000000000000000000000000000000000000000000000000080"),  // 1, bit 255 set
    };
  } else {
    out = {
        h32("0300000000000000000000000000000000000000000000000000000000000000"),
        h32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // -1
        h32("f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p + 3
    };
  }
  while (out.size() < 12) {
    Bytes32 u;
    rng.fill(u);
    u[31] &= 0x7f;
    if (converts_to_edwards_vartime(u) != twist) out.push_back(u);
  }
  return out;
}

TEST(CurveOps, CombEqualsTheLadderOnCurveAndTwist) {
  auto rng = crypto::ChaCha8Rng(std::array<std::uint8_t, 32>{0x31});
  const auto scalars = test_scalars(rng, 12);
  const auto curve_points = test_points(rng, false);
  const auto twist_points = test_points(rng, true);
  for (std::size_t i = 0; i < curve_points.size(); ++i) {
    const auto curve = detail::comb_table_vartime(curve_points[i], false);
    const auto twist = detail::comb_table_vartime(twist_points[i % twist_points.size()], true);
    ASSERT_NE(curve, nullptr) << i;
    ASSERT_NE(twist, nullptr) << i;
    for (const Bytes32& k : scalars) {
      EXPECT_EQ(normalized(detail::comb_multiply(*curve, *twist, k, 1)), montgomery_ladder(k, curve_points[i]))
          << "curve " << i;
      EXPECT_EQ(normalized(detail::comb_multiply(*curve, *twist, k, 0)),
                montgomery_ladder(k, twist_points[i % twist_points.size()]))
          << "twist " << i;
    }
  }
}

// Eight combs at a time (vector lanes where the processor has AVX-512 IFMA),
// curve and twist lanes mixed, batches that do not fill the lanes.
TEST(CurveOps, CombBatchEqualsTheLadder) {
  auto rng = crypto::ChaCha8Rng(std::array<std::uint8_t, 32>{0x35});
  const auto scalars = test_scalars(rng, 15);  // 23 scalars
  const auto curve_points = test_points(rng, false);
  const auto twist_points = test_points(rng, true);
  for (std::size_t b = 0; b < 3; ++b) {
    const auto curve = b == 0 ? nullptr : detail::comb_table_vartime(curve_points[b], false);
    const auto twist = b == 0 ? nullptr : detail::comb_table_vartime(twist_points[b], true);
    const detail::CombTable& c = b == 0 ? detail::curve_base_table() : *curve;
    const detail::CombTable& t = b == 0 ? detail::twist_base_table() : *twist;
    for (std::size_t count : {std::size_t{1}, std::size_t{8}, std::size_t{11}, scalars.size()}) {
      std::vector<std::uint8_t> flags(count);
      for (std::size_t i = 0; i < count; ++i) flags[i] = static_cast<std::uint8_t>((i * 7 + b) % 3 == 0);
      std::vector<detail::ProjectiveU> out(count);
      detail::comb_batch(c, t, std::span(scalars.data(), count), flags, out);
      std::vector<Bytes32> bytes(count);
      detail::normalize_batch(out, bytes);
      for (std::size_t i = 0; i < count; ++i) {
        const Bytes32 base =
            b == 0 ? (flags[i] ? Bytes32{6} : Bytes32{3}) : (flags[i] ? curve_points[b] : twist_points[b]);
        EXPECT_EQ(bytes[i], montgomery_ladder(scalars[i], base)) << b << " " << count << " " << i;
      }
    }
  }
}

TEST(CurveOps, FixedBaseTablesServeSixAndThree) {
  auto rng = crypto::ChaCha8Rng(std::array<std::uint8_t, 32>{0x32});
  const Bytes32 six = {6};
  const Bytes32 three = {3};
  for (const Bytes32& k : test_scalars(rng, 40)) {
    const auto& c = detail::curve_base_table();
    const auto& t = detail::twist_base_table();
    EXPECT_EQ(normalized(detail::comb_multiply(c, t, k, 1)), montgomery_ladder(k, six));
    EXPECT_EQ(normalized(detail::comb_multiply(c, t, k, 0)), montgomery_ladder(k, three));
  }
}

TEST(CurveOps, NoTableWithoutAnEdwardsImage) {
  const Bytes32 minus_one = h32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  const Bytes32 one = h32("0100000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(detail::comb_table_vartime(minus_one, false), nullptr);  // not on the curve's Edwards form
  EXPECT_EQ(detail::comb_table_vartime(one, true), nullptr);         // a curve point, not on the twist
  EXPECT_EQ(detail::comb_table_vartime(h32("0600000000000000000000000000000000000000000000000000000000000000"), true),
            nullptr);
  EXPECT_EQ(detail::comb_table_vartime(h32("0300000000000000000000000000000000000000000000000000000000000000"), false),
            nullptr);
}

TEST(CurveOps, BatchNormalisationMatchesOneByOne) {
  auto rng = crypto::ChaCha8Rng(std::array<std::uint8_t, 32>{0x33});
  const auto scalars = test_scalars(rng, 60);  // more than one piece of 32
  std::vector<Bytes32> bases;
  std::vector<detail::ProjectiveU> values;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    Bytes32 u;
    rng.fill(u);
    if (i % 7 == 3) u = Bytes32{};  // u = 0: a zero denominator in the middle of the batch
    bases.push_back(u);
    values.push_back(detail::ladder_projective(scalars[i], u));
  }
  std::vector<Bytes32> out(values.size());
  detail::normalize_batch(values, out);
  for (std::size_t i = 0; i < scalars.size(); ++i) EXPECT_EQ(out[i], montgomery_ladder(scalars[i], bases[i])) << i;
}

// Eight lanes at a time where the processor has AVX-512 IFMA, one by one
// elsewhere: the same values either way, edges included (u = 0, 1, p, p + 1,
// bit 255 set; scalar 0, 1, all ones), for batches that do not fill the lanes.
TEST(CurveOps, LadderBatchEqualsTheLadder) {
  if (!detail::ifma_available()) GTEST_LOG_(INFO) << "no AVX-512 IFMA here: the batch runs one ladder at a time";
  auto rng = crypto::ChaCha8Rng(std::array<std::uint8_t, 32>{0x34});
  const std::vector<Bytes32> edge_points = {
      h32("0000000000000000000000000000000000000000000000000000000000000000"),
      h32("0100000000000000000000000000000000000000000000000000000000000000"),
      h32("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      h32("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      h32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
      h32("0900000000000000000000000000000000000000000000000000000000000080"),
  };
  const std::vector<Bytes32> edge_scalars = {Bytes32{},
                                             h32("0000000000000000000000000000000000000000000000000000000000000001"),
                                             h32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")};
  for (std::size_t count : {1, 7, 8, 9, 16, 23}) {
    std::vector<Bytes32> scalars(count);
    std::vector<Bytes32> points(count);
    for (std::size_t i = 0; i < count; ++i) {
      rng.fill(scalars[i]);
      rng.fill(points[i]);
      if (i < edge_points.size()) points[i] = edge_points[i];
      if (i % 5 == 2) scalars[i] = edge_scalars[(i / 5) % edge_scalars.size()];
    }
    std::vector<detail::ProjectiveU> out(count);
    detail::ladder_batch(scalars, points, out);
    std::vector<Bytes32> bytes(count);
    detail::normalize_batch(out, bytes);
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_EQ(bytes[i], montgomery_ladder(scalars[i], points[i])) << count << " " << i;
  }
}

}  // namespace
}  // namespace lumenar::ecdsa::ot

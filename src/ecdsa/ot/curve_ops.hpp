// The multiplications of the batch base OT, in the forms that make a batch
// cheap: the x-only ladder without its final division, one inversion for
// many results, and fixed-base combs for the bases that serve many
// multiplications (u = 6 and u = 3 for every batch, the sender's two public
// keys within one batch).
//
// A comb works on the twisted Edwards form of the base's curve, where the
// addition law is complete: Curve25519 maps to edwards25519
// (-x^2 + y^2 = 1 + d x^2 y^2, u = (1 + y) / (1 - y)) and its quadratic twist
// to the curve with 1/d in place of d (u = (y + 1) / (y - 1)). Both use the
// same formulas, so a secret choice between a curve base and a twist base
// costs a masked table read, never a branch. The results equal the
// ladder's bit for bit, the identity included (u = 0).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/field25519.hpp"

namespace lumenar::ecdsa::ot::detail {

using namespace crypto::field25519;  // NOLINT: the field is this code's vocabulary

// A u-coordinate as the fraction num / den; den = 0 stands for u = 0.
struct ProjectiveU {
  Fe num;
  Fe den;
};

// scalar · u by the x-only ladder of montgomery_ladder, before the division.
ProjectiveU ladder_projective(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> u);

// scalar_i · u_i for every i, as ladder_projective computes each; eight at a
// time in vector lanes on processors with AVX-512 IFMA.
void ladder_batch(std::span<const std::array<std::uint8_t, 32>> scalars,
                  std::span<const std::array<std::uint8_t, 32>> us, std::span<ProjectiveU> out);

// The canonical bytes of every fraction, with one inversion for the lot.
// Constant time in the values; `in` and `out` have the same length.
void normalize_batch(std::span<ProjectiveU> in, std::span<std::array<std::uint8_t, 32>> out);

// An Edwards point in affine precomputed form (y + x, y - x, 2 d x y).
struct Niels {
  Fe ypx;
  Fe ymx;
  Fe xy2d;
};

// k · 256^i · P for i < 32 and k = 1..8, for one base P on the curve or on
// the twist.
struct CombTable {
  Niels rows[32][8];
};

// Tables are made for every batch: their memory comes from the block cache.
struct CombTableDeleter {
  void operator()(CombTable* table) const noexcept;
};
using CombTablePtr = std::unique_ptr<CombTable, CombTableDeleter>;

// The table of the point with u-coordinate `u` (little-endian, bit 255
// ignored, as the ladder reads it) on the twist when `twist`, else on the
// curve. Public inputs only (variable time). Null when the point has no
// Edwards image there (u = -1 on the curve, u = 1 on the twist) or is not a
// point of that curve: the caller falls back to the ladder.
CombTablePtr comb_table_vartime(std::span<const std::uint8_t, 32> u, bool twist);

// The tables of the batch bases: u = 6 on the curve and u = 3 on the twist.
// Built once for the process.
const CombTable& curve_base_table();
const CombTable& twist_base_table();

// scalar · P with P the base of `curve` when on_curve = 1, of `twist` when
// on_curve = 0. The scalar is big-endian below 2^255 (bit 7 of byte 0
// clear; fatal otherwise). Constant time in the scalar and in on_curve.
ProjectiveU comb_multiply(const CombTable& curve, const CombTable& twist, std::span<const std::uint8_t, 32> scalar,
                          std::uint64_t on_curve);

// comb_multiply for every scalar (with its on_curve flag), eight at a time
// in vector lanes on processors with AVX-512 IFMA.
void comb_batch(const CombTable& curve, const CombTable& twist, std::span<const std::array<std::uint8_t, 32>> scalars,
                std::span<const std::uint8_t> on_curve, std::span<ProjectiveU> out);

}  // namespace lumenar::ecdsa::ot::detail

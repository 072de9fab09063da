// A consistent pair of multiplier set-up records made without base OT:
// random leaves, a random punctured leaf per tree, equal tree hashes and
// digests. It reaches what a real set-up cannot: chosen digits, a tree-hash
// mismatch.
#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "ecdsa_legacy/keypair.hpp"
#include "ote/cote.hpp"

namespace lumenar::ecdsa_legacy::testing {

struct DealtRecords {
  MultiplierRecordA alice;
  MultiplierRecordB bob;
  std::array<std::uint8_t, ote::kTrees> digits{};
};

// `digit(j)` fixes Delta_j where it returns 0..3; anything else draws it.
template <class DigitFn>
DealtRecords deal_records(std::uint32_t seed, DigitFn digit) {
  std::mt19937 rng(seed);
  auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
  DealtRecords out;
  auto a = out.alice.bytes();
  auto b = out.bob.bytes();
  for (std::size_t j = 0; j < ote::kTrees; ++j) {
    const int fixed = digit(j);
    const auto p = static_cast<std::uint8_t>(fixed >= 0 && fixed < 4 ? fixed : static_cast<int>(rng() & 3));
    out.digits[j] = p;
    std::uint8_t* tree = a.data() + ote::kAliceTreesOffset + j * ote::kPuncturedTreeSize;
    for (std::size_t x = 0; x < ote::kLeaves; ++x) {
      for (std::size_t i = 0; i < 32; ++i) {
        const std::uint8_t v = byte();
        b[(ote::kLeaves * j + x) * 32 + i] = v;
        tree[32 * x + i] = x == p ? 0 : v;
      }
    }
    tree[ote::kLeaves * 32] = p;
  }
  for (std::size_t i = 0; i < ote::kTrees * 32; ++i) {
    const std::uint8_t h = byte();
    a[i] = h;
    a[ote::kAliceComputedOffset + i] = h;
  }
  for (std::size_t i = 0; i < 32; ++i) {
    const std::uint8_t d = byte();
    a[ote::kAliceDigestOffset + i] = d;
    b[ote::kBobDigestOffset + i] = d;
  }
  return out;
}

inline DealtRecords deal_records(std::uint32_t seed) {
  return deal_records(seed, [](std::size_t) { return -1; });
}

}  // namespace lumenar::ecdsa_legacy::testing

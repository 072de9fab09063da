#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <type_traits>

namespace lumenar {
namespace {

struct Limbs {
  std::uint64_t w[4] = {0, 0, 0, 0};
};

static_assert(!std::is_copy_constructible_v<Wiped<Limbs>> && !std::is_copy_assignable_v<Wiped<Limbs>>,
              "a copy would carry the secret past the wipe");
static_assert(sizeof(Wiped<Limbs>) == sizeof(Limbs) && sizeof(Wiped<std::uint64_t[64]>) == 64 * 8,
              "the holder is the value and nothing more: what it wipes is all there is");

// The holder lives in a buffer that outlasts it, so the bytes it leaves
// behind can be read after its destructor ran, in the optimised build too.
template <class T, class Fill>
std::array<unsigned char, sizeof(Wiped<T>)> left_behind(Fill fill) {
  alignas(Wiped<T>) std::array<unsigned char, sizeof(Wiped<T>)> storage;
  storage.fill(0xA5);
  auto* held = new (storage.data()) Wiped<T>();
  fill(**held);
  held->~Wiped<T>();
  // The compiler treats storage whose object has ended as undefined; the
  // barrier makes it read the bytes the wipe really left.
  asm volatile("" : : "r"(storage.data()) : "memory");
  return storage;
}

TEST(WipedTest, EveryByteIsZeroWhenTheScopeEnds) {
  const auto all_zero = [](const auto& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
  };
  EXPECT_TRUE(all_zero(left_behind<Limbs>([](Limbs& v) { std::fill(std::begin(v.w), std::end(v.w), ~0ull); })));
  EXPECT_TRUE(all_zero(left_behind<std::uint64_t[64]>([](auto& v) { std::fill(std::begin(v), std::end(v), ~0ull); })));
  EXPECT_TRUE(all_zero(left_behind<std::uint64_t>([](std::uint64_t& v) { v = ~0ull; })));
}

TEST(WipedTest, ReadsAndWritesTheHeldValue) {
  Wiped<Limbs> x = Limbs{{1, 2, 3, 4}};
  const Limbs& seen = x;
  EXPECT_EQ(seen.w[3], 4u);
  x->w[0] = 9;
  EXPECT_EQ((*x).w[0], 9u);
  x = Limbs{{5, 6, 7, 8}};
  EXPECT_EQ(x->w[0], 5u);
  Wiped<std::uint64_t> zero;
  EXPECT_EQ(*zero, 0u);
}

}  // namespace
}  // namespace lumenar

/*
 * Tests that LUMENAR_TRY returns the first error it meets, that reading the wrong side of a Result
 * throws InternalError, that a move-only value comes out through rvalue value(), and how
 * SecretArray copies, wipes and compares.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/secret.hpp"

namespace lumenar {
namespace {

Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return Err(std::string("not a digit"));
  return c - '0';
}

// For '3' and 'x' the first TRY gives 3, the second returns "not a digit", and the sum is never
// reached.
Result<int, std::string> sum_two(char a, char b) {
  int x = LUMENAR_TRY(parse_digit(a));
  int y = LUMENAR_TRY(parse_digit(b));
  return x + y;
}

TEST(ResultTest, TryPropagatesTheFirstError) {
  EXPECT_EQ(*sum_two('3', '4'), 7);
  auto bad = sum_two('3', 'x');
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a digit");
}

TEST(ResultTest, WrongAccessIsAnInternalErrorNotAnAbort) {
  Result<int, std::string> r = Err(std::string("e"));
  EXPECT_THROW((void)r.value(), InternalError);
  // A default-constructed Result<void, ...> is expected to hold success, so asking for its error
  // throws.
  Result<void, std::string> fine;
  EXPECT_THROW((void)fine.error(), InternalError);
}

TEST(ResultTest, MoveOnlyValues) {
  Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(5);
  auto p = std::move(r).value();
  EXPECT_EQ(*p, 5);
}

TEST(SecretTest, WipeAndCompare) {
  std::array<std::uint8_t, 4> raw{1, 2, 3, 4};
  SecretArray<4> a{std::span<const std::uint8_t, 4>(raw)};
  SecretArray<4> b = a;
  EXPECT_TRUE(a == b);
  b.wipe();
  EXPECT_TRUE(b.is_zero());
  EXPECT_FALSE(a == b);
  // A four-byte secret against three bytes must compare unequal, so a shorter prefix never
  // matches.
  EXPECT_FALSE(constant_time_equal(a.span(), std::span<const std::uint8_t>(raw).first(3)));
}

}  // namespace
}  // namespace lumenar

/*
 * Checks first_utf8_fault and is_valid_utf8 against a table in which each row gives how many
 * leading bytes are valid and how long the bad sequence is, with no length when the text ends
 * inside a sequence.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace lumenar {
namespace {

TEST(Utf8Test, FaultsAsRustReportsThem) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<Utf8Fault> fault;
  };
  using namespace std::string_view_literals;
  // In "third byte wrong", E2 announces three bytes and 82 is allowed, but 41 is not a
  // continuation byte, so the fault sits at 0 with length 2.
  const Case cases[] = {
      {"empty", ""sv, std::nullopt},
      {"ascii and every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"sv, std::nullopt},
      {"stray continuation", "ab\x80"sv, Utf8Fault{2, 1}},
      {"overlong two bytes", "\xC0\x80"sv, Utf8Fault{0, 1}},
      {"overlong three bytes", "\xE0\x80\x80"sv, Utf8Fault{0, 1}},
      {"surrogate", "x\xED\xA0\x80"sv, Utf8Fault{1, 1}},
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv, Utf8Fault{0, 1}},
      {"no such lead byte", "\xF5\x80"sv, Utf8Fault{0, 1}},
      {"third byte wrong", "\xE2\x82\x41"sv, Utf8Fault{0, 2}},
      {"fourth byte wrong", "\xF0\x9F\x98\x41"sv, Utf8Fault{0, 3}},
      {"ends inside a sequence", "ok\xE2\x82"sv, Utf8Fault{2, std::nullopt}},
      {"ends after a lead byte", "\xF0"sv, Utf8Fault{0, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = first_utf8_fault(c.text);
    // Stops the case before the field checks can read a fault that is absent.
    ASSERT_EQ(got.has_value(), c.fault.has_value());
    EXPECT_EQ(is_valid_utf8(c.text), !c.fault.has_value());
    if (!got) continue;
    EXPECT_EQ(got->valid_up_to, c.fault->valid_up_to);
    EXPECT_EQ(got->error_len, c.fault->error_len);
  }
}

}  // namespace
}  // namespace lumenar

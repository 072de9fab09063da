// The check shared by the child-label tests: each row gives the label a
// protocol passes to its tag derivation and the label's text typed out by
// hand, so that a changed letter (or case) in the code fails here instead
// of splitting the parties unseen.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

namespace lumenar::test_support {

struct LabelRow {
  const char* use;        // which instance
  std::string_view code;  // what the code derives the tag from
  std::string expected;   // the label's text
};

inline void check_label_table(std::span<const LabelRow> rows) {
  for (const auto& row : rows) EXPECT_EQ(std::string(row.code), row.expected) << row.use;
}

}  // namespace lumenar::test_support

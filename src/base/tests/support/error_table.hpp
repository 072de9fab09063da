// The checks shared by the error-catalogue tests: each row gives an error,
// its display text, its debug form and the debug forms of its source chain.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace lumenar::test_support {

// Debug forms of the source chain, outermost first.
inline std::vector<std::string> source_chain(const Error& e) {
  std::vector<std::string> out;
  for (const Error* s = e.source(); s != nullptr; s = s->source()) out.push_back(s->debug_string());
  return out;
}

struct ErrorCase {
  BoxedError error;
  std::string text;
  std::string debug;
  std::vector<std::string> sources;
};

// Every row's text, debug form and chain; cause() must agree with source().
inline void check_error_table(std::span<const ErrorCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    const Error& e = c.error.get();
    EXPECT_EQ(e.to_string(), c.text);
    EXPECT_EQ(e.debug_string(), c.debug);
    EXPECT_EQ(source_chain(e), c.sources);
    EXPECT_EQ(e.cause(), e.source());
  }
}

}  // namespace lumenar::test_support

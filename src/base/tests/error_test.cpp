/*
 * Tests the Error base and DebugWriter through two hand-written errors and a record type: nested
 * display text, the source chain, compact and pretty debug layouts, byte lists, quoted-text
 * escaping and field-less records and tuples.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace lumenar {
namespace {

// A small hierarchy shaped like the engine's errors: a leaf, and a wrapper
// that shows its payload between backticks and names it as its source.
class LeafError final : public Error {
 public:
  void display(std::string& out) const override { out += "Received an invalid commitment"; }
  void debug(DebugWriter& w) const override { w.raw("InvalidCommitment"); }
};

class WrapperError final : public Error {
 public:
  explicit WrapperError(BoxedError inner) : inner_(std::move(inner)) {}
  void display(std::string& out) const override {
    out += "Invalid commitment: `";
    inner_.display(out);
    out += "`";
  }
  void debug(DebugWriter& w) const override { w.tuple("InvalidCommitment").field(inner_).finish(); }
  // Returns the boxed error itself, so each wrapper adds exactly one link to the source chain.
  const Error* source() const noexcept override { return &inner_.get(); }

 private:
  BoxedError inner_;
};

struct Threshold {
  unsigned threshold;
  unsigned parties;
};
// Gives Threshold its debug form, which the test reads back through DebugWriter::value; the debug
// field name num_parties differs from the member name.
void debug_fmt(DebugWriter& w, const Threshold& t) {
  w.record("InvalidThreshold").field("threshold", t.threshold).field("num_parties", t.parties).finish();
}

TEST(ErrorTest, DisplayNestsAndSourceWalksTheChain) {
  // Two wrappers around a leaf: display nests the backticks twice, and source() must reach the
  // leaf in two steps and stop there.
  WrapperError outer{BoxedError(WrapperError{BoxedError(LeafError{})})};
  EXPECT_EQ(outer.to_string(),
            "Invalid commitment: `Invalid commitment: `Received an invalid commitment``");
  const Error* first = outer.source();
  ASSERT_NE(first, nullptr);
  const Error* second = first->source();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->to_string(), "Received an invalid commitment");
  EXPECT_EQ(second->source(), nullptr);
  // cause() is expected to be the same pointer as source().
  EXPECT_EQ(outer.cause(), outer.source());
  EXPECT_EQ(Error::description(), "description() is deprecated; use Display");
}

TEST(ErrorTest, DebugFormsMatchTheDerivedLayout) {
  WrapperError outer{BoxedError(LeafError{})};
  EXPECT_EQ(outer.debug_string(), "InvalidCommitment(InvalidCommitment)");
  // The pretty form puts each field on its own line, indented four spaces, with a trailing comma.
  EXPECT_EQ(outer.debug_string(true), "InvalidCommitment(\n    InvalidCommitment,\n)");

  std::string out;
  DebugWriter w(out);
  w.value(Threshold{2, 1});
  EXPECT_EQ(out, "InvalidThreshold { threshold: 2, num_parties: 1 }");

  out.clear();
  DebugWriter pretty(out, true);
  pretty.value(Threshold{2, 1});
  EXPECT_EQ(out, "InvalidThreshold {\n    threshold: 2,\n    num_parties: 1,\n}");
}

TEST(ErrorTest, PrettyFormIndentsEveryNestedLevel) {
  WrapperError outer{BoxedError(WrapperError{BoxedError(LeafError{})})};
  EXPECT_EQ(outer.debug_string(true),
            "InvalidCommitment(\n"
            "    InvalidCommitment(\n"
            "        InvalidCommitment,\n"
            "    ),\n"
            ")");
}

TEST(ErrorTest, ListsAndBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool pretty;
    const char* expected;
  };
  const Case cases[] = {
      {{}, false, "[]"},
      {{}, true, "[]"},
      {{1, 2, 255}, false, "[1, 2, 255]"},
      {{7}, true, "[\n    7,\n]"},
  };
  for (const auto& c : cases) {
    std::string out;
    DebugWriter w(out, c.pretty);
    w.byte_list(c.bytes);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ErrorTest, QuotedTextsEscapeLikeLiterals) {
  struct Case {
    std::string_view text;
    const char* expected;
  };
  const Case cases[] = {
      {"Invalid Scalar", "\"Invalid Scalar\""},
      {"a\"b'c", "\"a\\\"b'c\""},
      {"tab\there\nnl\\", "\"tab\\there\\nnl\\\\\""},
      {std::string_view("nul\0x\x01", 6), "\"nul\\0x\\u{1}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    std::string out;
    DebugWriter w(out);
    w.quoted(c.text);
    EXPECT_EQ(out, c.expected);
  }
  std::string out;
  DebugWriter w(out);
  // In a character literal the single quote is escaped, while inside a quoted text it is not.
  w.quoted_char(U'\'');
  w.quoted_char(U'g');
  EXPECT_EQ(out, "'\\'''g'");
}

TEST(ErrorTest, UnitRecordShowsOnlyItsName) {
  std::string out;
  DebugWriter w(out);
  // A record or tuple with no fields prints only its name, with no braces or parentheses.
  w.record("Empty").finish();
  w.raw(" ");
  w.tuple("Unit").finish();
  EXPECT_EQ(out, "Empty Unit");
}

}  // namespace
}  // namespace lumenar

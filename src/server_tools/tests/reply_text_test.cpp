// Reply bodies are read as the Encoding Standard reads them. Expected texts
// of the legacy and malformed inputs were taken from Python's codecs (which
// replace malformed UTF-8 per maximal subpart too), except where the Standard
// differs from them (windows-1252 0x81 is U+0081 there).
#include "reply_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumenar::relay::detail {
namespace {

// Holds 32 ASCII characters, so every ASCII-compatible decoder, and both UTF-16 helpers below,
// must give it back unchanged; a wrong encoding choice shows up as a changed string.
constexpr const char* kDigits = "0123456789abcdef0123456789ABCDEF";

// Builds little-endian UTF-16 by putting a zero byte after each character, which is only right for
// bytes below 0x80: "ab" becomes 61 00 62 00.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}
// Same widening, but with the zero byte first: "ab" becomes 00 61 00 62.
std::string utf16be(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// Each row pairs an optional Content-Type header and a raw body with the UTF-8 text that
// decode_reply_body must return, so one table covers the header parsing, BOM sniffing and every
// decoder.
TEST(ReplyTextTest, DecodingTable) {
  const std::string digits = kDigits;
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    std::string expected;
  };
  // A BOM wins over any label, as "bom be" under a utf-8 label shows. Any header that fails to
  // parse (non-ASCII byte, no subtype, empty value, unclosed quote) leaves UTF-8 in force, so "ab"
  // comes back as is rather than as one UTF-16 unit. The replacement encoding turns a non-empty
  // body into a single replacement character and keeps an empty body empty.
  const Case cases[] = {
      {"no header", std::nullopt, digits, digits},
      {"plain", "text/plain", digits, digits},
      {"utf-16le label", "text/plain; charset=utf-16le", utf16le(digits), digits},
      {"utf-16 label", "text/plain;charset=utf-16", utf16le(digits), digits},
      {"quoted label", "text/plain; charset=\"UTF-16LE\"", utf16le(digits), digits},
      {"upper case", "TEXT/PLAIN; CHARSET=UTF-16BE", utf16be(digits), digits},
      {"bom le", std::nullopt, "\xFF\xFE" + utf16le(digits), digits},
      {"bom be", "text/plain; charset=utf-8", "\xFE\xFF" + utf16be(digits), digits},
      {"utf-8 bom overrides", "text/plain; charset=windows-1252", "\xEF\xBB\xBF" + digits, digits},
      {"unknown label", "text/plain; charset=no-such-thing", "\xC3\xA9", "\xC3\xA9"},
      {"label with spaces", "text/plain; charset=\" latin1 \"", "\xE9", "\xC3\xA9"},
      {"non-ascii header byte", "text/plain; charset=utf-16le\xC3\xA9", "ab", "ab"},
      {"not a media type", "text; charset=utf-16le", "ab", "ab"},
      {"missing value", "text/plain; charset=", "ab", "ab"},
      {"unclosed quote", "text/plain; charset=\"utf-16le", "ab", "ab"},
      {"31 digits and FF", std::nullopt, std::string(31, '1') + "\xFF", std::string(31, '1') + "\xEF\xBF\xBD"},
      {"truncated sequence", std::nullopt, "\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"overlong", std::nullopt, "\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"c0", std::nullopt, "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", std::nullopt, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", std::nullopt, "a\xF4\x90\x80\x80" "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"windows-1252 via latin1", "text/plain; charset=latin1", "\x80\x81\xE9", "\xE2\x82\xAC\xC2\x81\xC3\xA9"},
      {"ascii is windows-1252", "text/plain; charset=us-ascii", "\x80", "\xE2\x82\xAC"},
      {"shift_jis", "text/plain; charset=sjis", "\x82\xA0", "\xE3\x81\x82"},
      {"gbk", "text/plain; charset=gb2312", "\xC4\xE3", "\xE4\xBD\xA0"},
      {"koi8-r", "text/plain; charset=koi8-r", "\xC1", "\xD0\xB0"},
      {"utf-16 odd byte", "text/plain; charset=utf-16le", std::string("a\0b", 3), "a\xEF\xBF\xBD"},
      {"utf-16 lone surrogate", "text/plain; charset=utf-16le", std::string("\x00\xD8" "a\x00", 4),
       "\xEF\xBF\xBD" "a"},
      {"utf-16 pair", "text/plain; charset=utf-16le", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {"replacement", "text/plain; charset=iso-2022-kr", digits, "\xEF\xBF\xBD"},
      {"replacement empty", "text/plain; charset=iso-2022-kr", "", ""},
      {"x-user-defined", "text/plain; charset=x-user-defined", "a\x80", "a\xEF\x9E\x80"},
  };
  // SCOPED_TRACE adds the row name to any failure message, so a failing row is identified while
  // the loop goes on to check the rest.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The owned optional string is turned into an optional view into the case; the view stays
    // valid because cases outlives the call.
    std::optional<std::string_view> ct;
    if (c.content_type) ct = *c.content_type;
    EXPECT_EQ(decode_reply_body(ct, c.body), c.expected);
  }
}

// encoding_for_label ignores case, trims surrounding ASCII whitespace (" utf-8\t") and returns a
// canonical encoding name. It returns no value for unknown labels, the empty label and a label
// with an inner space.
TEST(ReplyTextTest, LabelTable) {
  struct Case {
    const char* label;
    const char* encoding;  // nullptr: names none
  };
  const Case cases[] = {
      {"utf-8", "UTF-8"},         {"UTF8", "UTF-8"},           {" utf-8\t", "UTF-8"},
      {"unicode-1-1-utf-8", "UTF-8"}, {"latin1", "windows-1252"}, {"ISO-8859-1", "windows-1252"},
      {"ascii", "windows-1252"},  {"iso-8859-9", "windows-1254"}, {"utf-16", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"}, {"gb2312", "GBK"},           {"ms932", "Shift_JIS"},
      {"hz-gb-2312", "replacement"}, {"logical", "ISO-8859-8-I"}, {"koi8-ru", "KOI8-U"},
      {"utf-32", nullptr},        {"", nullptr},               {"utf 8", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto enc = encoding_for_label(c.label);
    if (c.encoding == nullptr) {
      EXPECT_FALSE(enc.has_value());
    } else {
      // ASSERT rather than EXPECT, so an empty optional is never dereferenced; a failure here ends
      // the whole test, not just this row.
      ASSERT_TRUE(enc.has_value());
      EXPECT_EQ(*enc, c.encoding);
    }
  }
}

}  // namespace
}  // namespace lumenar::relay::detail

/*
 * Implements the out-of-line parts of the debug writer and of Error. Quoted text is decoded as
 * UTF-8 one code point at a time, and each point is re-encoded or escaped, so malformed input
 * still yields a well-formed literal. Tuple, record and list helpers write their opener at the
 * first field and their closer in finish, which the caller must call after the last field.
 */
#include "base/error.hpp"

#include <cstdio>

namespace lumenar {
namespace {

void append_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\\': out += "\\\\"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0xa0) || c == 0xad) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
    return;
  }
  // UTF-8 encode.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence; invalid bytes come out as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) { ++i; return b0; }
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
  // A truncated sequence, or a lead byte that is itself a continuation byte, consumes one byte and
  // yields U+FFFD.
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char b = byte(i + k);
    // Only the lead byte is consumed, so the bad byte is read again as the start of the next
    // sequence.
    if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    c = (c << 6) | (b & 0x3F);
  }
  i += extra + 1;
  return c;
}

}  // namespace

void DebugWriter::quoted(std::string_view text) {
  out_->push_back('"');
  // next_code_point advances i by at least one byte on every path, so the loop ends.
  for (std::size_t i = 0; i < text.size();) append_escaped(*out_, next_code_point(text, i), '"');
  out_->push_back('"');
}

void DebugWriter::quoted_char(char32_t c) {
  out_->push_back('\'');
  append_escaped(*out_, c, '\'');
  out_->push_back('\'');
}

void DebugWriter::number(std::uint64_t n) { out_->append(std::to_string(n)); }
void DebugWriter::signed_number(std::int64_t n) { out_->append(std::to_string(n)); }

void DebugWriter::byte_list(std::span<const std::uint8_t> bytes) {
  auto l = list();
  for (std::uint8_t b : bytes) l.entry(b);
  l.finish();
}

DebugWriter::Tuple DebugWriter::tuple(std::string_view name) { return Tuple(*this, name); }
DebugWriter::Record DebugWriter::record(std::string_view name) { return Record(*this, name); }
DebugWriter::List DebugWriter::list() { return List(*this); }

void DebugWriter::append_indented(std::string_view text) {
  bool at_line_start = true;
  for (char c : text) {
    // Four spaces go before each line's first character, so text ending in a newline leaves no
    // trailing indent.
    if (at_line_start) out_->append("    ");
    out_->push_back(c);
    at_line_start = c == '\n';
  }
}

void DebugWriter::Tuple::open() {
  // Compact mode gives Name(a, b); pretty mode puts each field on its own indented line, ended by
  // the comma that nested adds.
  if (!any_) w_->raw(w_->pretty() ? "(\n" : "(");
  else if (!w_->pretty()) w_->raw(", ");
  any_ = true;
}
void DebugWriter::Tuple::finish() {
  // With no fields only the name is written, which gives the Unit form.
  if (any_) w_->raw(")");
}

void DebugWriter::Record::open() {
  if (!any_) w_->raw(w_->pretty() ? " {\n" : " { ");
  else if (!w_->pretty()) w_->raw(", ");
  any_ = true;
}
void DebugWriter::Record::finish() {
  if (any_) w_->raw(w_->pretty() ? "}" : " }");
}

void DebugWriter::List::open() {
  // The constructor already wrote '[', so an empty list still closes as [].
  if (!any_) { if (w_->pretty()) w_->raw("\n"); }
  else if (!w_->pretty()) w_->raw(", ");
  any_ = true;
}
void DebugWriter::List::finish() { w_->raw("]"); }

std::string Error::to_string() const {
  std::string out;
  display(out);
  return out;
}

std::string Error::debug_string(bool pretty) const {
  std::string out;
  DebugWriter w(out, pretty);
  debug(w);
  return out;
}

}  // namespace lumenar

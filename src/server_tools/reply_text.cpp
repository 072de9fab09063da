/*
 * Turns an HTTP reply body into UTF-8 text, using the charset named in its Content-Type value. The
 * charset parameter is parsed from the media type, and its label is mapped to an encoding name
 * through the label table. The body is then decoded, with a byte-order mark taking precedence over
 * the label. UTF-8, UTF-16 and x-user-defined are decoded here, and the legacy encodings go
 * through the system's iconv converters. Decoding never fails: undecodable input becomes U+FFFD. A
 * missing or unparsable header, or an unknown label, falls back to UTF-8.
 */
#include "reply_text.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace lumenar::relay::detail {
namespace {

// One row of the label table.
struct Label {
  // Stored in lowercase. encoding_for_label compares it ASCII-case-insensitively after trimming
  // whitespace.
  std::string_view label;
  // The name that decode_with_encoding compares exactly and that decode_legacy looks up in
  // kIconvNames.
  std::string_view encoding;
};

// The label table of the Encoding Standard.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"}, {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"}, {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"}, {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// The system converter that decodes each legacy encoding.
constexpr std::pair<std::string_view, const char*> kIconvNames[] = {
    {"IBM866", "IBM866"},           {"ISO-8859-2", "ISO-8859-2"},   {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},   {"ISO-8859-5", "ISO-8859-5"},   {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},   {"ISO-8859-8", "ISO-8859-8"},   {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"}, {"ISO-8859-16", "ISO-8859-16"}, {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-RU"},          {"macintosh", "MACINTOSH"},     {"windows-874", "WINDOWS-874"},
    {"windows-1250", "CP1250"},     {"windows-1251", "CP1251"},     {"windows-1252", "CP1252"},
    {"windows-1253", "CP1253"},     {"windows-1254", "CP1254"},     {"windows-1255", "CP1255"},
    {"windows-1256", "CP1256"},     {"windows-1257", "CP1257"},     {"windows-1258", "CP1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"GBK", "GB18030"},          {"gb18030", "GB18030"},
    {"Big5", "BIG5-HKSCS"},         {"EUC-JP", "EUC-JP"},           {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "WINDOWS-31J"},   {"EUC-KR", "CP949"},
};

// The single code point written for any input that cannot be decoded.
constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by its range. Example: 0x20AC gives 0xE2
// 0x82 0xAC. It expects a scalar value no higher than 0x10FFFF and outside the surrogates, which
// every caller in this file provides.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The whitespace set trimmed from both ends of a label.
bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Lowercases ASCII letters only and leaves every other byte as it is.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The HTTP token characters used for media type names and unquoted parameter values.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// The decoder of the Encoding Standard for UTF-8: each maximal invalid
// subpart becomes one U+FFFD.
std::string decode_utf8(std::string_view in) {
  // ASCII maps to one output byte each, so the input size is a fair first estimate.
  std::string out;
  out.reserve(in.size());
  char32_t cp = 0;
  // needed is the number of continuation bytes the current lead byte requires, and seen is how
  // many have arrived so far.
  int needed = 0, seen = 0;
  // The range allowed for the next continuation byte. Only the first byte after E0, ED, F0 or F4
  // is narrowed, which excludes overlong forms, surrogates and values above 0x10FFFF.
  unsigned lower_bound = 0x80, upper_bound = 0xBF;
  for (std::size_t i = 0; i < in.size();) {
    auto b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      ++i;
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower_bound = 0xA0;
        if (b == 0xED) upper_bound = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower_bound = 0x90;
        if (b == 0xF4) upper_bound = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        append_utf8(out, kReplacement);
      }
      continue;
    }
    // Example: E2 82 41 accepts 82, rejects 41 and writes one U+FFFD, then reads 41 again as 'A'.
    if (b < lower_bound || b > upper_bound) {
      // The byte is not consumed: it starts over.
      cp = 0;
      needed = seen = 0;
      lower_bound = 0x80;
      upper_bound = 0xBF;
      append_utf8(out, kReplacement);
      continue;
    }
    ++i;
    // The narrowed range applies only to the first continuation byte, so it is widened again here.
    lower_bound = 0x80;
    upper_bound = 0xBF;
    // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // A sequence cut off by the end of the input becomes one U+FFFD.
  if (needed != 0) append_utf8(out, kReplacement);
  return out;
}

// Reads 2-byte code units in the given byte order, joins each lead surrogate with a following
// trail surrogate, and replaces an unpaired surrogate with U+FFFD.
std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  std::optional<char16_t> lead;
  std::size_t i = 0;
  // Only complete units are read, so afterwards i is either in.size() or one short of it.
  for (; i + 1 < in.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(in[i]);
    auto b1 = static_cast<unsigned char>(in[i + 1]);
    auto unit = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    // When a lead surrogate is not followed by a trail surrogate, U+FFFD is written for the lead,
    // and the current unit is then handled on its own below, so it is not lost.
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(*lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      append_utf8(out, kReplacement);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A pending lead surrogate, an odd last byte, or both together produce a single U+FFFD.
  if (lead || i < in.size()) append_utf8(out, kReplacement);
  return out;
}

// ASCII passes through unchanged. Bytes 0x80..0xFF map to U+F780..U+F7FF, so 0x80 becomes U+F780
// and 0xFF becomes U+F7FF.
std::string decode_user_defined(std::string_view in) {
  std::string out;
  for (char ch : in) {
    auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80u});
  }
  return out;
}

// Legacy encodings through the system's converters. A byte the converter
// refuses becomes U+FFFD, except the unassigned 0x80..0x9F bytes of the
// windows-125x encodings, which the Encoding Standard maps to C1 controls.
std::string decode_legacy(std::string_view encoding, std::string_view in) {
  // An encoding with no row in kIconvNames keeps a null name and takes the ASCII-only path below.
  const char* name = nullptr;
  for (const auto& [enc, iconv_name] : kIconvNames)
    if (enc == encoding) name = iconv_name;
  // True for windows-1250 through windows-1258. windows-874 does not match this prefix.
  const bool c1_fallback = encoding.substr(0, 10) == "windows-12";
  std::string out;
  // iconv_open reports failure as (iconv_t)-1, and a missing name is given the same value so that
  // one check covers both cases.
  iconv_t cd = name != nullptr ? iconv_open("UTF-8", name) : reinterpret_cast<iconv_t>(-1);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter on this system: keep ASCII, replace the rest.
    for (char ch : in) append_utf8(out, static_cast<unsigned char>(ch) < 0x80 ? static_cast<unsigned char>(ch) : kReplacement);
    return out;
  }
  // Output is collected in 4096-byte pieces. Whatever a call produced is appended before its
  // result is checked, so partial output is kept.
  std::array<char, 4096> buf;
  // iconv's signature takes char** for the input but only reads through it.
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char* dst = buf.data();
    std::size_t room = buf.size();
    std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
    // A return other than -1 means that all input was converted.
    if (rc != static_cast<std::size_t>(-1)) break;
    // The output piece is full. The loop continues with a fresh buffer from where src stopped.
    if (errno == E2BIG) continue;
    // src points at the refused byte. One code point is written for it and the byte is skipped.
    // For example, a refused 0x81 in windows-1252 becomes U+0081.
    if (errno == EILSEQ) {
      auto b = static_cast<unsigned char>(*src);
      append_utf8(out, c1_fallback && b >= 0x80 && b <= 0x9F ? char32_t{b} : kReplacement);
      ++src;
      --left;
      // Resets the converter's shift state, so that the next byte is read from a fresh starting
      // state.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    // EINVAL: the input ends inside a sequence.
    append_utf8(out, kReplacement);
    break;
  }
  // Flush a stateful converter's pending output.
  char* dst = buf.data();
  std::size_t room = buf.size();
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
  // A converter is opened and closed on every call. None is kept between calls.
  iconv_close(cd);
  return out;
}

// A media type: type "/" subtype *( OWS ";" OWS name "=" ( token / quoted-string ) ).
// Returns the charset parameter's value, "" when absent, nullopt when the
// value is not a media type.
std::optional<std::string> media_type_charset(std::string_view v) {
  // The cursor shared by skip_ows and token. Each step of the parse moves it forward.
  std::size_t i = 0;
  auto skip_ows = [&] {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  };
  // Consumes a run of token characters and returns it. The result is empty when the cursor is not
  // on one.
  auto token = [&]() -> std::string_view {
    std::size_t start = i;
    while (i < v.size() && is_tchar(v[i])) ++i;
    return v.substr(start, i - start);
  };
  skip_ows();
  // Both type and subtype must be non-empty tokens separated by '/'. Example: "text/html;
  // charset=\"Shift_JIS\"" yields "Shift_JIS".
  if (token().empty()) return std::nullopt;
  if (i >= v.size() || v[i] != '/') return std::nullopt;
  ++i;
  if (token().empty()) return std::nullopt;
  std::optional<std::string> charset;
  for (;;) {
    skip_ows();
    if (i == v.size()) break;
    if (v[i] != ';') return std::nullopt;
    ++i;
    skip_ows();
    // A trailing ';' with nothing after it is accepted, so "text/plain;" yields "".
    if (i == v.size()) break;
    std::string_view name = token();
    // A parameter without '=' makes the whole value unparsable, not just that parameter.
    if (name.empty() || i >= v.size() || v[i] != '=') return std::nullopt;
    ++i;
    std::string value;
    // Inside a quoted-string a backslash takes the next character literally. An unterminated quote
    // or a trailing backslash rejects the value.
    if (i < v.size() && v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < v.size()) {
        char c = v[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i == v.size()) return std::nullopt;
          c = v[i++];
        }
        value.push_back(c);
      }
      if (!closed) return std::nullopt;
    } else {
      std::string_view t = token();
      if (t.empty()) return std::nullopt;
      value = std::string(t);
    }
    // Only the first charset parameter counts. Later ones must still parse, but they are ignored.
    // The name is compared case-insensitively, and the value is kept as written.
    if (!charset && equals_ignore_case(name, "charset")) charset = std::move(value);
  }
  return charset.value_or("");
}

}  // namespace

// Trims ASCII whitespace from both ends and then scans the table linearly, ignoring ASCII case.
// Example: " UTF8 " maps to "UTF-8". An empty label or an unlisted one gives nullopt.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  for (const auto& entry : kLabels)
    if (equals_ignore_case(entry.label, label)) return entry.encoding;
  return std::nullopt;
}

// Returns a label, not an encoding. Example: "text/plain; charset=latin1" gives "latin1", which
// encoding_for_label later maps to windows-1252.
std::string charset_label(std::optional<std::string_view> content_type) {
  if (!content_type) return "utf-8";
  for (char c : *content_type) {
    auto b = static_cast<unsigned char>(c);
    // A header containing a control character other than tab, or any non-ASCII byte, is not parsed
    // at all.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return "utf-8";
  }
  auto charset = media_type_charset(*content_type);
  // An unparsable media type, a missing charset and an empty charset (such as charset="") all fall
  // back to "utf-8".
  if (!charset || charset->empty()) return "utf-8";
  return *charset;
}

// A byte-order mark overrides the named encoding and is stripped. The UTF-8 mark is checked first,
// and the two UTF-16 marks cannot overlap each other.
std::string decode_with_encoding(std::string_view encoding, std::string_view body) {
  auto starts = [&](std::string_view prefix) { return body.substr(0, prefix.size()) == prefix; };
  if (starts("\xEF\xBB\xBF")) return decode_utf8(body.substr(3));
  if (starts("\xFF\xFE")) return decode_utf16(body.substr(2), false);
  if (starts("\xFE\xFF")) return decode_utf16(body.substr(2), true);
  if (encoding == "UTF-8") return decode_utf8(body);
  if (encoding == "UTF-16LE") return decode_utf16(body, false);
  if (encoding == "UTF-16BE") return decode_utf16(body, true);
  if (encoding == "x-user-defined") return decode_user_defined(body);
  // Any non-empty body becomes exactly one U+FFFD, and an empty body stays empty.
  if (encoding == "replacement") {
    std::string out;
    if (!body.empty()) append_utf8(out, kReplacement);
    return out;
  }
  // Every other name goes to iconv. Unknown names still produce output there, through the
  // ASCII-only path.
  return decode_legacy(encoding, body);
}

// Example: charset=koi8 gives the label "koi8", which maps to KOI8-R and is decoded by the KOI8-R
// converter. A label missing from the table decodes as UTF-8.
std::string decode_reply_body(std::optional<std::string_view> content_type, std::string_view body) {
  std::string label = charset_label(content_type);
  std::string_view encoding = encoding_for_label(label).value_or("UTF-8");
  return decode_with_encoding(encoding, body);
}

}  // namespace lumenar::relay::detail

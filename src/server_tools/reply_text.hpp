// Reading a text reply body as the Encoding Standard reads it: the charset of
// the Content-Type header chooses the encoding (UTF-8 by default), a byte-order
// mark overrides it, and malformed input becomes U+FFFD. Never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumenar::relay::detail {

// The canonical name of the encoding a label names ("utf-8", "windows-1252",
// "UTF-16LE", ...), or nullopt when the label names none.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The label a Content-Type header value selects: its charset parameter, or
// "utf-8" when there is no usable header or no charset.
std::string charset_label(std::optional<std::string_view> content_type);

// Decodes `body` into UTF-8 with the encoding named by `content_type`.
std::string decode_reply_body(std::optional<std::string_view> content_type, std::string_view body);

// Decodes with a known encoding (canonical name), after byte-order-mark sniffing.
std::string decode_with_encoding(std::string_view encoding, std::string_view body);

}  // namespace lumenar::relay::detail

// Field wrappers for the debug forms of this component's errors: a
// character prints as a quoted literal, a byte array as a list.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace lumenar::crypto::detail {

struct CharField {
  char32_t c;
};
inline void debug_fmt(DebugWriter& w, const CharField& f) { w.quoted_char(f.c); }

struct BytesField {
  std::span<const std::uint8_t> bytes;
};
inline void debug_fmt(DebugWriter& w, const BytesField& f) {
  auto list = w.list();
  for (std::uint8_t b : f.bytes) list.entry(b);
  list.finish();
}

}  // namespace lumenar::crypto::detail

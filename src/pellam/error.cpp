/*
 * Turns read and write errors into text. display appends a readable message to a caller's string,
 * and a Custom error appends its stored text as is. debug writes the bare kind name, and shows
 * Custom as a one-field tuple around its text.
 */
#include "pellam/error.hpp"

namespace lumenar::pellam {

void PellamError::display(std::string& out) const {
  switch (kind_) {
    case Kind::OutOfBounds: out += "Out of bounds"; return;
    case Kind::HeapSizeLimitExceeded: out += "Heap size limit exceeded"; return;
    case Kind::InvalidVarIntEncoding: out += "Invalid varint encoding"; return;
    // The text comes only from a compile-time StaticText, so nothing taken from input ever reaches
    // the output.
    case Kind::Custom: out += text_; return;
  }
}

void PellamError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::OutOfBounds: w.raw("OutOfBounds"); return;
    case Kind::HeapSizeLimitExceeded: w.raw("HeapSizeLimitExceeded"); return;
    case Kind::InvalidVarIntEncoding: w.raw("InvalidVarIntEncoding"); return;
    case Kind::Custom: w.tuple("Custom").field(text_).finish(); return;
  }
}

void PellamWriteError::display(std::string& out) const {
  switch (kind_) {
    case Kind::OutOfBounds: out += "Out of bounds"; return;
    case Kind::Custom: out += text_; return;
  }
}

void PellamWriteError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::OutOfBounds: w.raw("OutOfBounds"); return;
    case Kind::Custom: w.tuple("Custom").field(text_).finish(); return;
  }
}

}  // namespace lumenar::pellam

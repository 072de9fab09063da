/*
 * Turns a Version into text in two forms. display gives the dotted user form, and debug_fmt writes
 * the enumerator name; Unknown carries its raw byte in both.
 */
#include "server_tools/version.hpp"

namespace lumenar::relay {
namespace {

const char* name_of(Version::Kind k) {
  switch (k) {
    case Version::Kind::NotSet: return "NotSet";
    case Version::Kind::V1_0_2: return "V1_0_2";
    case Version::Kind::V1_0_3: return "V1_0_3";
    case Version::Kind::V1_1_0: return "V1_1_0";
    case Version::Kind::V1_2_0: return "V1_2_0";
    case Version::Kind::V1_3_0: return "V1_3_0";
    case Version::Kind::V1_4_0: return "V1_4_0";
    case Version::Kind::V1_5_0: return "V1_5_0";
    case Version::Kind::Unknown: return "Unknown";
  }
  // Reached only by a value outside the listed enumerators.
  return "Unknown";
}

}  // namespace

std::string Version::display() const {
  switch (kind()) {
    case Kind::NotSet: return "NotSet";
    case Kind::V1_0_2: return "v1.0.2";
    case Kind::V1_0_3: return "v1.0.3";
    case Kind::V1_1_0: return "v1.1.0";
    case Kind::V1_2_0: return "v1.2.0";
    case Kind::V1_3_0: return "v1.3.0";
    case Kind::V1_4_0: return "v1.4.0";
    case Kind::V1_5_0: return "v1.5.0";
    case Kind::Unknown: break;
  }
  // Unknown and unlisted values end here and show the byte, e.g. byte 9 gives "UnknownVersion(9)".
  return "UnknownVersion(" + std::to_string(byte_) + ")";
}

void debug_fmt(DebugWriter& w, const Version& v) {
  if (v.kind() == Version::Kind::Unknown) {
    // Unknown is written as a tuple so its byte shows; every other kind is its bare name.
    w.tuple("Unknown").field(v.byte()).finish();
  } else {
    w.raw(name_of(v.kind()));
  }
}

}  // namespace lumenar::relay

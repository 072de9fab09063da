# Writes a C++ source holding a PEM bundle of root certificates, so that the
# library carries its trust anchors and never reads the system store at run time.
# Usage: cmake -DBUNDLE=<pem file> -DOUTPUT=<cpp file> -P LumenarEmbedRoots.cmake
if(NOT EXISTS "${BUNDLE}")
  message(FATAL_ERROR "Root certificate bundle ${BUNDLE} not found; run scripts/install-deps.sh (ca-certificates)")
endif()
file(READ "${BUNDLE}" pem)
string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${BUNDLE} holds no certificate")
endif()
string(FIND "${pem}" ")lumenar_roots\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${BUNDLE} contains the raw-string delimiter")
endif()
# One raw literal per certificate keeps every literal short.
string(REPLACE "-----END CERTIFICATE-----" "-----END CERTIFICATE-----\n)lumenar_roots\"\n    R\"lumenar_roots(" pem "${pem}")
set(content "// Generated at build time from ${BUNDLE}. Do not edit.
#include <string_view>

namespace lumenar::relay::detail {

extern const char kBuiltinRootsPem[];
extern const unsigned long kBuiltinRootsPemSize;

const char kBuiltinRootsPem[] =
    R\"lumenar_roots(${pem})lumenar_roots\";
const unsigned long kBuiltinRootsPemSize = sizeof(kBuiltinRootsPem) - 1;

}  // namespace lumenar::relay::detail
")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

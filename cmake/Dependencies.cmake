# Every library comes from a Debian package installed by scripts/install-deps.sh.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(OpenSSL 3 REQUIRED)
find_library(GMP_LIBRARY gmp REQUIRED)
find_path(GMP_INCLUDE_DIR gmp.h REQUIRED)
add_library(lumenar_gmp INTERFACE)
target_link_libraries(lumenar_gmp INTERFACE ${GMP_LIBRARY})
target_include_directories(lumenar_gmp SYSTEM INTERFACE ${GMP_INCLUDE_DIR})

if(LUMENAR_TESTS)
  find_package(GTest REQUIRED)
endif()
if(LUMENAR_BENCH)
  find_package(benchmark REQUIRED)
endif()

# BLAKE3: Debian ships the reference C implementation as source; build it here.
file(GLOB LUMENAR_BLAKE3_DIRS LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT LUMENAR_BLAKE3_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET LUMENAR_BLAKE3_DIRS 0 LUMENAR_BLAKE3_DIR)
if(NOT EXISTS "${LUMENAR_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found; run scripts/install-deps.sh (librust-blake3-dev)")
endif()
add_library(blake3 STATIC
  ${LUMENAR_BLAKE3_DIR}/blake3.c
  ${LUMENAR_BLAKE3_DIR}/blake3_dispatch.c
  ${LUMENAR_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_sources(blake3 PRIVATE
    ${LUMENAR_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
    ${LUMENAR_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${LUMENAR_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
    ${LUMENAR_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
else()
  target_compile_definitions(blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
target_include_directories(blake3 SYSTEM PUBLIC ${LUMENAR_BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES C_VISIBILITY_PRESET hidden)

# --- Relay client (src/server_tools): Asio/Beast, libcurl, threads ---------------
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS SSL Crypto)

# Helpers shared by every component.

set(LUMENAR_WARNINGS -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough
    -Werror)
# Statement expressions (LUMENAR_TRY) are a GNU extension that both compilers support.
list(APPEND LUMENAR_WARNINGS -Wno-gnu-statement-expression)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(REMOVE_ITEM LUMENAR_WARNINGS -Wno-gnu-statement-expression -Wpedantic)
  # g++ 12 misreads Asio's coroutine frame allocator as a new/delete mismatch.
  list(APPEND LUMENAR_WARNINGS -Wno-mismatched-new-delete)
endif()

# lumenar_component(NAME [IO_BOUND] SOURCES ... DEPS ... PRIVATE_DEPS ...)
# A static library whose public headers live in include/ beside its sources.
# IO_BOUND marks a component whose run time goes to waiting on peers and the
# relay, not to arithmetic: the sanitizer tree builds it at -O0, in half the
# time, for a small cost in the tests' run time.
function(lumenar_component name)
  cmake_parse_arguments(ARG "IO_BOUND" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${LUMENAR_WARNINGS}> ${LUMENAR_FUZZ_COVERAGE})
  if(ARG_IO_BOUND)
    target_compile_options(${name} PRIVATE $<$<CONFIG:Asan>:-O0>)
  endif()
endfunction()

# lumenar_test(NAME SOURCES ... DEPS ... [HEAVY filter CORES n]): a GoogleTest
# executable registered with CTest. HEAVY names its tests (a GoogleTest filter)
# that keep CORES cores busy for minutes under the sanitizers: CTest gives them
# that many of its slots, so that running two tests per core applies only to
# tests that wait, and a time limit with a wide margin over that work on two
# cores.
function(lumenar_test name)
  if(NOT LUMENAR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "HEAVY;CORES" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The engine's libraries keep the build type's optimisation, which their
  # arithmetic needs even under the sanitizers. The test code itself builds at
  # -O1 in Release (a third less time than -O3 in g++, which at -O1 sees "maybe
  # uninitialized" storage in every std::variant it moves) and at -O0 under the
  # sanitizers (about half the time of -O1 in clang).
  target_compile_options(${name} PRIVATE ${LUMENAR_WARNINGS} $<$<CONFIG:Release>:-O1> $<$<CONFIG:Asan>:-O0>
                                         $<$<AND:$<CONFIG:Release>,$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>)
  # Checks shared by the components' tests: #include "support/<name>.hpp".
  target_link_libraries(${name} PRIVATE lumenar_test_paths)
  include(GoogleTest)
  if(ARG_HEAVY)
    gtest_discover_tests(${name} TEST_FILTER "-${ARG_HEAVY}" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${name} TEST_FILTER "${ARG_HEAVY}" TEST_LIST ${name}_HEAVY DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 1800 PROCESSORS ${ARG_CORES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# Shared test vectors live beside the project checkout.
get_filename_component(LUMENAR_VECTORS_DIR "${CMAKE_SOURCE_DIR}/../shared/vectors" ABSOLUTE)
set(LUMENAR_RELAY_SCRIPT_PATH "${CMAKE_SOURCE_DIR}/relay/lumenar_relay.py")
configure_file(${CMAKE_CURRENT_LIST_DIR}/test_paths.cpp.in ${PROJECT_BINARY_DIR}/test_paths.cpp @ONLY)
# Where tests and benchmarks find the checkout's files, and the shared test
# support headers (#include "support/<name>.hpp").
add_library(lumenar_test_paths STATIC ${PROJECT_BINARY_DIR}/test_paths.cpp)
target_include_directories(lumenar_test_paths PUBLIC ${PROJECT_SOURCE_DIR}/src/base/tests)

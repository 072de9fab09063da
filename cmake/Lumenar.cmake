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

# lumenar_component(NAME SOURCES ... DEPS ... PRIVATE_DEPS ...)
# A static library whose public headers live in include/ beside its sources.
function(lumenar_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${LUMENAR_WARNINGS}>)
endfunction()

# lumenar_test(NAME SOURCES ... DEPS ...): a GoogleTest executable registered with CTest.
function(lumenar_test name)
  if(NOT LUMENAR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${LUMENAR_WARNINGS})
  # Checks shared by the components' tests: #include "support/<name>.hpp".
  target_link_libraries(${name} PRIVATE lumenar_test_paths)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Shared test vectors live beside the project checkout.
get_filename_component(LUMENAR_VECTORS_DIR "${CMAKE_SOURCE_DIR}/../shared/vectors" ABSOLUTE)
set(LUMENAR_RELAY_SCRIPT_PATH "${CMAKE_SOURCE_DIR}/relay/lumenar_relay.py")
configure_file(${CMAKE_CURRENT_LIST_DIR}/test_paths.cpp.in ${PROJECT_BINARY_DIR}/test_paths.cpp @ONLY)
# Where tests and benchmarks find the checkout's files, and the shared test
# support headers (#include "support/<name>.hpp").
add_library(lumenar_test_paths STATIC ${PROJECT_BINARY_DIR}/test_paths.cpp)
target_include_directories(lumenar_test_paths PUBLIC ${PROJECT_SOURCE_DIR}/src/base/tests)

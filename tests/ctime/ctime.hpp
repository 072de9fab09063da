// The constant-time check: routines that handle secrets run under valgrind's
// memcheck with their secret inputs marked undefined, so that memcheck
// reports every conditional branch and every memory address computed from a
// secret. Outputs are marked defined again before they are compared.
//
// A routine registers itself with LUMENAR_CTIME(name) { ... }: it draws fresh
// inputs, marks the secret ones with secret(), calls the code under check,
// reveal()s the outputs and compares them with an independent computation
// made on inputs that were never marked.
#pragma once

#include <valgrind/memcheck.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lumenar::ctime {

inline void secret(const void* data, std::size_t size) { (void)VALGRIND_MAKE_MEM_UNDEFINED(data, size); }
inline void reveal(const void* data, std::size_t size) { (void)VALGRIND_MAKE_MEM_DEFINED(data, size); }
template <class T>
void secret(const T& value) {
  secret(&value, sizeof value);
}
template <class T>
void reveal(const T& value) {
  reveal(&value, sizeof value);
}

// Fresh random bytes from the operating system.
void random_bytes(std::span<std::uint8_t> out);
template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out;
  random_bytes(out);
  return out;
}

// Records a failed comparison of the running routine (its outputs must have
// been revealed first: a comparison of secrets is itself a branch on them).
void expect(bool ok, const std::string& what);

// How many times each routine runs: a few fresh inputs, enough for every
// path that does not depend on a secret to be taken.
inline constexpr int kRounds = 3;

using RoutineFn = void (*)();
struct Registration {
  Registration(const char* name, RoutineFn fn);
};

}  // namespace lumenar::ctime

#define LUMENAR_CTIME_CAT2(a, b) a##b
#define LUMENAR_CTIME_CAT(a, b) LUMENAR_CTIME_CAT2(a, b)
#define LUMENAR_CTIME(name)                                                                     \
  static void LUMENAR_CTIME_CAT(ctime_routine_, __LINE__)();                                    \
  static const ::lumenar::ctime::Registration LUMENAR_CTIME_CAT(ctime_registration_, __LINE__)( \
      name, &LUMENAR_CTIME_CAT(ctime_routine_, __LINE__));                                      \
  static void LUMENAR_CTIME_CAT(ctime_routine_, __LINE__)()

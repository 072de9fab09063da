// Runs every registered routine; under valgrind (see scripts/test.sh) a
// secret-dependent branch or memory index is a memcheck error:
//
//   valgrind --error-exitcode=1 --track-origins=yes
//       --suppressions=tests/ctime/ctime.supp build/tests/ctime/ctime_check [name-filter]
//
// Without valgrind the routines still run and their results are still
// checked, but nothing about their timing is.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/random.hpp"
#include "ctime.hpp"
#include "ot/ladder_ifma.hpp"

namespace lumenar::ctime {
namespace {

struct Routine {
  const char* name;
  RoutineFn fn;
};

std::vector<Routine>& routines() {
  static std::vector<Routine> all;
  return all;
}

const char* current = "";
int failures = 0;

}  // namespace

Registration::Registration(const char* name, RoutineFn fn) { routines().push_back({name, fn}); }

void random_bytes(std::span<std::uint8_t> out) { crypto::os_random(out); }

void expect(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED %s: %s\n", current, what.c_str());
}

}  // namespace lumenar::ctime

int main(int argc, char** argv) {
  using namespace lumenar::ctime;
  const char* filter = argc > 1 ? argv[1] : "";
  if (RUNNING_ON_VALGRIND) {
    // valgrind 3.19 cannot run AVX-512 IFMA: the eight-lane ladder and comb
    // are left out, and the portable code they mirror is checked instead.
    lumenar::ecdsa::ot::detail::set_ifma_enabled(false);
    std::printf("ctime: under valgrind; the AVX-512 IFMA lanes are switched off, the portable path is checked\n");
  } else {
    std::printf("ctime: not under valgrind: results are checked, timing is not\n");
  }
  int run = 0;
  for (const auto& r : routines()) {
    if (std::strstr(r.name, filter) == nullptr) continue;
    current = r.name;
    // On stderr, where memcheck writes: each report follows its routine's name.
    std::fprintf(stderr, "ctime: %s\n", r.name);
    for (int i = 0; i < kRounds; ++i) r.fn();
    ++run;
  }
  std::printf("ctime: %d routines, %d failed comparisons\n", run, failures);
  return failures == 0 && run > 0 ? 0 : 1;
}

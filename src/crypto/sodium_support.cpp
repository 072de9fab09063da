#include "sodium_support.hpp"

#include <sodium.h>

#include "base/fatal.hpp"

namespace lumenar::crypto::detail {

void ensure_sodium() {
  // sodium_init is itself idempotent; the static keeps later calls to one load.
  static const bool ready = sodium_init() >= 0;
  LUMENAR_ASSERT(ready, "libsodium failed to initialise");
}

}  // namespace lumenar::crypto::detail

#include "module/engine_calls.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace lumenar::module::engine_calls {
namespace {

std::atomic<std::uint64_t> begun_count{0};
std::atomic<std::uint64_t> answered_count{0};
std::atomic<bool> guard_armed{false};

// Runs inside exit(), before every handler registered earlier: OpenSSL's
// cleanup and the static destructors of every library already loaded.
void leave_without_cleanup(int status, void*) {
  if (outstanding() == 0) return;
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

void begun() noexcept { begun_count.fetch_add(1); }
void answered() noexcept { answered_count.fetch_add(1); }

std::uint64_t outstanding() noexcept {
  const std::uint64_t answered_now = answered_count.load();
  return begun_count.load() - answered_now;
}

void guard_process_exit() noexcept {
  // Registered as late as possible, so that it runs first.
  if (guard_armed.exchange(true)) return;
  if (::on_exit(&leave_without_cleanup, nullptr) != 0) guard_armed.store(false);
}

}  // namespace lumenar::module::engine_calls

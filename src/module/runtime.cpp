#include "module/runtime.hpp"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <system_error>

namespace lumenar::module {
namespace {

// Serves the io_context until it is stopped. A handler's exception would end
// run(); the bodies catch their own, so this only keeps a worker alive against
// a stray one. A thread that the interpreter ends at exit unwinds untouched.
void serve(boost::asio::io_context& io) {
  while (true) {
    try {
      io.run();
      return;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
    }
  }
}

}  // namespace

void RuntimeBuildError::display(std::string& out) const {
  out += "module runtime could not be built: ";
  out += detail_;
}

void RuntimeBuildError::debug(DebugWriter& w) const { w.tuple("RuntimeBuildError").field(detail_).finish(); }

Result<std::size_t, RuntimeBuildError> worker_count(const char* variable_value, std::size_t cpus) {
  const auto n = worker_count_from(variable_value, cpus);
  if (!n) {
    return Err(RuntimeBuildError(std::string(kWorkerThreadsVariable) + " must be a whole number from 1 to " +
                                 std::to_string(kMaxWorkerThreads)));
  }
  return *n;
}

std::size_t available_cpus() noexcept { return available_processors(); }

Result<std::unique_ptr<Runtime>, RuntimeBuildError> Runtime::build(std::size_t workers) {
  std::unique_ptr<Runtime> runtime(new Runtime());
  runtime->guard_.emplace(runtime->io_.get_executor());
  try {
    // Signals stay with the threads Python created; workers block them all.
    const BlockSignals blocked;
    runtime->threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      runtime->threads_.emplace_back([io = &runtime->io_] { serve(*io); });
    }
  } catch (const std::system_error& e) {
    runtime->stop();
    return Err(RuntimeBuildError(std::string("cannot start a worker thread: ") + e.what()));
  } catch (const std::bad_alloc&) {
    runtime->stop();
    return Err(RuntimeBuildError("out of memory"));
  }
  return runtime;
}

Result<std::unique_ptr<Runtime>, RuntimeBuildError> Runtime::build_default() {
  auto workers = worker_count(std::getenv(kWorkerThreadsVariable), available_cpus());
  if (!workers) return workers.take_error();
  return build(*workers);
}

void Runtime::stop() noexcept {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

Runtime::~Runtime() { stop(); }

}  // namespace lumenar::module

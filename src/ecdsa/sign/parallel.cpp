#include "sign/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/fatal.hpp"
#include "base/worker_threads.hpp"

namespace lumenar::ecdsa::detail {

namespace asio = boost::asio;

namespace {

// Null with one thread. Built on first use and kept for the life of the
// process, like the engine's own runtime: sessions may still hold pieces
// in flight while static destructors run.
asio::thread_pool* compute_pool() {
  static asio::thread_pool* const pool = []() -> asio::thread_pool* {
    const std::size_t n = compute_threads();
    if (n <= 1) return nullptr;
    // The pool's threads inherit a full signal mask: signals stay with the host's threads.
    const BlockSignals blocked;
    return new asio::thread_pool(n);
  }();
  return pool;
}

// One awaited run: the pieces still to finish, the first failure, and the
// coroutine's completion handler with a hold on its executor, so that the
// executor's run loop does not end while the pieces are out.
//
// Only the awaiting side's executor may release what refers to it: once
// the coroutine has resumed, its io_context may be gone. So the handler and
// the hold are dropped on that executor, and the piece that hands back
// finishes with the executor before the handler runs; a pool thread that
// drops the last reference to the run afterwards frees only plain data.
template <class Handler>
class PieceRun : public std::enable_shared_from_this<PieceRun<Handler>> {
 public:
  using WorkGuard = asio::executor_work_guard<asio::associated_executor_t<Handler>>;

  PieceRun(Handler handler, std::size_t count, std::function<void(std::size_t)> piece)
      : left_(count), piece_(std::move(piece)) {
    work_.emplace(asio::make_work_guard(asio::get_associated_executor(handler)));
    handler_.emplace(std::move(handler));
  }

  void run(std::size_t i) {
    try {
      piece_(i);
    } catch (...) {
      fail(std::current_exception());
    }
    finished(1);
  }

  // `count` pieces that were never handed to the pool (posting failed):
  // they count as run, with the failure.
  void abandon(std::size_t count, std::exception_ptr failure) {
    fail(std::move(failure));
    finished(count);
  }

 private:
  void fail(std::exception_ptr failure) {
    const std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(failure);
  }

  void finished(std::size_t count) {
    if (left_.fetch_sub(count, std::memory_order_acq_rel) != count) return;
    const std::lock_guard handing_back(handoff_);
    asio::post(work_->get_executor(), [self = this->shared_from_this()] { self->complete(); });
  }

  void complete() {
    { const std::lock_guard posted(handoff_); }
    // Every piece has run: what they captured goes now, on the caller's
    // side, not on whichever pool thread drops the last reference.
    piece_ = nullptr;
    Handler handler = std::move(*handler_);
    handler_.reset();
    work_.reset();
    std::exception_ptr failure;
    {
      const std::lock_guard lock(mutex_);
      failure = failure_;
    }
    std::move(handler)(failure);
  }

  std::optional<Handler> handler_;
  std::optional<WorkGuard> work_;
  std::atomic<std::size_t> left_;
  std::function<void(std::size_t)> piece_;
  std::mutex mutex_;
  std::mutex handoff_;
  std::exception_ptr failure_;
};

// Starts the pieces of one run; the handler is the awaiting coroutine's.
struct InitiatePieces {
  template <class Handler>
  void operator()(Handler handler, std::size_t count, std::function<void(std::size_t)> piece) const {
    asio::thread_pool* pool = compute_pool();
    if (pool == nullptr || count == 0) {
      // Every piece runs, as on the pool; the first failure is kept.
      std::exception_ptr failure;
      for (std::size_t i = 0; i < count; ++i) {
        try {
          piece(i);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
      return;
    }
    auto run = std::make_shared<PieceRun<Handler>>(std::move(handler), count, std::move(piece));
    std::size_t posted = 0;
    try {
      for (; posted < count; ++posted) asio::post(*pool, [run, posted] { run->run(posted); });
    } catch (...) {
      run->abandon(count - posted, std::current_exception());
    }
  }
};

}  // namespace

std::size_t compute_threads() {
  static const std::size_t n = worker_count_from_environment().value_or(available_processors());
  return n;
}

// Plain functions, not coroutines: what the pieces need travels by value
// into the operation, never through a coroutine's parameters.
asio::awaitable<void> run_pieces(std::size_t count, std::function<void(std::size_t)> piece) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      InitiatePieces{}, asio::use_awaitable, count, std::move(piece));
}

asio::awaitable<void> run_ranges(std::size_t total, std::size_t step,
                                 std::function<void(std::size_t, std::size_t)> body) {
  LUMENAR_ASSERT(step > 0, "Should never cut work into empty ranges");
  const std::size_t count = (total + step - 1) / step;
  return run_pieces(count, [total, step, body = std::move(body)](std::size_t i) {
    const std::size_t begin = i * step;
    body(begin, std::min(total, begin + step));
  });
}

asio::awaitable<void> run_off_strand(std::function<void()> body) {
  return run_pieces(1, [body = std::move(body)](std::size_t) { body(); });
}

}  // namespace lumenar::ecdsa::detail

// A queue that any thread may fill and one coroutine drains, for hand-overs
// between strands: a task's result to its joiner, and the in-process test
// networks. Session state proper never goes through it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumenar::mpc::detail {

template <class T>
class Mailbox {
 public:
  // False when the mailbox is closed; the item is then dropped.
  bool push(T item) {
    std::shared_ptr<boost::asio::steady_timer> waiter;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
      waiter = waiter_;
    }
    wake(std::move(waiter));
    return true;
  }

  // Items already queued are still delivered.
  void close() {
    std::shared_ptr<boost::asio::steady_timer> waiter;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      waiter = waiter_;
    }
    wake(std::move(waiter));
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  // The next item, or nullopt once closed and drained. One receiver at a time.
  boost::asio::awaitable<std::optional<T>> pop() {
    auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor);
    // However the wait ends (cancellation included), the timer must not stay
    // behind: it may not outlive its io_context.
    struct Unhook {
      Mailbox* self;
      ~Unhook() {
        std::lock_guard lock(self->mutex_);
        self->waiter_.reset();
      }
    } unhook{this};
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (auto item = pop_locked()) co_return item;
        if (closed_) co_return std::nullopt;
        waiter_ = timer;
      }
      // A push between the unlock and the wait posts its cancel to this
      // strand behind the current step, so it still wakes the wait below.
      timer->expires_at(boost::asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
  }

 private:
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> out(std::move(items_.front()));
    items_.pop_front();
    return out;
  }

  static void wake(std::shared_ptr<boost::asio::steady_timer> waiter) {
    if (!waiter) return;
    auto ex = waiter->get_executor();
    boost::asio::post(ex, [w = std::move(waiter)] { w->cancel(); });
  }

  std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  std::shared_ptr<boost::asio::steady_timer> waiter_;
};

}  // namespace lumenar::mpc::detail

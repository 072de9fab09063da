// Queues between the handles of one session and its run loop.
//
// Every user of a session's queues runs on the session's strand, so the
// queues need no lock: a waiter parks on a Signal (a timer that never expires
// by itself) and the other side wakes it by cancelling that timer. On one
// strand nothing can happen between "the queue is empty" and "start waiting",
// so no wake-up is lost.
//
// Unlike Asio's experimental channels, closing the sending side never drops
// buffered items: the receiver is handed every item before it sees "closed".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace lumenar::mpc::detail {

namespace asio = boost::asio;

// A one-shot wake-up for a coroutine on the strand.
class Signal {
 public:
  using Clock = asio::steady_timer::clock_type;

  explicit Signal(const asio::any_io_executor& ex) : timer_(ex) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void notify() noexcept {
    notified_ = true;
    timer_.cancel();
  }

  // Waits until notified (true) or until `deadline` has passed (false).
  asio::awaitable<bool> wait_until(Clock::time_point deadline) {
    if (!notified_) {
      timer_.expires_at(deadline);
      boost::system::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    const bool woken = notified_;
    notified_ = false;
    co_return woken;
  }

  asio::awaitable<void> wait() { (void)co_await wait_until(Clock::time_point::max()); }

 private:
  asio::steady_timer timer_;
  bool notified_ = false;
};

// Points `slot` at a waiter for as long as the guard lives.
class WaiterGuard {
 public:
  WaiterGuard(Signal*& slot, Signal& waiter) noexcept : slot_(&slot) { slot = &waiter; }
  ~WaiterGuard() { *slot_ = nullptr; }
  WaiterGuard(const WaiterGuard&) = delete;
  WaiterGuard& operator=(const WaiterGuard&) = delete;

 private:
  Signal** slot_;
};

enum class PushResult { Ok, Full, Closed };

inline constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// A first-in first-out queue with any number of senders (counted) and one
// receiver, holding at most `capacity` items (kUnbounded: no limit).
template <class T>
class StrandQueue {
 public:
  explicit StrandQueue(std::size_t capacity) : capacity_(capacity) {}
  StrandQueue(const StrandQueue&) = delete;
  StrandQueue& operator=(const StrandQueue&) = delete;

  // ---- Sending side ----

  void add_sender() noexcept { ++senders_; }
  // The last sender gone closes the queue once the receiver has drained it.
  void remove_sender() noexcept {
    if (senders_ > 0 && --senders_ == 0) wake(receiver_waiter_);
  }

  // Moves `item` in only on success; on Full or Closed it is left untouched.
  PushResult try_push(T& item) {
    if (receiver_closed_) return PushResult::Closed;
    if (items_.size() >= capacity_) return PushResult::Full;
    items_.push_back(std::move(item));
    wake(receiver_waiter_);
    return PushResult::Ok;
  }

  // Waits for room until `deadline`; Full when there was none in time. One
  // sender at a time may wait.
  asio::awaitable<PushResult> push_until(T& item, Signal::Clock::time_point deadline) {
    for (;;) {
      const PushResult r = try_push(item);
      if (r != PushResult::Full) co_return r;
      if (Signal::Clock::now() >= deadline) co_return PushResult::Full;
      Signal room(co_await asio::this_coro::executor);
      WaiterGuard guard(sender_waiter_, room);
      (void)co_await room.wait_until(deadline);
    }
  }

  // ---- Receiving side ----

  std::optional<T> try_pop() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> out(std::move(items_.front()));
    items_.pop_front();
    wake(sender_waiter_);
    return out;
  }

  // No sender left and nothing buffered: nothing will ever arrive.
  bool finished() const noexcept { return senders_ == 0 && items_.empty(); }

  // The next item, waiting for it; nullopt once finished.
  asio::awaitable<std::optional<T>> pop() {
    for (;;) {
      if (auto item = try_pop()) co_return item;
      if (finished()) co_return std::nullopt;
      Signal arrival(co_await asio::this_coro::executor);
      WaiterGuard guard(receiver_waiter_, arrival);
      co_await arrival.wait();
    }
  }

  // A receiver that waits on its own signal for this queue and others.
  void set_receiver_signal(Signal* waiter) noexcept { receiver_waiter_ = waiter; }

  // The receiver is gone: buffered items are discarded and every later push
  // reports Closed.
  void close_receiver() noexcept {
    receiver_closed_ = true;
    items_.clear();
    wake(sender_waiter_);
  }

  std::size_t size() const noexcept { return items_.size(); }

 private:
  static void wake(Signal* waiter) noexcept {
    if (waiter != nullptr) waiter->notify();
  }

  std::deque<T> items_;
  std::size_t capacity_;
  std::size_t senders_ = 0;
  bool receiver_closed_ = false;
  Signal* receiver_waiter_ = nullptr;
  Signal* sender_waiter_ = nullptr;
};

}  // namespace lumenar::mpc::detail

// A one-shot channel between threads: one value sent from any thread, one
// receive awaited on an Asio coroutine.
//
// The value may arrive before the receive starts (it is kept). A sender
// dropped without sending closes the channel. A receiver that is gone gets
// nothing: send hands the value back to the sender. A receive whose
// coroutine is cancelled (its cancellation slot emits) ends at once with
// Cancelled; a value sent later is dropped with the channel.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumenar::wrapper {

template <class T>
struct Received {
  enum class Status { Value, Closed, Cancelled };
  Status status = Status::Closed;
  std::optional<T> value;
};

namespace detail {

template <class T>
struct OneShotState {
  using Handler = boost::asio::any_completion_handler<void(Received<T>)>;

  std::mutex mutex;
  std::optional<T> value;
  bool sender_done = false;    // sent or closed
  bool receiver_gone = false;
  // The waiting receive, if any. Handlers change hands by swap only: the
  // move assignment of Boost 1.81's any_completion_handler recurses.
  Handler waiter;
  boost::asio::any_io_executor waiter_executor;
};

// Completes a receive on its own executor, never inline.
template <class T>
void finish(typename OneShotState<T>::Handler handler, const boost::asio::any_io_executor& ex, Received<T> r) {
  boost::asio::post(ex, [h = std::move(handler), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
}

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) = delete;
  OneShotSender(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Hands `value` to the receiver; gives it back when the receiver is gone.
  std::optional<T> send(T value) {
    if (!state_) return std::optional<T>(std::move(value));
    typename detail::OneShotState<T>::Handler waiter;
    boost::asio::any_io_executor ex;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone || state_->sender_done) return std::optional<T>(std::move(value));
      state_->sender_done = true;
      if (state_->waiter) {
        waiter.swap(state_->waiter);
        ex = std::move(state_->waiter_executor);
      } else {
        state_->value.emplace(std::move(value));
      }
    }
    if (waiter) {
      detail::finish<T>(std::move(waiter), ex, Received<T>{Received<T>::Status::Value, std::move(value)});
    }
    state_.reset();
    return std::nullopt;
  }

 private:
  void close() noexcept {
    if (!state_) return;
    typename detail::OneShotState<T>::Handler waiter;
    boost::asio::any_io_executor ex;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->sender_done) {
        state_->sender_done = true;
        waiter.swap(state_->waiter);
        ex = std::move(state_->waiter_executor);
      }
    }
    if (waiter) {
      try {
        detail::finish<T>(std::move(waiter), ex, Received<T>{});
      } catch (...) {
        // Posting failed: the waiting coroutine is dropped with its handler.
      }
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) = delete;
  OneShotReceiver(const OneShotReceiver&) = delete;
  ~OneShotReceiver() {
    if (!state_) return;
    std::optional<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    dropped = std::move(state_->value);
    state_->value.reset();
  }

  // The value, or Closed when the sender went without one, or Cancelled.
  // Await it once.
  boost::asio::awaitable<Received<T>> receive() {
    auto ex = co_await boost::asio::this_coro::executor;
    // Made outside the co_await expression: g++ 12 destroys the captures of
    // an initiation lambda that is a temporary of that expression twice.
    auto op = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Received<T>)>(
        [state = state_, ex](auto handler) { initiate(state, ex, std::move(handler)); }, boost::asio::use_awaitable);
    co_return co_await std::move(op);
  }

 private:
  template <class Handler>
  static void initiate(const std::shared_ptr<detail::OneShotState<T>>& state, const boost::asio::any_io_executor& ex,
                       Handler handler) {
    // The erased handler tracks the coroutine's cancellation on a slot of
    // its own: that is the slot to listen on. It is set before the waiter
    // is visible to the sender, so a completion never races with it.
    typename detail::OneShotState<T>::Handler erased(std::move(handler));
    auto slot = erased.get_cancellation_slot();
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<detail::OneShotState<T>>(state)](boost::asio::cancellation_type) {
        auto s = weak.lock();
        if (!s) return;
        typename detail::OneShotState<T>::Handler waiter;
        boost::asio::any_io_executor wex;
        {
          std::lock_guard lock(s->mutex);
          waiter.swap(s->waiter);
          wex = std::move(s->waiter_executor);
        }
        if (waiter) {
          detail::finish<T>(std::move(waiter), wex, Received<T>{Received<T>::Status::Cancelled, std::nullopt});
        }
      });
    }
    std::optional<Received<T>> ready;
    {
      std::lock_guard lock(state->mutex);
      if (state->value) {
        ready.emplace(Received<T>{Received<T>::Status::Value, std::move(state->value)});
        state->value.reset();
      } else if (state->sender_done) {
        ready.emplace(Received<T>{});
      } else {
        state->waiter.swap(erased);
        state->waiter_executor = ex;
        return;
      }
    }
    detail::finish<T>(std::move(erased), ex, std::move(*ready));
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace lumenar::wrapper

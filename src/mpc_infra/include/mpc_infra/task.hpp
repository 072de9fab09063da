// Protocol code that runs as a task of its own on the session's strand.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "base/fatal.hpp"
#include "base/result.hpp"
#include "mpc_infra/mailbox.hpp"

namespace lumenar::mpc {

// A task that ended in an internal error (or any other exception) instead of
// returning; carries that error's text.
class JoinFailure final : public Error {
 public:
  explicit JoinFailure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  // task panicked with message "…"
  void display(std::string& out) const override;
  // Panic("…")
  void debug(DebugWriter& w) const override;

 private:
  std::string message_;
};

template <class T>
using JoinResult = Result<T, JoinFailure>;

namespace detail {

template <class T>
boost::asio::awaitable<void> run_joinable(boost::asio::awaitable<T> task, std::shared_ptr<Mailbox<JoinResult<T>>> out) {
  std::optional<JoinResult<T>> result;
  try {
    // Start after the spawner's current step, as a task of its own would,
    // rather than inside it.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      result.emplace();
    } else {
      result.emplace(co_await std::move(task));
    }
  } catch (const std::exception& e) {
    result.emplace(Err(JoinFailure(e.what())));
  } catch (...) {
    result.emplace(Err(JoinFailure("unknown exception")));
  }
  out->push(std::move(*result));
}

}  // namespace detail

// The awaitable end of a spawned task. Dropping it does not stop the task.
template <class T>
class [[nodiscard]] JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::Mailbox<JoinResult<T>>> box) : box_(std::move(box)) {}

  // The task's result, or the failure it ended in. Await it once.
  boost::asio::awaitable<JoinResult<T>> join() {
    auto result = co_await box_->pop();
    LUMENAR_ASSERT(result.has_value(), "Should never lose a task's result");
    co_return std::move(*result);
  }

 private:
  std::shared_ptr<detail::Mailbox<JoinResult<T>>> box_;
};

// Starts `task` on `ex` (the session's strand). The joiner must run on a
// strand too (any one).
template <class T>
JoinHandle<T> spawn_on(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> task) {
  auto box = std::make_shared<detail::Mailbox<JoinResult<T>>>();
  boost::asio::co_spawn(ex, detail::run_joinable<T>(std::move(task), box), boost::asio::detached);
  return JoinHandle<T>(std::move(box));
}

// Starts `task` on the strand the calling coroutine runs on.
template <class T>
boost::asio::awaitable<JoinHandle<T>> spawn_on_current_runtime(boost::asio::awaitable<T> task) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return spawn_on<T>(ex, std::move(task));
}

}  // namespace lumenar::mpc

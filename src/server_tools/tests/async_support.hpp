// Running coroutines to completion in tests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

namespace lumenar::relay::testing {

// Runs `task` on a strand of `ioc`, together with whatever else was spawned
// there, until the task has finished; other work may be left pending.
namespace detail {
// Futures need a default-constructible value; results are not.
template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> task) {
  T value = co_await std::move(task);
  co_return std::optional<T>(std::move(value));
}
}  // namespace detail

template <class T>
T run_until_done(boost::asio::io_context& ioc, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(boost::asio::make_strand(ioc), detail::as_optional(std::move(task)),
                                      boost::asio::use_future);
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    ioc.run_one_for(std::chrono::milliseconds(50));
    if (ioc.stopped()) {
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
      throw std::runtime_error("the task can no longer finish: no work left");
    }
  }
  return *future.get();
}

inline void run_until_done(boost::asio::io_context& ioc, boost::asio::awaitable<void> task) {
  run_until_done(ioc, [](boost::asio::awaitable<void> t) -> boost::asio::awaitable<bool> {
    co_await std::move(t);
    co_return true;
  }(std::move(task)));
}

template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context ioc;
  return run_until_done(ioc, std::move(task));
}

}  // namespace lumenar::relay::testing

// Joins of protocol steps that run side by side on the session's strand.
//
// A join starts every step as a coroutine of its own on the calling
// coroutine's strand (no thread, no task of the runtime's own) and ends when
// all of them have finished, or at the first failure: the other steps are
// then cancelled, which ends each at its next wait by unwinding it, so the
// instance handles they hold are dropped (deregistered) before the join
// returns. The values come in the order the steps were given, never in the
// order they finished.
//
//   auto both = co_await join(commit_phase(...), join_all(std::move(per_peer)));
//   if (!both.ok()) co_return both.take_error();
//   auto& [commitments, peers] = both.value();
//
// Steps are coroutine functions taking their inputs by value (or pointing
// into the caller's frame, which outlives the join); never coroutine lambdas
// with captures, whose captures die with the lambda object. An internal
// error (an exception) of a step is rethrown once every step has ended.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/result.hpp"

namespace lumenar::mpc {

namespace join_detail {

namespace asio = boost::asio;

// co_spawn hands a default-constructed value to its handler when the
// coroutine throws; a Result has none, so each step yields an optional.
template <class R>
asio::awaitable<std::optional<R>> member(asio::awaitable<R> step) {
  co_return std::optional<R>(co_await std::move(step));
}

// Cancels the rest of the group as soon as one step fails or throws.
struct StopAtFirstFailure {
  template <class R>
  asio::cancellation_type_t operator()(const std::exception_ptr& e, const std::optional<R>& r) const noexcept {
    return (e || !r.has_value() || !r->ok()) ? asio::cancellation_type::terminal : asio::cancellation_type::none;
  }
};

template <class R>
using Op = decltype(asio::co_spawn(std::declval<const asio::any_io_executor&>(),
                                   member(std::declval<asio::awaitable<R>>()), asio::deferred));

}  // namespace join_detail

// Runs every step concurrently; yields their values in the given order, or
// the error of the first step to fail. No step: an empty list at once.
template <class T, class E>
boost::asio::awaitable<Result<std::vector<T>, E>> join_all(std::vector<boost::asio::awaitable<Result<T, E>>> steps) {
  namespace asio = boost::asio;
  using R = Result<T, E>;
  std::vector<T> out;
  if (steps.empty()) co_return out;
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  std::vector<join_detail::Op<R>> ops;
  ops.reserve(steps.size());
  for (auto& step : steps) ops.push_back(asio::co_spawn(ex, join_detail::member(std::move(step)), asio::deferred));
  steps.clear();
  auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                      .async_wait(join_detail::StopAtFirstFailure{}, asio::use_awaitable);
  // The step that stopped the group decides: its error, or its exception.
  for (const std::size_t i : order) {
    if (errors[i]) std::rethrow_exception(errors[i]);
    LUMENAR_ASSERT(results[i].has_value(), "Should never lose a joined step's result");
    if (!results[i]->ok()) co_return results[i]->take_error();
  }
  out.reserve(results.size());
  for (auto& r : results) out.push_back(std::move(*r).value());
  co_return out;
}

// Runs both steps concurrently; yields both values, or the error of the
// first to fail.
template <class A, class B, class E>
boost::asio::awaitable<Result<std::pair<A, B>, E>> join(boost::asio::awaitable<Result<A, E>> a,
                                                        boost::asio::awaitable<Result<B, E>> b) {
  namespace asio = boost::asio;
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto [order, error_a, result_a, error_b, result_b] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, join_detail::member(std::move(a)), asio::deferred),
          asio::co_spawn(ex, join_detail::member(std::move(b)), asio::deferred))
          .async_wait(join_detail::StopAtFirstFailure{}, asio::use_awaitable);
  for (const std::size_t i : order) {
    if (const std::exception_ptr& e = i == 0 ? error_a : error_b) std::rethrow_exception(e);
    if (i == 0 && !result_a->ok()) co_return result_a->take_error();
    if (i == 1 && !result_b->ok()) co_return result_b->take_error();
  }
  LUMENAR_ASSERT(result_a.has_value() && result_b.has_value(), "Should never lose a joined step's result");
  co_return std::pair<A, B>(std::move(*result_a).value(), std::move(*result_b).value());
}

// The step with its error turned into another type by `f` (E -> F).
template <class T, class E, class Map>
boost::asio::awaitable<Result<T, std::invoke_result_t<Map, E>>> map_error(boost::asio::awaitable<Result<T, E>> step,
                                                                           Map f) {
  auto r = co_await std::move(step);
  if (!r.ok()) co_return Err(f(std::move(r).error()));
  co_return std::move(r).value();
}

}  // namespace lumenar::mpc

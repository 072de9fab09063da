// The two sub-tasks of a share-producing handler (the resharing and the
// transport-key step), waited for together, and what they yield taken apart
// in the order every scheme reports failures.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "base/fatal.hpp"
#include "base/result.hpp"
#include "executor/engine_error.hpp"
#include "mpc_infra/task.hpp"
#include "transport_keys.hpp"

namespace lumenar::executor::run {

using TransportKeysOutcome = Result<NewTransportKeys, BoxedError>;
template <class Outcome>
using JoinedStepsOf = Result<std::pair<TransportKeysOutcome, Outcome>, mpc::JoinFailure>;

namespace sub_task_detail {

template <class T>
boost::asio::awaitable<std::optional<mpc::JoinResult<T>>> wait_for(mpc::JoinHandle<T> handle) {
  co_return std::optional<mpc::JoinResult<T>>(co_await handle.join());
}

// Stops waiting for the other task as soon as one task ended abnormally;
// the task itself runs on.
struct StopAtAbnormalEnd {
  template <class T>
  boost::asio::cancellation_type_t operator()(const std::exception_ptr& e,
                                              const std::optional<mpc::JoinResult<T>>& r) const noexcept {
    return (e || !r.has_value() || !r->ok()) ? boost::asio::cancellation_type::terminal
                                             : boost::asio::cancellation_type::none;
  }
};

}  // namespace sub_task_detail

// Both tasks' results, or the failure of the first task to end abnormally
// (an internal error inside it), reported at once.
template <class A, class B>
boost::asio::awaitable<Result<std::pair<A, B>, mpc::JoinFailure>> join_both(mpc::JoinHandle<A> a,
                                                                            mpc::JoinHandle<B> b) {
  namespace asio = boost::asio;
  using sub_task_detail::wait_for;
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto [order, error_a, result_a, error_b, result_b] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, wait_for(std::move(a)), asio::deferred),
                                                       asio::co_spawn(ex, wait_for(std::move(b)), asio::deferred))
          .async_wait(sub_task_detail::StopAtAbnormalEnd{}, asio::use_awaitable);
  // The first to end decides; a wait cut short by it is not looked at.
  const std::size_t first = order[0];
  const std::exception_ptr& first_error = first == 0 ? error_a : error_b;
  if (first_error) std::rethrow_exception(first_error);
  if (first == 0 && !result_a->ok()) co_return Err(std::move(*result_a).error());
  if (first == 1 && !result_b->ok()) co_return Err(std::move(*result_b).error());
  const std::size_t second = order[1];
  const std::exception_ptr& second_error = second == 0 ? error_a : error_b;
  if (second_error) std::rethrow_exception(second_error);
  if (second == 0 && !result_a->ok()) co_return Err(std::move(*result_a).error());
  if (second == 1 && !result_b->ok()) co_return Err(std::move(*result_b).error());
  LUMENAR_ASSERT(result_a.has_value() && result_b.has_value(), "Should never lose a sub-task's result");
  co_return std::pair<A, B>(std::move(*result_a).value(), std::move(*result_b).value());
}

// How a handler reports the resharing's error: as an Executor error, or
// (the legacy ECDSA import) as the failure of its task, JoinFailed around
// the error, checked before the transport keys.
enum class ResharingFailure : std::uint8_t { Executor, JoinFailed };

// The outputs of the two sub-tasks of a share-producing handler, failures in
// this order: a task that ended abnormally (JoinFailed); under
// ResharingFailure::JoinFailed, the resharing's error; the transport-key
// step's error; a handler-level `conflict` found while the tasks ran; the
// resharing's error. All but the first (and the JoinFailed resharing) are
// Executor errors carrying the error itself.
template <class Key, class E>
Result<std::pair<NewTransportKeys, Key>, Error> steps_outcome(JoinedStepsOf<Result<Key, E>> joined,
                                                              std::optional<BoxedError> conflict = std::nullopt,
                                                              ResharingFailure failure = ResharingFailure::Executor) {
  if (!joined.ok()) return Err(Error(EngineError::join_failed(JoinError(BoxedError(std::move(joined).error())))));
  auto& [keys, resharing] = joined.value();
  if (failure == ResharingFailure::JoinFailed && !resharing.ok()) {
    return Err(Error(EngineError::join_failed(JoinError(BoxedError(std::move(resharing).error())))));
  }
  if (!keys.ok()) return Err(Error(EngineError::executor(std::move(keys).error())));
  if (conflict) return Err(Error(EngineError::executor(std::move(*conflict))));
  if (!resharing.ok()) return Err(Error(EngineError::executor(BoxedError(std::move(resharing).error()))));
  return std::pair<NewTransportKeys, Key>(std::move(keys).value(), std::move(resharing).value());
}

}  // namespace lumenar::executor::run

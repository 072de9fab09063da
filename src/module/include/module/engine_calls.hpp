// Engine calls that may still be running, and a process exit that leaves
// them alone.
//
// The engine's threads are never stopped. A process that exits while one of
// them is inside a session would run the C library's exit handlers (OpenSSL's
// cleanup, static destructors) under that thread's feet and crash. So when
// the interpreter exits with engine calls still unanswered, the process ends
// right after Python's own finalisation, with its exit status and its stdio
// flushed, without running the remaining C exit handlers.
#pragma once

#include <cstdint>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

namespace lumenar::module::engine_calls {

void begun() noexcept;
void answered() noexcept;
// Calls begun and not answered: still running, or abandoned by a cancelled
// caller while the engine runs them to their end.
std::uint64_t outstanding() noexcept;

// At interpreter exit (the bridge's exit hook): from here on, exiting with
// outstanding calls ends the process without the C library's exit handlers.
void guard_process_exit() noexcept;

// Awaits one engine call. An answer that arrived counts; a wait cut short by
// cancellation does not, since the engine goes on with the call.
template <class T>
boost::asio::awaitable<T> track(boost::asio::awaitable<T> call) {
  begun();
  T result = co_await std::move(call);
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() == boost::asio::cancellation_type::none) answered();
  co_return result;
}

}  // namespace lumenar::module::engine_calls

// What the wrapper's tests share: engine-allocated strings as the engine
// hands them out, and running one wrapper awaitable to its end.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "wrapper/ffi.hpp"

namespace lumenar::wrapper::test_support {

// An engine-allocated copy (what the engine hands out).
inline HeapString heap(std::string_view s) {
  if (s.empty()) return HeapString{nullptr, 0};
  char* p = static_cast<char*>(std::malloc(s.size()));
  std::memcpy(p, s.data(), s.size());
  return HeapString{p, s.size()};
}

// Completion handlers need a default value for the exception path: the
// result travels in an optional.
template <class T>
boost::asio::awaitable<std::optional<T>> optional_of(boost::asio::awaitable<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, optional_of(std::move(task)), boost::asio::use_future);
  io.run();
  return std::move(*done.get());
}

template <class T>
std::string text_of(const Result<T, KarvoError>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}

inline std::string str(const SecretText& t) { return std::string(t.begin(), t.end()); }

}  // namespace lumenar::wrapper::test_support

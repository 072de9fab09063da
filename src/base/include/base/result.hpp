// A value or an error, in the spirit of std::expected (C++23), which this
// code base cannot use yet. Errors are values: nothing in the engine throws
// for a failure that an input can cause.
#pragma once

#include <type_traits>
#include <optional>
#include <utility>
#include <variant>

#include "base/fatal.hpp"

namespace lumenar {

template <class E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, G>>>
  Result(Err<G> err) : state_(std::in_place_index<1>, std::move(err.error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { check(true); return std::get<0>(state_); }
  const T& value() const& { check(true); return std::get<0>(state_); }
  T&& value() && { check(true); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { check(false); return std::get<1>(state_); }
  const E& error() const& { check(false); return std::get<1>(state_); }
  E&& error() && { check(false); return std::get<1>(std::move(state_)); }

  // Carries the error into a result of another value type.
  Err<E> take_error() { return Err<E>(std::move(error())); }

 private:
  void check(bool want_value) const {
    if (ok() != want_value) fatal("Result accessed in the wrong state. Bug!");
  }
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, G>>>
  Result(Err<G> err) : error_(std::in_place, std::move(err.error)) {}  // NOLINT

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  void value() const { if (!ok()) fatal("Result accessed in the wrong state. Bug!"); }

  E& error() & { check_error(); return *error_; }
  const E& error() const& { check_error(); return *error_; }
  E&& error() && { check_error(); return std::move(*error_); }
  Err<E> take_error() { return Err<E>(std::move(error())); }

 private:
  void check_error() const { if (ok()) fatal("Result accessed in the wrong state. Bug!"); }
  std::optional<E> error_;
};

inline Result<void, std::monostate> ok_void() { return {}; }

}  // namespace lumenar

// Returns early with the error of `expr` when it failed; otherwise yields its value.
// Uses a GNU statement expression, which g++ and clang both support.
#define LUMENAR_TRY(expr)                                     \
  ({                                                          \
    auto lumenar_try_result_ = (expr);                        \
    if (!lumenar_try_result_.ok())                            \
      return ::lumenar::Err(std::move(lumenar_try_result_).error()); \
    std::move(lumenar_try_result_).value();                   \
  })

// Calling the engine's C functions: arguments as borrowed records, the
// status record to success or KarvoError, synchronous out-parameters, and
// each asynchronous function with its completion callback as one awaitable.
//
// Only the C interface (executor/karvo.h) is used: the wrapper never reaches
// into the engine.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "executor/karvo.h"
#include "wrapper/conversions.hpp"
#include "wrapper/error.hpp"
#include "wrapper/oneshot.hpp"

namespace lumenar::wrapper {

// ---- Arguments ----

// A borrowed text; the empty text is (NULL, 0).
ConstStr const_str(std::string_view text) noexcept;
// A borrowed path; the empty path is (NULL, 0).
U32Array u32_array(std::span<const std::uint32_t> path) noexcept;

// The records of a list of texts, kept while the call borrows them.
class ConstStrList {
 public:
  explicit ConstStrList(std::span<const std::string> texts);
  // (NULL, 0) for the empty list.
  ConstStrArray view() const noexcept;

 private:
  std::vector<ConstStr> items_;
};

// ---- Status ----

// Code 0 is success; any other code is the KarvoError of its code with the
// engine's message. The engine's message is freed either way.
Result<void, KarvoError> status_to_result(ResultFFI status);

// An engine text copied out, or Internal when it is not UTF-8.
Result<SecretText, KarvoError> copy_engine_text(const char* ptr, std::uint64_t len, std::string_view fault);

// Out-parameters of a synchronous call, (NULL, 0) until the call writes
// them; whatever the engine wrote is wiped and freed when this goes.
template <std::size_t N>
class OutParams {
 public:
  OutParams() = default;
  OutParams(const OutParams&) = delete;
  OutParams& operator=(const OutParams&) = delete;
  ~OutParams() {
    for (auto& s : outs_) karvo_dealloc_heap_string(s.ptr, s.len);
  }
  HeapString* operator[](std::size_t i) noexcept { return &outs_[i]; }
  // The text of out-parameter i.
  Result<SecretText, KarvoError> text(std::size_t i) const {
    return copy_engine_text(outs_[i].ptr, outs_[i].len, "[KARVO] Invalid UTF-8 in HeapString from FFI");
  }

 private:
  std::array<HeapString, N> outs_{};
};

// A synchronous call: `call(outs)` returns the status; on success `read(outs)`
// makes the result. The out-parameters are freed in every case.
template <std::size_t N, class Call, class Read>
auto ok_and(Call&& call, Read&& read) -> decltype(read(std::declval<OutParams<N>&>())) {
  OutParams<N> outs;
  ResultFFI status = call(outs);
  auto ok = status_to_result(status);
  if (!ok) return ok.take_error();
  return read(outs);
}

// ---- Asynchronous calls ----

using SingleOutcome = Result<SecretText, KarvoError>;
using DoubleOutcome = Result<std::pair<SecretText, SecretText>, KarvoError>;

// The heap cell whose address is the ctx of one asynchronous call: the
// sending end of its result channel. Owned by the engine from a successful
// call until its callback, which frees it.
template <class Outcome>
struct CompletionContext {
  OneShotSender<Outcome> sender;
};

extern "C" {
// The only callbacks the wrapper hands to the engine. They never unwind.
void karvo_single_cb(void* ctx, const char* result, uint64_t result_len, ResultFFI status);
void karvo_double_cb(void* ctx, const char* first, uint64_t first_len, const char* second, uint64_t second_len,
                     ResultFFI status);
}

namespace detail {

// Internal: the channel ended without a value.
KarvoError closed_without_value(bool cancelled);

// Calls `call(callback, ctx)` and awaits the callback's outcome.
template <class Outcome, class Callback, class Call>
boost::asio::awaitable<Outcome> await_ffi(Callback callback, Call call) {
  auto [sender, receiver] = make_oneshot<Outcome>();
  auto context = std::make_unique<CompletionContext<Outcome>>(CompletionContext<Outcome>{std::move(sender)});
  auto started = status_to_result(call(callback, static_cast<void*>(context.get())));
  if (!started) co_return Outcome(started.take_error());
  // The engine owns the context now; its callback frees it.
  context.release();
  Received<Outcome> got = co_await receiver.receive();
  if (got.status == Received<Outcome>::Status::Value) co_return std::move(*got.value);
  co_return Outcome(Err(closed_without_value(got.status == Received<Outcome>::Status::Cancelled)));
}

}  // namespace detail

// One C call completing through karvo_single_cb; the text is parsed as R.
// `call(callback, ctx)` makes the C call with its arguments.
template <class R, class Call>
boost::asio::awaitable<Result<R, KarvoError>> async_ffi_single(Call call) {
  SingleOutcome out = co_await detail::await_ffi<SingleOutcome>(&karvo_single_cb, std::move(call));
  if (!out) co_return out.take_error();
  co_return parse_ffi<R>(std::move(out).value());
}

// The same through karvo_double_cb: the first text as R1, the second as R2.
template <class R1, class R2, class Call>
boost::asio::awaitable<Result<std::pair<R1, R2>, KarvoError>> async_ffi_double(Call call) {
  DoubleOutcome out = co_await detail::await_ffi<DoubleOutcome>(&karvo_double_cb, std::move(call));
  if (!out) co_return out.take_error();
  auto texts = std::move(out).value();
  auto first = parse_ffi<R1>(std::move(texts.first));
  if (!first) co_return first.take_error();
  auto second = parse_ffi<R2>(std::move(texts.second));
  if (!second) co_return second.take_error();
  co_return std::pair<R1, R2>(std::move(first).value(), std::move(second).value());
}

}  // namespace lumenar::wrapper

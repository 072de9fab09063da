#include "wrapper/ffi.hpp"

#include <exception>

#include "base/utf8.hpp"

namespace lumenar::wrapper {
namespace {

// Frees the engine's message when the conversion is done, however it ends.
struct MessageRelease {
  HeapString message;
  ~MessageRelease() { karvo_dealloc_heap_string(message.ptr, message.len); }
};

template <class Outcome, class Make>
void complete(void* ctx, ResultFFI status, Make make) noexcept {
  if (ctx == nullptr) {
    karvo_dealloc_heap_string(status.message.ptr, status.message.len);
    return;
  }
  std::unique_ptr<CompletionContext<Outcome>> context(static_cast<CompletionContext<Outcome>*>(ctx));
  try {
    // Frees the engine's message.
    auto ok = status_to_result(status);
    if (!ok) {
      context->sender.send(Outcome(ok.take_error()));
      return;
    }
    // A value the receiver no longer wants comes back and is dropped here.
    context->sender.send(make());
  } catch (...) {
    // Dropping the context closes the channel: the waiting side reports Internal.
  }
}

}  // namespace

ConstStr const_str(std::string_view text) noexcept {
  if (text.empty()) return ConstStr{nullptr, 0};
  return ConstStr{text.data(), text.size()};
}

U32Array u32_array(std::span<const std::uint32_t> path) noexcept {
  if (path.empty()) return U32Array{nullptr, 0};
  return U32Array{path.data(), path.size()};
}

ConstStrList::ConstStrList(std::span<const std::string> texts) {
  items_.reserve(texts.size());
  for (const auto& t : texts) items_.push_back(const_str(t));
}

ConstStrArray ConstStrList::view() const noexcept {
  if (items_.empty()) return ConstStrArray{nullptr, 0};
  return ConstStrArray{items_.data(), items_.size()};
}

Result<SecretText, KarvoError> copy_engine_text(const char* ptr, std::uint64_t len, std::string_view fault) {
  if (ptr == nullptr || len == 0) return SecretText();
  const std::string_view text(ptr, static_cast<std::size_t>(len));
  if (!is_valid_utf8(text)) return Err(KarvoError::internal(std::string(fault)));
  return SecretText(text.begin(), text.end());
}

Result<void, KarvoError> status_to_result(ResultFFI status) {
  MessageRelease release{status.message};
  if (status.code == 0) return {};
  auto message = LUMENAR_TRY(
      copy_engine_text(status.message.ptr, status.message.len, "[KARVO] Invalid UTF-8 in HeapString from FFI"));
  return Err(KarvoError::from_code(status.code, std::string(message.begin(), message.end())));
}

namespace detail {

KarvoError closed_without_value(bool cancelled) {
  return KarvoError::internal(cancelled ? "Failed to receive FFI result: operation cancelled"
                                        : "Failed to receive FFI result: oneshot canceled");
}

}  // namespace detail

extern "C" void karvo_single_cb(void* ctx, const char* result, uint64_t result_len, ResultFFI status) {
  complete<SingleOutcome>(ctx, status, [&]() -> SingleOutcome {
    return copy_engine_text(result, result_len, "[KARVO] invalid utf8 in ConstStr");
  });
}

extern "C" void karvo_double_cb(void* ctx, const char* first, uint64_t first_len, const char* second,
                                uint64_t second_len, ResultFFI status) {
  complete<DoubleOutcome>(ctx, status, [&]() -> DoubleOutcome {
    auto a = copy_engine_text(first, first_len, "[KARVO] invalid utf8 in ConstStr");
    if (!a) return a.take_error();
    auto b = copy_engine_text(second, second_len, "[KARVO] invalid utf8 in ConstStr");
    if (!b) return b.take_error();
    return std::pair<SecretText, SecretText>(std::move(a).value(), std::move(b).value());
  });
}

}  // namespace lumenar::wrapper

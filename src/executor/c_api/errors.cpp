// Error kinds, context errors, and how a failure leaves the engine: as a
// ResultFFI message and a syslog line.
#include <syslog.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "executor/c_api.hpp"

namespace lumenar::executor::c_api {
namespace {

// Built from the KARVO_ERROR_KINDS list, one row per kind. kCodes is built from the same list in
// the same order, so index i of both tables names one kind.
constexpr ErrorKindInfo kKinds[] = {
#define LUMENAR_KIND_ROW(code, suffix, name, text, wrapped, prefix) {#name, text},
    KARVO_ERROR_KINDS(LUMENAR_KIND_ROW)
#undef LUMENAR_KIND_ROW
};
constexpr std::int32_t kCodes[] = {
#define LUMENAR_CODE_ROW(code, suffix, name, text, wrapped, prefix) (code),
    KARVO_ERROR_KINDS(LUMENAR_CODE_ROW)
#undef LUMENAR_CODE_ROW
};

// Length fills its {} from the field found; Hex carries nothing; Serialization takes its payload
// as the source.
constexpr VariantInfo kKeygenSecretRows[] = {
    {"Length", "Invalid keypair length, expected 64 hex chars, found: {}", SourceRule::None, {"found"}},
    {"Hex", "Invalid hex encoding"},
    {"Serialization", "Invalid keypair: {}", SourceRule::Payload},
};
// Checked at compile time against the payload type, so a mismatched table fails the build.
static_assert(valid_error_table<KeygenSecretErrorSpec::Payload>(kKeygenSecretRows));

constexpr VariantInfo kHexLengthRows[] = {
    {"Length", "Invalid Hex length, expected 64 hex chars, found: {}", SourceRule::None, {"found"}},
    {"Hex", "Invalid hex encoding"},
};
static_assert(valid_error_table<HexLengthErrorSpec::Payload>(kHexLengthRows));

// The kind's name as a bare word in a debug form.
struct KindName {
  std::string_view name;
};
void debug_fmt(DebugWriter& w, const KindName& k) { w.raw(k.name); }

// An optional context in a debug form: None / Some(..).
struct OptionalContext {
  // Held by pointer, so the debug form reads the FfiError's context in place.
  const std::optional<BoxedError>* value;
};
void debug_fmt(DebugWriter& w, const OptionalContext& c) {
  if (!*c.value) {
    w.raw("None");
    return;
  }
  w.tuple("Some").field(**c.value).finish();
}

struct OptionalLen {
  std::optional<std::uint8_t> value;
};
void debug_fmt(DebugWriter& w, const OptionalLen& l) {
  if (!l.value) {
    w.raw("None");
    return;
  }
  w.tuple("Some").field(*l.value).finish();
}

// Null means no sink is set, and lines go to syslog at LOG_ERR.
std::atomic<LogSink> g_log_sink{nullptr};

void write_log_line(const char* line) {
  // The acquire load pairs with the release store in set_log_sink, so a sink stored on another
  // thread is seen here.
  if (LogSink sink = g_log_sink.load(std::memory_order_acquire)) {
    sink(line);
    return;
  }
  ::syslog(LOG_ERR, "%s", line);
}

// A HeapString of a fixed text that needs no allocation beyond its own.
HeapString fallback_heap_string(std::string_view text) noexcept {
  // Used once the normal path has failed. A failed malloc gives a null string of length 0 rather
  // than throwing.
  void* block = std::malloc(text.size());
  if (block == nullptr) return HeapString{nullptr, 0};
  std::memcpy(block, text.data(), text.size());
  return HeapString{static_cast<char*>(block), text.size()};
}

}  // namespace

const std::span<const VariantInfo> KeygenSecretErrorSpec::variants = kKeygenSecretRows;
const std::span<const VariantInfo> HexLengthErrorSpec::variants = kHexLengthRows;

// Searches the codes linearly; an unknown code gets a default-constructed info.
ErrorKindInfo error_kind_info(std::int32_t code) noexcept {
  for (std::size_t i = 0; i < std::size(kCodes); ++i) {
    if (kCodes[i] == code) return kKinds[i];
  }
  return {};
}

// ---- Context errors ----

void NullPointerNonNullLength::display(std::string& out) const {
  out += "Received a slice with null pointer, but length: ";
  out += std::to_string(len_);
}

void NullPointerNonNullLength::debug(DebugWriter& w) const {
  w.record("NullPointerNonNullLength").field("len", len_).finish();
}

void Utf8Error::display(std::string& out) const {
  // With a length the text reads, for example, "invalid utf-8 sequence of 2 bytes from index 5".
  // Without one, the input ended inside a sequence that starts at that index.
  if (error_len_) {
    out += "invalid utf-8 sequence of ";
    out += std::to_string(*error_len_);
    out += " bytes from index ";
  } else {
    out += "incomplete utf-8 byte sequence from index ";
  }
  out += std::to_string(valid_up_to_);
}

void Utf8Error::debug(DebugWriter& w) const {
  w.record("Utf8Error").field("valid_up_to", valid_up_to_).field("error_len", OptionalLen{error_len_}).finish();
}

Result<void, Utf8Error> validate_utf8(std::string_view text) noexcept {
  if (const auto fault = first_utf8_fault(text)) return Err(Utf8Error(fault->valid_up_to, fault->error_len));
  return {};
}

const Error* FfiInputError::decode_error() const noexcept {
  // Only the Decode case holds a BoxedError; the other cases give null.
  if (const auto* boxed = std::get_if<BoxedError>(&payload_)) return &boxed->get();
  return nullptr;
}

void FfiInputError::display(std::string& out) const {
  switch (kind()) {
    case Kind::NullPointerNonNullLength:
      std::get<NullPointerNonNullLength>(payload_).display(out);
      return;
    case Kind::UTF8:
      out += "Received a str expected to be UTF8 but invalid: ";
      std::get<Utf8Error>(payload_).display(out);
      return;
    case Kind::Decode:
      std::get<BoxedError>(payload_).display(out);
      return;
  }
}

void FfiInputError::debug(DebugWriter& w) const {
  switch (kind()) {
    case Kind::NullPointerNonNullLength:
      w.tuple("NullPointerNonNullLength").field(std::get<NullPointerNonNullLength>(payload_)).finish();
      return;
    case Kind::UTF8:
      w.tuple("UTF8").field(std::get<Utf8Error>(payload_)).finish();
      return;
    case Kind::Decode:
      w.tuple("Decode").field(std::get<BoxedError>(payload_)).finish();
      return;
  }
}

const Error* FfiInputError::source() const noexcept {
  switch (kind()) {
    // A null pointer with a length has nothing beneath it.
    case Kind::NullPointerNonNullLength: return nullptr;
    case Kind::UTF8: return &std::get<Utf8Error>(payload_);
    case Kind::Decode: return &std::get<BoxedError>(payload_).get();
  }
  return nullptr;
}

void FfiError::display(std::string& out) const {
  out += "Error Kind: ";
  // Produces text such as "Error Kind: <kind text>, Context: <context display>", with the context
  // part only when one is set.
  out += error_kind_info(code()).text;
  if (context_) {
    out += ", Context: ";
    context_->display(out);
  }
}

void FfiError::debug(DebugWriter& w) const {
  w.record("Error")
      .field("kind", KindName{error_kind_info(code()).name})
      .field("inner", OptionalContext{&context_})
      .finish();
}

// ---- Reporting ----

void set_log_sink(LogSink sink) noexcept { g_log_sink.store(sink, std::memory_order_release); }

HeapString make_heap_string(std::string_view text) {
  // An empty text allocates nothing and yields null with length 0. The string carries its length
  // and has no terminating NUL.
  if (text.empty()) return HeapString{nullptr, 0};
  void* block = std::malloc(text.size());
  // Unlike fallback_heap_string, this throws when allocation fails.
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, text.data(), text.size());
  return HeapString{static_cast<char*>(block), text.size()};
}

ResultFFI error_to_result_ffi(const FfiError& error) {
  std::string line = "Logic Error: display: ";
  error.display(line);
  line += ", debug: ";
  DebugWriter w(line);
  error.debug(w);
  // c_str would cut the line at its first NUL, so such a line is replaced by a fixed notice.
  if (line.find('\0') != std::string::npos) {
    write_log_line("Log Contained NULL characters");
  } else {
    write_log_line(line.c_str());
  }
  // The log text is released before the returned message is built.
  line.clear();
  line.shrink_to_fit();
  const std::string message = error.to_string();
  // The caller gets error.to_string() in malloc'd memory with the kind's code, to be freed with
  // karvo_dealloc_heap_string.
  return ResultFFI{make_heap_string(message), error.code()};
}

ResultFFI panic_to_result_ffi(std::string_view message) noexcept {
  try {
    // If copying the message throws, the fixed text "Panicked" is returned instead, still with
    // PanicError.
    return ResultFFI{make_heap_string(message), static_cast<std::int32_t>(ErrorKind::PanicError)};
  } catch (...) {
    return ResultFFI{fallback_heap_string("Panicked"), static_cast<std::int32_t>(ErrorKind::PanicError)};
  }
}

ResultFFI caught_to_result_ffi(std::exception_ptr failure) noexcept {
  try {
    // Any throw while recovering the message from the exception falls back to the same fixed text.
    return panic_to_result_ffi(panic_message(std::move(failure)));
  } catch (...) {
    return ResultFFI{fallback_heap_string("Panicked"), static_cast<std::int32_t>(ErrorKind::PanicError)};
  }
}

Result<void, FfiError> check_out(const HeapString* out) {
  // A null out pointer is reported as NullPointer with no context.
  if (out == nullptr) return Err(FfiError(ErrorKind::NullPointer));
  return {};
}

}  // namespace lumenar::executor::c_api

extern "C" void karvo_dealloc_heap_string(char* ptr, uint64_t len) {
  // Mirrors make_heap_string, which returns a null pointer with length 0 for empty text, so that
  // pair is ignored.
  if (ptr == nullptr || len == 0) return;
  // Some of these strings held secrets (keygen secrets, share texts).
  lumenar::secure_wipe(ptr, static_cast<std::size_t>(len));
  std::free(ptr);
}

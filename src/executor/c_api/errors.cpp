// Error kinds, context errors, and how a failure leaves the engine: as a
// ResultFFI message and a syslog line.
#include <cxxabi.h>
#include <syslog.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "executor/c_api.hpp"

namespace lumenar::executor::c_api {
namespace {

// Indexed by the low byte of the code read as a signed byte, plus 20: codes
// -20..0 are entries 0..20, -255..-253 entries 21..23.
constexpr std::array<ErrorKindInfo, 24> kKinds = {{
    {"InvalidChaincode",
     "Invalid chaincode: must be either an empty string(no chaincode) or a hex string of length exactly 64"},
    {"InvalidPublicKey", "Invalid Public Key"},
    {"InvalidSpub", "Invalid Extended Public Key(spub) string"},
    {"InvalidXpub", "Invalid Extended Public Key(xpub) string"},
    {"InvalidTweak",
     "Invalid tweak: must be either an empty string(no tweak) or a hex string of length exactly 64"},
    {"InvalidPrivateKey", "Invalid private key: must be a hex string of length exactly 64"},
    {"InvalidApiKey", "Invalid API key"},
    {"InvalidSpriv", "Invalid Extended Private Key(spriv) string"},
    {"InvalidXpriv", "Invalid Extended Private Key(xpriv) string"},
    {"InvalidDerivationElement", "Invalid derivation path: elements must be between 0 and ((2^31) - 1)"},
    {"InvalidKeygenId", "Invalid keygenId"},
    {"InvalidKeygenInitKeypair", "Invalid keypair from initKeygen"},
    {"ExecutorError", "Error in MPC Executor"},
    {"", ""},
    {"InvalidNumberOfParties", "Invalid number of parties"},
    {"", ""},
    {"InvalidMessage", "Invalid message"},
    {"InvalidSecretShare", "Invalid secret Share"},
    {"InvalidHostUrl", "Invalid host URL"},
    {"InvalidUUID", "Invalid UUID"},
    {"", ""},
    {"PlatformError", "Platform Error"},
    {"PanicError", "Panicked"},
    {"NullPointer", "Null pointer"},
}};

constexpr VariantInfo kKeygenSecretRows[] = {
    {"Length", "Invalid keypair length, expected 64 hex chars, found: {}", SourceRule::None, {"found"}},
    {"Hex", "Invalid hex encoding"},
    {"Serialization", "Invalid keypair: {}", SourceRule::Payload},
};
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

std::atomic<LogSink> g_log_sink{nullptr};

void write_log_line(const char* line) {
  if (LogSink sink = g_log_sink.load(std::memory_order_acquire)) {
    sink(line);
    return;
  }
  ::syslog(LOG_ERR, "%s", line);
}

// A HeapString of a fixed text that needs no allocation beyond its own.
HeapString fallback_heap_string(std::string_view text) noexcept {
  void* block = std::malloc(text.size());
  if (block == nullptr) return HeapString{nullptr, 0};
  std::memcpy(block, text.data(), text.size());
  return HeapString{static_cast<char*>(block), text.size()};
}

}  // namespace

const std::span<const VariantInfo> KeygenSecretErrorSpec::variants = kKeygenSecretRows;
const std::span<const VariantInfo> HexLengthErrorSpec::variants = kHexLengthRows;

ErrorKindInfo error_kind_info(std::int32_t code) noexcept {
  const int index = static_cast<int>(static_cast<std::int8_t>(static_cast<std::uint8_t>(code & 0xFF))) + 20;
  const bool in_table = (code >= -20 && code <= 0) || (code >= -255 && code <= -253);
  if (!in_table || index < 0 || index >= static_cast<int>(kKinds.size())) return {};
  return kKinds[static_cast<std::size_t>(index)];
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
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char first = s[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // The next continuation byte; none when the input ends first.
    auto next = [&](std::size_t k) -> std::optional<unsigned char> {
      if (start + k >= n) return std::nullopt;
      return s[start + k];
    };
    auto is_cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    auto fail = [&](std::optional<std::uint8_t> len) { return Err(Utf8Error(start, len)); };
    if (first >= 0xC2 && first <= 0xDF) {
      auto b1 = next(1);
      if (!b1) return fail(std::nullopt);
      if (!is_cont(*b1)) return fail(1);
      i += 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      auto b1 = next(1);
      if (!b1) return fail(std::nullopt);
      const bool ok1 = (first == 0xE0 && *b1 >= 0xA0 && *b1 <= 0xBF) ||
                       (first >= 0xE1 && first <= 0xEC && is_cont(*b1)) ||
                       (first == 0xED && *b1 >= 0x80 && *b1 <= 0x9F) ||
                       (first >= 0xEE && is_cont(*b1));
      if (!ok1) return fail(1);
      auto b2 = next(2);
      if (!b2) return fail(std::nullopt);
      if (!is_cont(*b2)) return fail(2);
      i += 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      auto b1 = next(1);
      if (!b1) return fail(std::nullopt);
      const bool ok1 = (first == 0xF0 && *b1 >= 0x90 && *b1 <= 0xBF) ||
                       (first >= 0xF1 && first <= 0xF3 && is_cont(*b1)) ||
                       (first == 0xF4 && *b1 >= 0x80 && *b1 <= 0x8F);
      if (!ok1) return fail(1);
      auto b2 = next(2);
      if (!b2) return fail(std::nullopt);
      if (!is_cont(*b2)) return fail(2);
      auto b3 = next(3);
      if (!b3) return fail(std::nullopt);
      if (!is_cont(*b3)) return fail(3);
      i += 4;
    } else {
      return fail(1);
    }
  }
  return {};
}

const Error* FfiInputError::decode_error() const noexcept {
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
    case Kind::NullPointerNonNullLength: return nullptr;
    case Kind::UTF8: return &std::get<Utf8Error>(payload_);
    case Kind::Decode: return &std::get<BoxedError>(payload_).get();
  }
  return nullptr;
}

void FfiError::display(std::string& out) const {
  out += "Error Kind: ";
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
  if (text.empty()) return HeapString{nullptr, 0};
  void* block = std::malloc(text.size());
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
  if (line.find('\0') != std::string::npos) {
    write_log_line("Log Contained NULL characters");
  } else {
    write_log_line(line.c_str());
  }
  line.clear();
  line.shrink_to_fit();
  const std::string message = error.to_string();
  return ResultFFI{make_heap_string(message), error.code()};
}

std::string panic_message(std::exception_ptr failure) {
  if (!failure) return "Unknown failure, error: Any { .. }";
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return e.to_string();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string();
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    // Any other thrown value: the name of its type.
    std::string name = "unknown type";
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
      name = (status == 0 && demangled != nullptr) ? demangled : type->name();
      std::free(demangled);
    }
    std::string out = "TypeId { name: ";
    DebugWriter w(out);
    w.quoted(name);
    out += " }, error: Any { .. }";
    return out;
  }
}

ResultFFI panic_to_result_ffi(std::string_view message) noexcept {
  try {
    return ResultFFI{make_heap_string(message), static_cast<std::int32_t>(ErrorKind::PanicError)};
  } catch (...) {
    return ResultFFI{fallback_heap_string("Panicked"), static_cast<std::int32_t>(ErrorKind::PanicError)};
  }
}

ResultFFI caught_to_result_ffi(std::exception_ptr failure) noexcept {
  try {
    return panic_to_result_ffi(panic_message(std::move(failure)));
  } catch (...) {
    return ResultFFI{fallback_heap_string("Panicked"), static_cast<std::int32_t>(ErrorKind::PanicError)};
  }
}

Result<void, FfiError> check_out(const HeapString* out) {
  if (out == nullptr) return Err(FfiError(ErrorKind::NullPointer));
  return {};
}

}  // namespace lumenar::executor::c_api

extern "C" void karvo_dealloc_heap_string(char* ptr, uint64_t len) {
  if (ptr == nullptr || len == 0) return;
  // Some of these strings held secrets (keygen secrets, share texts).
  lumenar::secure_wipe(ptr, static_cast<std::size_t>(len));
  std::free(ptr);
}

// The engine side of the C interface (karvo.h): error kinds and texts,
// reading the borrowed arguments, reporting failures (message and syslog
// line), the engine runtime and the frame every asynchronous task runs in.
//
// Operation code builds on this: every asynchronous C function is one call
// of spawn_checked, with a reader per argument in the order its contract
// gives and the task to make from what they read, made once per kind of
// function (c_api/function_kinds.hpp).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "base/worker_threads.hpp"
#include "crypto/hex.hpp"
#include "executor/karvo.h"
#include "executor/parse_errors.hpp"
#include "executor/secret_share.hpp"
#include "mpc_infra/party.hpp"
#include "noise_kk/noise.hpp"
#include "pellam/error.hpp"
#include "server_tools/room.hpp"

namespace lumenar::executor::c_api {

// ---- Error kinds ----

enum class ErrorKind : std::int32_t {
#define LUMENAR_ERROR_KIND(code, suffix, name, text, wrapped, prefix) name = (code),
  KARVO_ERROR_KINDS(LUMENAR_ERROR_KIND)
#undef LUMENAR_ERROR_KIND
};

struct ErrorKindInfo {
  std::string_view name;  // debug form
  std::string_view text;  // in messages
};

// The entry of a code in the kinds' table: codes -20..0 and -255..-253; an
// empty entry for -7, -5, 0 and every other code.
ErrorKindInfo error_kind_info(std::int32_t code) noexcept;

// ---- Context errors ----

// A (pointer, length) record whose pointer is null while its length is not 0.
class NullPointerNonNullLength final : public Error {
 public:
  explicit NullPointerNonNullLength(std::uint64_t len) noexcept : len_(len) {}
  std::uint64_t len() const noexcept { return len_; }
  // "Received a slice with null pointer, but length: {len}"
  void display(std::string& out) const override;
  // NullPointerNonNullLength { len: 5 }
  void debug(DebugWriter& w) const override;

 private:
  std::uint64_t len_;
};

// Bytes that are not UTF-8: where the valid prefix ends and, unless the
// input ended inside a sequence, how many bytes the invalid sequence spans.
// Only positions, never the bytes.
class Utf8Error final : public Error {
 public:
  Utf8Error(std::size_t valid_up_to, std::optional<std::uint8_t> error_len) noexcept
      : valid_up_to_(valid_up_to), error_len_(error_len) {}
  std::size_t valid_up_to() const noexcept { return valid_up_to_; }
  std::optional<std::uint8_t> error_len() const noexcept { return error_len_; }
  // "invalid utf-8 sequence of {n} bytes from index {i}" /
  // "incomplete utf-8 byte sequence from index {i}"
  void display(std::string& out) const override;
  // Utf8Error { valid_up_to: 3, error_len: Some(1) }
  void debug(DebugWriter& w) const override;

  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;

 private:
  std::size_t valid_up_to_;
  std::optional<std::uint8_t> error_len_;
};

// Checks UTF-8 as the standard strict rules have it (no surrogates, no
// overlong forms, nothing above U+10FFFF), reporting the first fault.
Result<void, Utf8Error> validate_utf8(std::string_view bytes) noexcept;

// Reading one borrowed string argument failed.
class FfiInputError final : public Error {
 public:
  enum class Kind : std::uint8_t { NullPointerNonNullLength, UTF8, Decode };

  static FfiInputError null_pointer(std::uint64_t len) { return FfiInputError(NullPointerNonNullLength(len)); }
  static FfiInputError utf8(Utf8Error e) { return FfiInputError(e); }
  // The argument's decoder refused it; its text is shown unchanged.
  static FfiInputError decode(BoxedError e) { return FfiInputError(std::move(e)); }

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  // The decoder's error of a Decode failure, otherwise null.
  const Error* decode_error() const noexcept;

  void display(std::string& out) const override;
  // NullPointerNonNullLength(NullPointerNonNullLength { len: 5 }) / UTF8(Utf8Error { .. }) / Decode(..)
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override;

 private:
  using Payload = std::variant<NullPointerNonNullLength, Utf8Error, BoxedError>;
  explicit FfiInputError(NullPointerNonNullLength e) : payload_(e) {}
  explicit FfiInputError(Utf8Error e) : payload_(e) {}
  explicit FfiInputError(BoxedError e) : payload_(std::move(e)) {}
  Payload payload_;
};

// A keygen secret that is not 64 hex digits of a usable transport secret.
// No variant carries a character of the text.
struct KeygenSecretErrorSpec {
  enum class Kind : std::uint8_t {
    Length,         // {found}
    Hex,            // a character is not a hex digit
    Serialization,  // the 32 bytes are zero
  };
  using Payload = std::variant<std::size_t, NoPayload, pellam::PellamError>;
  static const std::span<const VariantInfo> variants;
};
class KeygenSecretError final : public EnumError<KeygenSecretError, KeygenSecretErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum KeygenSecretErrorSpec::Kind;
};

// A text that must be exactly 64 hex digits (message hash, private key,
// chain code). No variant carries a character of the text.
struct HexLengthErrorSpec {
  enum class Kind : std::uint8_t {
    Length,  // {found}
    Hex,
  };
  using Payload = std::variant<std::size_t, NoPayload>;
  static const std::span<const VariantInfo> variants;
};
class HexLengthError final : public EnumError<HexLengthError, HexLengthErrorSpec> {
 public:
  using EnumError::EnumError;
  using enum HexLengthErrorSpec::Kind;
};

// The error of every engine C function: a kind and, optionally, why.
class FfiError final : public Error {
 public:
  explicit FfiError(ErrorKind kind) noexcept : kind_(kind) {}
  FfiError(ErrorKind kind, BoxedError context) : kind_(kind), context_(std::move(context)) {}

  ErrorKind kind() const noexcept { return kind_; }
  std::int32_t code() const noexcept { return static_cast<std::int32_t>(kind_); }
  const std::optional<BoxedError>& context() const noexcept { return context_; }

  // "Error Kind: {kind text}" or "Error Kind: {kind text}, Context: {context}"
  void display(std::string& out) const override;
  // Error { kind: InvalidHostUrl, inner: None } / .. inner: Some(..) }
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override { return context_ ? &context_->get() : nullptr; }

 private:
  ErrorKind kind_;
  std::optional<BoxedError> context_;
};

// ---- Decoders ----

// A length of 0 is the empty text whatever the pointer; a null pointer with
// a length fails; the bytes must be UTF-8.
Result<std::string_view, FfiInputError> read_const_str(ConstStr s);

// 64 hex digits (either case) of a non-zero transport secret; the stored
// secret is the 32 bytes as given.
Result<noise::TransportKeypair, KeygenSecretError> parse_keygen_secret(std::string_view text);
// Base58 (Bitcoin alphabet, no checksum) of a usable X25519 public key.
Result<noise::PublicKey, KeygenIdError> parse_keygen_id(std::string_view text);

// Keygen identifiers as a set: duplicates collapse, order is not kept.
using KeygenIdSet = std::set<noise::PublicKey>;

// Exactly 64 hex digits, either case, any value. Used for the message hash
// and for private keys, so the bytes are kept in wiped storage.
Result<SecretArray<32>, FfiInputError> parse_message_hash(ConstStr s);
// Empty: no chain code; otherwise as parse_message_hash.
Result<std::optional<std::array<std::uint8_t, 32>>, FfiInputError> parse_chaincode(ConstStr s);
// Hex of any even length, either case; the empty text is the empty message.
Result<std::vector<std::uint8_t>, crypto::HexError> parse_message_hex(std::string_view text);

// ---- Arguments: the decoders with the code of their failure ----

struct Room {
  relay::RoomServer server;
  relay::RoomUuid uuid;
};

// host_url (-2), as the relay's HTTP authority.
Result<relay::RoomServer, FfiError> read_host_url(ConstStr host_url);
// host_url (-2), then room_uuid (-1).
Result<Room, FfiError> read_room(const RoomArgs& room);
// A party count or threshold in 1..=8192 (-6).
Result<mpc::NumberOfParties, FfiError> read_number_of_parties(std::uint16_t n);
// keygen_secret (-9).
Result<noise::TransportKeypair, FfiError> read_keygen_secret(ConstStr keygen_secret);
// keygen_ids (-10): a null list with a count is refused before any element
// is read; elements are read in order and the first failure is reported.
Result<KeygenIdSet, FfiError> read_keygen_ids(ConstStrArray keygen_ids);
// export_to (-10).
Result<noise::PublicKey, FfiError> read_export_to(ConstStr export_to);
// msg_hash (-4).
Result<std::array<std::uint8_t, 32>, FfiError> read_message_hash(ConstStr msg_hash);
// private_key (-15).
Result<SecretArray<32>, FfiError> read_private_key(ConstStr private_key);
// chaincode (-20).
Result<std::optional<std::array<std::uint8_t, 32>>, FfiError> read_chaincode(ConstStr chaincode);
// message of Ed25519 signing (-4).
Result<std::vector<std::uint8_t>, FfiError> read_message_hex(ConstStr message);
// derivation_path (-11): values copied unchecked.
Result<std::vector<std::uint32_t>, FfiError> read_derivation_path(U32Array path);
// secret_share (-3), by scheme.
Result<EcdsaSecretShare, FfiError> read_ecdsa_share(ConstStr secret_share);
Result<Ed25519SecretShare, FfiError> read_ed25519_share(ConstStr secret_share);
Result<ExportableEd25519SecretShare, FfiError> read_exportable_share(ConstStr secret_share);

// A text that is wiped when released (API keys, share texts, secrets in hex).
using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
// api_key (-14): any UTF-8 text, the empty one included.
Result<SecretText, FfiError> read_api_key(ConstStr api_key);

// An out-parameter must not be null (-253, no context).
Result<void, FfiError> check_out(const HeapString* out);
// Nor may a callback: a null one would only fail later, on an engine thread.
template <class Callback>
Result<void, FfiError> check_callback(Callback* callback) {
  if (callback == nullptr) return Err(FfiError(ErrorKind::NullPointer));
  return {};
}

// ---- Reporting ----

// Where failure lines go: syslog(3) at LOG_ERR with format "%s" unless a
// sink is set (tests). The line is NUL-terminated and has no NUL inside.
using LogSink = void (*)(const char* line);
void set_log_sink(LogSink sink) noexcept;

// An engine-allocated copy of `text` (system allocator); (NULL, 0) when empty.
HeapString make_heap_string(std::string_view text);
inline ResultFFI success_result() noexcept { return ResultFFI{HeapString{nullptr, 0}, 0}; }

// Logs "Logic Error: display: {display}, debug: {debug}" and returns the
// record with the display text as message and the kind's code.
ResultFFI error_to_result_ffi(const FfiError& error);
// Code -254 with `message`, not logged.
ResultFFI panic_to_result_ffi(std::string_view message) noexcept;
// panic_to_result_ffi(panic_message(failure)), and never throws.
ResultFFI caught_to_result_ffi(std::exception_ptr failure) noexcept;

// Runs the body of a C function: its failure is reported and returned, an
// exception becomes code -254. Nothing escapes.
template <class Body>
ResultFFI guard_ffi(Body&& body) noexcept {
  try {
    Result<void, FfiError> outcome = body();
    if (!outcome) return error_to_result_ffi(outcome.error());
    return success_result();
  } catch (...) {
    return caught_to_result_ffi(std::current_exception());
  }
}

// ---- Engine runtime ----

// The worker count of the runtimes comes from LUMENAR_WORKER_THREADS (a
// decimal count, 1..=1024; unset, one per processor available), as for the
// Python module's runtime. A value out of range fails the runtime's build.
using lumenar::available_processors;
using lumenar::kMaxWorkerThreads;
using lumenar::kWorkerThreadsVariable;
using lumenar::worker_count_from;

// The process-wide runtime of the asynchronous functions: one io_context per
// worker thread, and a separate pool for blocking work (the HTTP exchanges of
// room creation). Built on the first asynchronous call, never shut down.
//
// A task stays on the context it was spawned on. A session is a chain of
// many small steps on one strand; on a context served by several threads
// nearly every step would wake another thread, which costs more than the
// step. The heavy computations go to a compute pool of their own, so a
// context is rarely busy for long; a new task goes to the context with the
// fewest tasks.
class EngineRuntime {
 public:
  EngineRuntime(std::size_t workers, std::size_t blocking_threads);
  EngineRuntime(const EngineRuntime&) = delete;
  EngineRuntime& operator=(const EngineRuntime&) = delete;

  // Spawns `task` detached on the least busy context.
  void spawn(boost::asio::awaitable<void> task);
  boost::asio::any_io_executor blocking_executor() noexcept { return blocking_.get_executor(); }
  std::size_t worker_count() const noexcept { return workers_.size(); }

 private:
  struct Worker;
  std::vector<std::unique_ptr<Worker>> workers_;
  boost::asio::thread_pool blocking_;
};

// The runtime, built by the first caller; concurrent first callers share
// one. A failed build throws InternalError and leaves nothing behind: the
// next call builds again.
EngineRuntime& runtime_once_init();
// Whether the runtime exists (synchronous functions never build it).
bool engine_runtime_built() noexcept;
// Spawns `task` detached on a strand of its own on the engine runtime.
void spawn_on_engine_runtime(boost::asio::awaitable<void> task);

// ---- Task frame ----

// A task's result texts; wiped when released (share texts, exported keys).
using TaskText = SecretText;
using SingleTaskBody = boost::asio::awaitable<Result<TaskText, FfiError>>;
using DoubleTaskBody = boost::asio::awaitable<Result<std::pair<TaskText, TaskText>, FfiError>>;

// Runs `body` and calls the callback exactly once: its text(s) and success,
// or empty results with its failure (reported as by error_to_result_ffi),
// or empty results with code -254 when it threw. The body's state is gone
// before a failure is delivered; result texts are released after the
// callback returns. An empty text is passed as (NULL, 0).
boost::asio::awaitable<void> single_task(SingleTaskBody body, SingleResultCallback callback, void* ctx);
boost::asio::awaitable<void> double_task(DoubleTaskBody body, DoubleResultCallback callback, void* ctx);

// ---- The entry skeleton of the asynchronous functions ----

// Every check has passed: the runtime (built by the first call), then the
// task, detached. Its inputs are moved in; nothing of the caller's is kept.
void start_task(SingleTaskBody body, SingleResultCallback callback, void* ctx);
void start_task(DoubleTaskBody body, DoubleResultCallback callback, void* ctx);

// A reader that only checks (a count, say) passes the checked value on, so
// the task is made from one value per reader.
template <class Checked, class T>
Result<T, FfiError> checked(Result<Checked, FfiError> check, T value) {
  if (!check) return Err(std::move(check).error());
  return value;
}

namespace detail {

template <class Reader>
using ReadValue = typename std::invoke_result_t<Reader&>::value_type;

// Values read from the caller that may be key material are wiped once the
// task has its own copies.
template <class T>
void wipe_read_value(T&) noexcept {}
template <std::size_t N>
void wipe_read_value(std::optional<std::array<std::uint8_t, N>>& value) noexcept {
  if (value) secure_wipe(value->data(), N);
}

}  // namespace detail

// The body of every asynchronous C function: each reader is called in turn
// (a nullary callable returning Result<T, FfiError>), the first failure is
// returned and nothing is spawned; the callback is checked last; then
// `make_task` gets the read values, in order, and its task is spawned.
// Nothing escapes: failures and exceptions become the returned record.
template <class Callback, class MakeTask, class... Readers>
ResultFFI spawn_checked(Callback* callback, void* ctx, MakeTask&& make_task, Readers&&... readers) noexcept {
  return guard_ffi([&]() -> Result<void, FfiError> {
    std::tuple<std::optional<detail::ReadValue<Readers>>...> values;
    std::optional<FfiError> failure;
    auto read_one = [&failure](auto& slot, auto& reader) {
      auto r = reader();
      if (!r) {
        failure.emplace(std::move(r).error());
        return false;
      }
      slot.emplace(std::move(r).value());
      return true;
    };
    std::apply([&](auto&... slots) { (read_one(slots, readers) && ...); }, values);
    if (failure) return Err(std::move(*failure));
    LUMENAR_TRY(check_callback(callback));
    auto task = std::apply([&](auto&... slots) { return make_task(std::move(*slots)...); }, values);
    start_task(std::move(task), callback, ctx);
    std::apply([](auto&... slots) { (detail::wipe_read_value(slots), ...); }, values);
    return {};
  });
}

// The failure of an operation run: code -8 with the operation's error.
inline FfiError operation_failure(BoxedError operation_error) {
  return FfiError(ErrorKind::ExecutorError, std::move(operation_error));
}

}  // namespace lumenar::executor::c_api

// The engine's C interface, driven as a C caller drives it.
//
// Independent values used below:
// - X25519 key pair of RFC 7748 section 6.1 (Alice); libsodium's
//   crypto_scalarmult_base for keys made at run time; base58 of Alice's
//   public key made with Python's base58 package.
// - The Ed25519 base point of RFC 8032, compressed.
// - BIP32 test vector 1 (m/0H/1/2H and its children /2 and /2/1000000000).
// - secp256k1 public keys computed with libsecp256k1's own
//   secp256k1_ec_pubkey_create, not through the engine's curve layer.
#include "c_api_support.hpp"
#include "executor/c_api.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <secp256k1.h>
#include <signal.h>
#include <sodium.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <set>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.hpp"
#include "c_api_check.h"
#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "executor/engine_error.hpp"
#include "relay_process.hpp"


namespace lumenar::executor::c_api {
namespace {

using namespace std::chrono_literals;
using relay::testing::RelayEnvironment;
using namespace test_support;

// Registering the environment at static initialization puts it in place before any test runs;
// gtest owns the RelayEnvironment it is given, and the constant exists only so that this
// registration runs. The relay it manages is what ThroughTheLocalRelay reaches through
// RelayEnvironment::relay().
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RelayEnvironment);

// ---- Helpers ----

// What one callback call delivered.
struct Delivery {
  // Counts every invocation rather than flagging the first, so a duplicate delivery shows up as 2
  // and the EXPECT_EQ(d.calls, 1) checks catch it.
  int calls = 0;
  std::int32_t code = 0;
  std::string message;
  // Both start true, so a Delivery that was never recorded, or a single-result call that passes no
  // second pointer, reads as null.
  bool first_null = true, second_null = true;
  std::string first, second;
  // The id of the thread that ran the callback; tests compare it with their own thread to show
  // delivery happens on an engine thread.
  std::thread::id thread;
  // Whether SIGINT was in the calling thread's signal mask at the moment of the callback.
  bool sigint_blocked = false;
};

// One Recorder is the ctx of exactly one asynchronous call: the static trampolines cast ctx back
// to it, and every field of the Delivery is written under mutex_ and signalled through cv_. A
// Recorder must therefore stay alive until its callback has run, which is why tests call wait()
// before it leaves scope.
class Recorder {
 public:
  // Matches the single-result callback signature; passes a null second string so the dual-only
  // fields stay null.
  static void single(void* ctx, const char* result, uint64_t len, ResultFFI status) {
    static_cast<Recorder*>(ctx)->record(result, len, nullptr, 0, status);
  }
  // Matches the two-result callback signature, forwarding both strings unchanged to the same
  // recording code.
  static void dual(void* ctx, const char* first, uint64_t first_len, const char* second, uint64_t second_len,
                   ResultFFI status) {
    static_cast<Recorder*>(ctx)->record(first, first_len, second, second_len, status);
  }

  // Waits for the first call, then a moment more for a wrong second one.
  Delivery wait() {
    std::unique_lock lock(mutex_);
    // The wait is an EXPECT, not an ASSERT: on timeout the test carries on with calls still 0, and
    // the later checks report what was missing.
    EXPECT_TRUE(cv_.wait_for(lock, 60s, [&] { return got_.calls > 0; })) << "no callback";
    // The result is ignored on purpose; this wait only gives a duplicate call time to arrive
    // before the copy is taken.
    cv_.wait_for(lock, 50ms, [&] { return got_.calls > 1; });
    // Returns a copy taken under the lock, so a late call cannot change what the test is checking.
    return got_;
  }
  // A locked read used where no callback is expected at all, without waiting.
  int calls() {
    std::lock_guard lock(mutex_);
    return got_.calls;
  }

 private:
  // Runs on whatever thread the engine uses for the callback, so the lock covers every field,
  // including the call counter.
  void record(const char* first, uint64_t first_len, const char* second, uint64_t second_len, ResultFFI status) {
    std::lock_guard lock(mutex_);
    ++got_.calls;
    got_.code = status.code;
    // The status is converted through take, the same way every synchronous result in this file is,
    // so callback and return messages compare alike.
    const Outcome o = take(status);
    got_.message = o.message;
    got_.first_null = first == nullptr;
    got_.second_null = second == nullptr;
    // assign copies exactly first_len bytes while still inside the callback, so embedded NULs are
    // kept and no terminator is needed.
    if (first != nullptr) got_.first.assign(first, first_len);
    if (second != nullptr) got_.second.assign(second, second_len);
    got_.thread = std::this_thread::get_id();
    // A null set with SIG_BLOCK leaves the mask unchanged and only reads the current thread's mask
    // into mask.
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    // sigismember returns 1 for a member, 0 for a non-member and -1 on error; only 1 counts as
    // blocked.
    got_.sigint_blocked = sigismember(&mask, SIGINT) == 1;
    // Notified while the lock is held; wait() rechecks calls in its predicate, so a wakeup that
    // arrives before the wait starts is not lost.
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  Delivery got_;
};

// The message of an argument's failure, as a C function would return it.
template <class T>
Outcome failure_of(const Result<T, FfiError>& r) {
  // An accepted argument maps to code 0 with a placeholder message; run_cases never compares
  // messages of accepted cases.
  if (r.ok()) return Outcome{0, "<accepted>", true};
  // Goes through the same conversion a C function uses, so the message is the exact text a C
  // caller would receive, and under a LogCapture the failure also produces its log line.
  return take(error_to_result_ffi(r.error()));
}

// Empty text passes; any uppercase digit fails, which is how tests check that produced hex is
// lowercase.
bool is_lower_hex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// ---- Shares, byte for byte ----

const std::string kAliceSecret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
// The public key that belongs to kAliceSecret; KeygenSecretsAndIdentifiers checks
// read_keygen_secret against it.
const std::string kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
// The base58 text of kAlicePublic, the export identifier every share built with Alice's transport
// key must return.
const std::string kAliceId = "9xgMXw7nrN39BoN9rJuGV6B9LwBNYXAJAMfeACcdyLMP";
// The public key karvo_exportable_ed25519_get_pubkey returns for exportable_share, and the key
// placed into ed25519_share.
const std::string kB = "5866666666666666666666666666666666666666666666666666666666666666";
// Used as the point that goes with kOne in the ECDSA shares built below.
const std::string kG = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string kOne = "0000000000000000000000000000000000000000000000000000000000000001";
// The same value as kOne with its bytes in the opposite order; the Ed25519 and exportable share
// layouts take this order, the ECDSA layout takes kOne.
const std::string kOneLe = "0100000000000000000000000000000000000000000000000000000000000000";
// 64 hex characters, so 32 bytes that are each 0x77, used as the chain field of every share
// without a BIP32 chain code.
const std::string kChain(64, '7');
const std::string kIds111 = "010001000100";  // id 1, then the two counts, 1 each

// One party of one, with the given key and transport key pair.
std::string ecdsa_share(const std::string& key, const std::string& point, const std::string& chain,
                        const std::string& transport_secret, const std::string& transport_public) {
  // The share is a single hex string made by concatenation, so every argument must be valid hex of
  // the field's full length. The transport key pair at the end is what the export-id functions
  // read back: a share built with a keygen secret returns that secret's identifier.
  return "03000000" + key + point + chain + kIds111 + transport_secret + "01" + "0100" + transport_public;
}
std::string ed25519_share(const std::string& transport_secret, const std::string& transport_public) {
  // Only the transport key pair varies; the key, chain and index fields are fixed, which is why
  // the reported public key is always kB.
  return "02000000" + kB + kChain + kOneLe + kIds111 + transport_secret + "01" + "0100" + transport_public;
}
std::string exportable_share(const std::string& transport_secret, const std::string& transport_public) {
  // Starts with its own leading fields and then carries the same run of fields that ed25519_share
  // uses, so its public key also reads back as kB and its identifier as the transport key.
  return "00" + kOne + kIds111 + kG + kB + kChain + kOneLe + kIds111 + transport_secret + "01" + "0100" +
         transport_public;
}

// The secp256k1 public key of a secret, by libsecp256k1 directly.
std::string secp_public(const std::string& secret_hex, bool compressed) {
  // Created once, on the first call, and kept for the whole process; later calls reuse it.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  // Dereferenced without a check, so the caller must pass valid hex; every caller in this file
  // passes one of the constant keys.
  const auto secret = *crypto::from_hex(secret_hex);
  secp256k1_pubkey pub;
  // libsecp256k1 returns 0 for a secret outside the valid scalar range, for example all zeros;
  // that turns into a failed expectation instead of a crash.
  EXPECT_EQ(secp256k1_ec_pubkey_create(ctx, &pub, secret.data()), 1);
  // 65 bytes holds the uncompressed form; serialize rewrites len to 33 or 65, so only the bytes
  // actually written are turned into hex.
  unsigned char out[65];
  size_t len = sizeof out;
  secp256k1_ec_pubkey_serialize(ctx, out, &len, &pub, compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
  return crypto::to_hex(std::span<const std::uint8_t>(out, len));
}

// BIP32 test vector 1.
const std::string kXprv0H1_2H =
    "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM";
// The private key and chain code of kXprv0H1_2H; paired with the key's compressed point they make
// an ECDSA share equivalent to that xprv.
const std::string kKey0H1_2H = "cbce0d719ecf7431d88e6a89fa1483e02e35092af60c042b1df2ff59fa424dca";
const std::string kChain0H1_2H = "04466b9cc8e161e966409ca52986c584f07e9dc81f735db683c3ff6ec7b1503f";
// The private keys of the children /2 and /2/1000000000; derivation tests compare results against
// these keys, or against secp_public of them.
const std::string kKey0H1_2H_2 = "0f479245fb19a38a1954c5c7c0ebab2f9bdfd96a17563ef28a6a4b1a2a764ef4";
const std::string kKey0H1_2H_2_1e9 = "471b76e389e528d6de6d816857e012c5455051cad6660850e58372a6c3e6e7c8";
// Checked against every failure line and message while a LogCapture lives.
const SecretTexts kSecrets{kAliceSecret, kXprv0H1_2H, kKey0H1_2H, kKey0H1_2H_2, kKey0H1_2H_2_1e9};

// ============================================================================
// Engine runtime. First in this file: it must see a process without a runtime
// (ctest runs each test in a process of its own).
// ============================================================================

TEST(CApiRuntime, BuiltOnceByTheFirstAsynchronousCallAndRetriedAfterAFailedBuild) {
  // ctest gives each test its own process, but running the whole binary directly does not; then an
  // earlier test may already have built the runtime and this test cannot observe the first build.
  if (engine_runtime_built()) GTEST_SKIP() << "another test of this process built the runtime first";
  LogCapture log;
  // Synchronous calls and refused asynchronous calls leave it unbuilt.
  HeapString id{}, secret{};
  // init_keygen is synchronous and must not build the runtime; both strings are taken at once so
  // nothing handed out is left behind.
  ASSERT_EQ(take(karvo_init_keygen(&id, &secret)).code, 0);
  take_string(id);
  take_string(secret);
  Recorder never;
  // With n = 0 the call fails validation (-8) before any task exists, so no runtime is needed and
  // never is never called.
  EXPECT_EQ(take(karvo_create_room(str("relay.example"), 0, str("k"), &Recorder::single, &never)).code, -8);
  EXPECT_FALSE(engine_runtime_built());

  // A build that fails (here: an unusable worker count) is a caught panic:
  // -254 with its message, no syslog line, no task, no callback; the next
  // call builds again.
  const std::size_t lines_before = log.lines().size();
  // The variable is saved and restored around the failing call, so later code in this test and the
  // final worker-count check see the process's original value.
  const char* saved = std::getenv(kWorkerThreadsVariable);
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv(kWorkerThreadsVariable, "many", 1);
  // Every argument is valid here (n = 2), so the only step that can fail is building the runtime
  // from the unusable worker count.
  const Outcome failed = take(karvo_create_room(str("relay.example"), 2, str("k"), &Recorder::single, &never));
  // Restored before any expectation is checked, so even a failing expectation cannot leave "many"
  // in the environment.
  if (saved != nullptr) {
    setenv(kWorkerThreadsVariable, saved_value.c_str(), 1);
  } else {
    unsetenv(kWorkerThreadsVariable);
  }
  EXPECT_EQ(failed.code, -254);
  EXPECT_EQ(failed.message,
            "Building the engine runtime returned an error: LUMENAR_WORKER_THREADS must be a whole number from 1 to "
            "1024");
  // A failed build adds no log line, unlike an argument failure.
  EXPECT_EQ(log.lines().size(), lines_before);
  EXPECT_FALSE(engine_runtime_built());
  EXPECT_EQ(never.calls(), 0);

  // Concurrent first callers share one runtime.
  std::atomic<bool> go{false};
  // Eight slots, one per thread; each thread writes only its own index, so the vector needs no
  // lock.
  std::vector<EngineRuntime*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread spins until go is set, so all eight reach runtime_once_init as close together as
    // possible.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = &runtime_once_init();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // Every caller got the same runtime object, so the concurrent first calls built it only once.
  for (auto* rt : seen) EXPECT_EQ(rt, seen[0]);
  EXPECT_TRUE(engine_runtime_built());
  // Dereferenced because the restored environment value must parse; the built runtime's worker
  // count must match the parsing rule with this machine's processor count.
  EXPECT_EQ(seen[0]->worker_count(), *worker_count_from(std::getenv(kWorkerThreadsVariable), available_processors()));
}

TEST(CApiRuntime, WorkerCountFromTheEnvironment) {
  struct Case {
    const char* value;
    std::optional<std::size_t> expected;  // none: the build fails
  };
  // The unset case takes the processor count passed in (6 here). Accepted values run from 1 to
  // 1024 inclusive; zero, 1025, empty text, trailing characters, a sign or leading whitespace all
  // fail the build.
  const Case cases[] = {{nullptr, 6},       {"3", 3},           {"1", 1},           {"1024", 1024},
                        {"0", std::nullopt}, {"1025", std::nullopt}, {"", std::nullopt}, {"4x", std::nullopt},
                        {"-2", std::nullopt}, {" 4", std::nullopt}, {"+4", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    EXPECT_EQ(worker_count_from(c.value, 6), c.expected);
  }
  // With the variable unset and a processor count of 0, the count is raised to 1, so a runtime
  // never gets zero workers.
  EXPECT_EQ(worker_count_from(nullptr, 0), 1u);
  // The real processor count used by the runtime is at least 1.
  EXPECT_GE(available_processors(), 1u);
}

// ============================================================================
// Records, codes and texts
// ============================================================================

TEST(CApiRecords, TheHeaderIsCAndItsFunctionsWorkFromC) {
  // Zeroed, so the check below also proves the C helper wrote a terminated, non-empty identifier
  // into the buffer.
  char id[64] = {0};
  // Each karvo_c_check_ function is compiled as C and returns 0 when every call it makes behaves
  // as expected.
  EXPECT_EQ(karvo_c_check_init_keygen(id, sizeof id), 0);
  EXPECT_EQ(karvo_c_check_bad_share(), 0);
  EXPECT_EQ(karvo_c_check_create_room_validation(), 0);
  EXPECT_FALSE(std::string(id).empty());
}

TEST(CApiRecords, ErrorKindTable) {
  struct Case {
    std::int32_t code;
    const char* name;
    const char* text;
  };
  // Codes -5, -7, 0, positive values and anything outside -20..-1 other than -253, -254 and -255
  // map to an empty name and empty text.
  const Case cases[] = {
      {-1, "InvalidUUID", "Invalid UUID"},
      {-2, "InvalidHostUrl", "Invalid host URL"},
      {-3, "InvalidSecretShare", "Invalid secret Share"},
      {-4, "InvalidMessage", "Invalid message"},
      {-5, "", ""},
      {-6, "InvalidNumberOfParties", "Invalid number of parties"},
      {-7, "", ""},
      {-8, "ExecutorError", "Error in MPC Executor"},
      {-9, "InvalidKeygenInitKeypair", "Invalid keypair from initKeygen"},
      {-10, "InvalidKeygenId", "Invalid keygenId"},
      {-11, "InvalidDerivationElement", "Invalid derivation path: elements must be between 0 and ((2^31) - 1)"},
      {-12, "InvalidXpriv", "Invalid Extended Private Key(xpriv) string"},
      {-13, "InvalidSpriv", "Invalid Extended Private Key(spriv) string"},
      {-14, "InvalidApiKey", "Invalid API key"},
      {-15, "InvalidPrivateKey", "Invalid private key: must be a hex string of length exactly 64"},
      {-16, "InvalidTweak",
       "Invalid tweak: must be either an empty string(no tweak) or a hex string of length exactly 64"},
      {-17, "InvalidXpub", "Invalid Extended Public Key(xpub) string"},
      {-18, "InvalidSpub", "Invalid Extended Public Key(spub) string"},
      {-19, "InvalidPublicKey", "Invalid Public Key"},
      {-20, "InvalidChaincode",
       "Invalid chaincode: must be either an empty string(no chaincode) or a hex string of length exactly 64"},
      {-253, "NullPointer", "Null pointer"},
      {-254, "PanicError", "Panicked"},
      {-255, "PlatformError", "Platform Error"},
      {0, "", ""},
      {-21, "", ""},
      {-252, "", ""},
      {5, "", ""},
      {-256, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // error_kind_info maps a raw code to its name and its display text; the text is what follows
    // "Error Kind: " in every message.
    const auto info = error_kind_info(c.code);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.text, c.text);
  }
  // The C header's constants are the same codes.
  EXPECT_EQ(FFI_ERROR_KIND_INVALID_CHAINCODE, static_cast<int>(ErrorKind::InvalidChaincode));
  EXPECT_EQ(FFI_ERROR_KIND_PANIC_ERROR, static_cast<int>(ErrorKind::PanicError));
  EXPECT_EQ(FFI_ERROR_KIND_INVALID_API_KEY, static_cast<int>(ErrorKind::InvalidApiKey));
}

TEST(CApiRecords, FailureMessageAndSyslogLine) {
  LogCapture log;
  // The null host of the interface's own example.
  Recorder never;
  // A null host with a nonzero length is rejected outright, whereas null with length 0 reads as an
  // empty string (see ReadingBorrowedStrings).
  const Outcome o = take(karvo_create_room(ConstStr{nullptr, 7}, 3, str("k"), &Recorder::single, &never));
  EXPECT_EQ(o.code, -2);
  EXPECT_EQ(o.message, "Error Kind: Invalid host URL, Context: Received a slice with null pointer, but length: 7");
  // Exactly one line per failure, written at the moment the code and message are produced.
  ASSERT_EQ(log.lines().size(), 1u);
  // Every log line has the form "Logic Error: display: <message>, debug: <debug form of the
  // error>".
  EXPECT_EQ(log.lines()[0],
            "Logic Error: display: Error Kind: Invalid host URL, Context: Received a slice with null pointer, but "
            "length: 7, debug: Error { kind: InvalidHostUrl, inner: Some(NullPointerNonNullLength("
            "NullPointerNonNullLength { len: 7 })) }");

  // Without a context: the kind alone, "inner: None".
  const Outcome bare = take(error_to_result_ffi(FfiError(ErrorKind::NullPointer)));
  EXPECT_EQ(bare.code, -253);
  EXPECT_EQ(bare.message, "Error Kind: Null pointer");
  EXPECT_EQ(log.lines().back(),
            "Logic Error: display: Error Kind: Null pointer, debug: Error { kind: NullPointer, inner: None }");

  // A context text with a NUL byte: the message keeps it, the log line does not.
  const executor::Error with_nul(
      executor::EngineError::plugin(relay::RelayClientError::websocket_error(
          BoxedError(relay::RelayMessageError::server(std::string("bad\0room", 8))))));
  // The string needs its explicit length 8, since constructing from the literal alone would stop
  // at the NUL. The message keeps all eight bytes, while the log line is replaced as a whole by a
  // fixed text.
  const Outcome nul = take(error_to_result_ffi(operation_failure(BoxedError(with_nul))));
  EXPECT_EQ(nul.code, -8);
  EXPECT_NE(nul.message.find(std::string("bad\0room", 8)), std::string::npos) << nul.message;
  EXPECT_EQ(log.lines().back(), "Log Contained NULL characters");

  // An operation failure reads through to the engine error.
  const Outcome op = take(error_to_result_ffi(operation_failure(BoxedError(executor::Error(
      executor::EngineError(executor::EngineError::PublicKeyAndChaincodeSyncFailed))))));
  // An operation failure is reported under the ExecutorError kind, with the engine error's display
  // text as the context.
  EXPECT_EQ(op.message, "Error Kind: Error in MPC Executor, Context: Public key and chaincode synchronization failed");
  EXPECT_EQ(log.lines().back(),
            "Logic Error: display: Error Kind: Error in MPC Executor, Context: Public key and chaincode "
            "synchronization failed, debug: Error { kind: ExecutorError, inner: Some(Error { inner: "
            "PublicKeyAndChaincodeSyncFailed, manager_err: None }) }");

  // Freeing nothing does nothing.
  char byte = 'x';
  // A null pointer, or a zero length, means there is nothing to free.
  karvo_dealloc_heap_string(nullptr, 10);
  karvo_dealloc_heap_string(&byte, 0);
  // The byte still reads 'x', so nothing was written through the pointer whose length was zero.
  EXPECT_EQ(byte, 'x');
}

// A thrown type that is neither an exception nor text, to reach guard_ffi's fallback description.
struct ThrownThing {
  int value;
};

// guard_ffi catches whatever escapes the body and turns it into -254. The message is the fatal
// text, the what() of an exception or engine error, the thrown text itself, or, for any other
// type, a description of that type.
TEST(CApiRecords, CaughtFailuresBecomePanicCode) {
  LogCapture log;
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string message;
  };
  const Case cases[] = {
      {"internal invariant", [] { fatal("Can't send message to self! Bug!"); }, "Can't send message to self! Bug!"},
      {"error object", [] { throw executor::EngineError(executor::EngineError::ManagerFailed); },
       "The executor manager failed"},
      {"exception", [] { throw std::runtime_error("boom"); }, "boom"},
      {"static text", [] { throw "static text"; }, "static text"},
      {"owned text", [] { throw std::string("owned text"); }, "owned text"},
      {"other value", [] { throw ThrownThing{3}; },
       "TypeId { name: \"lumenar::executor::c_api::(anonymous namespace)::ThrownThing\" }, error: Any { .. }"},
  };
  // Each case runs in a fresh guard, so one case's catch cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = take(guard_ffi([&]() -> Result<void, FfiError> {
      c.body();
      return {};
    }));
    EXPECT_EQ(o.code, -254);
    EXPECT_EQ(o.message, c.message);
  }
  // Panics are returned only, never logged, unlike argument and operation failures.
  EXPECT_TRUE(log.lines().empty()) << "a caught panic is never logged";
}

// ============================================================================
// Argument decoding
// ============================================================================

struct DecodeCase {
  const char* name;
  std::function<Outcome()> run;
  // Zero marks an argument the reader accepts; its message is then not compared.
  std::int32_t code;  // 0: accepted
  std::string message;
};

// Messages are compared only for failures, because an accepted Outcome carries only the
// placeholder text.
void run_cases(const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = c.run();
    EXPECT_EQ(o.code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(o.message, c.message);
    }
  }
}

template <class T>
std::function<Outcome()> check(std::function<Result<T, FfiError>()> f) {
  // The reader's value type T must be spelled out at each call, because a lambda is not deduced
  // into a std::function template parameter; f is copied into the returned closure.
  return [f] { return failure_of(f()); };
}

TEST(CApiDecoding, ReadingBorrowedStrings) {
  const char invalid[] = "abc\xFF";
  const char cut[] = "ab\xE2\x82";  // a three-byte sequence cut after two
  // A UTF-16 surrogate encoded as three bytes is not valid UTF-8; the error starts at index 0 and
  // covers one byte.
  const char surrogate[] = "\xED\xA0\x80";
  // An overlong two-byte encoding; the valid prefix "a" ends at index 1, where a one-byte error is
  // reported.
  const char overlong[] = "a\xC0\xAF";
  // The array holds a, NUL, b and a terminator; length 3 keeps the NUL inside the text.
  const char nul[] = "a\0b";
  struct Case {
    const char* name;
    ConstStr s;
    std::string expected;  // the text, or the error
  };
  // With length 0 the pointer is never read, so null and a dangling address both give the empty
  // string.
  const Case cases[] = {
      {"empty, null", ConstStr{nullptr, 0}, ""},
      {"empty, dangling", ConstStr{reinterpret_cast<const char*>(0x10), 0}, ""},
      {"null with length", ConstStr{nullptr, 5}, "Received a slice with null pointer, but length: 5"},
      {"invalid byte", ConstStr{invalid, 4},
       "Received a str expected to be UTF8 but invalid: invalid utf-8 sequence of 1 bytes from index 3"},
      {"cut sequence", ConstStr{cut, 4},
       "Received a str expected to be UTF8 but invalid: incomplete utf-8 byte sequence from index 2"},
      {"surrogate", ConstStr{surrogate, 3},
       "Received a str expected to be UTF8 but invalid: invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong", ConstStr{overlong, 3},
       "Received a str expected to be UTF8 but invalid: invalid utf-8 sequence of 1 bytes from index 1"},
      {"NUL inside", ConstStr{nul, 3}, std::string("a\0b", 3)},
      {"multi-byte", str("\xE2\x82\xAC\xF0\x9F\x98\x80"), "\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_const_str(c.s);
    // Each case compares either the decoded text or the error's display text against the same
    // expected field.
    EXPECT_EQ(r.ok() ? std::string(*r) : r.error().to_string(), c.expected);
  }
  // Three-byte sequence with a bad third byte: the sequence spans two bytes.
  const char bad_third[] = "\xE2\x82x";
  // The first two bytes begin a valid three-byte sequence and the third breaks it, so the error
  // covers both bytes starting at index 0.
  auto r = read_const_str(ConstStr{bad_third, 3});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().debug_string(), "UTF8(Utf8Error { valid_up_to: 0, error_len: Some(2) })");
}

TEST(CApiDecoding, KeygenSecretsAndIdentifiers) {
  // Uppercase hex must give the same key pair as the lowercase form.
  const std::string upper = "77076D0A7318A57D3C16C17251B26645DF4C2F87EBC0992AB177FBA51DB92C2A";
  auto lower_pair = read_keygen_secret(str(kAliceSecret));
  auto upper_pair = read_keygen_secret(str(upper));
  ASSERT_TRUE(lower_pair.ok() && upper_pair.ok());
  EXPECT_EQ(crypto::to_hex(upper_pair->public_key().k), kAlicePublic);
  EXPECT_EQ(crypto::to_hex(upper_pair->secret()), kAliceSecret);

  // Computed at run time from kAlicePublic, so the base58 encoder and kAliceId can be checked
  // against each other.
  const std::string alice_id = crypto::base58_encode(*crypto::from_hex(kAlicePublic));
  // A secret whose only nonzero byte is the last one is accepted, while all zeros is refused.
  const std::string last_only = std::string(62, '0') + "01";
  // 64 characters, with a non-hex 'g' at position 40, so only the hex check can fail.
  const std::string with_g = std::string(40, 'a') + "g" + std::string(23, 'a');
  // '0' is not in the base58 alphabet; replacing the fourth character gives an error naming byte
  // 3.
  const std::string zero_at_3 = alice_id.substr(0, 3) + "0" + alice_id.substr(4);
  // In base58 each leading '1' encodes a zero byte, so 32 of them decode to an all-zero 32-byte
  // key, which the reader refuses as a key.
  const std::string ones_32(32, '1');
  // 33 bytes overflow the 32-byte decode buffer, which reports "too small" rather than a length
  // error; 31 bytes decode and fail the length check instead.
  const std::string long_id = crypto::base58_encode(std::vector<std::uint8_t>(33, 0x42));
  const std::string short_id = crypto::base58_encode(std::vector<std::uint8_t>(31, 0x42));
  const std::string k_secret = "Error Kind: Invalid keypair from initKeygen, Context: ";
  const std::string k_id = "Error Kind: Invalid keygenId, Context: ";
  // "0x" is counted as text, so the prefixed secret is 66 characters and fails the length check
  // before any hex is read.
  run_cases({
      {"secret: 0x prefix", check<noise::TransportKeypair>([&] { return read_keygen_secret(str("0x" + kAliceSecret)); }),
       -9, k_secret + "Invalid keypair length, expected 64 hex chars, found: 66"},
      {"secret: g", check<noise::TransportKeypair>([&] { return read_keygen_secret(str(with_g)); }), -9,
       k_secret + "Invalid hex encoding"},
      {"secret: zeros", check<noise::TransportKeypair>([&] { return read_keygen_secret(str(std::string(64, '0'))); }),
       -9, k_secret + "Invalid keypair: Invalid private key"},
      {"secret: last byte only", check<noise::TransportKeypair>([&] { return read_keygen_secret(str(last_only)); }),
       0, ""},
      {"secret: empty", check<noise::TransportKeypair>([&] { return read_keygen_secret(ConstStr{nullptr, 0}); }), -9,
       k_secret + "Invalid keypair length, expected 64 hex chars, found: 0"},
      {"id: valid", check<noise::PublicKey>([&] { return read_export_to(str(alice_id)); }), 0, ""},
      {"id: empty", check<noise::PublicKey>([&] { return read_export_to(ConstStr{nullptr, 0}); }), -10,
       k_id + "Invalid key length, expected 32 bytes, found: 0"},
      {"id: 31 bytes", check<noise::PublicKey>([&] { return read_export_to(str(short_id)); }), -10,
       k_id + "Invalid key length, expected 32 bytes, found: 31"},
      {"id: '0' at 3", check<noise::PublicKey>([&] { return read_export_to(str(zero_at_3)); }), -10,
       k_id + "Invalid bs58 encoding: provided string contained invalid character '0' at byte 3"},
      {"id: 33 bytes", check<noise::PublicKey>([&] { return read_export_to(str(long_id)); }), -10,
       k_id + "Invalid bs58 encoding: buffer provided to decode base58 encoded string into was too small"},
      {"id: zero key", check<noise::PublicKey>([&] { return read_export_to(str(ones_32)); }), -10,
       k_id + "Invalid key: Invalid Public Key."},
  });

  // Lists: duplicates collapse, the first failing element is reported.
  const ConstStr dup[] = {str(alice_id), str(alice_id)};
  // Identifiers are kept as a set: two copies of the same identifier give one member.
  auto set = read_keygen_ids(ConstStrArray{dup, 2});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->size(), 1u);
  // A null array with length 0 is an empty list, not an error.
  EXPECT_TRUE(read_keygen_ids(ConstStrArray{nullptr, 0})->empty());
  // Reading stops at the empty second element, so its error is reported and the third element is
  // never read.
  const ConstStr bad_second[] = {str(alice_id), ConstStr{nullptr, 0}, str("0OIl")};
  EXPECT_EQ(failure_of(read_keygen_ids(ConstStrArray{bad_second, 3})).message,
            k_id + "Invalid key length, expected 32 bytes, found: 0");
  // A null array with nonzero length fails as a whole, under the keygen-id kind.
  const Outcome null_list = failure_of(read_keygen_ids(ConstStrArray{nullptr, 2}));
  EXPECT_EQ(null_list.code, -10);
  EXPECT_EQ(null_list.message, k_id + "Received a slice with null pointer, but length: 2");
  // A null element with a nonzero length reports that element's own length, 4.
  const ConstStr null_element[] = {ConstStr{nullptr, 4}};
  EXPECT_EQ(failure_of(read_keygen_ids(ConstStrArray{null_element, 1})).message,
            k_id + "Received a slice with null pointer, but length: 4");
}

TEST(CApiDecoding, HexArgumentsRoomAndCounts) {
  const std::string k_msg = "Error Kind: Invalid message, Context: ";
  const std::string k_key = "Error Kind: Invalid private key: must be a hex string of length exactly 64, Context: ";
  const std::string k_chain =
      "Error Kind: Invalid chaincode: must be either an empty string(no chaincode) or a hex string of length exactly "
      "64, Context: ";
  using Bytes32 = std::array<std::uint8_t, 32>;
  using OptBytes32 = std::optional<Bytes32>;
  // Counts are accepted from 1 to 8192 inclusive; an empty chaincode or an empty API key means
  // none and is accepted. read_room checks the host before the UUID, so "xyz" never reaches the
  // UUID check.
  run_cases({
      {"hash: 63", check<Bytes32>([] { return read_message_hash(str(std::string(63, 'a'))); }), -4,
       k_msg + "Invalid Hex length, expected 64 hex chars, found: 63"},
      {"hash: empty", check<Bytes32>([] { return read_message_hash(ConstStr{nullptr, 0}); }), -4,
       k_msg + "Invalid Hex length, expected 64 hex chars, found: 0"},
      {"hash: zeros", check<Bytes32>([] { return read_message_hash(str(std::string(64, '0'))); }), 0, ""},
      {"hash: null", check<Bytes32>([] { return read_message_hash(ConstStr{nullptr, 64}); }), -4,
       k_msg + "Received a slice with null pointer, but length: 64"},
      {"key: x", check<SecretArray<32>>([] { return read_private_key(str(std::string(63, 'a') + "x")); }), -15,
       k_key + "Invalid hex encoding"},
      {"chain: empty", check<OptBytes32>([] { return read_chaincode(ConstStr{nullptr, 0}); }), 0, ""},
      {"chain: 62", check<OptBytes32>([] { return read_chaincode(str(std::string(62, '0'))); }), -20,
       k_chain + "Invalid Hex length, expected 64 hex chars, found: 62"},
      {"message: odd", check<std::vector<std::uint8_t>>([] { return read_message_hex(str("abc")); }), -4,
       k_msg + "Odd number of digits"},
      {"message: g", check<std::vector<std::uint8_t>>([] { return read_message_hex(str("0g")); }), -4,
       k_msg + "Invalid character 'g' at position 1"},
      {"count: 0", check<mpc::NumberOfParties>([] { return read_number_of_parties(0); }), -6,
       "Error Kind: Invalid number of parties, Context: invalid number of parties: 0 (must be between 1..=8192)"},
      {"count: 8193", check<mpc::NumberOfParties>([] { return read_number_of_parties(8193); }), -6,
       "Error Kind: Invalid number of parties, Context: invalid number of parties: 8193 (must be between 1..=8192)"},
      {"count: 8192", check<mpc::NumberOfParties>([] { return read_number_of_parties(8192); }), 0, ""},
      {"path: null", check<std::vector<std::uint32_t>>([] { return read_derivation_path(U32Array{nullptr, 2}); }),
       -11,
       "Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1), Context: Received a slice "
       "with null pointer, but length: 2"},
      {"room: host first", check<Room>([] { return read_room(RoomArgs{str("xyz"), str("bad host")}); }), -2,
       "Error Kind: Invalid host URL, Context: Invalid host address: invalid uri character"},
      {"room: uuid", check<Room>([] { return read_room(RoomArgs{str("0123456789abcdef0123456789abcdeX"), str("h:1")}); }),
       -1, "Error Kind: Invalid UUID, Context: Invalid character 'X' at position 31"},
      {"room: short uuid", check<Room>([] { return read_room(RoomArgs{str("0123"), str("h")}); }), -1,
       "Error Kind: Invalid UUID, Context: Invalid string length, expected 32 characters, found: 4"},
      {"api key: bad utf-8", check<SecretText>([] { return read_api_key(ConstStr{"\xFF", 1}); }), -14,
       "Error Kind: Invalid API key, Context: Received a str expected to be UTF8 but invalid: invalid utf-8 sequence "
       "of 1 bytes from index 0"},
      {"api key: empty", check<SecretText>([] { return read_api_key(ConstStr{nullptr, 0}); }), 0, ""},
  });
  // An empty message is accepted and decodes to an empty byte vector.
  auto message = read_message_hex(ConstStr{nullptr, 0});
  ASSERT_TRUE(message.ok());
  EXPECT_TRUE(message->empty());
  // 64 zeros give a present, all-zero chaincode, distinct from the empty string, which gives none.
  auto zeros = read_chaincode(str(std::string(64, '0')));
  ASSERT_TRUE(zeros.ok() && zeros->has_value());
  EXPECT_EQ(**zeros, (std::array<std::uint8_t, 32>{}));
  // The path reader accepts 0x80000000; refusing a hardened element happens later, when the
  // derivation itself runs (see SharePublicKeysAndDerivation).
  const std::uint32_t elements[] = {0x80000000u, 7};
  EXPECT_EQ(*read_derivation_path(U32Array{elements, 2}), (std::vector<std::uint32_t>{0x80000000u, 7}));
  EXPECT_TRUE(read_derivation_path(U32Array{nullptr, 0})->empty());
  // Uppercase UUID digits are accepted and shown in lowercase; a host with only a port keeps it in
  // its authority and still uses TLS.
  auto room = read_room(RoomArgs{str("0123456789ABCDEF0123456789abcdef"), str("relay.example:8443")});
  ASSERT_TRUE(room.ok());
  EXPECT_EQ(relay::display_room_uuid(room->uuid), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(room->server.authority(), "relay.example:8443");
  EXPECT_TRUE(room->server.tls());
}

TEST(CApiDecoding, SecretsNeverReachTheLogOrTheMessage) {
  LogCapture log;
  struct Case {
    const char* name;
    std::string secret;
    std::function<Outcome(const std::string&)> run;
  };
  // Each secret carries one bad character: a 'Q' in the keygen secret, a leading "zz" in the
  // private key, a '0' in the xprv, and a trailing 'Q' after the share's key.
  const Case cases[] = {
      {"keygen secret", "77001o6u0579a25f7u72a660P0p71776nl9d3e38zdh0889kz242qeh64du15q0e",
       [](const std::string& s) { return failure_of(read_keygen_secret(str(s))); }},
      {"private key", "zz076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       [](const std::string& s) { return failure_of(read_private_key(str(s))); }},
      {"xprv", kXprv0H1_2H.substr(0, 40) + "0" + kXprv0H1_2H.substr(41),
       [](const std::string& s) {
         HeapString out{};
         // An empty path, so only the damaged xprv text can fail.
         return take(karvo_ecdsa_derive_private_key_from_xpriv(str(s), U32Array{nullptr, 0}, &out));
       }},
      {"share", "03000000" + kAliceSecret + "Q",
       [](const std::string& s) {
         HeapString out{};
         return take(karvo_ecdsa_get_export_id(str(s), &out));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = c.run(c.secret);
    EXPECT_NE(o.code, 0);
    // Joins the message with the newest log line, or with nothing if the log is still empty, so
    // one search covers both outputs.
    const std::string all = o.message + "\n" + (log.lines().empty() ? "" : log.lines().back());
    // No run of five characters of the secret, and not its odd character.
    for (std::size_t i = 0; i + 5 <= c.secret.size(); ++i) {
      ASSERT_EQ(all.find(c.secret.substr(i, 5)), std::string::npos) << all;
    }
    // Decoders can quote the offending character, as "Invalid character 'g' at position 1" shows;
    // for a secret, even that one character must not appear.
    EXPECT_EQ(all.find("'Q'"), std::string::npos);
    EXPECT_EQ(all.find("'0'"), std::string::npos);
    EXPECT_EQ(all.find("'z'"), std::string::npos);
  }
}

// The check every LogCapture makes finds a secret's piece in any of its forms.
TEST(CApiDecoding, TheSecretCheckFindsEveryForm) {
  // The uppercase form of a 16-character slice of kAliceSecret, with other text around it.
  const std::string upper = "..." + std::string("51B26645DF4C2F87") + "...";
  std::string raw = "raw: ";
  // Turns hex characters 16 to 31 of the secret into their eight raw bytes, so the check must also
  // find the secret as raw bytes.
  for (std::size_t i = 16; i < 32; i += 2)
    raw.push_back(static_cast<char>(std::stoi(kAliceSecret.substr(i, 2), nullptr, 16)));
  // A 9-character slice is found and reported as its first 8 characters, the shortest piece the
  // check looks for.
  EXPECT_EQ(secret_piece_in("Context: " + kAliceSecret.substr(20, 9)), kAliceSecret.substr(20, 8));
  EXPECT_NE(secret_piece_in(upper), "");
  EXPECT_NE(secret_piece_in(raw), "");
  EXPECT_NE(secret_piece_in(kXprv0H1_2H.substr(30, 8)), "");
  EXPECT_EQ(secret_piece_in("Error Kind: Invalid secret Share, Context: Invalid hex encoding"), "");
  // Seven characters are shorter than any piece the check looks for, so nothing is reported.
  EXPECT_EQ(secret_piece_in(kAliceSecret.substr(0, 7)), "");
}

// ============================================================================
// Synchronous functions
// ============================================================================

TEST(CApiSync, InitKeygenGivesAnX25519KeyPairAndItsExportId) {
  // sodium_init returns 1 if the library is already initialized and -1 on failure, so only a
  // negative result stops the test.
  ASSERT_GE(sodium_init(), 0);
  HeapString id_out{}, secret_out{};
  ASSERT_EQ(take(karvo_init_keygen(&id_out, &secret_out)).code, 0);
  const std::string id = take_string(id_out);
  const std::string secret = take_string(secret_out);
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_TRUE(is_lower_hex(secret));
  const auto secret_bytes = *crypto::from_hex(secret);
  unsigned char expected[32];
  // Computes the X25519 public key of the returned secret independently of the engine.
  ASSERT_EQ(crypto_scalarmult_base(expected, secret_bytes.data()), 0);
  // The identifier must decode to exactly 32 bytes, the public key itself.
  const auto id_bytes = crypto::base58_decode(id, 32);
  ASSERT_TRUE(id_bytes.ok());
  EXPECT_EQ(crypto::to_hex(*id_bytes), crypto::to_hex(std::span<const std::uint8_t>(expected, 32)));

  // A share made with that secret names its holder by the same identifier, in every scheme.
  const std::string pub = crypto::to_hex(*id_bytes);
  const std::string shares[] = {ecdsa_share(kOne, kG, kChain, secret, pub), ed25519_share(secret, pub),
                                exportable_share(secret, pub)};
  // The three export-id functions share one signature, so they fit one array of pointers of that
  // type.
  decltype(&karvo_ecdsa_get_export_id) functions[] = {&karvo_ecdsa_get_export_id, &karvo_ed25519_get_export_id,
                                                      &karvo_exportable_ed25519_get_export_id};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    HeapString out{};
    ASSERT_EQ(take(functions[i](str(shares[i]), &out)).code, 0);
    EXPECT_EQ(take_string(out), id);
  }

  // Two identities are never the same.
  HeapString id2{}, secret2{};
  // A second call must give a fresh key pair, never a repeat of the first.
  ASSERT_EQ(take(karvo_init_keygen(&id2, &secret2)).code, 0);
  EXPECT_NE(take_string(id2), id);
  EXPECT_NE(take_string(secret2), secret);
}

TEST(CApiSync, OutPointersAreTestedLastAndWrittenOnlyOnSuccess) {
  LogCapture log;
  const std::string share = ecdsa_share(kOne, kG, kChain, kAliceSecret, kAlicePublic);
  // A non-null dummy pointer and length 99: any write to an out pointer on failure would change
  // them.
  HeapString untouched{reinterpret_cast<char*>(0x1), 99};
  struct Case {
    const char* name;
    std::function<ResultFFI()> call;
    std::int32_t code;
  };
  // Arguments are checked before out pointers: a bad share or a null path with length 3 is
  // reported even when the out pointer is also null, and a null out pointer is reported only once
  // the other arguments are valid.
  const Case cases[] = {
      {"keygen: id null", [&] { return karvo_init_keygen(nullptr, &untouched); }, -253},
      {"keygen: secret null", [&] { return karvo_init_keygen(&untouched, nullptr); }, -253},
      {"export id: bad share first", [&] { return karvo_ecdsa_get_export_id(str("zz"), nullptr); }, -3},
      {"export id: null", [&] { return karvo_ecdsa_get_export_id(str(share), nullptr); }, -253},
      {"ed25519 export id: ECDSA share", [&] { return karvo_ed25519_get_export_id(str(share), &untouched); }, -3},
      {"pubkey: null", [&] { return karvo_exportable_ed25519_get_pubkey(str(exportable_share(kAliceSecret, kAlicePublic)), nullptr); }, -253},
      {"derive: bad share first", [&] { return karvo_ecdsa_derive_pubkey(str("00"), U32Array{nullptr, 3}, nullptr); }, -3},
      {"derive: null path", [&] { return karvo_ecdsa_derive_pubkey(str(share), U32Array{nullptr, 3}, nullptr); }, -11},
      {"derive: null out", [&] { return karvo_ecdsa_derive_pubkey(str(share), U32Array{nullptr, 0}, nullptr); }, -253},
      {"xpriv: null out", [&] { return karvo_ecdsa_derive_private_key_from_xpriv(str(kXprv0H1_2H), U32Array{nullptr, 0}, nullptr); }, -253},
      {"xpriv: null text", [&] { return karvo_ecdsa_derive_private_key_from_xpriv(ConstStr{nullptr, 3}, U32Array{nullptr, 0}, nullptr); }, -12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lines = log.lines().size();
    const Outcome o = take(c.call());
    EXPECT_EQ(o.code, c.code);
    if (c.code == -253) {
      EXPECT_EQ(o.message, "Error Kind: Null pointer");
    }
    // Every failure, null-pointer failures included, adds exactly one log line.
    EXPECT_EQ(log.lines().size(), lines + 1) << "every failure is logged";
    EXPECT_EQ(untouched.ptr, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(untouched.len, 99u);
  }
}

TEST(CApiSync, SharePublicKeysAndDerivation) {
  // A one-party share of BIP32 vector 1's m/0H/1/2H: the derived public keys
  // are those of the vector's children.
  const std::string point = secp_public(kKey0H1_2H, true);
  const std::string share = ecdsa_share(kKey0H1_2H, point, kChain0H1_2H, kAliceSecret, kAlicePublic);
  struct Case {
    std::vector<std::uint32_t> path;
    std::string key;
  };
  // An empty path returns the share's own key; the other paths must land on the vector's
  // non-hardened children.
  const Case cases[] = {{{}, kKey0H1_2H}, {{2}, kKey0H1_2H_2}, {{2, 1000000000}, kKey0H1_2H_2_1e9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    HeapString out{};
    ASSERT_EQ(take(karvo_ecdsa_derive_pubkey(str(share), U32Array{c.path.data(), c.path.size()}, &out)).code, 0);
    // Derived public keys come back uncompressed, so they are compared with the uncompressed
    // serialization.
    EXPECT_EQ(take_string(out), secp_public(c.key, false));
  }

  // 2147483648 is 2^31, the first value above the allowed range, so derivation refuses it with
  // -11.
  const std::uint32_t hardened[] = {2147483648u};
  HeapString out{};
  const Outcome o = take(karvo_ecdsa_derive_pubkey(str(share), U32Array{hardened, 1}, &out));
  EXPECT_EQ(o.code, -11);
  EXPECT_EQ(o.message,
            "Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1), Context: The derivation "
            "path contains an invalid derivation: `2147483648`");
  // The out string is still null after the refusal.
  EXPECT_EQ(out.ptr, nullptr);

  // The exportable share's Ed25519 key, compressed.
  HeapString pub{};
  // The exportable share's public key is kB, as returned by the getter.
  ASSERT_EQ(take(karvo_exportable_ed25519_get_pubkey(str(exportable_share(kAliceSecret, kAlicePublic)), &pub)).code, 0);
  EXPECT_EQ(take_string(pub), kB);
  // Alice's transport key, as the export identifier of each scheme.
  HeapString id{};
  // The Ed25519 share reports Alice's transport public key, in base58, as its identifier.
  ASSERT_EQ(take(karvo_ed25519_get_export_id(str(ed25519_share(kAliceSecret, kAlicePublic)), &id)).code, 0);
  EXPECT_EQ(take_string(id), crypto::base58_encode(*crypto::from_hex(kAlicePublic)));
}

TEST(CApiSync, PrivateKeyFromXprvFollowsBip32) {
  struct Case {
    std::vector<std::uint32_t> path;
    std::string key;
  };
  const Case cases[] = {{{}, kKey0H1_2H}, {{2}, kKey0H1_2H_2}, {{2, 1000000000}, kKey0H1_2H_2_1e9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    HeapString out{};
    // Derives from the xprv text directly; each result must equal the vector's private key in hex.
    ASSERT_EQ(take(karvo_ecdsa_derive_private_key_from_xpriv(str(kXprv0H1_2H), U32Array{c.path.data(), c.path.size()},
                                                              &out))
                  .code,
              0);
    EXPECT_EQ(take_string(out), c.key);
  }
  const std::string k_xprv = "Error Kind: Invalid Extended Private Key(xpriv) string";
  const std::uint32_t hardened[] = {2, 2147483648u};
  struct Failure {
    const char* name;
    std::string xpriv;
    U32Array path;
    std::int32_t code;
    std::string message;
  };
  // "xprv0" fails at byte 4, the '0'; replacing the last character with 'N' breaks only the
  // checksum. A hardened second element fails with no context, while a null path with length 1
  // names that length.
  const Failure failures[] = {
      {"not base58", "xprv0", U32Array{nullptr, 0}, -12,
       k_xprv + ", Context: Invalid base58 encoding: provided string contained invalid character at byte 4"},
      {"bad checksum", kXprv0H1_2H.substr(0, kXprv0H1_2H.size() - 1) + "N", U32Array{nullptr, 0}, -12,
       k_xprv + ", Context: Invalid base58 encoding: base58ck checksum does not match calculated checksum"},
      {"hardened element", kXprv0H1_2H, U32Array{hardened, 2}, -11,
       "Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1)"},
      {"null path", kXprv0H1_2H, U32Array{nullptr, 1}, -11,
       "Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1), Context: Received a slice "
       "with null pointer, but length: 1"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    HeapString out{};
    const Outcome o = take(karvo_ecdsa_derive_private_key_from_xpriv(str(f.xpriv), f.path, &out));
    EXPECT_EQ(o.code, f.code);
    EXPECT_EQ(o.message, f.message);
    // No out string is produced on any of these failures.
    EXPECT_EQ(out.ptr, nullptr);
  }
}

// The synchronous functions called from C, each row one call; every string
// they hand out is freed on the C side.
struct FromC {
  const char* name;
  KarvoCheckSyncFunction function;
  ConstStr text;
  U32Array path;
  // When true, the C helper passes a null out pointer, so the out-pointer check can be reached.
  bool null_out;
  std::int32_t code;
  // Holds the out text for a success and the message for a failure.
  std::string expected;  // the out text on success, else the message
};

// Each table gets its own LogCapture, so a secret in any of its lines fails that table.
void expect_from_c(const std::vector<FromC>& cases) {
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lines = log.lines().size();
    // The call is made from C; the result carries the code, the message and the out text, each
    // copied before the C side frees them.
    const KarvoCheckSyncResult got = karvo_c_check_sync_call(c.function, c.text, c.path, c.null_out ? 1 : 0);
    EXPECT_EQ(got.code, c.code);
    if (c.code == 0) {
      // A success hands out no message at all: null pointer and zero length.
      EXPECT_TRUE(got.message_null && got.message_len == 0) << got.message;
      EXPECT_TRUE(got.out_written);
      EXPECT_EQ(std::string(got.out, got.out_len), c.expected);
      // A success adds no log line.
      EXPECT_EQ(log.lines().size(), lines);
    } else {
      EXPECT_EQ(std::string(got.message, got.message_len), c.expected);
      // No out string is written when the call fails, whatever the failure.
      EXPECT_FALSE(got.out_written) << "written on failure";
      EXPECT_EQ(log.lines().size(), lines + 1) << "every failure is logged";
    }
  }
}

const char kNullPointer[] = "Error Kind: Null pointer";
const std::string kBadShare = "Error Kind: Invalid secret Share, Context: ";
const std::string kBadPath = "Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1)";
// A null, empty path; read as the empty path m, not as an error.
constexpr U32Array kNoPath{nullptr, 0};

TEST(CApiSync, ShareReadersFromC) {
  const std::string ecdsa = ecdsa_share(kOne, kG, kChain, kAliceSecret, kAlicePublic);
  const std::string ed = ed25519_share(kAliceSecret, kAlicePublic);
  const std::string exportable = exportable_share(kAliceSecret, kAlicePublic);
  // The prefix for a share of another scheme: each reader rejects a share made for a different
  // scheme with this context.
  const std::string k_discriminant = kBadShare + "Invalid secret share: Invalid discriminant";
  // An empty share fails "Out of bounds" rather than a length check, and a bad share is reported
  // even when the out pointer is also null.
  expect_from_c({
      {"ecdsa id", KARVO_C_CHECK_ECDSA_GET_EXPORT_ID, str(ecdsa), kNoPath, false, 0, kAliceId},
      {"ed25519 id", KARVO_C_CHECK_ED25519_GET_EXPORT_ID, str(ed), kNoPath, false, 0, kAliceId},
      {"ed25519 id: not hex", KARVO_C_CHECK_ED25519_GET_EXPORT_ID, str("abc"), kNoPath, false, -3,
       kBadShare + "Invalid hex encoding"},
      {"ed25519 id: an ECDSA share", KARVO_C_CHECK_ED25519_GET_EXPORT_ID, str(ecdsa), kNoPath, false, -3,
       k_discriminant},
      {"ed25519 id: share before out", KARVO_C_CHECK_ED25519_GET_EXPORT_ID, ConstStr{nullptr, 5}, kNoPath, true, -3,
       kBadShare + "Received a slice with null pointer, but length: 5"},
      {"ed25519 id: null out", KARVO_C_CHECK_ED25519_GET_EXPORT_ID, str(ed), kNoPath, true, -253, kNullPointer},
      {"exportable id", KARVO_C_CHECK_EXPORTABLE_ED25519_GET_EXPORT_ID, str(exportable), kNoPath, false, 0, kAliceId},
      {"exportable id: empty", KARVO_C_CHECK_EXPORTABLE_ED25519_GET_EXPORT_ID, ConstStr{nullptr, 0}, kNoPath, false,
       -3, kBadShare + "Invalid secret share: Out of bounds"},
      {"exportable id: an Ed25519 share", KARVO_C_CHECK_EXPORTABLE_ED25519_GET_EXPORT_ID, str(ed), kNoPath, false, -3,
       k_discriminant},
      {"exportable id: null out", KARVO_C_CHECK_EXPORTABLE_ED25519_GET_EXPORT_ID, str(exportable), kNoPath, true,
       -253, kNullPointer},
      {"exportable key", KARVO_C_CHECK_EXPORTABLE_ED25519_GET_PUBKEY, str(exportable), kNoPath, false, 0, kB},
      {"exportable key: an ECDSA share", KARVO_C_CHECK_EXPORTABLE_ED25519_GET_PUBKEY, str(ecdsa), kNoPath, false, -3,
       k_discriminant},
      {"exportable key: share before out", KARVO_C_CHECK_EXPORTABLE_ED25519_GET_PUBKEY, str("abc"), kNoPath, true, -3,
       kBadShare + "Invalid hex encoding"},
      {"exportable key: null out", KARVO_C_CHECK_EXPORTABLE_ED25519_GET_PUBKEY, str(exportable), kNoPath, true, -253,
       kNullPointer},
  });
}

TEST(CApiSync, DerivationsFromC) {
  // BIP32 vector 1: m/0H/1/2H as a one-party share and as its xprv, and its
  // non-hardened children /2 and /2/1000000000.
  const std::string share =
      ecdsa_share(kKey0H1_2H, secp_public(kKey0H1_2H, true), kChain0H1_2H, kAliceSecret, kAlicePublic);
  // Replacing the last character breaks only the checksum, not the base58 alphabet.
  const std::string bad_checksum = kXprv0H1_2H.substr(0, kXprv0H1_2H.size() - 1) + "N";
  const std::uint32_t two[] = {2};
  const std::uint32_t two_1e9[] = {2, 1000000000};
  const std::uint32_t hardened[] = {2147483648u};
  const std::uint32_t hardened_second[] = {2, 2147483648u};
  // Values from the C check header naming which synchronous function the C helper calls.
  const auto pubkey = KARVO_C_CHECK_ECDSA_DERIVE_PUBKEY;
  const auto xpriv = KARVO_C_CHECK_ECDSA_DERIVE_PRIVATE_KEY_FROM_XPRIV;
  const std::string k_xpriv = "Error Kind: Invalid Extended Private Key(xpriv) string, Context: ";
  // The null-path prefix; each case appends the length it passed.
  const std::string k_null_path = kBadPath + ", Context: Received a slice with null pointer, but length: ";
  // A hardened element gives a context for pubkey derivation, but the bare kind for xpriv
  // derivation.
  expect_from_c({
      {"pubkey: m", pubkey, str(share), kNoPath, false, 0, secp_public(kKey0H1_2H, false)},
      {"pubkey: m/2", pubkey, str(share), U32Array{two, 1}, false, 0, secp_public(kKey0H1_2H_2, false)},
      {"pubkey: m/2/1000000000", pubkey, str(share), U32Array{two_1e9, 2}, false, 0,
       secp_public(kKey0H1_2H_2_1e9, false)},
      {"pubkey: share first", pubkey, str("abc"), U32Array{nullptr, 2}, true, -3, kBadShare + "Invalid hex encoding"},
      {"pubkey: null path", pubkey, str(share), U32Array{nullptr, 2}, true, -11, k_null_path + "2"},
      {"pubkey: hardened", pubkey, str(share), U32Array{hardened, 1}, true, -11,
       kBadPath + ", Context: The derivation path contains an invalid derivation: `2147483648`"},
      {"pubkey: null out", pubkey, str(share), kNoPath, true, -253, kNullPointer},
      {"xpriv: m", xpriv, str(kXprv0H1_2H), kNoPath, false, 0, kKey0H1_2H},
      {"xpriv: m/2", xpriv, str(kXprv0H1_2H), U32Array{two, 1}, false, 0, kKey0H1_2H_2},
      {"xpriv: m/2/1000000000", xpriv, str(kXprv0H1_2H), U32Array{two_1e9, 2}, false, 0, kKey0H1_2H_2_1e9},
      {"xpriv: null text", xpriv, ConstStr{nullptr, 3}, U32Array{nullptr, 1}, true, -12,
       k_xpriv + "Received a slice with null pointer, but length: 3"},
      {"xpriv: not base58", xpriv, str("xprv0"), kNoPath, true, -12,
       k_xpriv + "Invalid base58 encoding: provided string contained invalid character at byte 4"},
      {"xpriv: bad checksum", xpriv, str(bad_checksum), kNoPath, false, -12,
       k_xpriv + "Invalid base58 encoding: base58ck checksum does not match calculated checksum"},
      {"xpriv: null path", xpriv, str(kXprv0H1_2H), U32Array{nullptr, 1}, true, -11, k_null_path + "1"},
      {"xpriv: hardened", xpriv, str(kXprv0H1_2H), U32Array{hardened_second, 2}, true, -11, kBadPath},
      {"xpriv: null out", xpriv, str(kXprv0H1_2H), kNoPath, true, -253, kNullPointer},
  });
}

// ============================================================================
// Task frame
// ============================================================================

SingleTaskBody single_body(std::shared_ptr<int> input, int mode) {
  // Suspends once and resumes from the executor's queue, so every outcome below is produced after
  // a real hop through the engine scheduler rather than inline.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  if (mode == 0) co_return TaskText("room text");
  // An empty TaskText is delivered as a null result string with code 0.
  if (mode == 1) co_return TaskText();
  if (mode == 2) {
    // The default public key prints in base58 as 32 '1's in the message, and the failure is logged
    // as -8.
    co_return Err(operation_failure(BoxedError(executor::Error(
        executor::EngineError::party_not_found(noise::PublicKey{})))));
  }
  // input is always 1 in the test, so this assertion always fails and its text becomes the -254
  // message; the shared_ptr lives in the coroutine frame until the frame is destroyed.
  LUMENAR_ASSERT(*input == 0, "Not all messages were processed! Bug!");
  co_return TaskText("unreachable");
}

DoubleTaskBody double_body(int mode) {
  // Any mode other than 0 reaches fatal, so the double task's panic path is tested too.
  if (mode == 0) co_return std::pair<TaskText, TaskText>(TaskText("04ab"), TaskText("share"));
  fatal("Should never get here");
}

TEST(CApiTasks, EveryOutcomeIsDeliveredOnceOnAnEngineThread) {
  LogCapture log;
  struct Case {
    const char* name;
    int mode;
    std::int32_t code;
    bool null_result;
    std::string result;
    std::string message;
    bool logged;
  };
  const Case cases[] = {
      {"text", 0, 0, false, "room text", "", false},
      {"empty text", 1, 0, true, "", "", false},
      {"operation failure", 2, -8, true, "",
       "Error Kind: Error in MPC Executor, Context: The provided public key(`11111111111111111111111111111111`) "
       "doesn't exist in the party list",
       true},
      {"panic", 3, -254, true, "", "Not all messages were processed! Bug!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lines = log.lines().size();
    // The task owns the only strong reference; the weak watch shows whether the coroutine frame
    // was destroyed once the callback ran.
    auto input = std::make_shared<int>(1);
    std::weak_ptr<int> watch = input;
    Recorder rec;
    // Only the spawn call is made here; everything else is observed through the Recorder.
    spawn_on_engine_runtime(single_task(single_body(std::move(input), c.mode), &Recorder::single, &rec));
    const Delivery d = rec.wait();
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.first_null, c.null_result);
    EXPECT_EQ(d.first, c.result);
    EXPECT_EQ(d.message, c.message);
    // The callback ran on an engine thread, not the test thread.
    EXPECT_NE(d.thread, std::this_thread::get_id());
    // Engine threads keep SIGINT blocked, so the signal reaches the host's threads instead.
    EXPECT_TRUE(d.sigint_blocked) << "signals stay with the host's threads";
    // Only the operation failure adds a log line; successes and panics add none.
    EXPECT_EQ(log.lines().size(), lines + (c.logged ? 1 : 0));
    // By the time the callback has been seen, the task's inputs are gone.
    EXPECT_TRUE(watch.expired()) << "the task's inputs are released";
  }

  Recorder two;
  spawn_on_engine_runtime(double_task(double_body(0), &Recorder::dual, &two));
  Delivery d = two.wait();
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.first, "04ab");
  EXPECT_EQ(d.second, "share");

  Recorder panicked;
  // A panic in a two-result task delivers -254 with both results null.
  spawn_on_engine_runtime(double_task(double_body(1), &Recorder::dual, &panicked));
  d = panicked.wait();
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(d.code, -254);
  EXPECT_EQ(d.message, "Should never get here");
  EXPECT_TRUE(d.first_null && d.second_null);
}

// ============================================================================
// Room creation
// ============================================================================

TEST(CApiRoomCreation, ValidationOrderAndCodes) {
  LogCapture log;
  Recorder never;
  // "\xC3" starts a two-byte sequence, so with length 2 the text ends in the middle of a
  // character.
  const char bad_utf8[] = "k\xC3";
  struct Case {
    const char* name;
    ConstStr host;
    std::uint16_t n;
    ConstStr api_key;
    SingleResultCallback callback;
    std::int32_t code;
    std::string message;
  };
  // The order is host, then party count, then API key, then callback, and the first failure wins.
  // A bad count comes back as -8, not the -6 that read_number_of_parties gives.
  const Case cases[] = {
      {"bad host and n first", str("a b"), 0, ConstStr{nullptr, 3}, &Recorder::single, -2,
       "Error Kind: Invalid host URL, Context: Invalid host address: invalid uri character"},
      {"empty host", ConstStr{nullptr, 0}, 3, str("k"), &Recorder::single, -2,
       "Error Kind: Invalid host URL, Context: Invalid host address: empty string"},
      {"n = 0", str("relay.example"), 0, ConstStr{nullptr, 3}, &Recorder::single, -8,
       "Error Kind: Error in MPC Executor, Context: invalid number of parties: 0 (must be between 1..=8192)"},
      {"n = 8193", str("relay.example"), 8193, str("k"), &Recorder::single, -8,
       "Error Kind: Error in MPC Executor, Context: invalid number of parties: 8193 (must be between 1..=8192)"},
      {"api key null", str("relay.example"), 3, ConstStr{nullptr, 3}, &Recorder::single, -14,
       "Error Kind: Invalid API key, Context: Received a slice with null pointer, but length: 3"},
      {"api key utf-8", str("relay.example"), 3, ConstStr{bad_utf8, 2}, &Recorder::single, -14,
       "Error Kind: Invalid API key, Context: Received a str expected to be UTF8 but invalid: incomplete utf-8 byte "
       "sequence from index 1"},
      {"no callback", str("relay.example"), 3, str("k"), nullptr, -253, "Error Kind: Null pointer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lines = log.lines().size();
    const Outcome o = take(karvo_create_room(c.host, c.n, c.api_key, c.callback, &never));
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.message, c.message);
    // Each refused call adds exactly one log line.
    EXPECT_EQ(log.lines().size(), lines + 1);
  }
  // A short pause lets any stray callback arrive before checking that none did.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(never.calls(), 0);
}

TEST(CApiRoomCreation, ThroughTheLocalRelay) {
  auto& relay = RelayEnvironment::relay();
  LogCapture log;
  // Clears the relay's request count and any scripted replies left by an earlier block.
  relay.reset();
  {
    Recorder rec;
    ASSERT_EQ(take(karvo_create_room(str(relay.host()), 3, str(relay.api_key()), &Recorder::single, &rec)).code, 0);
    const Delivery d = rec.wait();
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.code, 0);
    // A room identifier is 32 hex characters, delivered in lowercase.
    EXPECT_EQ(d.first.size(), 32u);
    EXPECT_TRUE(is_lower_hex(d.first)) << d.first;
    EXPECT_NE(d.thread, std::this_thread::get_id());
    // Exactly one request reached the relay for one call.
    EXPECT_EQ(relay.create_room_requests(), 1);
  }
  {
    // Whatever case the relay uses, the identifier comes lowercase.
    relay.reset();
    // Scripts the next create reply to return uppercase digits.
    relay.script_create("[{\"status\": 200, \"body\": \"0123456789ABCDEF0123456789ABCDEF\"}]");
    Recorder rec;
    ASSERT_EQ(take(karvo_create_room(str(relay.host()), 2, str(relay.api_key()), &Recorder::single, &rec)).code, 0);
    EXPECT_EQ(rec.wait().first, "0123456789abcdef0123456789abcdef");
  }
  {
    // A refused request comes through the callback as -8, logged.
    relay.reset();
    // Scripts a 401 reply; the call itself still returns 0, since the refusal arrives later
    // through the callback.
    relay.script_create("[{\"status\": 401}]");
    const std::size_t lines = log.lines().size();
    Recorder rec;
    ASSERT_EQ(take(karvo_create_room(str(relay.host()), 3, str("not the key"), &Recorder::single, &rec)).code, 0);
    const Delivery d = rec.wait();
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.code, -8);
    EXPECT_TRUE(d.first_null);
    // The context carries the relay's URL, including the party count 3 in the path.
    const std::string context = "Failed creating a room: `Failed connecting to server: `HTTP status client error (401 "
                                "Unauthorized) for url (https://" + relay.host() + "/create_room/3)``";
    EXPECT_EQ(d.message, "Error Kind: Error in MPC Executor, Context: " + context);
    ASSERT_EQ(log.lines().size(), lines + 1);
    EXPECT_EQ(log.lines().back().rfind("Logic Error: display: Error Kind: Error in MPC Executor, Context: " + context +
                                           ", debug: Error { kind: ExecutorError, inner: Some(Error { inner: CreateRoom(",
                                       0),
              0u)
        << log.lines().back();
    // The API key passed in never appears in the log line.
    EXPECT_EQ(log.lines().back().find("not the key"), std::string::npos);
  }
  {
    // Many at once: each callback exactly once.
    relay.reset();
    // Twelve calls are in flight at once, each with its own Recorder.
    constexpr int kCalls = 12;
    std::vector<std::unique_ptr<Recorder>> recs;
    for (int i = 0; i < kCalls; ++i) {
      recs.push_back(std::make_unique<Recorder>());
      ASSERT_EQ(take(karvo_create_room(str(relay.host()), 2, str(relay.api_key()), &Recorder::single, recs.back().get()))
                    .code,
                0);
    }
    std::set<std::string> rooms;
    for (auto& r : recs) {
      const Delivery d = r->wait();
      EXPECT_EQ(d.calls, 1);
      EXPECT_EQ(d.code, 0);
      rooms.insert(d.first);
    }
    // Every call got its own room: twelve distinct identifiers.
    EXPECT_EQ(rooms.size(), static_cast<std::size_t>(kCalls));
  }
}

}  // namespace
}  // namespace lumenar::executor::c_api

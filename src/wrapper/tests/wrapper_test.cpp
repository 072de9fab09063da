// The calling-side wrapper: error texts, conversions, the one-shot channel,
// the asynchronous helpers against a scripted engine, and the shared
// operations against the real engine (room creation through the local relay).
//
// Independent values: BIP32 test vector 1 (m/0H/1/2H and /2/1000000000);
// X25519 key pair of RFC 7748 section 6.1 (Alice), base58 of its public key
// made with Python's base58 package.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay_process.hpp"
#include "wrapper_support.hpp"
#include "wrapper/ecdsa.hpp"
#include "wrapper/ed25519.hpp"
#include "wrapper/ffi.hpp"
#include "wrapper/shared.hpp"

namespace lumenar::wrapper {
namespace {

using relay::testing::RelayEnvironment;
// Registers the relay environment with gtest, which takes ownership of it. The variable exists
// only so that registration runs at static initialization, before any test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RelayEnvironment);

using namespace test_support;

// ---- KarvoError ----

TEST(KarvoErrorTest, EveryCodeWithItsText) {
  // One error code, the kind it must map to, and its full display text for the message "m".
  struct Case {
    std::int32_t code;
    KarvoError::Kind kind;
    const char* display;
  };
  using K = KarvoError::Kind;
  // Codes with no kind of their own, such as -5, -7, -20, -21, -252 and a positive 5, map to
  // Unknown, and the numeric code is kept in the text.
  const Case cases[] = {
      {-1, K::InvalidUUID, "Invalid UUID: m"},
      {-2, K::InvalidHostUrl, "Invalid host URL: m"},
      {-3, K::InvalidSecretShare, "Invalid secret share: m"},
      {-4, K::InvalidMessage, "Invalid message: m"},
      {-6, K::InvalidNumberOfParties, "Invalid number of parties: m"},
      {-8, K::ExecutorError, "Executor error: m"},
      {-9, K::InvalidKeygenInitKeypair, "Invalid keygen keypair: m"},
      {-10, K::InvalidKeygenId, "Invalid keygen ID: m"},
      {-11, K::InvalidDerivationElement, "Invalid derivation element: m"},
      {-12, K::InvalidXpriv, "Invalid extended private key: m"},
      {-13, K::InvalidSpriv, "Invalid secret private key: m"},
      {-14, K::InvalidApiKey, "Invalid API key: m"},
      {-15, K::InvalidPrivateKey, "Invalid private key: m"},
      {-16, K::InvalidTweak, "Invalid tweak: m"},
      {-17, K::InvalidXpub, "Invalid extended public key: m"},
      {-18, K::InvalidSpub, "Invalid secret public key: m"},
      {-19, K::InvalidPublicKey, "Invalid public key: m"},
      {-253, K::NullPointer, "Null pointer error: m"},
      {-254, K::PanicError, "Panic error: m"},
      {-255, K::PlatformError, "Platform error: m"},
      {-5, K::Unknown, "Unknown executor error (code: -5): m"},
      {-7, K::Unknown, "Unknown executor error (code: -7): m"},
      {-20, K::Unknown, "Unknown executor error (code: -20): m"},
      {-21, K::Unknown, "Unknown executor error (code: -21): m"},
      {-252, K::Unknown, "Unknown executor error (code: -252): m"},
      {5, K::Unknown, "Unknown executor error (code: 5): m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // `code()` must return the raw code even for Unknown, so no information is lost.
    const KarvoError e = KarvoError::from_code(c.code, "m");
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.to_string(), c.display);
  }
  EXPECT_EQ(KarvoError::internal("x").to_string(), "Internal error: x");
  // The debug form escapes the quote inside the message. An Unknown error shows both its code and
  // its message.
  EXPECT_EQ(KarvoError::from_code(-1, "a\"b").debug_string(), "InvalidUUID(\"a\\\"b\")");
  EXPECT_EQ(KarvoError::from_code(-5, "x").debug_string(), "Unknown { code: -5, msg: \"x\" }");
  EXPECT_EQ(KarvoError::internal("x").debug_string(), "Internal(\"x\")");
}

TEST(KarvoErrorTest, StatusRecords) {
  // Success with a message: success, the message freed (the sanitizer build checks).
  EXPECT_TRUE(status_to_result(ResultFFI{heap("ignored"), 0}).ok());
  // Code 0 counts as success whether or not a message is attached.
  EXPECT_TRUE(status_to_result(ResultFFI{HeapString{nullptr, 0}, 0}).ok());
  struct Case {
    const char* name;
    ResultFFI status;
    std::string display;
  };
  // A null pointer yields an empty message even when its length is 12, so the length is not
  // trusted without a pointer. Bytes that are not UTF-8 turn any code into an internal error.
  const Case cases[] = {
      {"null message", ResultFFI{HeapString{nullptr, 0}, -1}, "Invalid UUID: "},
      {"null message with a length", ResultFFI{HeapString{nullptr, 12}, -1}, "Invalid UUID: "},
      {"message", ResultFFI{heap("Error Kind: Invalid UUID"), -1}, "Invalid UUID: Error Kind: Invalid UUID"},
      {"unknown", ResultFFI{heap("x"), -5}, "Unknown executor error (code: -5): x"},
      {"not UTF-8", ResultFFI{heap("a\xFF"), -8}, "Internal error: [KARVO] Invalid UTF-8 in HeapString from FFI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = status_to_result(c.status);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.display);
  }
}

// ---- Conversions ----

TEST(ConversionsTest, TextFormsBothWays) {
  // The bytes are i*9+0xA0 modulo 256. For example, i=0 gives a0, i=1 gives a9, and i=31 gives
  // 439-256=183, which is b7, matching the end of `expected`.
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i * 9 + 0xA0);
  const std::string expected = "a0a9b2bbc4cdd6dfe8f1fa030c151e273039424b545d666f78818a939ca5aeb7";
  // The fixed-size array, a span, a keygen private key and a message hash must all give the same
  // lowercase hex.
  const Hex64 fixed = to_ffi(bytes);
  EXPECT_EQ(std::string(fixed.begin(), fixed.end()), expected);
  EXPECT_EQ(to_ffi(std::span<const std::uint8_t>(bytes)), expected);
  EXPECT_EQ(to_ffi(std::span<const std::uint8_t>()), "");
  const KeygenPrivateKey key{std::span<const std::uint8_t, 32>(bytes)};
  EXPECT_EQ(to_ffi(key).view(), expected);
  MessageHash hash{bytes};
  const Hex64 h = to_ffi(hash);
  EXPECT_EQ(std::string(h.begin(), h.end()), expected);

  // Parsing accepts uppercase digits and still yields the original bytes.
  auto back = parse_ffi<std::array<std::uint8_t, 32>>(
      SecretText("A0A9E600CAC7C1A4447F467D362609D943E7B39E8E7A674B0F9E1B7A85A46A9A"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, bytes);
  // Dropping the first two digits leaves 31 bytes. Replacing the last two with "g0" keeps the
  // length but adds a non-hex digit. Both give the same generic internal error.
  EXPECT_EQ(text_of(parse_ffi<std::array<std::uint8_t, 32>>(SecretText(expected.substr(2)))),
            "Internal error: internal FFI error");
  EXPECT_EQ(text_of(parse_ffi<std::array<std::uint8_t, 32>>(SecretText(expected.substr(0, 62) + "g0"))),
            "Internal error: internal FFI error");

  // Keys: exactly 2N digits.
  auto key65 = parse_ffi<Ecdsa::Key>(SecretText("04" + std::string(128, 'a')));
  ASSERT_TRUE(key65.ok());
  EXPECT_EQ(key65->bytes[64], 0xAA);
  EXPECT_EQ(text_of(parse_ffi<Ecdsa::Key>(SecretText(std::string(128, 'a')))), "Internal error: internal FFI error");
  EXPECT_EQ(text_of(parse_ffi<Ed25519::Key>(SecretText(std::string(66, 'a')))), "Internal error: internal FFI error");
  EXPECT_TRUE(parse_ffi<Ed25519::Key>(SecretText(std::string(64, 'F'))).ok());
  EXPECT_TRUE((parse_ffi<std::array<std::uint8_t, 64>>(SecretText(std::string(128, '0'))).ok()));
  // A share is taken as opaque text, with no hex check.
  EXPECT_EQ(str(parse_ffi<Ecdsa::Share>(SecretText("whatever"))->text), "whatever");
}

TEST(ConversionsTest, CompressedFormAndSignatureParts) {
  Ecdsa::Key odd, even;
  odd.bytes.fill(0x11);
  odd.bytes[0] = 0x00;  // not examined
  odd.bytes[64] = 0x01;
  even.bytes = odd.bytes;
  even.bytes[64] = 0xFE;
  // The compressed prefix follows the parity of byte 64: 0x01 is odd and gives 0x03, 0xFE is even
  // and gives 0x02. Byte 32 of the result is byte 32 of the key.
  EXPECT_EQ(odd.compressed()[0], 0x03);
  EXPECT_EQ(even.compressed()[0], 0x02);
  EXPECT_EQ(odd.compressed()[32], 0x11);

  // Byte i of the signature holds the value i. That shows r starts at 0, s at 32, v is byte 64,
  // and the DER part runs from byte 65 to the end, size-65 bytes long.
  for (std::size_t size : {73u, 137u}) {
    SCOPED_TRACE(size);
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) hex += to_ffi(std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(i)});
    auto sig = parse_ffi<EcdsaSignature>(SecretText(hex));
    ASSERT_TRUE(sig.ok()) << text_of(sig);
    EXPECT_EQ(sig->r()[0], 0);
    EXPECT_EQ(sig->s()[0], 32);
    EXPECT_EQ(sig->v(), 64);
    EXPECT_EQ(sig->der().size(), size - 65);
    EXPECT_EQ(sig->der()[0], 65);
  }
  // 144 digits is 72 bytes and 276 is 138, each just outside 73..137. 147 digits is odd, so it
  // fails as bad hex before any length check.
  EXPECT_EQ(text_of(parse_ffi<EcdsaSignature>(SecretText(std::string(144, '0')))),
            "Internal error: Invalid signature length, expected between 73..137 bytes, found: 72");
  EXPECT_EQ(text_of(parse_ffi<EcdsaSignature>(SecretText(std::string(276, '0')))),
            "Internal error: Invalid signature length, expected between 73..137 bytes, found: 138");
  EXPECT_EQ(text_of(parse_ffi<EcdsaSignature>(SecretText(std::string(147, '0')))), "Internal error: internal FFI error");
}

TEST(ConversionsTest, EmptyArgumentsAreNullRecords) {
  // Empty strings and empty lists cross as null pointers, never as pointers to empty storage. The
  // second element of `two` is empty, so its pointer is null while the first has length 1.
  EXPECT_EQ(const_str("").ptr, nullptr);
  EXPECT_EQ(const_str("ab").len, 2u);
  EXPECT_EQ(u32_array({}).ptr, nullptr);
  const std::vector<std::string> none;
  EXPECT_EQ(ConstStrList(none).view().ptr, nullptr);
  EXPECT_EQ(ConstStrList(none).view().len, 0u);
  const std::vector<std::string> two = {"a", ""};
  ConstStrList list(two);
  ASSERT_EQ(list.view().len, 2u);
  EXPECT_EQ(list.view().ptr[0].len, 1u);
  EXPECT_EQ(list.view().ptr[1].ptr, nullptr);
}

// ---- One-shot channel ----

TEST(OneShotTest, ValueCloseAndReceiverGone) {
  {
    auto [tx, rx] = make_oneshot<std::string>();
    // A send before anyone waits returns nullopt, and the value is kept until `receive` takes it.
    EXPECT_EQ(tx.send("early"), std::nullopt);
    auto got = run(rx.receive());
    EXPECT_EQ(got.status, Received<std::string>::Status::Value);
    EXPECT_EQ(*got.value, "early");
  }
  {
    auto pair = make_oneshot<std::string>();
    // The sender lives on the heap so the thread can use it through a pointer while `receive` runs
    // on this thread.
    auto tx = std::make_unique<OneShotSender<std::string>>(std::move(pair.first));
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(tx->send("late"), std::nullopt);
    });
    auto got = run(pair.second.receive());
    later.join();
    EXPECT_EQ(*got.value, "late");
  }
  {
    auto pair = make_oneshot<std::string>();
    std::thread closer([tx = std::move(pair.first)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Moving the sender into a local destroys it at the end of the lambda without sending, which
      // the receiver sees as Closed.
      auto drop = std::move(tx);
    });
    auto got = run(pair.second.receive());
    closer.join();
    EXPECT_EQ(got.status, Received<std::string>::Status::Closed);
  }
  {
    auto pair = make_oneshot<std::string>();
    { auto gone = std::move(pair.second); }
    // With the receiver gone, `send` hands the value back instead of losing it.
    EXPECT_EQ(pair.first.send("unwanted"), std::optional<std::string>("unwanted"));
  }
}

// ---- Asynchronous helpers against a scripted engine ----

// An asynchronous C function: returns `status`, remembers the callback, and
// calls it right away when asked to.
struct ScriptedCall {
  // Code 0 with no message means the engine accepted the call.
  ResultFFI status{HeapString{nullptr, 0}, 0};
  bool call_inside = false;
  SingleResultCallback single = nullptr;
  DoubleResultCallback dual = nullptr;
  void* ctx = nullptr;

  ResultFFI operator()(SingleResultCallback cb, void* c) {
    single = cb;
    ctx = c;
    // The callback fires inside the call only when the call itself succeeds, matching the rule
    // that a refused call never calls back.
    if (call_inside && status.code == 0) cb(c, "inside", 6, ResultFFI{HeapString{nullptr, 0}, 0});
    return status;
  }
  ResultFFI operator()(DoubleResultCallback cb, void* c) {
    dual = cb;
    ctx = c;
    return status;
  }
};

// A callback call from an engine thread, after `delay`.
std::thread deliver_later(ScriptedCall& call, std::string result, ResultFFI status,
                          std::chrono::milliseconds delay = std::chrono::milliseconds(20)) {
  // `call` is captured by reference, so the returned thread must be joined while `call` is still
  // alive. An empty result is passed as a null pointer with length 0.
  return std::thread([&call, result, status, delay] {
    std::this_thread::sleep_for(delay);
    call.single(call.ctx, result.empty() ? nullptr : result.data(), result.size(), status);
  });
}

TEST(AsyncFfiTest, OutcomesOfOneCall) {
  {
    // Refused at once: no callback ever, the context freed by the wrapper.
    ScriptedCall call;
    call.status = ResultFFI{heap("Error Kind: Invalid UUID, Context: x"), -1};
    // `std::ref` makes the wrapper call this `call` object instead of a copy, so the callback and
    // context it records stay visible here.
    auto r = run(async_ffi_single<std::string>(std::ref(call)));
    EXPECT_EQ(text_of(r), "Invalid UUID: Error Kind: Invalid UUID, Context: x");
  }
  {
    // The callback before the C function has even returned.
    ScriptedCall call;
    call.call_inside = true;
    auto r = run(async_ffi_single<std::string>(std::ref(call)));
    ASSERT_TRUE(r.ok()) << text_of(r);
    EXPECT_EQ(*r, "inside");
  }
  struct Case {
    const char* name;
    std::string result;
    ResultFFI status;
    std::string expected;
  };
  // Each case is delivered from another thread after the call returns. A nonzero status wins over
  // any result text, and non-UTF-8 result text becomes an internal error.
  const Case cases[] = {
      {"text", "0123", ResultFFI{HeapString{nullptr, 0}, 0}, "0123"},
      {"empty text", "", ResultFFI{HeapString{nullptr, 0}, 0}, ""},
      {"failure", "", ResultFFI{heap("Error Kind: Error in MPC Executor"), -8},
       "Executor error: Error Kind: Error in MPC Executor"},
      {"panic", "", ResultFFI{heap("boom"), -254}, "Panic error: boom"},
      {"not UTF-8", "\xC3(", ResultFFI{HeapString{nullptr, 0}, 0}, "Internal error: [KARVO] invalid utf8 in ConstStr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCall call;
    // The engine thread is created inside the C call, so it is held in an optional and joined only
    // after `run` returns.
    std::optional<std::thread> engine;
    auto task = [&]() -> boost::asio::awaitable<Result<std::string, KarvoError>> {
      auto r = async_ffi_single<std::string>([&](SingleResultCallback cb, void* ctx) {
        ResultFFI s = call(cb, ctx);
        engine.emplace(deliver_later(call, c.result, c.status));
        return s;
      });
      co_return co_await std::move(r);
    };
    auto r = run(task());
    engine->join();
    EXPECT_EQ(r.ok() ? *r : r.error().to_string(), c.expected);
  }
}

TEST(AsyncFfiTest, PairsAreParsedFirstThenSecond) {
  ScriptedCall call;
  std::thread engine;
  auto task = [&]() -> boost::asio::awaitable<Result<std::pair<Ecdsa::Key, Ecdsa::Share>, KarvoError>> {
    // The key and the share come back in one callback. The key text must parse as 65 bytes, and
    // the share is kept as given.
    co_return co_await async_ffi_double<Ecdsa::Key, Ecdsa::Share>([&](DoubleResultCallback cb, void* ctx) {
      ResultFFI s = call(cb, ctx);
      engine = std::thread([&call] {
        const std::string key = "04" + std::string(128, 'b');
        call.dual(call.ctx, key.data(), key.size(), "share", 5, ResultFFI{HeapString{nullptr, 0}, 0});
      });
      return s;
    });
  };
  auto r = run(task());
  engine.join();
  ASSERT_TRUE(r.ok()) << text_of(r);
  EXPECT_EQ(r->first.bytes[1], 0xBB);
  EXPECT_EQ(str(r->second.text), "share");
}

TEST(AsyncFfiTest, ACancelledWaitLeavesTheCallbackToFinishAlone) {
  ScriptedCall call;
  boost::asio::io_context io;
  boost::asio::cancellation_signal signal;
  std::optional<Result<std::string, KarvoError>> got;
  boost::asio::co_spawn(io, optional_of(async_ffi_single<std::string>(std::ref(call))),
                        boost::asio::bind_cancellation_slot(
                            signal.slot(), [&](std::exception_ptr e, std::optional<Result<std::string, KarvoError>> r) {
                              EXPECT_FALSE(e);
                              got = std::move(r);
                            }));
  // `poll` runs only until the coroutine suspends on its wait. A non-null context shows the C
  // function was called, and no result has arrived yet.
  io.poll();
  ASSERT_NE(call.ctx, nullptr);
  EXPECT_FALSE(got.has_value());
  // A terminal cancellation ends the wait with an internal error and no exception, while the
  // context stays with the pending callback.
  signal.emit(boost::asio::cancellation_type::terminal);
  io.run();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(text_of(*got), "Internal error: Failed to receive FFI result: operation cancelled");
  // The engine's late callback completes normally and frees the context.
  deliver_later(call, "late value", ResultFFI{heap("and a message"), -8}, std::chrono::milliseconds(0)).join();
}

// The text for a channel that closed without a value.
TEST(AsyncFfiTest, AChannelClosedWithoutValueIsInternal) {
  EXPECT_EQ(detail::closed_without_value(false).to_string(),
            "Internal error: Failed to receive FFI result: oneshot canceled");
}

// ---- The shared operations on the real engine ----

const std::string kAlicePublicBase58 = "9xgMXw7nrN39BoN9rJuGV6B9LwBNYXAJAMfeACcdyLMP";
const std::string kAliceShare =
    "03000000" "0000000000000000000000000000000000000000000000000000000000000001"
    "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798" + std::string(64, '7') + "010001000100"
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"
    "01" "0100" "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

// Scheme calls that run at once, with no room or relay.
TEST(SchemeTest, SynchronousOperations) {
  auto identity = Ecdsa::init_keygen();
  ASSERT_TRUE(identity.ok()) << text_of(identity);
  // Each keygen init returns an identity and a nonzero private key. A second call, even through
  // the other scheme, yields a different identity.
  EXPECT_GE(identity->first.size(), 32u);
  EXPECT_FALSE(identity->second.is_zero());
  auto other = Ed25519::init_keygen();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->first, identity->first);

  EXPECT_EQ(*Ecdsa::export_id(Ecdsa::Share{SecretText(kAliceShare)}), kAlicePublicBase58);
  // The same share text read as an Ed25519 share fails with "Invalid discriminant", and empty text
  // fails as out of bounds.
  EXPECT_EQ(text_of(Ed25519::export_id(Ed25519::Share{SecretText(kAliceShare)})),
            "Invalid secret share: Error Kind: Invalid secret Share, Context: Invalid secret share: Invalid discriminant");
  EXPECT_EQ(text_of(Ecdsa::export_id(Ecdsa::Share{SecretText()})),
            "Invalid secret share: Error Kind: Invalid secret Share, Context: Invalid secret share: Out of bounds");

  const std::string xprv =
      "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM";
  const std::uint32_t path[] = {2, 1000000000};
  auto key = Ecdsa::derive_private_key_from_xpriv(xprv, path);
  ASSERT_TRUE(key.ok()) << text_of(key);
  EXPECT_EQ(to_ffi(std::span<const std::uint8_t>(key->span())),
            "471b76e389e528d6de6d816857e012c5455051cad6660850e58372a6c3e6e7c8");
  // 0x80000000 is 2^31, the first hardened index, which the engine refuses in a derivation path.
  const std::uint32_t hardened[] = {0x80000000u};
  EXPECT_EQ(text_of(Ecdsa::derive_private_key_from_xpriv(xprv, hardened)),
            "Invalid derivation element: Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1)");

  // The share holds the key 1: its public key is G.
  auto pub = Ecdsa::derive_pubkey(Ecdsa::Share{SecretText(kAliceShare)}, {});
  ASSERT_TRUE(pub.ok()) << text_of(pub);
  EXPECT_EQ(to_ffi(std::span<const std::uint8_t>(pub->compressed())),
            "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
}

TEST(SchemeTest, RoomCreationThroughTheLocalRelay) {
  auto& relay = RelayEnvironment::relay();
  // The relay is reset so that state scripted by earlier tests does not affect these calls.
  relay.reset();
  const Ecdsa ecdsa(relay.host());
  auto room = run(ecdsa.create_room(3, SecretText(relay.api_key().begin(), relay.api_key().end())));
  ASSERT_TRUE(room.ok()) << text_of(room);
  // A room id is 32 lowercase hex characters.
  EXPECT_EQ(room->size(), 32u);
  EXPECT_EQ(room->find_first_not_of("0123456789abcdef"), std::string::npos);

  const Ed25519 ed(relay.host());
  // Zero parties is refused by the engine itself, which allows 1 to 8192. A host that is not a URI
  // is refused before any request.
  EXPECT_EQ(text_of(run(ed.create_room(0, SecretText("k")))),
            "Executor error: Error Kind: Error in MPC Executor, Context: invalid number of parties: 0 (must be between "
            "1..=8192)");
  EXPECT_EQ(text_of(run(Ecdsa("not a host").create_room(2, SecretText("k")))),
            "Invalid host URL: Error Kind: Invalid host URL, Context: Invalid host address: invalid uri character");
  // The relay is scripted to answer the next room creation with 401. The engine's error text then
  // carries that status and the full request URL, whose last part is the party count 2.
  relay.script_create("[{\"status\": 401}]");
  EXPECT_EQ(text_of(run(ecdsa.create_room(2, SecretText("wrong")))),
            "Executor error: Error Kind: Error in MPC Executor, Context: Failed creating a room: `Failed connecting to "
            "server: `HTTP status client error (401 Unauthorized) for url (https://" + relay.host() +
                "/create_room/2)``");
}

}  // namespace
}  // namespace lumenar::wrapper

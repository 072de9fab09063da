// The wrapper's ECDSA room operations: what each passes across the C
// interface (against recording engine functions), how results are parsed
// and refused, and the operations against the real engine.
//
// Independent values: X25519 key pair of RFC 7748 section 6.1 (Alice), base58
// of its public key made with Python's base58 package; signatures and keys
// of the relay run checked with libsecp256k1 directly.
#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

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

#include "crypto/hex.hpp"
#include "ecdsa_calls.hpp"
#include "relay_process.hpp"
#include "wrapper_support.hpp"
#include "wrapper/ecdsa.hpp"
#include "wrapper/ffi.hpp"

namespace lumenar::wrapper {
namespace {

using relay::testing::RelayEnvironment;

using namespace test_support;

// Byte i is first + i, wrapping modulo 256. counting_key(0) renders as kCounting, and
// counting_key(0xA0) renders as a0a1…bf, the key the importer case expects.
KeygenPrivateKey counting_key(std::uint8_t first) {
  KeygenPrivateKey k;
  for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

// ============================================================================
// A recording engine: the functions of the table note what they were given
// and complete as scripted.
// ============================================================================

struct Script {
  // With code 0, the function accepts the call and a callback follows. A nonzero code makes
  // complete return it at once and never call back, which is a refusal.
  ResultFFI returned{HeapString{nullptr, 0}, 0};
  // When false, the callback comes from another thread after the function has returned.
  bool inside = false;  // call back before returning
  // An empty optional is delivered as a null pointer with length 0, which is how the engine hands
  // back its empty text.
  std::optional<std::string> first, second;
  // This code and the message are what the callback receives as its ResultFFI. Zero means success.
  std::int32_t code = 0;
  std::string message;
};

// Holds the script of the next call, the rendered arguments of the last call, how many calls were
// made, and the thread that delivers a late callback.
struct Recorder {
  Script script;
  std::string seen;
  int calls = 0;
  std::thread later;
};
// The table's entries are plain function pointers made from captureless lambdas. They cannot carry
// state, so the recorder lives in a global.
Recorder g_engine;

// A null pointer renders as "null", or as "null/<len>" when its length is nonzero, so a null with
// a stray length stays visible. Text is quoted, which tells an empty text apart from a null one.
std::string render(ConstStr s) {
  if (s.ptr == nullptr) return s.len == 0 ? "null" : "null/" + std::to_string(s.len);
  return "\"" + std::string(s.ptr, s.len) + "\"";
}
// Entries render through the ConstStr overload, so an empty id inside a list shows as null within
// the brackets.
std::string render(ConstStrArray a) {
  if (a.ptr == nullptr) return a.len == 0 ? "null" : "null/" + std::to_string(a.len);
  std::string out = "[";
  for (std::uint64_t i = 0; i < a.len; ++i) {
    if (i > 0) out += ",";
    out += render(a.ptr[i]);
  }
  return out + "]";
}
// Path elements render in decimal; 0x80000000 appears as 2147483648.
std::string render(U32Array a) {
  if (a.ptr == nullptr) return a.len == 0 ? "null" : "null/" + std::to_string(a.len);
  std::string out = "[";
  for (std::uint64_t i = 0; i < a.len; ++i) {
    if (i > 0) out += ",";
    out += std::to_string(a.ptr[i]);
  }
  return out + "]";
}
// Room and host render in the order the C record holds them.
std::string render(RoomArgs r) { return "room=" + render(r.room_uuid) + " host=" + render(r.host_url); }

// The message is turned into a heap string by heap() for each delivery, so the callback receives
// its own error text every time.
void deliver(SingleResultCallback cb, void* ctx, const Script& s) {
  const char* p = s.first ? s.first->data() : nullptr;
  cb(ctx, p, s.first ? s.first->size() : 0, ResultFFI{heap(s.message), s.code});
}
// The two texts are passed independently; either may be absent while the other is present.
void deliver(DoubleResultCallback cb, void* ctx, const Script& s) {
  cb(ctx, s.first ? s.first->data() : nullptr, s.first ? s.first->size() : 0, s.second ? s.second->data() : nullptr,
     s.second ? s.second->size() : 0, ResultFFI{heap(s.message), s.code});
}

// Counts the call, records the rendered arguments, then completes as the script says. It refuses
// outright, calls back before returning, or calls back from a thread 5 ms later, so the wrapper
// sees the callback after the function has returned.
template <class Callback>
ResultFFI complete(std::string seen, Callback cb, void* ctx) {
  ++g_engine.calls;
  g_engine.seen = std::move(seen);
  // Copied because the thread needs its own script; with_engine replaces g_engine.script before
  // the next operation.
  const Script s = g_engine.script;
  // A refusal returns without starting a thread, which is what the refusal test checks through
  // later.joinable().
  if (s.returned.code != 0) return s.returned;
  if (s.inside) {
    deliver(cb, ctx, s);
  } else {
    // Only one thread exists at a time. Assigning to a joinable std::thread terminates the
    // program, so with_engine must join before the next call.
    g_engine.later = std::thread([cb, ctx, s] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      deliver(cb, ctx, s);
    });
  }
  // Here returned has code 0: the call is accepted and the callback is pending or already done.
  return s.returned;
}

// Each entry renders its arguments in the order of its C signature. For example, the reshare and
// recipient entries put ids before room, while keygen and the importer put room before ids.
const detail::EcdsaFunctions kRecorder{
    .keygen = [](uint16_t n, uint16_t t, ConstStr secret, RoomArgs room, ConstStrArray ids, DoubleResultCallback cb,
                 void* ctx) {
      return complete("keygen n=" + std::to_string(n) + " t=" + std::to_string(t) + " secret=" + render(secret) + " " +
                          render(room) + " ids=" + render(ids),
                      cb, ctx);
    },
    .sign = [](ConstStr share, ConstStr hash, RoomArgs room, U32Array path, SingleResultCallback cb, void* ctx) {
      return complete("sign share=" + render(share) + " hash=" + render(hash) + " " + render(room) +
                          " path=" + render(path),
                      cb, ctx);
    },
    .refresh = [](ConstStr share, RoomArgs room, DoubleResultCallback cb, void* ctx) {
      return complete("refresh share=" + render(share) + " " + render(room), cb, ctx);
    },
    .reshare_new_party = [](uint16_t t, ConstStr secret, ConstStrArray ids, RoomArgs room, DoubleResultCallback cb,
                            void* ctx) {
      return complete("reshare_new t=" + std::to_string(t) + " secret=" + render(secret) + " ids=" + render(ids) +
                          " " + render(room),
                      cb, ctx);
    },
    .reshare_remaining_party = [](uint16_t t, ConstStr share, ConstStrArray ids, RoomArgs room,
                                  DoubleResultCallback cb, void* ctx) {
      return complete("reshare_remaining t=" + std::to_string(t) + " share=" + render(share) + " ids=" +
                          render(ids) + " " + render(room),
                      cb, ctx);
    },
    .import_private_key_importer = [](uint16_t t, ConstStr key, ConstStr secret, RoomArgs room, ConstStrArray ids,
                                      ConstStr chaincode, DoubleResultCallback cb, void* ctx) {
      return complete("importer t=" + std::to_string(t) + " key=" + render(key) + " secret=" + render(secret) + " " +
                          render(room) + " ids=" + render(ids) + " chaincode=" + render(chaincode),
                      cb, ctx);
    },
    .import_private_key_recipient = [](uint16_t t, ConstStr secret, ConstStrArray ids, RoomArgs room,
                                       DoubleResultCallback cb, void* ctx) {
      return complete("recipient t=" + std::to_string(t) + " secret=" + render(secret) + " ids=" + render(ids) + " " +
                          render(room),
                      cb, ctx);
    },
    .export_full_private_key = [](ConstStr share, ConstStr to, RoomArgs room, SingleResultCallback cb, void* ctx) {
      return complete("export share=" + render(share) + " to=" + render(to) + " " + render(room), cb, ctx);
    },
};

// Runs one operation against the recorder with `script`.
template <class T>
T with_engine(Script script, boost::asio::awaitable<T> op) {
  // Resets the count and the record so each case sees only its own call.
  g_engine.script = std::move(script);
  g_engine.calls = 0;
  g_engine.seen.clear();
  T out = run(std::move(op));
  // Joined once the result is in hand, so no delivering thread survives into the next case or the
  // end of the test.
  if (g_engine.later.joinable()) g_engine.later.join();
  return out;
}

// 2 + 64 + 62 + 2 = 130 hex digits, which is 65 bytes in uncompressed form. The last byte, 0x3f,
// is odd, so the compressed prefix must be 0x03.
const std::string kKey130 = "04" + std::string(64, '1') + std::string(62, '2') + "3f";
// The hex of counting_key(0).
const std::string kCounting = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kHost = "relay.example:8443";
// 32 hex characters; the real engine refuses a room id of any other length.
const std::string kRoomHex = "0123456789abcdef0123456789abcdef";

// A well-formed double result: a 130-digit key and a share text.
Script keys_and_share() {
  Script s;
  s.first = kKey130;
  s.second = "the new share";
  return s;
}

using detail::kEngineEcdsa;

// ============================================================================
// What crosses the C interface
// ============================================================================

TEST(WrapperEcdsaCalls, ArgumentsAsTheEngineReceivesThem) {
  const Ecdsa::Share share{SecretText("abcdef")};
  MessageHash hash;
  // The bytes run f0…ff twice, which is the hash text the sign case expects.
  for (std::size_t i = 0; i < 32; ++i) hash.bytes[i] = static_cast<std::uint8_t>(0xF0 + (i % 16));
  const std::vector<KeygenId> ids = {"idA", "idB"};
  SecretArray<32> private_key = counting_key(0xA0);
  struct Case {
    const char* name;
    // Returns the operation's result rendered as text, so all cases share one check.
    std::function<Result<std::string, KarvoError>()> op;  // runs the operation, gives what it made
    std::string seen;
  };
  // Renders a key and share as key hex, a space, then the share text. A failure passes through
  // unchanged.
  auto key_share = [](const Result<Ecdsa::KeyShareResult, KarvoError>& r) -> Result<std::string, KarvoError> {
    if (!r) return Err(r.error());
    return crypto::to_hex(r->first.bytes) + " " + str(r->second.text);
  };
  // The rendering of the room arguments common to most cases.
  const std::string room = "room=\"" + kRoomHex + "\" host=\"" + kHost + "\"";
  const std::vector<Case> cases = {
      {"keygen",
       [&] {
         // n and t cross as given, the secret as the hex of counting_key(0), and the ids in order.
         return key_share(with_engine(keys_and_share(), detail::ecdsa_keygen(kRecorder, kHost, kRoomHex, 3, 2,
                                                                             counting_key(0), ids)));
       },
       "keygen n=3 t=2 secret=\"" + kCounting + "\" " + room + " ids=[\"idA\",\"idB\"]"},
      {"keygen, empty room and list",
       [&] {
         // An empty room string and an empty id list both cross as null with length 0, not as
         // pointers to empty storage.
         return key_share(
             with_engine(keys_and_share(), detail::ecdsa_keygen(kRecorder, kHost, "", 0, 0, counting_key(0), {})));
       },
       "keygen n=0 t=0 secret=\"" + kCounting + "\" room=null host=\"" + kHost + "\" ids=null"},
      {"keygen, an empty id in the list",
       [&] {
         // An empty host and an empty id both cross as null; the list itself is still passed.
         return key_share(with_engine(keys_and_share(), detail::ecdsa_keygen(kRecorder, "", kRoomHex, 1, 1,
                                                                             counting_key(0), {"", "x"})));
       },
       "keygen n=1 t=1 secret=\"" + kCounting + "\" room=\"" + kRoomHex + "\" host=null ids=[null,\"x\"]"},
      {"sign",
       [&] {
         Script s;
         // 146 hex digits make 73 bytes, the shortest signature the parser accepts.
         s.first = std::string(146, 'a');
         auto r = with_engine(s, detail::ecdsa_sign(kRecorder, kHost, kRoomHex, share, hash, {7, 0x80000000u}));
         if (!r) return Result<std::string, KarvoError>(Err(r.error()));
         return Result<std::string, KarvoError>(crypto::to_hex(r->bytes()));
       },
       "sign share=\"abcdef\" hash=\"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff" "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\" " + room +
           " path=[7,2147483648]"},
      {"sign, empty share and path",
       [&] {
         Script s;
         s.first = std::string(146, 'a');
         // An empty share and an empty path cross as null; the zero hash still crosses as 64 '0'
         // digits.
         auto r = with_engine(s, detail::ecdsa_sign(kRecorder, kHost, kRoomHex, Ecdsa::Share{}, MessageHash{}, {}));
         return Result<std::string, KarvoError>(r ? "ok" : r.error().to_string());
       },
       "sign share=null hash=\"" + std::string(64, '0') + "\" " + room + " path=null"},
      {"refresh",
       [&] { return key_share(with_engine(keys_and_share(), detail::ecdsa_refresh(kRecorder, kHost, kRoomHex, share))); },
       "refresh share=\"abcdef\" " + room},
      {"reshare as a new party",
       [&] {
         // The reshare entry's rendering puts ids before room, following its parameter order.
         return key_share(with_engine(keys_and_share(), detail::ecdsa_reshare_new_party(kRecorder, kHost, kRoomHex, 4,
                                                                                        counting_key(0), ids)));
       },
       "reshare_new t=4 secret=\"" + kCounting + "\" ids=[\"idA\",\"idB\"] " + room},
      {"reshare as a remaining party",
       [&] {
         return key_share(with_engine(keys_and_share(), detail::ecdsa_reshare_remaining_party(
                                                            kRecorder, kHost, kRoomHex, 5, share, {"idC"})));
       },
       "reshare_remaining t=5 share=\"abcdef\" ids=[\"idC\"] " + room},
      {"import as the importer: no chain code",
       [&] {
         // The ECDSA importer is called here without a chain code, and it crosses as null.
         return key_share(with_engine(keys_and_share(), detail::ecdsa_import_private_key_importer(
                                                            kRecorder, kHost, kRoomHex, 2, private_key,
                                                            counting_key(0), ids)));
       },
       "importer t=2 key=\"a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf\" secret=\"" + kCounting +
           "\" " + room + " ids=[\"idA\",\"idB\"] chaincode=null"},
      {"import as a recipient",
       [&] {
         // The empty id list crosses as null.
         return key_share(with_engine(keys_and_share(), detail::ecdsa_import_private_key_recipient(
                                                            kRecorder, kHost, kRoomHex, 2, counting_key(0), {})));
       },
       "recipient t=2 secret=\"" + kCounting + "\" ids=null " + room},
      {"export",
       [&] {
         Script s;
         s.first = "xprv-text";
         auto r = with_engine(s, detail::ecdsa_export_full_private_key(kRecorder, kHost, kRoomHex, share, "target"));
         if (!r) return Result<std::string, KarvoError>(Err(r.error()));
         // The export target's result renders as its key text; an absent key renders as
         // "<absent>".
         return Result<std::string, KarvoError>(r->has_value() ? str(**r) : "<absent>");
       },
       "export share=\"abcdef\" to=\"target\" " + room},
  };
  // Every case must make exactly one engine call, match its recorded rendering, and succeed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = c.op();
    EXPECT_EQ(g_engine.calls, 1);
    EXPECT_EQ(g_engine.seen, c.seen);
    EXPECT_TRUE(made.ok()) << text_of(made);
  }
}

TEST(WrapperEcdsaCalls, ResultsParsed) {
  {
    // Parses the key from kKey130 and takes the share text verbatim.
    auto r = with_engine(keys_and_share(),
                         detail::ecdsa_keygen(kRecorder, kHost, kRoomHex, 3, 2, counting_key(0), {"a"}));
    ASSERT_TRUE(r.ok()) << text_of(r);
    EXPECT_EQ(crypto::to_hex(r->first.bytes), kKey130);
    EXPECT_EQ(r->first.compressed()[0], 0x03);  // Y ends in 0x3f: odd
    EXPECT_EQ(str(r->second.text), "the new share");
  }
  {
    // r || s || v (as the engine writes it: 27) || DER: 73 bytes.
    const std::string der = "3006020101020102";
    Script s;
    // 64 + 64 digits of r and s, "1b" for v = 27, and 16 digits of DER. That is 146 digits, or 32
    // + 32 + 1 + 8 = 73 bytes, the lower bound.
    s.first = std::string(64, '1') + std::string(64, '2') + "1b" + der;
    auto r = with_engine(s, detail::ecdsa_sign(kRecorder, kHost, kRoomHex, Ecdsa::Share{SecretText("x")},
                                               MessageHash{}, {}));
    ASSERT_TRUE(r.ok()) << text_of(r);
    // r is all 0x11 bytes and s all 0x22 bytes, so the first and last bytes show the halves were
    // not swapped.
    EXPECT_EQ(r->r()[0], 0x11);
    EXPECT_EQ(r->s()[31], 0x22);
    EXPECT_EQ(r->v(), 27);
    EXPECT_EQ(crypto::to_hex(r->der()), der);
  }
  {
    // The empty text (NULL, 0) at a party other than the export target.
    Script s;
    // With no first text scripted, the callback delivers null with length 0, which reads as "not
    // the target".
    auto r = with_engine(s, detail::ecdsa_export_full_private_key(kRecorder, kHost, kRoomHex,
                                                                  Ecdsa::Share{SecretText("x")}, "t"));
    ASSERT_TRUE(r.ok()) << text_of(r);
    EXPECT_FALSE(r->has_value());
  }
}

// Whatever the engine hands back that is not in its documented form is the
// wrapper's Internal error, never a crash or a trusted value.
TEST(WrapperEcdsaCalls, MalformedResultsAreInternal) {
  struct Case {
    const char* name;
    std::optional<std::string> first, second;
    std::string expected;
  };
  // Ends on a UTF-8 lead byte with no continuation byte.
  const std::string bad_utf8 = "ab\xC3";
  // 129 digits is odd and cannot decode, 'g' is not hex, and an absent key is empty. All three
  // fail decoding and give "internal FFI error", while UTF-8 failures in either text carry their
  // own message.
  const std::vector<Case> key_cases = {
      {"key one digit short", kKey130.substr(1), "s", "Internal error: internal FFI error"},
      {"key with a g", kKey130.substr(0, 129) + "g", "s", "Internal error: internal FFI error"},
      {"no key", std::nullopt, "s", "Internal error: internal FFI error"},
      {"key not UTF-8", bad_utf8, "s", "Internal error: [KARVO] invalid utf8 in ConstStr"},
      {"share not UTF-8", kKey130, bad_utf8, "Internal error: [KARVO] invalid utf8 in ConstStr"},
  };
  for (const auto& c : key_cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.first = c.first;
    s.second = c.second;
    EXPECT_EQ(text_of(with_engine(s, detail::ecdsa_refresh(kRecorder, kHost, kRoomHex, Ecdsa::Share{SecretText("x")}))),
              c.expected);
  }
  // An odd length and a 'z' fail at hex decoding, before any length check. Only text that decodes
  // reaches the 73..137 byte bound: 144 digits are 72 bytes, 276 are 138, and an absent text is 0.
  const std::vector<Case> signature_cases = {
      {"odd length", std::string(147, 'a'), std::nullopt, "Internal error: internal FFI error"},
      {"not hex", std::string(145, 'a') + "z", std::nullopt, "Internal error: internal FFI error"},
      {"72 bytes", std::string(144, 'a'), std::nullopt,
       "Internal error: Invalid signature length, expected between 73..137 bytes, found: 72"},
      {"138 bytes", std::string(276, 'a'), std::nullopt,
       "Internal error: Invalid signature length, expected between 73..137 bytes, found: 138"},
      {"empty", std::nullopt, std::nullopt,
       "Internal error: Invalid signature length, expected between 73..137 bytes, found: 0"},
  };
  for (const auto& c : signature_cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.first = c.first;
    EXPECT_EQ(text_of(with_engine(s, detail::ecdsa_sign(kRecorder, kHost, kRoomHex, Ecdsa::Share{SecretText("x")},
                                                        MessageHash{}, {}))),
              c.expected);
  }
  {
    // Bad UTF-8 in an export result is refused like a bad key text.
    Script s;
    s.first = bad_utf8;
    EXPECT_EQ(text_of(with_engine(s, detail::ecdsa_export_full_private_key(kRecorder, kHost, kRoomHex,
                                                                           Ecdsa::Share{SecretText("x")}, "t"))),
              "Internal error: [KARVO] invalid utf8 in ConstStr");
  }
  {
    // A failure whose message is not UTF-8.
    Script s;
    // A readable -8 becomes an Executor error, as the next test shows. This message cannot be
    // read, so the result is Internal instead.
    s.code = -8;
    s.message = "Error \xFF";
    EXPECT_EQ(text_of(with_engine(s, detail::ecdsa_refresh(kRecorder, kHost, kRoomHex, Ecdsa::Share{SecretText("x")}))),
              "Internal error: [KARVO] Invalid UTF-8 in HeapString from FFI");
  }
}

TEST(WrapperEcdsaCalls, FailuresRefusalsAndEarlyCallbacks) {
  {
    // Refused at once: the error, no callback, the context freed here.
    Script s;
    // Code -10 maps to the Invalid keygen ID kind, and its message is kept after the kind's label.
    s.returned = ResultFFI{heap("Error Kind: Invalid keygenId, Context: x"), -10};
    auto r = with_engine(s, detail::ecdsa_keygen(kRecorder, kHost, kRoomHex, 3, 2, counting_key(0), {"x"}));
    EXPECT_EQ(text_of(r), "Invalid keygen ID: Error Kind: Invalid keygenId, Context: x");
    // No thread was started, so the wrapper must have finished without waiting for a callback.
    EXPECT_FALSE(g_engine.later.joinable());
  }
  {
    // A failure through the callback.
    Script s;
    // Code -8 through the callback maps to the Executor error kind.
    s.code = -8;
    s.message = "Error Kind: Error in MPC Executor, Context: boom";
    auto r = with_engine(s, detail::ecdsa_export_full_private_key(kRecorder, kHost, kRoomHex,
                                                                  Ecdsa::Share{SecretText("x")}, "t"));
    EXPECT_EQ(text_of(r), "Executor error: Error Kind: Error in MPC Executor, Context: boom");
  }
  {
    // The callback before the function has returned, single and double.
    Script s = keys_and_share();
    // The callback runs inside the engine function, before it returns; the wrapper must still
    // collect the result.
    s.inside = true;
    auto pair = with_engine(s, detail::ecdsa_import_private_key_recipient(kRecorder, kHost, kRoomHex, 2,
                                                                          counting_key(0), {}));
    ASSERT_TRUE(pair.ok()) << text_of(pair);
    EXPECT_EQ(str(pair->second.text), "the new share");
    // The same check for a single-result call.
    Script one;
    one.inside = true;
    one.first = "xprv-inside";
    auto key = with_engine(one, detail::ecdsa_export_full_private_key(kRecorder, kHost, kRoomHex,
                                                                      Ecdsa::Share{SecretText("x")}, "t"));
    ASSERT_TRUE(key.ok()) << text_of(key);
    EXPECT_EQ(str(key->value()), "xprv-inside");
  }
}

// ============================================================================
// The real engine
// ============================================================================

const std::string kAliceSecret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
// A well-formed keygen id for the engine tests; per the independent values above, it belongs to
// kAliceSecret's key pair.
const std::string kAliceId = "9xgMXw7nrN39BoN9rJuGV6B9LwBNYXAJAMfeACcdyLMP";

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
KeygenPrivateKey alice() {
  KeygenPrivateKey k;
  EXPECT_TRUE(crypto::from_hex_into(kAliceSecret, k.span()).ok());
  return k;
}

// Each operation reaches its own engine function: the engine's refusal names
// the argument that function checks.
TEST(WrapperEcdsaEngine, EachOperationReachesItsFunction) {
  // Every case below expects an argument refusal, so this address is not expected to answer.
  const Ecdsa ecdsa("127.0.0.1:9");
  const Ecdsa::Share empty{};
  struct Case {
    const char* name;
    std::function<std::string()> op;
    std::string expected;
  };
  // 9000 exceeds 8192. An empty room has length 0, not 32. An empty share is out of bounds. "0" is
  // not valid hex. An all-zero keygen secret is refused as a key. A threshold of 0 is refused. '0'
  // is not a base58 character. An empty id decodes to 0 bytes. The last case shows the host is
  // checked before the empty room and share.
  const std::vector<Case> cases = {
      {"keygen", [&] { return text_of(run(ecdsa.keygen(kRoomHex, 3, 9000, alice(), {kAliceId}))); },
       "Invalid number of parties: Error Kind: Invalid number of parties, Context: invalid number of parties: 9000 "
       "(must be between 1..=8192)"},
      {"keygen, empty room", [&] { return text_of(run(ecdsa.keygen("", 3, 2, alice(), {kAliceId}))); },
       "Invalid UUID: Error Kind: Invalid UUID, Context: Invalid string length, expected 32 characters, found: 0"},
      {"sign", [&] { return text_of(run(ecdsa.sign(kRoomHex, empty, MessageHash{}, {}))); },
       "Invalid secret share: Error Kind: Invalid secret Share, Context: Invalid secret share: Out of bounds"},
      {"refresh", [&] { return text_of(run(ecdsa.refresh(kRoomHex, Ecdsa::Share{SecretText("0")}))); },
       "Invalid secret share: Error Kind: Invalid secret Share, Context: Invalid hex encoding"},
      {"reshare as a new party",
       [&] { return text_of(run(ecdsa.reshare_new_party(kRoomHex, 2, KeygenPrivateKey{}, {kAliceId}))); },
       "Invalid keygen keypair: Error Kind: Invalid keypair from initKeygen, Context: Invalid keypair: Invalid private "
       "key"},
      {"reshare as a remaining party",
       [&] { return text_of(run(ecdsa.reshare_remaining_party(kRoomHex, 0, empty, {}))); },
       "Invalid number of parties: Error Kind: Invalid number of parties, Context: invalid number of parties: 0 "
       "(must be between 1..=8192)"},
      {"import as the importer",
       [&] {
         return text_of(run(ecdsa.import_private_key_importer(kRoomHex, 2, SecretArray<32>{}, alice(), {"0"})));
       },
       "Invalid keygen ID: Error Kind: Invalid keygenId, Context: Invalid bs58 encoding: provided string contained "
       "invalid character '0' at byte 0"},
      {"import as a recipient",
       [&] { return text_of(run(ecdsa.import_private_key_recipient(kRoomHex, 2, alice(), {""}))); },
       "Invalid keygen ID: Error Kind: Invalid keygenId, Context: Invalid key length, expected 32 bytes, found: 0"},
      {"export", [&] { return text_of(run(ecdsa.export_full_private_key(kRoomHex, empty, kAliceId))); },
       "Invalid secret share: Error Kind: Invalid secret Share, Context: Invalid secret share: Out of bounds"},
      {"a bad host first", [&] { return text_of(run(Ecdsa("a b").refresh("", empty))); },
       "Invalid host URL: Error Kind: Invalid host URL, Context: Invalid host address: invalid uri character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op(), c.expected);
  }
}

// Runs the awaitables side by side on one thread and returns their results.
template <class T>
std::vector<T> run_all(std::vector<boost::asio::awaitable<T>> ops) {
  // All awaitables run on one io_context and one thread. The parties of a room must be in flight
  // together, and io.run returns only once all of them have finished.
  boost::asio::io_context io;
  std::vector<std::future<std::optional<T>>> futures;
  for (auto& op : ops) futures.push_back(boost::asio::co_spawn(io, optional_of(std::move(op)), boost::asio::use_future));
  io.run();
  std::vector<T> out;
  // Each future is ready because io.run has returned; its optional is dereferenced to take the
  // result.
  for (auto& f : futures) out.push_back(std::move(*f.get()));
  return out;
}

TEST(WrapperEcdsaEngine, KeygenSignAndExportThroughTheLocalRelay) {
  auto& relay = RelayEnvironment::relay();
  // Starts from a fresh relay so rooms from other tests do not interfere.
  relay.reset();
  const Ecdsa ecdsa(relay.host());
  const SecretText api_key(relay.api_key().begin(), relay.api_key().end());
  std::vector<std::pair<KeygenId, KeygenPrivateKey>> parties;
  // Three keygen identities; each party keeps its secret and shares its id.
  for (int i = 0; i < 3; ++i) parties.push_back(*Ecdsa::init_keygen());
  std::vector<KeygenId> ids;
  for (const auto& p : parties) ids.push_back(p.first);

  // A room sized for the three parties of the keygen.
  auto room = run(ecdsa.create_room(3, api_key));
  ASSERT_TRUE(room.ok()) << text_of(room);
  std::vector<boost::asio::awaitable<Result<Ecdsa::KeyShareResult, KarvoError>>> keygens;
  // Each party runs keygen with n = 3, t = 2, its own secret, and all three ids.
  for (const auto& p : parties) keygens.push_back(ecdsa.keygen(*room, 3, 2, p.second, ids));
  auto keys = run_all(std::move(keygens));
  for (const auto& k : keys) {
    ASSERT_TRUE(k.ok()) << text_of(k);
    // Every party must end with the same uncompressed group key.
    EXPECT_EQ(k->first, keys[0]->first);
    EXPECT_EQ(k->first.bytes[0], 0x04);
  }

  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey group;
  // The group key is parsed from its 65-byte uncompressed form; it is compared with the exported
  // secret's key at the end.
  ASSERT_EQ(secp256k1_ec_pubkey_parse(ctx, &group, keys[0]->first.bytes.data(), 65), 1);

  MessageHash hash;
  hash.bytes.fill(0x5A);
  // A room for two signers: shares 1 and 2 sign, and share 0 does not take part.
  room = run(ecdsa.create_room(2, api_key));
  ASSERT_TRUE(room.ok());
  std::vector<boost::asio::awaitable<Result<EcdsaSignature, KarvoError>>> signs;
  signs.push_back(ecdsa.sign(*room, keys[1]->second, hash, {1, 2}));
  signs.push_back(ecdsa.sign(*room, keys[2]->second, hash, {1, 2}));
  auto sigs = run_all(std::move(signs));
  ASSERT_TRUE(sigs[0].ok()) << text_of(sigs[0]);
  ASSERT_TRUE(sigs[1].ok()) << text_of(sigs[1]);
  // Both signers must produce the identical signature.
  EXPECT_EQ(*sigs[0], *sigs[1]);
  // Signed along 1/2: the key that verifies it is the derived one.
  const std::uint32_t path[] = {1, 2};
  // Derived from share 0, which did not sign; the key along 1/2 must still be the one that
  // verifies.
  auto child = Ecdsa::derive_pubkey(keys[0]->second, path);
  ASSERT_TRUE(child.ok()) << text_of(child);
  secp256k1_pubkey child_key;
  ASSERT_EQ(secp256k1_ec_pubkey_parse(ctx, &child_key, child->bytes.data(), 65), 1);
  std::array<std::uint8_t, 64> rs{};
  // The first 64 bytes are r then s, the compact form secp256k1 parses.
  std::copy(sigs[0]->bytes().begin(), sigs[0]->bytes().begin() + 64, rs.begin());
  secp256k1_ecdsa_signature sig;
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(ctx, &sig, rs.data()), 1);
  EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &sig, hash.bytes.data(), &child_key), 1);
  EXPECT_GE(sigs[0]->v(), 27);
  secp256k1_ecdsa_recoverable_signature recoverable;
  // v is stored as 27 plus the recovery id, so subtracting 27 gives the id libsecp256k1 expects.
  ASSERT_EQ(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &recoverable, rs.data(), sigs[0]->v() - 27), 1);
  secp256k1_pubkey recovered;
  ASSERT_EQ(secp256k1_ecdsa_recover(ctx, &recovered, &recoverable, hash.bytes.data()), 1);
  // The key recovered from the signature must be the derived key.
  EXPECT_EQ(secp256k1_ec_pubkey_cmp(ctx, &recovered, &child_key), 0);

  room = run(ecdsa.create_room(2, api_key));
  ASSERT_TRUE(room.ok());
  std::vector<boost::asio::awaitable<Result<std::optional<SecretText>, KarvoError>>> exports;
  // Parties 0 and 2 export to ids[0], so only party 0 is the target and receives the key.
  exports.push_back(ecdsa.export_full_private_key(*room, keys[0]->second, ids[0]));
  exports.push_back(ecdsa.export_full_private_key(*room, keys[2]->second, ids[0]));
  auto exported = run_all(std::move(exports));
  ASSERT_TRUE(exported[0].ok()) << text_of(exported[0]);
  ASSERT_TRUE(exported[1].ok()) << text_of(exported[1]);
  EXPECT_FALSE(exported[1]->has_value());
  ASSERT_TRUE(exported[0]->has_value());
  // With an empty path, the secret is the exported root key, which must correspond to the
  // undervied group key.
  auto secret = Ecdsa::derive_private_key_from_xpriv(std::string_view(exported[0]->value()), {});
  ASSERT_TRUE(secret.ok()) << text_of(secret);
  secp256k1_pubkey from_secret;
  ASSERT_EQ(secp256k1_ec_pubkey_create(ctx, &from_secret, secret->data()), 1);
  EXPECT_EQ(secp256k1_ec_pubkey_cmp(ctx, &from_secret, &group), 0);
  // Destroyed only on the path where every ASSERT passed; an earlier ASSERT returns from the test
  // first.
  secp256k1_context_destroy(ctx);
}

}  // namespace
}  // namespace lumenar::wrapper

// The ECDSA functions of the engine's C interface, called from C
// (c_api_ecdsa_check.c) with C records and C callbacks.
//
// Independent values:
// - X25519 key pairs of RFC 7748 section 6.1 (Alice, Bob); base58 of their
//   public keys made with Python's base58 package.
// - Signatures, public keys and exported keys are checked with
//   libsecp256k1 directly (verify, recover, DER, pubkey_create).
#include "c_api_ecdsa_check.h"

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hex.hpp"
#include "c_api_support.hpp"
#include "executor/c_api.hpp"
#include "relay_process.hpp"
#include "server_tools/trust.hpp"

namespace lumenar::executor::c_api {
namespace {

using namespace std::chrono_literals;
using relay::testing::RelayEnvironment;
using namespace test_support;

// AddGlobalTestEnvironment takes ownership of the relay environment and runs its set-up before any
// test. The returned pointer is kept only so that registration happens during static
// initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RelayEnvironment);

// ---- Values ----

const std::string kAliceSecret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
// Alice's public key goes into the format 3 share text after her secret, so the share's own party
// list holds exactly Alice's transport pair.
const std::string kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
// The default export target and the first default keygen identifier. It names the only party of
// the format 3 share, which is why exporting to it passes the run's party-list check.
const std::string kAliceId = "9xgMXw7nrN39BoN9rJuGV6B9LwBNYXAJAMfeACcdyLMP";
// Bob is no party of the format 3 share, so exporting to him is accepted by validation but fails
// inside the run.
const std::string kBobId = "Fz21Bh7WKCb2CUZNm9WbhhuqBqVR4bXJzEMpb3PpfCCe";
// The share's secret scalar and the private key of the import cases: both
// must stay out of every message and log line.
const std::string kShareSecret = "3e0adb825014f2877ea553181fa54e3a3d163aebf380ebc82ff76569010c311e";
// The importer's default private key. Dropping its first digit gives 63 hex characters, which
// breaks the private_key argument.
const std::string kPrivateKey = "1f165574c90426eab7f9e0b08e478fbab5d31cd5695187a22647cb6846d9590f";
// Checked against every failure line and message while a LogCapture lives.
const SecretTexts kSecrets{kAliceSecret, kShareSecret, kPrivateKey};
// A 64-digit chain code used in the format 3 share text.
const std::string kChain(64, '7');
// Exactly 32 characters: the room breaker's expected text shows that the engine requires this
// length and reports any other, e.g. 4 for "0123".
const std::string kRoom = "0123456789abcdef0123456789abcdef";
// Nobody listens there: an accepted call's run fails when it connects.
const std::string kNowhere = "127.0.0.1:9";

// The public key of a secret, by libsecp256k1, uncompressed (65 bytes).
std::string secp_public(const std::string& secret_hex) {
  // The context is created once on first use and kept for the whole process, so repeated key
  // checks share it.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  // Dereferences the parsed hex without a check, so callers must pass valid hex. Every caller
  // passes a 64-digit secret or an exported key.
  const auto secret = *crypto::from_hex(secret_hex);
  secp256k1_pubkey pub;
  // A failed creation is only reported, not fatal. The serialised bytes that follow would then
  // come from an unset key.
  EXPECT_EQ(secp256k1_ec_pubkey_create(ctx, &pub, secret.data()), 1);
  unsigned char out[65];
  size_t len = sizeof out;
  secp256k1_ec_pubkey_serialize(ctx, out, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  // 65 bytes become 130 hex digits: "04", then 64 digits of x, then 64 digits of y.
  return crypto::to_hex(std::span<const std::uint8_t>(out, len));
}

// Format 3, one party of one: the key kShareSecret, Alice's transport pair.
std::string format3_share() {
  // Derives the compressed key from libsecp256k1's uncompressed one, so the share text carries a
  // key that is independent of the engine. For example, if the last byte of y (hex digits 128–129)
  // is odd, the prefix is "03", otherwise "02", followed by the 64 x digits.
  const std::string compressed = [] {
    const std::string full = secp_public(kShareSecret);
    const bool odd = (std::stoi(full.substr(128, 2), nullptr, 16) & 1) != 0;
    return std::string(odd ? "03" : "02") + full.substr(2, 64);
  }();
  return "03000000" + kShareSecret + compressed + kChain + "010001000100" + kAliceSecret + "01" + "0100" +
         kAlicePublic;
}

// Format 0 (fixed-width) with the public key's length field replaced.
std::string format0_share_with_key_length(const std::string& length_le) {
  // The caller's 16 hex digits take the length field's place. The key that follows is 66 hex
  // digits, i.e. 33 bytes, so only the field value "2100000000000000" (33, little-endian) matches
  // the bytes actually present.
  return "00000000" + kShareSecret + length_le + "02766e0751810872f27ec0cf7b8479c248a6f2d739bc23bedd7d9632af98a50620" +
         "010001000100" + kAliceSecret + "0100000000000000" + "0100" + kAlicePublic;
}

// ---- Arguments, owned, and their C records ----

// A text argument; `null` passes (NULL, length of `text`).
struct Text {
  // The argument's content; its size is also passed as the length when `null` is set.
  std::string text;
  // When set, the record carries a null pointer with a non-zero length. This produces the engine's
  // "null pointer, but length" errors.
  bool null = false;
};

// Every default is valid for every checked function, so a test changes only what it means to
// break. Because the default host has no listener, an accepted call still ends in a callback with
// -8.
struct Args {
  KarvoCheckFunction function = KARVO_CHECK_KEYGEN;
  // The default host has no listener, so accepted calls fail only once their run connects.
  Text host{kNowhere};
  Text room{kRoom};
  std::uint16_t n = 3;
  std::uint16_t t = 2;
  Text keygen_secret{kAliceSecret};
  // Built at construction time from libsecp256k1's key, so every Args holds a share text that
  // passes validation.
  Text secret_share{format3_share()};
  Text msg_hash{std::string(64, 'a')};
  Text export_to{kAliceId};
  Text private_key{kPrivateKey};
  // An empty chain code is accepted: the chaincode breaker's text allows an empty string as "no
  // chaincode".
  Text chaincode{};
  std::vector<Text> keygen_ids{{kAliceId}, {kBobId}};
  // Set to n, this passes a null array pointer with count n. The validation cases show a count of
  // 0 is accepted and a count of 2 is refused.
  std::optional<std::uint64_t> ids_null_count;  // a null list with this count
  // Empty by default, which the sign validation accepts.
  std::vector<std::uint32_t> path;
  // Same as ids_null_count, but for the derivation path. Count 0 is accepted and count 2 is
  // refused with code -11.
  std::optional<std::uint64_t> path_null_count;
  // Asks the C side to pass no callback; the engine checks this last in every function's order.
  bool null_callback = false;
};

// The record points into `t.text` without copying, so it is valid only while that Text lives and
// is unchanged.
ConstStr record_of(const Text& t) {
  // Keeps the real length beside the null pointer, e.g. {"12345", true} becomes (NULL, 5).
  if (t.null) return ConstStr{nullptr, t.text.size()};
  return ConstStr{t.text.data(), t.text.size()};
}

// Makes the call from C; the records borrow from `a` for its duration.
Outcome call(const Args& a, KarvoCheckDelivery* d) {
  // The id records must live until karvo_check_call returns. This vector ends with the function,
  // after the call.
  std::vector<ConstStr> ids;
  for (const auto& id : a.keygen_ids) ids.push_back(record_of(id));
  KarvoCheckArgs c{};
  c.n = a.n;
  c.t = a.t;
  c.keygen_secret = record_of(a.keygen_secret);
  c.secret_share = record_of(a.secret_share);
  c.msg_hash = record_of(a.msg_hash);
  c.export_to = record_of(a.export_to);
  c.private_key = record_of(a.private_key);
  c.chaincode = record_of(a.chaincode);
  c.room = RoomArgs{record_of(a.room), record_of(a.host)};
  // A set ids_null_count wins over the list contents, so a test can send a null list with any
  // count.
  c.keygen_ids = a.ids_null_count ? ConstStrArray{nullptr, *a.ids_null_count} : ConstStrArray{ids.data(), ids.size()};
  c.derivation_path = a.path_null_count ? U32Array{nullptr, *a.path_null_count} : U32Array{a.path.data(), a.path.size()};
  c.null_callback = a.null_callback ? 1 : 0;
  // take() turns the C result into an Outcome, with the code, the message and whether the message
  // was null.
  return take(karvo_check_call(a.function, &c, d));
}

// What a C caller saw of its callback.
struct Delivery {
  // The number of times the callback ran. Every check expects either 0 (refused) or 1 (accepted).
  int calls = 0;
  // Whether the callback ran before the C function had returned to its caller.
  bool before_return = false;
  std::int32_t code = 0;
  std::string message;
  // Both results start as null and become non-null only when the view carries a pointer. An
  // exported empty text is therefore seen as null.
  bool first_null = true, second_null = true;
  // Copies of the two results; they stay empty while the matching pointer is null.
  std::string first, second;
};

// Owns one C delivery record for its whole life. Copying is deleted because two owners would free
// the same record twice.
class CheckDelivery {
 public:
  // karvo_check_delivery_new and karvo_check_delivery_free pair up in the constructor and
  // destructor, so the record is freed exactly once.
  CheckDelivery() : d_(karvo_check_delivery_new()) {}
  ~CheckDelivery() { karvo_check_delivery_free(d_); }
  CheckDelivery(const CheckDelivery&) = delete;
  CheckDelivery& operator=(const CheckDelivery&) = delete;
  // Tests keep each CheckDelivery in a unique_ptr until their final checks, so a late callback is
  // still recorded, not lost.
  KarvoCheckDelivery* get() const noexcept { return d_; }

  // Waits for the first call, then a moment more for a wrong second one.
  Delivery wait(std::chrono::milliseconds limit = 120s) const {
    // After the first call arrives, a short 50 ms wait for a count of 2 lets a wrong second
    // callback show up in `calls`.
    wait_first(limit);
    karvo_check_wait(d_, 2, 50);
    return now();
  }
  void wait_first(std::chrono::milliseconds limit = 120s) const {
    // Expects karvo_check_wait to report at least 1 within the limit; otherwise the failure is
    // logged as "no callback".
    EXPECT_GE(karvo_check_wait(d_, 1, static_cast<int>(limit.count())), 1) << "no callback";
  }
  Delivery now() const {
    // Takes a snapshot; the copies below make the returned Delivery independent of the view's
    // pointers.
    const KarvoCheckView v = karvo_check_view(d_);
    Delivery out;
    out.calls = v.calls;
    out.before_return = v.before_return != 0;
    out.code = v.code;
    // Copies the message by its explicit length, so the text need not be NUL-terminated.
    out.message.assign(v.message, v.message_len);
    // Records nullness separately, so an absent result can be told apart from an empty one.
    out.first_null = v.first == nullptr;
    out.second_null = v.second == nullptr;
    if (v.first != nullptr) out.first.assign(v.first, v.first_len);
    if (v.second != nullptr) out.second.assign(v.second, v.second_len);
    return out;
  }

 private:
  // Owned: freed in the destructor.
  KarvoCheckDelivery* d_;
};

// ---- How each argument is broken, and what the engine then says ----

struct Breaker {
  // The label shown in traces; it says which argument is broken.
  const char* name;
  // Changes exactly one argument of an otherwise valid Args so that it fails validation.
  std::function<void(Args&)> apply;
  // The code the C function must return when this argument is the first bad one.
  std::int32_t code;
  // The exact text expected both in the returned message and in one log line.
  std::string message;
};

// "a b" contains a space; the expected context reports an invalid URI character.
const Breaker kHost{"host", [](Args& a) { a.host = {"a b"}; }, -2,
                    "Error Kind: Invalid host URL, Context: Invalid host address: invalid uri character"};
// A 4-character room id against the required 32, as the expected text shows.
const Breaker kRoomId{"room", [](Args& a) { a.room = {"0123"}; }, -1,
                      "Error Kind: Invalid UUID, Context: Invalid string length, expected 32 characters, found: 4"};
// Zero parties is below the accepted range of 1 to 8192.
const Breaker kN{"n", [](Args& a) { a.n = 0; }, -6,
                 "Error Kind: Invalid number of parties, Context: invalid number of parties: 0 (must be between "
                 "1..=8192)"};
// 9000 is above the 8192 limit and gets the same code as a bad n, with the value in the text.
const Breaker kT{"threshold", [](Args& a) { a.t = 9000; }, -6,
                 "Error Kind: Invalid number of parties, Context: invalid number of parties: 9000 (must be between "
                 "1..=8192)"};
// A "0x" prefix makes the secret 66 characters instead of 64, so the length check fails before any
// hex parsing.
const Breaker kKeygenSecret{
    "keygen_secret", [](Args& a) { a.keygen_secret = {"0x" + kAliceSecret}; }, -9,
    "Error Kind: Invalid keypair from initKeygen, Context: Invalid keypair length, expected 64 hex chars, found: 66"};
// The ids are checked in list order and only the first bad one is reported. Alice passes, the
// empty id fails with length 0, and "0OIl" is never reached.
const Breaker kKeygenIds{"keygen_ids", [](Args& a) { a.keygen_ids = {{kAliceId}, {""}, {"0OIl"}}; }, -10,
                         "Error Kind: Invalid keygenId, Context: Invalid key length, expected 32 bytes, found: 0"};
// One digit short: 63 of 64.
const Breaker kMsgHash{"msg_hash", [](Args& a) { a.msg_hash = {std::string(63, 'a')}; }, -4,
                       "Error Kind: Invalid message, Context: Invalid Hex length, expected 64 hex chars, found: 63"};
// "abc" cannot be parsed as hex, and it is refused before its length matters.
const Breaker kShare{"secret_share", [](Args& a) { a.secret_share = {"abc"}; }, -3,
                     "Error Kind: Invalid secret Share, Context: Invalid hex encoding"};
// A null path with count 2 is refused during argument reading. The same holds for the sign
// function, which is the only one that checks the path.
const Breaker kPath{"derivation_path", [](Args& a) { a.path_null_count = 2; }, -11,
                    "Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1), Context: "
                    "Received a slice with null pointer, but length: 2"};
// The expected context shows this target passes the 32-byte length check but is refused as a
// public key.
const Breaker kExportTo{"export_to", [](Args& a) { a.export_to = {std::string(32, '1')}; }, -10,
                        "Error Kind: Invalid keygenId, Context: Invalid key: Invalid Public Key."};
// One leading digit dropped, which leaves 63 digits.
const Breaker kPrivateKeyArg{"private_key", [](Args& a) { a.private_key = {kPrivateKey.substr(1)}; }, -15,
                             "Error Kind: Invalid private key: must be a hex string of length exactly 64, Context: "
                             "Invalid Hex length, expected 64 hex chars, found: 63"};
// 10 digits: neither empty nor 64.
const Breaker kChaincode{"chaincode", [](Args& a) { a.chaincode = {"0123456789"}; }, -20,
                         "Error Kind: Invalid chaincode: must be either an empty string(no chaincode) or a hex string "
                         "of length exactly 64, Context: Invalid Hex length, expected 64 hex chars, found: 10"};
// The null callback is last in every order, so it is reported only when all other arguments are
// valid.
const Breaker kCallback{"callback", [](Args& a) { a.null_callback = true; }, -253, "Error Kind: Null pointer"};

// Each function's arguments in the order the engine checks them. The first test proves the order
// by breaking a whole suffix at a time.
struct FunctionChecks {
  const char* name;
  KarvoCheckFunction function;
  std::vector<const Breaker*> order;
};

// A function-local static is built on first call. By then the namespace-scope Breakers it points
// to have been constructed.
const std::vector<FunctionChecks>& all_functions() {
  static const std::vector<FunctionChecks> functions = {
      {"keygen", KARVO_CHECK_KEYGEN, {&kHost, &kRoomId, &kN, &kT, &kKeygenSecret, &kKeygenIds, &kCallback}},
      {"sign", KARVO_CHECK_SIGN, {&kHost, &kRoomId, &kMsgHash, &kShare, &kPath, &kCallback}},
      {"refresh", KARVO_CHECK_REFRESH, {&kHost, &kRoomId, &kShare, &kCallback}},
      {"reshare_new_party", KARVO_CHECK_RESHARE_NEW_PARTY, {&kHost, &kRoomId, &kT, &kKeygenSecret, &kKeygenIds, &kCallback}},
      {"reshare_remaining_party", KARVO_CHECK_RESHARE_REMAINING_PARTY,
       {&kHost, &kRoomId, &kT, &kShare, &kKeygenIds, &kCallback}},
      {"export_full_private_key", KARVO_CHECK_EXPORT, {&kHost, &kRoomId, &kShare, &kExportTo, &kCallback}},
      {"import_private_key_recipient", KARVO_CHECK_IMPORT_RECIPIENT,
       {&kHost, &kRoomId, &kT, &kKeygenSecret, &kKeygenIds, &kCallback}},
      {"import_private_key_importer", KARVO_CHECK_IMPORT_IMPORTER,
       {&kHost, &kRoomId, &kT, &kKeygenSecret, &kKeygenIds, &kPrivateKeyArg, &kChaincode, &kCallback}},
  };
  // Returned by reference; the vector lives for the rest of the process.
  return functions;
}

// Secrets among the arguments: no part of them may reach a message or a log line.
void expect_no_secret_in(const std::string& text) {
  // Checks the same three secrets as kSecrets, applied to one text at a time.
  for (const std::string* secret : {&kAliceSecret, &kShareSecret, &kPrivateKey}) {
    // Tests 8-digit pieces at offsets 0, 8, …, 56 of each 64-digit secret. Any run of 15
    // consecutive secret digits contains one aligned piece, so a shorter fragment can slip past
    // but a longer one cannot.
    for (std::size_t at = 0; at + 8 <= secret->size(); at += 8) {
      EXPECT_EQ(text.find(secret->substr(at, 8)), std::string::npos) << "a secret in: " << text;
    }
  }
}

// An accepted call's one callback: the room is unreachable, so the run
// fails (when it connects, or before on a local check) with -8 and both
// results (NULL, 0).
void expect_one_failed_delivery(const Delivery& d) {
  // Exactly one callback; a second one would show up here after wait's extra 50 ms.
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(d.code, -8) << d.message;
  EXPECT_TRUE(d.first_null);
  EXPECT_TRUE(d.second_null);
  // The prefix is fixed; the context after it depends on where the run failed.
  EXPECT_TRUE(starts_with(d.message, "Error Kind: Error in MPC Executor, Context: ")) << d.message;
  expect_no_secret_in(d.message);
}

// ============================================================================
// Validation: every argument in its function's order
// ============================================================================

TEST(CApiEcdsaValidation, TheFirstFailingArgumentInOrderWithItsCodeAndText) {
  // Captures log lines for the whole test. Each check counts lines before and after a call, so
  // earlier lines with the same text do not count.
  LogCapture log;
  // Refused deliveries are kept to the end, so a late callback would still be counted rather than
  // lost with a freed record.
  std::vector<std::unique_ptr<CheckDelivery>> refused;
  // Accepted deliveries are waited for only after all calls have been made, so their failing runs
  // proceed together.
  std::vector<std::unique_ptr<CheckDelivery>> accepted;
  for (const auto& fn : all_functions()) {
    // Case k: the arguments before position k valid, the one at k and every
    // later one broken; only the one at k is reported.
    for (std::size_t k = 0; k <= fn.order.size(); ++k) {
      Args a;
      a.function = fn.function;
      // Breaking every later argument too means that a function checking them in another order
      // would report a different argument.
      for (std::size_t j = k; j < fn.order.size(); ++j) fn.order[j]->apply(a);
      const std::string name = std::string(fn.name) + ": " + (k < fn.order.size() ? fn.order[k]->name : "all valid");
      SCOPED_TRACE(name);
      // Counts matching lines before the call, so the check after the call needs exactly one new
      // line.
      const std::size_t lines =
          k < fn.order.size() ? lines_reporting(log, fn.order[k]->message).size() : std::size_t{0};
      auto delivery = std::make_unique<CheckDelivery>();
      const Outcome o = call(a, delivery->get());
      // With nothing broken, the call must be accepted with code 0 and a null message.
      if (k == fn.order.size()) {
        EXPECT_EQ(o.code, 0) << o.message;
        EXPECT_TRUE(o.message_null);
        accepted.push_back(std::move(delivery));
        continue;
      }
      EXPECT_EQ(o.code, fn.order[k]->code);
      EXPECT_EQ(o.message, fn.order[k]->message);
      expect_no_secret_in(o.message);
      // Logged once, with its debug form.
      const auto now = lines_reporting(log, o.message);
      // ASSERT, because the next line reads `now.back()` and needs a line that the call added.
      ASSERT_EQ(now.size(), lines + 1);
      // The logged line repeats the display text and then the error's debug form.
      EXPECT_TRUE(starts_with(now.back(), "Logic Error: display: " + o.message + ", debug: Error { kind: "))
          << now.back();
      expect_no_secret_in(now.back());
      refused.push_back(std::move(delivery));
    }
  }
  // Each accepted call gets one failing callback, because the default host has no listener.
  for (const auto& d : accepted) expect_one_failed_delivery(d->wait());
  // A refused call never calls back, also not later.
  for (const auto& d : refused) EXPECT_EQ(d->now().calls, 0);
}

// Checks boundaries and the order between two broken arguments, beyond one breaker per argument.
// Code 0 cases are accepted and must then fail only in their run.
TEST(CApiEcdsaValidation, MoreInputsOfEachArgument) {
  LogCapture log;
  // 64 zero digits: refused as a keygen secret but accepted as a hash, a chain code, and at
  // validation as a private key.
  const std::string zeros(64, '0');
  std::string upper = kAliceSecret;
  // An upper-case copy of Alice's secret, which must be accepted as hex like the lower-case one.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    KarvoCheckFunction function;
    std::function<void(Args&)> change;
    std::int32_t code;  // 0: accepted
    std::string message;
  };
  const std::vector<Case> cases = {
      {"keygen n 3, t 5: left to the operation", KARVO_CHECK_KEYGEN, [](Args& a) { a.t = 5; }, 0, ""},
      {"keygen n 8192, t 8192", KARVO_CHECK_KEYGEN, [](Args& a) { a.n = a.t = 8192; }, 0, ""},
      {"keygen n 8193", KARVO_CHECK_KEYGEN, [](Args& a) { a.n = 8193; }, -6,
       "Error Kind: Invalid number of parties, Context: invalid number of parties: 8193 (must be between 1..=8192)"},
      {"keygen secret of zeros", KARVO_CHECK_KEYGEN, [&](Args& a) { a.keygen_secret = {zeros}; }, -9,
       "Error Kind: Invalid keypair from initKeygen, Context: Invalid keypair: Invalid private key"},
      {"keygen secret in upper case", KARVO_CHECK_KEYGEN, [&](Args& a) { a.keygen_secret = {upper}; }, 0, ""},
      {"keygen secret with a g", KARVO_CHECK_KEYGEN,
       [](Args& a) { a.keygen_secret = {kAliceSecret.substr(0, 63) + "g"}; }, -9,
       "Error Kind: Invalid keypair from initKeygen, Context: Invalid hex encoding"},
      {"keygen ids: null list with a count", KARVO_CHECK_KEYGEN, [](Args& a) { a.ids_null_count = 2; }, -10,
       "Error Kind: Invalid keygenId, Context: Received a slice with null pointer, but length: 2"},
      {"keygen ids: null list without a count", KARVO_CHECK_KEYGEN, [](Args& a) { a.ids_null_count = 0; }, 0, ""},
      {"keygen ids: one twice", KARVO_CHECK_KEYGEN, [](Args& a) { a.keygen_ids = {{kBobId}, {kBobId}}; }, 0, ""},
      {"keygen ids: a 0 at byte 3", KARVO_CHECK_KEYGEN, [](Args& a) { a.keygen_ids = {{"abc0"}}; }, -10,
       "Error Kind: Invalid keygenId, Context: Invalid bs58 encoding: provided string contained invalid character "
       "'0' at byte 3"},
      {"keygen ids: 33 bytes", KARVO_CHECK_KEYGEN,
       [](Args& a) { a.keygen_ids = {{"JJEfe6DcPM2ziB2vfUWDV6aHVerXRGkv3TcyvJUNGHZz"}}; }, -10,
       "Error Kind: Invalid keygenId, Context: Invalid bs58 encoding: buffer provided to decode base58 encoded string "
       "into was too small"},
      {"keygen ids: an element null with a length", KARVO_CHECK_KEYGEN,
       [](Args& a) { a.keygen_ids = {{kAliceId}, {"12345", true}}; }, -10,
       "Error Kind: Invalid keygenId, Context: Received a slice with null pointer, but length: 5"},
      {"sign: bad host and bad hash", KARVO_CHECK_SIGN,
       [](Args& a) {
         // Both host and hash are broken; the host is reported because it comes first in sign's
         // order.
         a.host = {"relay example"};
         a.msg_hash = {"zz"};
       },
       -2, "Error Kind: Invalid host URL, Context: Invalid host address: invalid uri character"},
      {"sign: host null with a length", KARVO_CHECK_SIGN, [](Args& a) { a.host = {"abcd", true}; }, -2,
       "Error Kind: Invalid host URL, Context: Received a slice with null pointer, but length: 4"},
      {"sign: empty hash", KARVO_CHECK_SIGN, [](Args& a) { a.msg_hash = {""}; }, -4,
       "Error Kind: Invalid message, Context: Invalid Hex length, expected 64 hex chars, found: 0"},
      {"sign: hash of zeros", KARVO_CHECK_SIGN, [&](Args& a) { a.msg_hash = {zeros}; }, 0, ""},
      {"sign: path of count 0 at a null address", KARVO_CHECK_SIGN, [](Args& a) { a.path_null_count = 0; }, 0, ""},
      {"sign: path element 2^31 is the operation's", KARVO_CHECK_SIGN, [](Args& a) { a.path = {0x80000000u}; }, 0,
       ""},
      {"sign: share not UTF-8", KARVO_CHECK_SIGN, [](Args& a) { a.secret_share = {"abc\xFF"}; }, -3,
       "Error Kind: Invalid secret Share, Context: Received a str expected to be UTF8 but invalid: invalid utf-8 "
       "sequence of 1 bytes from index 3"},
      {"refresh: share null with a length", KARVO_CHECK_REFRESH, [](Args& a) { a.secret_share = {"12345", true}; },
       -3, "Error Kind: Invalid secret Share, Context: Received a slice with null pointer, but length: 5"},
      {"refresh: empty share", KARVO_CHECK_REFRESH, [](Args& a) { a.secret_share = {""}; }, -3,
       "Error Kind: Invalid secret Share, Context: Invalid secret share: Out of bounds"},
      // The old fixed-width format's key length is the share text's to
      // choose: refused from the bytes at hand, never allocated.
      {"refresh: format 0 key length 2^64-1", KARVO_CHECK_REFRESH,
       [](Args& a) { a.secret_share = {format0_share_with_key_length("ffffffffffffffff")}; }, -3,
       "Error Kind: Invalid secret Share, Context: Invalid secret share: Fixed-width record decoding failed"},
      {"refresh: format 0 key length 2^40", KARVO_CHECK_REFRESH,
       [](Args& a) { a.secret_share = {format0_share_with_key_length("0000000000010000")}; }, -3,
       "Error Kind: Invalid secret Share, Context: Invalid secret share: Fixed-width record decoding failed"},
      {"refresh: format 0 key length 33", KARVO_CHECK_REFRESH,
       [](Args& a) { a.secret_share = {format0_share_with_key_length("2100000000000000")}; }, 0, ""},
      {"export: empty target", KARVO_CHECK_EXPORT, [](Args& a) { a.export_to = {""}; }, -10,
       "Error Kind: Invalid keygenId, Context: Invalid key length, expected 32 bytes, found: 0"},
      {"export: share checked before target", KARVO_CHECK_EXPORT,
       [](Args& a) {
         // The share is checked before the export target, so "0" is reported and the empty target
         // is not.
         a.secret_share = {"0"};
         a.export_to = {""};
       },
       -3, "Error Kind: Invalid secret Share, Context: Invalid hex encoding"},
      {"importer: bad id and bad private key", KARVO_CHECK_IMPORT_IMPORTER,
       [](Args& a) {
         // The ids come before the private key in the importer's order, so the 'O' at byte 0 is
         // reported.
         a.keygen_ids = {{"O"}};
         a.private_key = {"x"};
       },
       -10,
       "Error Kind: Invalid keygenId, Context: Invalid bs58 encoding: provided string contained invalid character "
       "'O' at byte 0"},
      {"importer: private key with a g", KARVO_CHECK_IMPORT_IMPORTER,
       [](Args& a) { a.private_key = {"g" + kPrivateKey.substr(1)}; }, -15,
       "Error Kind: Invalid private key: must be a hex string of length exactly 64, Context: Invalid hex encoding"},
      {"importer: chain code of zeros", KARVO_CHECK_IMPORT_IMPORTER, [&](Args& a) { a.chaincode = {zeros}; }, 0, ""},
      {"importer: chain code 62 digits", KARVO_CHECK_IMPORT_IMPORTER,
       [&](Args& a) { a.chaincode = {zeros.substr(2)}; }, -20,
       "Error Kind: Invalid chaincode: must be either an empty string(no chaincode) or a hex string of length exactly "
       "64, Context: Invalid Hex length, expected 64 hex chars, found: 62"},
      {"importer: private key of zeros is the operation's", KARVO_CHECK_IMPORT_IMPORTER,
       [&](Args& a) { a.private_key = {zeros}; }, 0, ""},
  };
  // Both vectors hold their deliveries until the end, for the same reasons as in the first test.
  std::vector<std::unique_ptr<CheckDelivery>> refused, accepted;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Args a;
    a.function = c.function;
    c.change(a);
    // For accepted cases the message is empty, so this count is never checked.
    const std::size_t lines = lines_reporting(log, c.message).size();
    auto delivery = std::make_unique<CheckDelivery>();
    const Outcome o = call(a, delivery->get());
    EXPECT_EQ(o.code, c.code) << o.message;
    if (c.code == 0) {
      accepted.push_back(std::move(delivery));
      continue;
    }
    EXPECT_EQ(o.message, c.message);
    expect_no_secret_in(o.message);
    // Exactly one new log line carries the refusal text.
    EXPECT_EQ(lines_reporting(log, c.message).size(), lines + 1);
    refused.push_back(std::move(delivery));
  }
  for (const auto& d : accepted) expect_one_failed_delivery(d->wait());
  for (const auto& d : refused) EXPECT_EQ(d->now().calls, 0);
  // No line written during the whole test may contain a secret piece, including lines from the
  // accepted runs.
  for (const auto& line : log.lines()) expect_no_secret_in(line);
}

// The null lists carry the bare record as context, not a string's read error.
TEST(CApiEcdsaValidation, NullListsLogTheBareRecord) {
  // Each case compares the last log line exactly, including the error's debug form.
  LogCapture log;
  struct Case {
    const char* name;
    std::function<void(Args&)> change;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"keygen_ids", [](Args& a) { a.ids_null_count = 3; },
       "Logic Error: display: Error Kind: Invalid keygenId, Context: Received a slice with null pointer, but length: "
       "3, debug: Error { kind: InvalidKeygenId, inner: Some(NullPointerNonNullLength { len: 3 }) }"},
      {"derivation_path",
       [](Args& a) {
         // Only sign reads a derivation path, so the function changes from the default keygen.
         a.function = KARVO_CHECK_SIGN;
         a.path_null_count = 2;
       },
       "Logic Error: display: Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1), "
       "Context: Received a slice with null pointer, but length: 2, debug: Error { kind: InvalidDerivationElement, "
       "inner: Some(NullPointerNonNullLength { len: 2 }) }"},
      {"host", [](Args& a) { a.host = {"abcd", true}; },
       "Logic Error: display: Error Kind: Invalid host URL, Context: Received a slice with null pointer, but length: "
       "4, debug: Error { kind: InvalidHostUrl, inner: Some(NullPointerNonNullLength(NullPointerNonNullLength { len: "
       "4 })) }"},
  };
  // The default function is keygen, so the keygen_ids and host cases are keygen calls.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Args a;
    c.change(a);
    CheckDelivery delivery;
    // The whole log is counted, not just matching lines: the call must add exactly one line of any
    // kind.
    const std::size_t lines = log.lines().size();
    // Only a refusal is required here; the code itself is covered elsewhere.
    EXPECT_NE(call(a, delivery.get()).code, 0);
    ASSERT_EQ(log.lines().size(), lines + 1);
    // Requires the exact line, so the debug form of the inner null-pointer record is checked too.
    EXPECT_EQ(log.lines().back(), c.line);
  }
}

// ============================================================================
// Tasks: one callback per accepted call
// ============================================================================

// Runs that fail on a local check report through the callback, never through
// the function's own result: -8 with the operation's text, logged.
TEST(CApiEcdsaTasks, LocalFailuresOfTheRunComeThroughTheCallback) {
  // Every case must add exactly one log line, for the failure delivered through its callback.
  LogCapture log;
  struct Case {
    const char* name;
    std::function<void(Args&)> change;
    std::string context;
  };
  const std::vector<Case> cases = {
      {"sign along a hardened path", [](Args& a) {
         a.function = KARVO_CHECK_SIGN;
         // The path passes validation, which leaves 2^31 to the operation, and is then refused by
         // the run as "0/2147483648".
         a.path = {0, 0x80000000u};
       },
       "The derivation path contains an invalid derivation: `0/2147483648`"},
      {"export to a party without a share", [](Args& a) {
         a.function = KARVO_CHECK_EXPORT;
         // Bob's id is a valid key, but the format 3 share's party list holds only Alice.
         a.export_to = {kBobId};
       },
       "The provided public key(`" + kBobId + "`) doesn't exist in the party list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Args a;
    c.change(a);
    const std::size_t lines = log.lines().size();
    CheckDelivery delivery;
    // The call itself must succeed; the failure may only reach the caller through the callback.
    ASSERT_EQ(call(a, delivery.get()).code, 0);
    const Delivery d = delivery.wait();
    expect_one_failed_delivery(d);
    // The whole message is fixed: the executor prefix followed by the operation's text.
    EXPECT_EQ(d.message, "Error Kind: Error in MPC Executor, Context: " + c.context);
    // The run's failure is logged once, with an ExecutorError debug form.
    ASSERT_EQ(log.lines().size(), lines + 1);
    EXPECT_TRUE(starts_with(log.lines().back(), "Logic Error: display: " + d.message +
                                                    ", debug: Error { kind: ExecutorError, inner: Some(Error { inner: "))
        << log.lines().back();
  }
}

TEST(CApiEcdsaTasks, ExactlyOneCallbackAlsoWhenItComesBeforeTheReturn) {
  // Enough quick runs that some callbacks can arrive before their call returns.
  constexpr int kCalls = 200;
  std::vector<std::unique_ptr<CheckDelivery>> deliveries;
  Args a;
  a.function = KARVO_CHECK_SIGN;
  // With no network step, the callback can race the return of the call.
  a.path = {0x80000000u};  // the run ends at once, on its local check
  for (int i = 0; i < kCalls; ++i) {
    deliveries.push_back(std::make_unique<CheckDelivery>());
    // Each delivery record is kept in the vector until the checks at the end.
    ASSERT_EQ(call(a, deliveries.back()->get()).code, 0);
  }
  // First wait for every callback, then sleep once for all of them rather than 50 ms each.
  for (const auto& d : deliveries) d->wait_first();
  std::this_thread::sleep_for(100ms);  // time for a wrong second call
  int early = 0;
  for (const auto& d : deliveries) {
    const Delivery got = d->now();
    EXPECT_EQ(got.calls, 1);
    EXPECT_NE(got.code, 0);
    // Counted only for the report; the outcome depends on thread timing and is not asserted.
    early += got.before_return ? 1 : 0;
  }
  // Which way each call went is the scheduler's; every one got one callback.
  RecordProperty("callbacks_before_return", early);
}

// A caller that starts its next operation from inside a callback calls from
// an engine thread. Its new callback must still come from the pool, not from
// inside the call it is making (where the caller may hold its own locks).
thread_local bool t_inside_call = false;

// Shared state of one outer call and the call made from its callback. It is guarded by `m`, and
// `done` wakes the test when either count changes.
struct Chain {
  std::mutex m;
  std::condition_variable done;
  int outer_calls = 0;
  int inner_calls = 0;
  int inner_inside_call = 0;
  // Starts at 1, so an inner call that never happened cannot look like an accepted one (0).
  std::int32_t inner_returned = 1;
  std::int32_t inner_code = 0;
  // The engine borrows the path, share and hash pointers from here. The Chain must therefore stay
  // at one address until both callbacks have run.
  std::vector<std::uint32_t> path{0x80000000u};  // the run ends at once, on its local check
  std::string share = format3_share();
  std::string hash = std::string(64, 'a');
};

// Reads the thread-local flag first: it is true only if the engine ran this callback inside
// call_from_callback's inner call.
void chain_inner(void* ctx, const char*, std::uint64_t, ResultFFI status) {
  auto* c = static_cast<Chain*>(ctx);
  const bool inside = t_inside_call;
  // The callback frees the status message with the engine's own deallocator, before taking the
  // lock.
  karvo_dealloc_heap_string(status.message.ptr, status.message.len);
  std::lock_guard lock(c->m);
  c->inner_calls += 1;
  c->inner_inside_call += inside ? 1 : 0;
  c->inner_code = status.code;
  // Wakes the test, which waits until both counts reach 1.
  c->done.notify_all();
}

// The outer callback: the inner call made as `call` says, marked as being
// inside it, and what it returned recorded.
template <class Call>
void call_from_callback(void* ctx, ResultFFI status, Call call) {
  auto* c = static_cast<Chain*>(ctx);
  // Frees the outer status message before doing anything else.
  karvo_dealloc_heap_string(status.message.ptr, status.message.len);
  // The flag is set only on this thread and only for the inner call. A callback run on another
  // thread, or after the return, therefore sees false.
  t_inside_call = true;
  const ResultFFI r = call(*c);
  t_inside_call = false;
  // Frees the message of the inner call's own result, on acceptance as well as refusal.
  karvo_dealloc_heap_string(r.message.ptr, r.message.len);
  // The lock is taken only after the inner call returns. If the inner callback ran synchronously
  // it would take `m` itself, and holding `m` here would deadlock it.
  std::lock_guard lock(c->m);
  c->outer_calls += 1;
  c->inner_returned = r.code;
  c->done.notify_all();
}

void chain_outer(void* ctx, const char*, std::uint64_t, ResultFFI status) {
  // The inner sign uses the same hardened path, so its run also ends at once on the local check.
  call_from_callback(ctx, status, [](Chain& c) {
    return karvo_ecdsa_sign(ConstStr{c.share.data(), c.share.size()}, ConstStr{c.hash.data(), 64},
                            RoomArgs{ConstStr{kRoom.data(), kRoom.size()}, ConstStr{kNowhere.data(), kNowhere.size()}},
                            U32Array{c.path.data(), c.path.size()}, &chain_inner, &c);
  });
}

// The outer sign's quick failure triggers a second sign from its callback. The inner callback must
// then arrive from outside that inner call, with code -8.
TEST(CApiEcdsaTasks, ACallFromInsideACallbackIsAnsweredOutsideThatCall) {
  constexpr int kChains = 20;
  // unique_ptr keeps each Chain at a fixed address while the vector grows, because the engine
  // holds `&c`.
  std::vector<std::unique_ptr<Chain>> chains;
  for (int i = 0; i < kChains; ++i) {
    chains.push_back(std::make_unique<Chain>());
    Chain& c = *chains.back();
    const Outcome o = take(karvo_ecdsa_sign(ConstStr{c.share.data(), c.share.size()}, ConstStr{c.hash.data(), 64},
                                            RoomArgs{ConstStr{kRoom.data(), kRoom.size()},
                                                     ConstStr{kNowhere.data(), kNowhere.size()}},
                                            U32Array{c.path.data(), c.path.size()}, &chain_outer, &c));
    ASSERT_EQ(o.code, 0) << o.message;
  }
  for (const auto& c : chains) {
    std::unique_lock lock(c->m);
    // Waits up to 60 s for both callbacks of this chain; an ASSERT stops the test if they never
    // come.
    ASSERT_TRUE(c->done.wait_for(lock, 60s, [&] { return c->outer_calls == 1 && c->inner_calls == 1; }));
  }
  // Leaves time for any extra callback to raise a count above 1.
  std::this_thread::sleep_for(100ms);  // time for a wrong second call
  for (const auto& c : chains) {
    std::lock_guard lock(c->m);
    EXPECT_EQ(c->outer_calls, 1);
    EXPECT_EQ(c->inner_calls, 1);
    // The inner call was accepted, as its arguments are valid.
    EXPECT_EQ(c->inner_returned, 0);
    // The inner run failed on its local check and reported -8 through its callback.
    EXPECT_EQ(c->inner_code, -8);
    // Zero means no inner callback saw the flag set, so none ran inside the call being made.
    EXPECT_EQ(c->inner_inside_call, 0);
  }
}

// The same for room creation, whose failure can come before any I/O: a
// trusted-roots file that cannot be read fails the client's set-up at once.
const std::string kApiKey = "key";

// Same chain pattern, but the inner call creates a room, using the host with no listener and 2
// parties.
void room_chain_outer(void* ctx, const char*, std::uint64_t, ResultFFI status) {
  call_from_callback(ctx, status, [](Chain& c) {
    return karvo_create_room(ConstStr{kNowhere.data(), kNowhere.size()}, 2, ConstStr{kApiKey.data(), kApiKey.size()},
                             &chain_inner, &c);
  });
}

TEST(CApiEcdsaTasks, ARoomCreatedFromInsideACallbackIsAnsweredOutsideThatCall) {
  // An unreadable trusted-roots file makes client set-up fail before any network use, so the inner
  // callback comes quickly.
  ASSERT_EQ(setenv(lumenar::relay::kExtraCaFileVariable, "/nonexistent/lumenar-ca.pem", 1), 0);
  Chain c;
  const Outcome o = take(karvo_create_room(ConstStr{kNowhere.data(), kNowhere.size()}, 2,
                                           ConstStr{kApiKey.data(), kApiKey.size()}, &room_chain_outer, &c));
  ASSERT_EQ(o.code, 0) << o.message;
  {
    std::unique_lock lock(c.m);
    ASSERT_TRUE(c.done.wait_for(lock, 60s, [&] { return c.outer_calls == 1 && c.inner_calls == 1; }));
  }
  std::this_thread::sleep_for(100ms);  // time for a wrong second call
  std::lock_guard lock(c.m);
  EXPECT_EQ(c.inner_calls, 1);
  EXPECT_EQ(c.inner_returned, 0);
  // Only a failure is required; its code is not fixed here.
  EXPECT_NE(c.inner_code, 0);
  EXPECT_EQ(c.inner_inside_call, 0);
  // Clears the variable so later room creations read their roots normally.
  unsetenv(lumenar::relay::kExtraCaFileVariable);
}

// ============================================================================
// Through the local relay: key generation, signing, export
// ============================================================================

struct Party {
  // The party's identifier, used in keygen_ids and as an export target.
  std::string id;
  // The party's keygen secret, passed as keygen_secret.
  std::string secret;
};

Party new_party() {
  // Both heap strings are filled by karvo_init_keygen; take_string then takes them into
  // std::string.
  HeapString id{}, secret{};
  EXPECT_EQ(take(karvo_init_keygen(&id, &secret)).code, 0);
  return Party{take_string(id), take_string(secret)};
}

std::string new_room(std::uint16_t n) {
  // Rooms are made on the shared relay that the global environment started.
  auto& relay = RelayEnvironment::relay();
  // Room creation is not one of the dispatcher's: a C++ callback does.
  struct Room {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string text;
    std::int32_t code = 0;
  } room;
  auto cb = [](void* ctx, const char* result, uint64_t len, ResultFFI status) {
    auto* r = static_cast<Room*>(ctx);
    std::lock_guard lock(r->m);
    r->code = status.code;
    // The room text is copied by length only when a result pointer was delivered.
    if (result != nullptr) r->text.assign(result, len);
    // The status message belongs to the callback and is freed here.
    karvo_dealloc_heap_string(status.message.ptr, status.message.len);
    r->done = true;
    r->cv.notify_all();
  };
  const std::string host = relay.host(), key = relay.api_key();
  EXPECT_EQ(take(karvo_create_room(ConstStr{host.data(), host.size()}, n, ConstStr{key.data(), key.size()}, cb, &room))
                .code,
            0);
  std::unique_lock lock(room.m);
  // `room` lives on this stack frame, so the function waits for `done` before returning. If the
  // wait times out, an empty text is returned and the test fails.
  EXPECT_TRUE(room.cv.wait_for(lock, 60s, [&] { return room.done; }));
  EXPECT_EQ(room.code, 0);
  return room.text;
}

TEST(CApiEcdsaRelay, KeygenTwoOfThreeThenSignWithTwoThenExportThenRefresh) {
  auto& relay = RelayEnvironment::relay();
  // Three fresh parties; each generates its own id and secret through the C interface.
  const std::vector<Party> parties = {new_party(), new_party(), new_party()};

  // Key generation, 2 of 3: each party names all three identifiers.
  std::vector<std::string> pubkeys, shares;
  {
    // A room sized for all three keygen participants.
    const std::string room = new_room(3);
    std::vector<std::unique_ptr<CheckDelivery>> ds;
    // The Args stay alive for the whole block, so the text records passed to each call remain
    // backed while the runs go on.
    std::vector<Args> args(parties.size());
    for (std::size_t i = 0; i < parties.size(); ++i) {
      Args& a = args[i];
      a.function = KARVO_CHECK_KEYGEN;
      a.host = {relay.host()};
      a.room = {room};
      a.n = 3;
      a.t = 2;
      a.keygen_secret = {parties[i].secret};
      // Every party lists the same three ids in the same order.
      a.keygen_ids = {{parties[0].id}, {parties[1].id}, {parties[2].id}};
      ds.push_back(std::make_unique<CheckDelivery>());
      ASSERT_EQ(call(a, ds.back()->get()).code, 0);
    }
    for (const auto& d : ds) {
      const Delivery got = d->wait();
      ASSERT_EQ(got.code, 0) << got.message;
      EXPECT_EQ(got.calls, 1);
      // The public key is 130 lower-case hex digits starting "04", i.e. 65 uncompressed bytes.
      ASSERT_EQ(got.first.size(), 130u);
      EXPECT_TRUE(starts_with(got.first, "04"));
      EXPECT_EQ(got.first.find_first_not_of("0123456789abcdef"), std::string::npos);
      pubkeys.push_back(got.first);
      shares.push_back(got.second);
    }
  }
  ASSERT_EQ(pubkeys.size(), 3u);
  // All parties must report the same group key, while their share texts differ.
  EXPECT_EQ(pubkeys[0], pubkeys[1]);
  EXPECT_EQ(pubkeys[0], pubkeys[2]);
  EXPECT_NE(shares[0], shares[1]);

  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey group;
  const auto group_bytes = *crypto::from_hex(pubkeys[0]);
  // Parses the group key with libsecp256k1, so the checks below do not rely on the engine.
  ASSERT_EQ(secp256k1_ec_pubkey_parse(ctx, &group, group_bytes.data(), group_bytes.size()), 1);

  // Signing with parties 1 and 3.
  const std::string hash_hex = "4b688df40bcedbe641ddb16ff0a1842d9c67ea1c3bf63f3e0471baa664531d1a";
  {
    // A room of 2, for the two signers of a 2-of-3 key.
    const std::string room = new_room(2);
    std::vector<std::unique_ptr<CheckDelivery>> ds;
    // Indices 0 and 2 are parties 1 and 3.
    for (std::size_t i : {0u, 2u}) {
      Args a;
      a.function = KARVO_CHECK_SIGN;
      a.host = {relay.host()};
      a.room = {room};
      a.secret_share = {shares[i]};
      a.msg_hash = {hash_hex};
      ds.push_back(std::make_unique<CheckDelivery>());
      ASSERT_EQ(call(a, ds.back()->get()).code, 0);
    }
    std::vector<std::string> sigs;
    for (const auto& d : ds) {
      const Delivery got = d->wait();
      ASSERT_EQ(got.code, 0) << got.message;
      // Signing returns one result; the second is null.
      EXPECT_TRUE(got.second_null);
      sigs.push_back(got.first);
    }
    // Both signers must deliver the same signature text.
    EXPECT_EQ(sigs[0], sigs[1]);
    const auto sig = *crypto::from_hex(sigs[0]);
    // 65 bytes, made of 64 of r‖s and one recovery byte, followed by a DER encoding of 8 to 72
    // bytes. This gives 73 to 137 bytes in all.
    ASSERT_GE(sig.size(), 73u);
    ASSERT_LE(sig.size(), 137u);
    EXPECT_EQ(sigs[0].find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto hash = *crypto::from_hex(hash_hex);
    secp256k1_ecdsa_signature compact;
    // The first 64 bytes, read as compact r‖s, must verify against the group key.
    ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(ctx, &compact, sig.data()), 1);
    EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &compact, hash.data(), &group), 1);
    // The DER part is the same (r, s).
    secp256k1_ecdsa_signature der;
    // The DER encoding starts after the recovery byte, at offset 65.
    ASSERT_EQ(secp256k1_ecdsa_signature_parse_der(ctx, &der, sig.data() + 65, sig.size() - 65), 1);
    // Both parsed forms must hold the same (r, s), so the internal signature records are compared
    // byte for byte.
    EXPECT_EQ(std::memcmp(&der, &compact, sizeof der), 0);
    // The recovery byte is delivered plus 27 and recovers the group key.
    ASSERT_GE(sig[64], 27);
    // Values 27 to 30 give recovery ids 0 to 3.
    ASSERT_LE(sig[64], 30);
    secp256k1_ecdsa_recoverable_signature recoverable;
    ASSERT_EQ(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &recoverable, sig.data(), sig[64] - 27), 1);
    secp256k1_pubkey recovered;
    ASSERT_EQ(secp256k1_ecdsa_recover(ctx, &recovered, &recoverable, hash.data()), 1);
    // The recovered key must equal the group key, which proves the recovery id is correct.
    EXPECT_EQ(secp256k1_ec_pubkey_cmp(ctx, &recovered, &group), 0);
  }

  // Export to party 2, with parties 2 and 3.
  {
    const std::string room = new_room(2);
    std::vector<std::unique_ptr<CheckDelivery>> ds;
    // Index 1 is both a participant and the export target (party 2); index 2 only helps.
    for (std::size_t i : {1u, 2u}) {
      Args a;
      a.function = KARVO_CHECK_EXPORT;
      a.host = {relay.host()};
      a.room = {room};
      a.secret_share = {shares[i]};
      a.export_to = {parties[1].id};
      ds.push_back(std::make_unique<CheckDelivery>());
      ASSERT_EQ(call(a, ds.back()->get()).code, 0);
    }
    // ds[0] belongs to party index 1, the target, and ds[1] belongs to the helper.
    const Delivery target = ds[0]->wait();
    const Delivery other = ds[1]->wait();
    ASSERT_EQ(target.code, 0) << target.message;
    ASSERT_EQ(other.code, 0) << other.message;
    // The helper gets an empty result, delivered as a null pointer with length 0.
    EXPECT_TRUE(other.first_null) << "the empty text is (NULL, 0)";
    ASSERT_TRUE(starts_with(target.first, "xprv")) << target.first;
    // The extended key's private key, read back through the C interface,
    // gives the group key by libsecp256k1.
    HeapString key_out{};
    // An empty path with a null pointer and count 0 derives the xprv's own key.
    ASSERT_EQ(take(karvo_ecdsa_derive_private_key_from_xpriv(ConstStr{target.first.data(), target.first.size()},
                                                              U32Array{nullptr, 0}, &key_out))
                  .code,
              0);
    // The exported private key must produce, by libsecp256k1, the same uncompressed key as keygen.
    EXPECT_EQ(secp_public(take_string(key_out)), pubkeys[0]);
  }

  // Refresh by all three: the same key, new share texts.
  {
    // All three shareholders take part, in a room of 3.
    const std::string room = new_room(3);
    std::vector<std::unique_ptr<CheckDelivery>> ds;
    for (std::size_t i = 0; i < shares.size(); ++i) {
      Args a;
      a.function = KARVO_CHECK_REFRESH;
      a.host = {relay.host()};
      a.room = {room};
      a.secret_share = {shares[i]};
      ds.push_back(std::make_unique<CheckDelivery>());
      ASSERT_EQ(call(a, ds.back()->get()).code, 0);
    }
    for (std::size_t i = 0; i < ds.size(); ++i) {
      const Delivery got = ds[i]->wait();
      ASSERT_EQ(got.code, 0) << got.message;
      EXPECT_EQ(got.calls, 1);
      // Refresh keeps the group key and returns it as the first result.
      EXPECT_EQ(got.first, pubkeys[0]);
      EXPECT_FALSE(got.second.empty());
      // Each party's new share text must differ from its old one.
      EXPECT_NE(got.second, shares[i]);
    }
  }
  // Frees the context created for the signature and key checks.
  secp256k1_context_destroy(ctx);
}

}  // namespace
}  // namespace lumenar::executor::c_api

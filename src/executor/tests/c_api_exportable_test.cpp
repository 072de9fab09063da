// The exportable Ed25519 functions of the engine's C interface: each
// function's validation order and codes, and a valid call answered exactly
// once through its callback. The operations themselves are tested through
// the local relay in tests/relay/exportable_operations_test.cpp and from
// Python.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "c_api_delivery.hpp"
#include "c_api_support.hpp"
#include "crypto/hex.hpp"
#include "executor/c_api.hpp"

namespace lumenar::executor::c_api {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

const std::string kAliceSecret = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const std::string kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const std::string kAliceId = "9xgMXw7nrN39BoN9rJuGV6B9LwBNYXAJAMfeACcdyLMP";
const std::string kBobId = "Fz21Bh7WKCb2CUZNm9WbhhuqBqVR4bXJzEMpb3PpfCCe";
const std::string kPrivateKey = "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100";
const std::string kRoom = "0123456789abcdef0123456789abcdef";
const std::string kNowhere = "127.0.0.1:9";
// The base point's encoding and the scalar 1.
const std::string kBase = "5866666666666666666666666666666666666666666666666666666666666666";
const std::string kOne = "01" + std::string(62, '0');

// One party of one: the masked seed 1 (so its point is G), the Ed25519 secret 1
// (so the key is the base point), chain code 7..7, Alice's transport pair.
const std::string kG = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
std::string exportable_share() {
  return "00" + std::string(62, '0') + "01" + "0100" + "0100" + "0100" + kG + kBase + std::string(64, '7') + kOne +
         "0100" + "0100" + "0100" + kAliceSecret + "01" + "0100" + kAlicePublic;
}

ConstStr cs(const std::string& s) { return ConstStr{s.data(), s.size()}; }

// ---- Arguments, and one call per function ----

struct Args {
  std::string host = kNowhere;
  std::string room = kRoom;
  std::uint16_t n = 3;
  std::uint16_t t = 2;
  std::string keygen_secret = kAliceSecret;
  std::string secret_share = exportable_share();
  std::string message = "00ff";
  std::string export_to = kAliceId;
  std::string private_key = kPrivateKey;
  std::vector<std::string> keygen_ids{kAliceId, kBobId};
  bool null_callback = false;
};

enum class Fn { ReceiveKey, Sign, Refresh, Export, ImportRecipient, ImportImporter };

Outcome call(Fn f, const Args& a, Delivery* d) {
  std::vector<ConstStr> id_records;
  for (const auto& id : a.keygen_ids) id_records.push_back(cs(id));
  const ::RoomArgs room{cs(a.room), cs(a.host)};
  const ConstStrArray ids{id_records.data(), id_records.size()};
  const SingleResultCallback single = a.null_callback ? nullptr : &single_cb;
  const DoubleResultCallback twice = a.null_callback ? nullptr : &double_cb;
  void* ctx = static_cast<void*>(d);
  switch (f) {
    case Fn::ReceiveKey:
      return take(karvo_exportable_ed25519_receive_key(a.n, a.t, cs(a.keygen_secret), room, ids, twice, ctx));
    case Fn::Sign:
      return take(karvo_exportable_ed25519_sign(cs(a.secret_share), cs(a.message), room, single, ctx));
    case Fn::Refresh:
      return take(karvo_exportable_ed25519_refresh(cs(a.secret_share), room, twice, ctx));
    case Fn::Export:
      return take(
          karvo_exportable_ed25519_export_full_private_key(cs(a.secret_share), cs(a.export_to), room, single, ctx));
    case Fn::ImportRecipient:
      return take(
          karvo_exportable_ed25519_import_private_key_recipient(a.t, cs(a.keygen_secret), ids, room, twice, ctx));
    case Fn::ImportImporter:
      return take(karvo_exportable_ed25519_import_private_key_importer(a.t, cs(a.private_key), cs(a.keygen_secret),
                                                                       room, ids, twice, ctx));
  }
  return Outcome{};
}

struct Breaker {
  const char* name;
  std::function<void(Args&)> apply;
  std::int32_t code;
};

const Breaker kHost{"host", [](Args& a) { a.host = "a b"; }, -2};
const Breaker kRoomId{"room", [](Args& a) { a.room = "0123"; }, -1};
const Breaker kN{"n", [](Args& a) { a.n = 0; }, -6};
const Breaker kT{"threshold", [](Args& a) { a.t = 9000; }, -6};
const Breaker kKeygenSecret{"keygen_secret", [](Args& a) { a.keygen_secret = "0x" + kAliceSecret; }, -9};
const Breaker kKeygenIds{"keygen_ids", [](Args& a) { a.keygen_ids = {kAliceId, ""}; }, -10};
const Breaker kMessage{"message", [](Args& a) { a.message = "abc"; }, -4};
const Breaker kShare{"secret_share", [](Args& a) { a.secret_share = "abc"; }, -3};
const Breaker kExportTo{"export_to", [](Args& a) { a.export_to = std::string(32, '1'); }, -10};
const Breaker kPrivateKeyArg{"private_key", [](Args& a) { a.private_key = kPrivateKey.substr(1); }, -15};
const Breaker kCallback{"callback", [](Args& a) { a.null_callback = true; }, -253};

TEST(CApiExportableValidation, TheFirstFailingArgumentInOrderWithItsCode) {
  const std::vector<std::pair<Fn, std::vector<const Breaker*>>> functions = {
      {Fn::ReceiveKey, {&kHost, &kRoomId, &kN, &kT, &kKeygenSecret, &kKeygenIds, &kCallback}},
      {Fn::Sign, {&kHost, &kRoomId, &kMessage, &kShare, &kCallback}},
      {Fn::Refresh, {&kHost, &kRoomId, &kShare, &kCallback}},
      {Fn::Export, {&kHost, &kRoomId, &kShare, &kExportTo, &kCallback}},
      {Fn::ImportRecipient, {&kHost, &kRoomId, &kT, &kKeygenSecret, &kKeygenIds, &kCallback}},
      {Fn::ImportImporter, {&kHost, &kRoomId, &kT, &kKeygenSecret, &kKeygenIds, &kPrivateKeyArg, &kCallback}},
  };
  std::vector<std::unique_ptr<Delivery>> accepted;
  for (const auto& [f, order] : functions) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(std::to_string(static_cast<int>(f)) + ": " + order[i]->name);
      Args a;
      for (std::size_t j = i; j < order.size(); ++j) order[j]->apply(a);
      Delivery d;
      const Outcome o = call(f, a, &d);
      EXPECT_EQ(o.code, order[i]->code) << o.message;
      EXPECT_EQ(o.message.find(kAliceSecret.substr(0, 8)), std::string::npos);
      EXPECT_EQ(o.message.find(kPrivateKey.substr(0, 8)), std::string::npos);
    }
    accepted.push_back(std::make_unique<Delivery>());
    ASSERT_EQ(call(f, Args{}, accepted.back().get()).code, 0);
  }
  // Every valid call fails once through its callback: nothing listens at the host.
  for (const auto& d : accepted) {
    d->wait();
    EXPECT_EQ(d->calls, 1);
    EXPECT_EQ(d->code, -8) << d->message;
    EXPECT_TRUE(d->first_null);
    EXPECT_TRUE(d->second_null);
    EXPECT_EQ(d->message.find(kAliceSecret.substr(0, 8)), std::string::npos);
  }
}

TEST(CApiExportableSync, PublicKeyAndExportIdOfTheShare) {
  const std::string share = exportable_share();
  HeapString out{nullptr, 0};
  ASSERT_EQ(take(karvo_exportable_ed25519_get_pubkey(cs(share), &out)).code, 0);
  EXPECT_EQ(std::string(out.ptr, out.len), kBase);
  karvo_dealloc_heap_string(out.ptr, out.len);
  ASSERT_EQ(take(karvo_exportable_ed25519_get_export_id(cs(share), &out)).code, 0);
  EXPECT_EQ(std::string(out.ptr, out.len), kAliceId);
  karvo_dealloc_heap_string(out.ptr, out.len);
}

}  // namespace
}  // namespace lumenar::executor::c_api

// The arguments of the Ed25519 schemes' asynchronous C functions, owned, how
// each one is broken, and the check of the order in which a function reads
// them: what the C interface tests of Ed25519 and exportable Ed25519 share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "c_api_delivery.hpp"
#include "c_api_support.hpp"
#include "executor/karvo.h"

namespace lumenar::executor::c_api::test_support {

// RFC 7748's Alice: her X25519 secret and public key, and her keygen id (the
// base58 of the public key); Bob's keygen id.
inline const std::string kAliceSecret = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
inline const std::string kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
inline const std::string kAliceId = "9xgMXw7nrN39BoN9rJuGV6B9LwBNYXAJAMfeACcdyLMP";
inline const std::string kBobId = "Fz21Bh7WKCb2CUZNm9WbhhuqBqVR4bXJzEMpb3PpfCCe";
inline const std::string kPrivateKey = "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100";
inline const std::string kRoom = "0123456789abcdef0123456789abcdef";
// Nobody listens there: an accepted call's run fails when it connects.
inline const std::string kNowhere = "127.0.0.1:9";
// The base point's encoding and the scalar 1.
inline const std::string kBase = "5866666666666666666666666666666666666666666666666666666666666666";
inline const std::string kOne = "01" + std::string(62, '0');

inline ConstStr cs(const std::string& s) { return ConstStr{s.data(), s.size()}; }

// Valid arguments of every function; each test's Args sets its scheme's share.
struct EdwardsArgs {
  std::string host = kNowhere;
  std::string room = kRoom;
  std::uint16_t n = 3;
  std::uint16_t t = 2;
  std::string keygen_secret = kAliceSecret;
  std::string secret_share;
  std::string message = "00ff";
  std::string export_to = kAliceId;
  std::string private_key = kPrivateKey;
  std::uint8_t is_raw = 0;
  std::vector<std::string> keygen_ids{kAliceId, kBobId};
  std::vector<std::uint32_t> path;
  bool null_path = false;
  bool null_callback = false;
};

// `f` called with the C records of `a` (borrowed for the call) and `d` as the
// callbacks' context; its record taken apart.
template <class F>
Outcome with_records(const EdwardsArgs& a, Delivery* d, F f) {
  std::vector<ConstStr> ids;
  for (const auto& id : a.keygen_ids) ids.push_back(cs(id));
  const ::RoomArgs room{cs(a.room), cs(a.host)};
  const ConstStrArray id_list{ids.data(), ids.size()};
  const U32Array path = a.null_path ? U32Array{nullptr, 2} : U32Array{a.path.data(), a.path.size()};
  return take(f(room, id_list, path, a.null_callback ? nullptr : &single_cb, a.null_callback ? nullptr : &double_cb,
                static_cast<void*>(d)));
}

// ---- Validation order ----

struct Breaker {
  const char* name;
  std::function<void(EdwardsArgs&)> apply;
  std::int32_t code;
};

inline const Breaker kHost{"host", [](EdwardsArgs& a) { a.host = "a b"; }, -2};
inline const Breaker kRoomId{"room", [](EdwardsArgs& a) { a.room = "0123"; }, -1};
inline const Breaker kN{"n", [](EdwardsArgs& a) { a.n = 0; }, -6};
inline const Breaker kT{"threshold", [](EdwardsArgs& a) { a.t = 9000; }, -6};
inline const Breaker kKeygenSecret{"keygen_secret", [](EdwardsArgs& a) { a.keygen_secret = "0x" + kAliceSecret; }, -9};
inline const Breaker kKeygenIds{"keygen_ids", [](EdwardsArgs& a) { a.keygen_ids = {kAliceId, ""}; }, -10};
inline const Breaker kMessage{"message", [](EdwardsArgs& a) { a.message = "abc"; }, -4};
inline const Breaker kShare{"secret_share", [](EdwardsArgs& a) { a.secret_share = "abc"; }, -3};
inline const Breaker kPath{"derivation_path", [](EdwardsArgs& a) { a.null_path = true; }, -11};
inline const Breaker kExportTo{"export_to", [](EdwardsArgs& a) { a.export_to = std::string(32, '1'); }, -10};
inline const Breaker kPrivateKeyArg{"private_key", [](EdwardsArgs& a) { a.private_key = kPrivateKey.substr(1); }, -15};
inline const Breaker kIsRaw{"is_raw", [](EdwardsArgs& a) { a.is_raw = 2; }, -15};
inline const Breaker kCallback{"callback", [](EdwardsArgs& a) { a.null_callback = true; }, -253};

// For each function, its arguments in the order it reads them: breaking
// arguments i..end together reports argument i alone, with its code and no
// piece of a secret in the message. With everything valid the call is
// accepted, and its run fails once through the callback (nothing listens at
// the host); the accepted calls each take the connection's retries to fail,
// so they are waited for together.
template <class Args, class Fn, class Call>
void expect_first_failure_in_order(const std::vector<std::pair<Fn, std::vector<const Breaker*>>>& functions,
                                   Call call) {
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
  for (const auto& d : accepted) {
    d->wait();
    EXPECT_EQ(d->calls, 1);
    EXPECT_EQ(d->code, -8) << d->message;
    EXPECT_TRUE(d->first_null);
    EXPECT_TRUE(d->second_null);
    EXPECT_EQ(d->message.find(kAliceSecret.substr(0, 8)), std::string::npos);
  }
}

}  // namespace lumenar::executor::c_api::test_support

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

#include "c_api_edwards_args.hpp"
#include "crypto/hex.hpp"
#include "executor/c_api.hpp"

namespace lumenar::executor::c_api {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

// One party of one: the masked seed 1 (so its point is G), the Ed25519 secret 1
// (so the key is the base point), chain code 7..7, Alice's transport pair.
const std::string kG = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// PublicKeyAndExportIdOfTheShare relies on this share: its public key must be kBase and its export
// id kAliceId.
std::string exportable_share() {
  return "00" + std::string(62, '0') + "01" + "0100" + "0100" + "0100" + kG + kBase + std::string(64, '7') + kOne +
         "0100" + "0100" + "0100" + kAliceSecret + "01" + "0100" + kAlicePublic;
}

// ---- Arguments, and one call per function ----

struct Args : EdwardsArgs {
  // A default Args carries this valid share, so only a Breaker makes secret_share invalid.
  Args() { secret_share = exportable_share(); }
};

// Six functions; ReceiveKey takes n and t as Ed25519 keygen does.
enum class Fn { ReceiveKey, Sign, Refresh, Export, ImportRecipient, ImportImporter };

// The path parameter is left unnamed because no exportable function takes a path, which is why
// kPath is in none of the orders below.
Outcome call(Fn f, const Args& a, Delivery* d) {
  return with_records(a, d,
                      [&](::RoomArgs room, ConstStrArray ids, U32Array, SingleResultCallback single,
                          DoubleResultCallback twice, void* ctx) {
                        switch (f) {
                          case Fn::ReceiveKey:
                            return karvo_exportable_ed25519_receive_key(a.n, a.t, cs(a.keygen_secret), room, ids, twice,
                                                                        ctx);
                          case Fn::Sign:
                            // Sign has a single result and no derivation path, unlike the plain
                            // Ed25519 sign.
                            return karvo_exportable_ed25519_sign(cs(a.secret_share), cs(a.message), room, single, ctx);
                          case Fn::Refresh:
                            return karvo_exportable_ed25519_refresh(cs(a.secret_share), room, twice, ctx);
                          case Fn::Export:
                            return karvo_exportable_ed25519_export_full_private_key(cs(a.secret_share), cs(a.export_to),
                                                                                    room, single, ctx);
                          case Fn::ImportRecipient:
                            return karvo_exportable_ed25519_import_private_key_recipient(a.t, cs(a.keygen_secret), ids,
                                                                                         room, twice, ctx);
                          case Fn::ImportImporter:
                            // The importer takes no is_raw flag, so kIsRaw is missing from its
                            // order.
                            return karvo_exportable_ed25519_import_private_key_importer(
                                a.t, cs(a.private_key), cs(a.keygen_secret), room, ids, twice, ctx);
                        }
                        // Reached only for a value outside the enumerators; it gives the lambda a
                        // return on every path.
                        return ResultFFI{};
                      });
}

// Each list is that function's read order; breaking arguments i..end together must report argument
// i with its code, and each valid call must fail exactly once through its callback.
TEST(CApiExportableValidation, TheFirstFailingArgumentInOrderWithItsCode) {
  const std::vector<std::pair<Fn, std::vector<const Breaker*>>> functions = {
      {Fn::ReceiveKey, {&kHost, &kRoomId, &kN, &kT, &kKeygenSecret, &kKeygenIds, &kCallback}},
      {Fn::Sign, {&kHost, &kRoomId, &kMessage, &kShare, &kCallback}},
      {Fn::Refresh, {&kHost, &kRoomId, &kShare, &kCallback}},
      {Fn::Export, {&kHost, &kRoomId, &kShare, &kExportTo, &kCallback}},
      {Fn::ImportRecipient, {&kHost, &kRoomId, &kT, &kKeygenSecret, &kKeygenIds, &kCallback}},
      {Fn::ImportImporter, {&kHost, &kRoomId, &kT, &kKeygenSecret, &kKeygenIds, &kPrivateKeyArg, &kCallback}},
  };
  expect_first_failure_in_order<Args>(functions, call);
}

TEST(CApiExportableSync, PublicKeyAndExportIdOfTheShare) {
  const std::string share = exportable_share();
  // One out record is reused for both calls, and the engine's string is freed after each read.
  HeapString out{nullptr, 0};
  ASSERT_EQ(take(karvo_exportable_ed25519_get_pubkey(cs(share), &out)).code, 0);
  EXPECT_EQ(std::string(out.ptr, out.len), kBase);
  // The engine allocated the string, so it is released through karvo_dealloc_heap_string with the
  // pointer and length it handed out.
  karvo_dealloc_heap_string(out.ptr, out.len);
  // The export id is expected to be Alice's keygen id, the base58 of the transport public key held
  // in the share.
  ASSERT_EQ(take(karvo_exportable_ed25519_get_export_id(cs(share), &out)).code, 0);
  EXPECT_EQ(std::string(out.ptr, out.len), kAliceId);
  karvo_dealloc_heap_string(out.ptr, out.len);
}

}  // namespace
}  // namespace lumenar::executor::c_api

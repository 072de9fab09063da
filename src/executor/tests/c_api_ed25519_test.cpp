// The Ed25519 functions of the engine's C interface: each function's
// validation order and codes, the import flag, public-key derivation, and
// key generation, signing, export and refresh through the local relay.
//
// Independent values: signatures checked with libsodium's verifier; the
// exported key's base58 decoded here and its scalar multiplied by libsodium.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "c_api_edwards_args.hpp"
#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "executor/c_api.hpp"
#include "relay_process.hpp"

namespace lumenar::executor::c_api {
namespace {

using namespace std::chrono_literals;
using relay::testing::RelayEnvironment;
using namespace test_support;

// Registering the relay as a global gtest environment has it set up before any test runs, so
// RelayEnvironment::relay() is usable inside tests; the pointer is kept only so the registration
// happens during static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RelayEnvironment);

// Checked against every failure line and message while a LogCapture lives.
const SecretTexts kSecrets{kAliceSecret, kPrivateKey};

// Format 2, one party of one: the secret 1 (so the key is the base point),
// chain code 7..7, Alice's transport pair.
std::string format2_share() {
  // DerivePubkeyOfTheShareAlongAPath relies on this share: with an empty path it must give back
  // exactly kBase.
  return "02000000" + kBase + std::string(64, '7') + kOne + "0100" + "0100" + "0100" + kAliceSecret + "01" + "0100" +
         kAlicePublic;
}

// ---- Arguments, and one call per function ----

struct Args : EdwardsArgs {
  // A default Args carries a valid share, so a field stays valid unless a Breaker changes it.
  Args() { secret_share = format2_share(); }
};

// Each enumerator names one C function, so one call() and one table cover all eight; the
// SCOPED_TRACE prints its position in this list, with Keygen as 0.
enum class Fn { Keygen, Sign, Refresh, ReshareNew, ReshareRemaining, Export, ImportRecipient, ImportImporter };

// The C records that with_records builds borrow a's strings and vectors, so `a` must live until
// the function returns; `d` must live until its callback has run.
Outcome call(Fn f, const Args& a, Delivery* d) {
  return with_records(
      a, d,
      [&](::RoomArgs room, ConstStrArray ids, U32Array path, SingleResultCallback single, DoubleResultCallback twice,
          void* ctx) {
        switch (f) {
          case Fn::Keygen:
            return karvo_ed25519_keygen(a.n, a.t, cs(a.keygen_secret), room, ids, twice, ctx);
          case Fn::Sign:
            // Sign is the only function here that takes the derivation path, which is why kPath
            // appears only in Sign's breaker order.
            return karvo_ed25519_sign(cs(a.secret_share), cs(a.message), room, path, single, ctx);
          case Fn::Refresh:
            return karvo_ed25519_refresh(cs(a.secret_share), room, twice, ctx);
          case Fn::ReshareNew:
            return karvo_ed25519_reshare_new_party(a.t, cs(a.keygen_secret), ids, room, twice, ctx);
          case Fn::ReshareRemaining:
            return karvo_ed25519_reshare_remaining_party(a.t, cs(a.secret_share), ids, room, twice, ctx);
          case Fn::Export:
            return karvo_ed25519_export_full_private_key(cs(a.secret_share), cs(a.export_to), room, single, ctx);
          case Fn::ImportRecipient:
            return karvo_ed25519_import_private_key_recipient(a.t, cs(a.keygen_secret), ids, room, twice, ctx);
          case Fn::ImportImporter:
            // Only the importer takes is_raw, so kIsRaw appears only in its order.
            return karvo_ed25519_import_private_key_importer(a.t, cs(a.private_key), cs(a.keygen_secret), room, ids,
                                                             a.is_raw, twice, ctx);
        }
        // Reached only for a value outside the enumerators; it gives the lambda a return on every
        // path.
        return ResultFFI{};
      });
}

// For example, Sign with message "abc", share "abc", a null path and a null callback must report
// -4, because the message is read before the share.
TEST(CApiEd25519Validation, TheFirstFailingArgumentInOrderWithItsCode) {
  // Each list gives the order in which that function reads its arguments; is_raw is read after the
  // private key.
  const std::vector<std::pair<Fn, std::vector<const Breaker*>>> functions = {
      {Fn::Keygen, {&kHost, &kRoomId, &kN, &kT, &kKeygenSecret, &kKeygenIds, &kCallback}},
      {Fn::Sign, {&kHost, &kRoomId, &kMessage, &kShare, &kPath, &kCallback}},
      {Fn::Refresh, {&kHost, &kRoomId, &kShare, &kCallback}},
      {Fn::ReshareNew, {&kHost, &kRoomId, &kT, &kKeygenSecret, &kKeygenIds, &kCallback}},
      {Fn::ReshareRemaining, {&kHost, &kRoomId, &kT, &kShare, &kKeygenIds, &kCallback}},
      {Fn::Export, {&kHost, &kRoomId, &kShare, &kExportTo, &kCallback}},
      {Fn::ImportRecipient, {&kHost, &kRoomId, &kT, &kKeygenSecret, &kKeygenIds, &kCallback}},
      {Fn::ImportImporter, {&kHost, &kRoomId, &kT, &kKeygenSecret, &kKeygenIds, &kPrivateKeyArg, &kIsRaw, &kCallback}},
  };
  expect_first_failure_in_order<Args>(functions, call);
}

// A flag of 0 or 1 is accepted, and any other byte is refused with the private key's code and
// message.
TEST(CApiEd25519Validation, TheImportFlagIsZeroOrOne) {
  Delivery seed, raw;
  Args valid;
  EXPECT_EQ(call(Fn::ImportImporter, valid, &seed).code, 0);
  valid.is_raw = 1;
  EXPECT_EQ(call(Fn::ImportImporter, valid, &raw).code, 0);
  // Both accepted runs later call back into seed and raw on the stack, so the test waits before
  // they go out of scope.
  seed.wait();
  raw.wait();
  // These values cover the first value past 1, a lone high bit, and the largest byte.
  for (std::uint8_t flag : {2, 0x80, 0xff}) {
    Args a;
    a.is_raw = flag;
    // This Delivery is never waited for, because a refused call is expected never to reach its
    // callback.
    Delivery d;
    const Outcome o = call(Fn::ImportImporter, a, &d);
    EXPECT_EQ(o.code, -15) << static_cast<int>(flag);
    EXPECT_EQ(o.message, "Error Kind: Invalid private key: must be a hex string of length exactly 64");
  }
}

TEST(CApiEd25519Sync, DerivePubkeyOfTheShareAlongAPath) {
  const std::string share = format2_share();
  auto derive = [&](std::vector<std::uint32_t> path, bool null_path = false) {
    HeapString out{};
    // A null pointer with a nonzero length must be refused; a null pointer with length 0 is used
    // further down as a valid empty path.
    const U32Array p = null_path ? U32Array{nullptr, 1} : U32Array{path.data(), path.size()};
    Outcome o = take(karvo_ed25519_derive_pubkey(cs(share), p, &out));
    return std::make_pair(o, take_string(out));
  };
  // An empty path gives the share's own key, which is kBase because the secret is 1.
  auto [own, own_key] = derive({});
  EXPECT_EQ(own.code, 0);
  EXPECT_EQ(own_key, kBase);
  // A non-hardened child path gives a different key, also 64 hex characters (32 bytes).
  auto [child, child_key] = derive({0, 5});
  EXPECT_EQ(child.code, 0);
  EXPECT_EQ(child_key.size(), 64u);
  EXPECT_NE(child_key, kBase);
  // An index with its top bit set is refused with the same code as a null path.
  EXPECT_EQ(derive({0x80000000u}).first.code, -11);
  EXPECT_EQ(derive({}, true).first.code, -11);
  HeapString out{};
  // "zz" is not hex, so the call fails with -3, the same code kShare expects for a bad share.
  EXPECT_EQ(take(karvo_ed25519_derive_pubkey(ConstStr{"zz", 2}, U32Array{nullptr, 0}, &out)).code, -3);
  // A null out-pointer gives -253, the same code as a null callback.
  EXPECT_EQ(take(karvo_ed25519_derive_pubkey(cs(share), U32Array{nullptr, 0}, nullptr)).code, -253);
}

// ---- Through the local relay ----

struct Party {
  std::string id;
  std::string secret;
};

// The secret becomes that party's keygen_secret, and the id goes into every party's keygen_ids.
Party new_party() {
  HeapString id{}, secret{};
  EXPECT_EQ(take(karvo_init_keygen(&id, &secret)).code, 0);
  return Party{take_string(id), take_string(secret)};
}

// Returns room.first even when creation failed, so later calls in that room fail with their own
// codes instead of the test stopping here.
std::string new_room(std::uint16_t n) {
  auto& relay = RelayEnvironment::relay();
  Delivery room;
  const std::string host = relay.host(), key = relay.api_key();
  EXPECT_EQ(take(karvo_create_room(cs(host), n, cs(key), &single_cb, &room)).code, 0);
  // The callback writes into `room` on this stack frame, so the function must wait before
  // returning.
  room.wait();
  EXPECT_EQ(room.code, 0);
  return room.first;
}

// Every party's call in one room, every delivery.
std::vector<std::unique_ptr<Delivery>> in_room(Fn f, std::vector<Args> args) {
  // Every party's call is started before any is waited for, because each run needs the other
  // parties in the room to make progress.
  const std::string room = new_room(static_cast<std::uint16_t>(args.size()));
  std::vector<std::unique_ptr<Delivery>> out;
  for (auto& a : args) {
    a.host = RelayEnvironment::relay().host();
    a.room = room;
    // unique_ptr keeps each Delivery at a fixed address while the vector grows, since the
    // callbacks hold raw pointers to them.
    out.push_back(std::make_unique<Delivery>());
    EXPECT_EQ(call(f, a, out.back().get()).code, 0);
  }
  // Deliveries come back in call order, so out[k] belongs to args[k].
  for (auto& d : out) d->wait();
  return out;
}

// Returns false on bad hex, a key that is not 32 bytes, a signature that is not 64 bytes, or a
// failed sodium_init, so the caller's EXPECT reports the failure instead of the test crashing.
bool sodium_verifies(const std::string& key_hex, const std::vector<std::uint8_t>& message, const std::string& sig_hex) {
  const auto key = crypto::from_hex(key_hex);
  const auto sig = crypto::from_hex(sig_hex);
  if (!key || !sig || key->size() != 32 || sig->size() != 64 || sodium_init() < 0) return false;
  return crypto_sign_verify_detached(sig->data(), message.data(), message.size(), key->data()) == 0;
}

TEST(CApiEd25519Relay, KeygenThenSignAlongAPathThenExportThenRefresh) {
  // Three parties with threshold 2, so any two of them can sign or export.
  const std::vector<Party> parties = {new_party(), new_party(), new_party()};
  std::vector<std::string> shares;
  std::string group_key;
  {
    std::vector<Args> args(3);
    for (std::size_t i = 0; i < 3; ++i) {
      args[i].n = 3;
      args[i].t = 2;
      args[i].keygen_secret = parties[i].secret;
      args[i].keygen_ids = {parties[0].id, parties[1].id, parties[2].id};
    }
    // Each party is called back exactly once, with the shared 64-hex group key first and its own
    // share second; shares[k] belongs to parties[k].
    for (const auto& d : in_room(Fn::Keygen, args)) {
      ASSERT_EQ(d->code, 0) << d->message;
      EXPECT_EQ(d->calls, 1);
      ASSERT_EQ(d->first.size(), 64u);
      if (group_key.empty()) group_key = d->first;
      EXPECT_EQ(d->first, group_key);
      shares.push_back(d->second);
    }
  }

  // Signing with parties 1 and 3 along a path; the key derive_pubkey gives.
  const std::vector<std::uint32_t> path = {1, 2};
  // The child key is derived locally from party 1's share, so the signature made along the path
  // checks sign and derive_pubkey against each other.
  std::string child_key;
  {
    HeapString out{};
    ASSERT_EQ(take(karvo_ed25519_derive_pubkey(cs(shares[0]), U32Array{path.data(), path.size()}, &out)).code, 0);
    child_key = take_string(out);
  }
  // The calls pass the hex text "deadbeef" while libsodium checks these raw bytes, so the message
  // argument is hex-decoded before signing.
  const std::vector<std::uint8_t> message = {0xde, 0xad, 0xbe, 0xef};
  for (const bool along_path : {false, true}) {
    std::vector<Args> args(2);
    for (std::size_t k = 0; k < 2; ++k) {
      // Parties 1 and 3 (indices 0 and 2) sign together, a pair other than the one used for the
      // export below.
      args[k].secret_share = shares[k == 0 ? 0 : 2];
      args[k].message = "deadbeef";
      if (along_path) args[k].path = path;
    }
    std::string signature;
    for (const auto& d : in_room(Fn::Sign, args)) {
      ASSERT_EQ(d->code, 0) << d->message;
      // Sign has a single result: the second is null, and the first is a 128-hex (64-byte)
      // signature that must be identical for both signers.
      EXPECT_TRUE(d->second_null);
      ASSERT_EQ(d->first.size(), 128u);
      if (signature.empty()) signature = d->first;
      EXPECT_EQ(d->first, signature);
    }
    EXPECT_TRUE(sodium_verifies(along_path ? child_key : group_key, message, signature));
  }

  // Export to party 2 with parties 1 and 2: a version 04 20 B9 00 record
  // whose little-endian scalar times the base point is the group key.
  {
    std::vector<Args> args(2);
    for (std::size_t k = 0; k < 2; ++k) {
      args[k].secret_share = shares[k];
      args[k].export_to = parties[1].id;
    }
    const auto ds = in_room(Fn::Export, args);
    // The party that is not the recipient (index 0) gets a null result; only the export_to party
    // (index 1) receives the base58 record.
    ASSERT_EQ(ds[0]->code, 0) << ds[0]->message;
    EXPECT_TRUE(ds[0]->first_null);
    ASSERT_EQ(ds[1]->code, 0) << ds[1]->message;
    const auto record = crypto::base58_decode(ds[1]->first, 200);
    ASSERT_TRUE(record.ok());
    ASSERT_EQ(record->size(), 82u);  // the record and its checksum
    EXPECT_EQ(crypto::to_hex(std::span<const std::uint8_t>(record->data(), 4)), "0420b900");
    unsigned char point[32];
    // The 32 bytes starting at offset 46 of the 82 bytes are used as a scalar; noclamp keeps them
    // as they are, so scalar times base must equal the group key exactly.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(point, record->data() + 46), 0);
    EXPECT_EQ(crypto::to_hex(std::span<const std::uint8_t>(point, 32)), group_key);
  }

  // Refresh, then the new shares sign for the same key.
  std::vector<std::string> fresh;
  {
    // All three parties refresh; the group key must stay the same while each party gets a new
    // share in fresh.
    std::vector<Args> args(3);
    for (std::size_t k = 0; k < 3; ++k) args[k].secret_share = shares[k];
    for (const auto& d : in_room(Fn::Refresh, args)) {
      ASSERT_EQ(d->code, 0) << d->message;
      EXPECT_EQ(d->first, group_key);
      fresh.push_back(d->second);
    }
  }
  {
    std::vector<Args> args(2);
    for (std::size_t k = 0; k < 2; ++k) {
      // fresh[1] and fresh[2] are parties 2 and 3, a pair that has not signed before.
      args[k].secret_share = fresh[k + 1];
      // An empty hex message decodes to zero bytes, so it is checked against an empty vector.
      args[k].message = "";
    }
    std::string signature;
    for (const auto& d : in_room(Fn::Sign, args)) {
      ASSERT_EQ(d->code, 0) << d->message;
      // The signature is kept from the last delivery only; here the two signatures are not
      // compared with each other.
      signature = d->first;
    }
    EXPECT_TRUE(sodium_verifies(group_key, {}, signature));
  }
}

}  // namespace
}  // namespace lumenar::executor::c_api

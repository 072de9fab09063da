// FROST Ed25519 through the local relay over TLS, with the engine's
// sessions and executor: key generation by a party set, resharing to new
// parties and a new threshold, and signing by every allowed signer set of a
// stored share's holders (their PartyIds kept), each party on a thread of
// its own. Every signature is checked by libsodium's verifier.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/ed25519.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/sign.hpp"
#include "party_threads.hpp"

namespace lumenar::executor {
namespace {

namespace asio = boost::asio;
using namespace party_threads;  // NOLINT
using frost_ed25519::FrostKeyShare;
using mpc::PartyId;
using Bytes = std::vector<std::uint8_t>;

mpc::NumberOfParties count(std::uint16_t v) { return mpc::NumberOfParties::create(v).value(); }

// Converts each thread's outcome to its value, in the input order. An exception thrown on a
// party's thread is rethrown here. The first Result holding an error aborts the whole collection
// with a runtime_error carrying its text, so a returned vector holds one value per party.
template <class T>
std::vector<T> values(std::vector<ThreadOutcome<Result<T, Error>>> outcomes) {
  std::vector<T> out;
  for (auto& o : outcomes) {
    if (o.error) std::rethrow_exception(o.error);
    if (!o.value->ok()) throw std::runtime_error(o.value->error().to_string());
    out.push_back(std::move(*o.value).value());
  }
  return out;
}

// A t-of-n key made by a party set in one room; shares in PartyId order.
struct Key {
  std::vector<noise::TransportKeypair> pairs;  // sorted: index i is PartyId i + 1
  std::vector<FrostKeyShare> shares;
};

// One room of n parties. Each party runs ed25519_keygen_latest at threshold t on its own thread,
// joining by party set with all n public keys, so PartyIds follow the sorted keypairs.
Key keygen_through_relay(std::uint16_t t, std::uint16_t n) {
  const auto room = create_room(n);
  Key key{sorted_keypairs(n), {}};
  const auto everyone = public_keys(key.pairs);
  // The handler captures only t, so one copy serves every party; a keygen failure becomes an
  // executor_error.
  Handler<FrostKeyShare> keygen = [t](mpc::Executor root) -> asio::awaitable<Result<FrostKeyShare, Error>> {
    auto run = frost_ed25519::ed25519_keygen_latest(std::move(root), count(t));
    auto got = co_await std::move(run);
    if (!got.ok()) co_return Err(executor_error(std::move(got).error()));
    co_return std::move(got).value();
  };
  std::vector<PartyTask<Result<FrostKeyShare, Error>>> parties;
  for (const auto& pair : key.pairs) {
    // The task takes pair by value and the other locals by reference. Those locals are read while
    // run_on_own_threads runs, before this function returns.
    parties.push_back([&, pair] { return run_party_set<FrostKeyShare>(room, pair, everyone, n, t, keygen); });
  }
  key.shares = values(run_on_own_threads(std::move(parties)));
  return key;
}

// Pairs the keypair at index i with PartyId i + 1, the numbering keygen used; three pairs give ids
// 1, 2 and 3.
mpc::PartyMap<noise::PublicKey> party_map(const Key& key) {
  mpc::PartyMap<noise::PublicKey> map;
  for (std::size_t i = 0; i < key.pairs.size(); ++i) {
    map.insert(PartyId(static_cast<std::uint16_t>(i + 1)), key.pairs[i].public_key());
  }
  return map;
}

// One signature by `signers`, each joining with its stored share's map.
std::vector<Result<Bytes, Error>> sign_through_relay(const Key& key, const std::vector<PartyId>& signers,
                                                     const Bytes& message) {
  // The room is sized for the signers only, e.g. 2 for {1, 3} of a 2-of-3 key, while n and t below
  // describe the whole key.
  const auto room = create_room(static_cast<std::uint16_t>(signers.size()));
  const auto map = party_map(key);
  const auto n = static_cast<std::uint16_t>(key.shares.size());
  // The threshold is read from the first share, so the key must hold at least one share.
  const auto t = key.shares[0].threshold.value();
  std::vector<PartyTask<Result<Bytes, Error>>> parties;
  for (PartyId s : signers) {
    // Signer s uses share s - 1 and keypair s - 1, so every id in signers must lie in 1..n. The
    // share is copied so that the handler owns it.
    const FrostKeyShare share = key.shares[s.value() - 1];
    Handler<Bytes> sign = [share, message](mpc::Executor root) -> asio::awaitable<Result<Bytes, Error>> {
      auto run = frost_ed25519::frost_sign(std::move(root), message, share);
      auto got = co_await std::move(run);
      if (!got.ok()) co_return Err(executor_error(BoxedError(std::move(got).error())));
      const auto bytes = got.value().to_bytes();
      co_return Bytes(bytes.begin(), bytes.end());
    };
    parties.push_back(
        [&, room, s, n, t, sign] { return run_key_share<Bytes>(room, key.pairs[s.value() - 1], map, n, t, sign); });
  }
  // Unlike values(), failed signing Results are kept for the caller to inspect, as the
  // under-threshold attempt below needs. Only thread exceptions are rethrown.
  std::vector<Result<Bytes, Error>> out;
  for (auto& o : run_on_own_threads(std::move(parties))) {
    if (o.error) std::rethrow_exception(o.error);
    out.push_back(std::move(*o.value));
  }
  return out;
}

bool sodium_verifies(const crypto::EdPoint& key, const Bytes& message, const Bytes& signature) {
  // A failed sodium_init, or a signature that is not 64 bytes, counts as not verifying.
  if (sodium_init() < 0 || signature.size() != 64) return false;
  const auto pk = key.to_bytes();
  // Returns 0 only for a valid detached signature of message under the 32-byte group key.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), pk.data()) == 0;
}

// Enumerates every subset of 1..n, using bit i of the mask for PartyId i + 1, and keeps those with
// at least t members. For t=2, n=3, masks 3, 5, 6 and 7 give {1,2}, {1,3}, {2,3} and {1,2,3}.
std::vector<std::vector<PartyId>> allowed_sets(std::uint16_t t, std::uint16_t n) {
  std::vector<std::vector<PartyId>> out;
  for (unsigned mask = 1; mask < (1u << n); ++mask) {
    std::vector<PartyId> set;
    for (std::uint16_t i = 0; i < n; ++i) {
      if (mask & (1u << i)) set.emplace_back(static_cast<std::uint16_t>(i + 1));
    }
    if (set.size() >= t) out.push_back(std::move(set));
  }
  return out;
}

void expect_signatures(const Key& key, std::uint16_t t) {
  const auto n = static_cast<std::uint16_t>(key.shares.size());
  std::uint8_t salt = 0;
  for (const auto& signers : allowed_sets(t, n)) {
    SCOPED_TRACE("signers " + std::to_string(signers.size()) + " from " + std::to_string(signers.front().value()));
    // Every third message is empty (salt 0, 3, 6 and so on); the others are 33 bytes of the salt,
    // e.g. salt 1 gives 33 bytes of 0x01.
    Bytes message(static_cast<std::size_t>(salt % 3 == 0 ? 0 : 33), static_cast<std::uint8_t>(salt));
    ++salt;
    const auto got = sign_through_relay(key, signers, message);
    ASSERT_EQ(got.size(), signers.size());
    for (const auto& r : got) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      // Every signer must return the same bytes, so checking only the first with libsodium covers
      // them all.
      EXPECT_EQ(r.value(), got[0].value());
    }
    EXPECT_TRUE(sodium_verifies(key.shares[0].group_public_key, message, got[0].value()));
  }
}

struct Shape {
  std::uint16_t t;
  std::uint16_t n;
};
// gtest prints a Shape as, e.g., "2-of-3" in failure messages.
void PrintTo(const Shape& s, std::ostream* os) { *os << s.t << "-of-" << s.n; }

class FrostRelayTest : public ::testing::TestWithParam<Shape> {};

TEST_P(FrostRelayTest, KeygenThenEveryAllowedSignerSetSigns) {
  const Shape s = GetParam();
  const Key key = keygen_through_relay(s.t, s.n);
  ASSERT_EQ(key.shares.size(), s.n);
  for (const auto& share : key.shares) {
    EXPECT_EQ(share.group_public_key, key.shares[0].group_public_key);
    EXPECT_EQ(share.chain_code, key.shares[0].chain_code);
  }
  expect_signatures(key, s.t);
}

// Test names come out as "1of1", "2of3" and so on; 1-of-1 runs a single-party room.
INSTANTIATE_TEST_SUITE_P(Shapes, FrostRelayTest, ::testing::Values(Shape{1, 1}, Shape{2, 2}, Shape{2, 3}, Shape{3, 5}),
                         [](const auto& p) { return std::to_string(p.param.t) + "of" + std::to_string(p.param.n); });

// Holders of a 2-of-3 key (old ids 3, 1, 2) and two newcomers make a 3-of-5
// sharing of the same key in one room; the new shares sign.
TEST(FrostRelayReshareTest, TwoOfThreeToThreeOfFiveKeepsTheKey) {
  const Key old = keygen_through_relay(2, 3);
  // Indexed by new PartyId - 1, each entry is the old PartyId whose share that party brings, or 0
  // for a newcomer. New 1 brings old 3, new 2 old 1, new 5 old 2, and new 3 and 4 bring nothing.
  const std::vector<std::uint16_t> holder_at = {3, 1, 0, 0, 2};
  const std::vector<PartyId> holders = {PartyId(3), PartyId(1), PartyId(2)};
  const std::uint16_t n = 5, t = 3;
  const auto room = create_room(n);
  Key key{sorted_keypairs(n), {}};
  const auto everyone = public_keys(key.pairs);
  const auto expected = old.shares[0].group_public_key.to_bytes();
  const auto chain = old.shares[0].chain_code;
  // The handler captures by reference; every captured local outlives the threads, which end before
  // the checks below.
  Handler<FrostKeyShare> reshare = [&](mpc::Executor root) -> asio::awaitable<Result<FrostKeyShare, Error>> {
    const std::uint16_t h = holder_at[root.party_id().value() - 1];
    // This placeholder error is overwritten in both branches.
    Result<FrostKeyShare, frost_ed25519::FrostReshareRoundError> got = Err(frost_ed25519::FrostReshareRoundError(
        frost_ed25519::FrostReshareError(frost_ed25519::FrostReshareError::IncorrectNumberOfMessages)));
    if (h == 0) {
      // Newcomers hold no share: they run the two-round keygen told the old group key bytes and
      // chain code.
      auto run = frost_ed25519::frost_keygen_two_rounds(std::move(root), expected, chain, count(t));
      got = co_await std::move(run);
    } else {
      // Old party h's share is reshared, and all three old ids are named as holders.
      auto run = frost_ed25519::frost_reshare_two_rounds(std::move(root), old.shares[h - 1], holders, count(t));
      got = co_await std::move(run);
    }
    if (!got.ok()) co_return Err(executor_error(BoxedError(std::move(got).error())));
    co_return std::move(got).value();
  };
  std::vector<PartyTask<Result<FrostKeyShare, Error>>> parties;
  for (const auto& pair : key.pairs) {
    parties.push_back([&, pair] { return run_party_set<FrostKeyShare>(room, pair, everyone, n, t, reshare); });
  }
  key.shares = values(run_on_own_threads(std::move(parties)));
  for (const auto& share : key.shares) {
    EXPECT_EQ(share.group_public_key, old.shares[0].group_public_key);
    EXPECT_EQ(share.chain_code, chain);
    // The threshold is now 3, not the old 2.
    EXPECT_EQ(share.threshold, count(t));
  }
  // Three of the five sign; two cannot.
  for (const auto& signers : {std::vector<PartyId>{PartyId(1), PartyId(3), PartyId(4)},
                              std::vector<PartyId>{PartyId(2), PartyId(4), PartyId(5)}}) {
    const Bytes message = {1, 2, 3};
    const auto got = sign_through_relay(key, signers, message);
    for (const auto& r : got) ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_TRUE(sodium_verifies(key.shares[0].group_public_key, message, got[0].value()));
  }
  // Two signers are below threshold 3, so every signer's result is an error whose text holds the
  // invalid-signature message.
  for (const auto& r : sign_through_relay(key, {PartyId(1), PartyId(5)}, Bytes{9})) {
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find("Created an invalid signature"), std::string::npos) << r.error().to_string();
  }
}

}  // namespace
}  // namespace lumenar::executor

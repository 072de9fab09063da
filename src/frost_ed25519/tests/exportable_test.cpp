// Exportable keys: the material of one seed, its dealing and refresh between
// in-process parties, recovery at one party, and the export share message.
// Public keys are checked against libsodium's RFC 8032 key of the seed.
#include "frost_ed25519/exportable.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "frost_harness.hpp"
#include "support/hex.hpp"

namespace lumenar::frost_ed25519 {
namespace {

using namespace testing;  // NOLINT
using Dealt = Result<ExportableKeyShare, ExportableRoundError>;

// RFC 8032 section 7.1, test 1.
constexpr const char* kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The expected group key of kSeedHex. The material test checks that build_exportable_key derives
// exactly this key from the seed.
constexpr const char* kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Decodes a hex string into the 32-byte seed form build_exportable_key takes. A shorter input
// leaves the remaining bytes zero.
std::array<std::uint8_t, 32> seed_bytes(const char* hex) {
  std::array<std::uint8_t, 32> out{};
  const auto v = test_support::unhex(hex);
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

// Builds the reference key with libsodium, which derives the Ed25519 key from the seed as RFC 8032
// does. A match shows the FROST group key is the standard key of that seed. The 64-byte secret key
// output is discarded.
std::array<std::uint8_t, 32> sodium_public_key(const std::array<std::uint8_t, 32>& seed) {
  EXPECT_EQ(sodium_init() >= 0, true);
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return pk;
}

// A seed whose masked value is below n (all but about 2^-128 of them).
std::array<std::uint8_t, 32> random_seed() {
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  return seed;
}

// The importer's dealing: the one-party share of `seed` at party `dealer`,
// every other party receiving, all ending with t-of-n shares.
std::vector<Dealt> deal(const std::array<std::uint8_t, 32>& seed, std::uint16_t t, std::uint16_t n,
                        PartyId dealer = PartyId(1), mpc::InProcessNetwork::Filter filter = {}) {
  // The dealer's input is a 1-of-1 share with id 1. That is why the dealer reshares from the
  // holder list {1} to threshold t.
  const auto one_party = build_exportable_key(seed);
  EXPECT_TRUE(one_party.has_value());
  // Every party 1..n runs. t is captured by value and the rest by reference. The references stay
  // valid because run_at returns only after its io run has finished.
  return run_at<Dealt>(n, range(n), [&, t](Executor root) -> asio::awaitable<Dealt> {
    // Only the dealer sends key material. It is also one of the n parties, so it ends with a new
    // share like the others.
    if (root.party_id() == dealer) {
      return exportable_reshare_key(std::move(root), *one_party, ids({1}), count(t));
    }
    // Receivers start with no key material and are given only the threshold.
    return exportable_receive_shares(std::move(root), count(t));
  }, std::move(filter));
}

// Keeps only the successful results, so a failed party makes the vector shorter. Callers catch
// this with their size assertions, and the EXPECT prints the error text.
std::vector<ExportableKeyShare> values(std::vector<Dealt> dealt) {
  std::vector<ExportableKeyShare> out;
  for (auto& d : dealt) {
    EXPECT_TRUE(d.ok()) << d.error().to_string();
    if (d.ok()) out.push_back(std::move(d).value());
  }
  return out;
}

// Returns "seed " plus the hex of the seed, or the error text, so one string comparison checks
// both the outcome and the value. The group key and masked point come from own, not from the list.
std::string recovered_text(const std::vector<ExportableKeyShare>& shares, const ExportableKeyShare& own) {
  auto got = recover_exported_seed(shares, own.key_share.group_public_key, own.masked_seed_point);
  return got.ok() ? "seed " + crypto::to_hex(got->seed.span()) : got.error().to_string();
}

TEST(ExportableMaterial, OnePartyShareOfTheRfc8032Seed) {
  const auto seed = seed_bytes(kSeedHex);
  const auto share = build_exportable_key(seed);
  ASSERT_TRUE(share.has_value());
  EXPECT_EQ(crypto::to_hex(share->key_share.group_public_key.to_bytes()), kPublicHex);
  // An imported seed gets an all-zero chain code.
  EXPECT_EQ(share->key_share.chain_code, (std::array<std::uint8_t, 32>{}));
  EXPECT_EQ(share->share_id, PartyId(1));
  EXPECT_EQ(share->threshold.value(), 1);
  EXPECT_EQ(share->party_count.value(), 1);

  // The mask is BLAKE3 key derivation over the compressed key, XORed in.
  const auto key = share->key_share.group_public_key.to_bytes();
  // Recomputes the mask from the compressed group key. Each masked byte must then equal the seed
  // byte XOR the mask byte.
  const crypto::Digest32 mask = crypto::blake3_derive_key("Karvo mask preimage V0", key);
  const auto masked = share->masked_seed_share.to_bytes();
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(masked[i], seed[i] ^ mask[i]);
  // The public commitment to the masked share. Dealing, refresh and recovery check shares against
  // it.
  EXPECT_EQ(share->masked_seed_point, crypto::Point::mul_generator(share->masked_seed_share));
  // Masking twice with the same key returns the seed, because the XOR with the same mask cancels
  // out.
  const SecretArray<32> twice = seed_mask(seed_mask(seed, share->key_share.group_public_key).span(),
                                          share->key_share.group_public_key);
  EXPECT_TRUE(std::equal(twice.begin(), twice.end(), seed.begin()));

  // A single share rebuilds its own seed.
  const std::vector<ExportableKeyShare> alone{*share};
  // With threshold 1, the single share is enough to recover.
  EXPECT_EQ(recovered_text(alone, *share), std::string("seed ") + kSeedHex);
}

TEST(ExportableDealing, EveryShapeRebuildsTheSeedAndSigns) {
  struct Case {
    std::uint16_t t, n;
    std::uint16_t dealer;
  };
  // The dealers vary: in 3-of-5 the dealer is party 4, and in 1-of-2 it is party 2. This shows the
  // dealer need not be party 1.
  for (const Case c : {Case{2, 3, 1}, Case{3, 5, 4}, Case{1, 2, 2}}) {
    SCOPED_TRACE(std::to_string(c.t) + "-of-" + std::to_string(c.n));
    const auto seed = random_seed();
    const auto shares = values(deal(seed, c.t, c.n, PartyId(c.dealer)));
    ASSERT_EQ(shares.size(), c.n);
    const auto expected_key = sodium_public_key(seed);
    for (std::size_t i = 0; i < shares.size(); ++i) {
      const ExportableKeyShare& s = shares[i];
      EXPECT_EQ(s.key_share.group_public_key.to_bytes(), expected_key);
      EXPECT_EQ(s.masked_seed_point, shares[0].masked_seed_point);
      // Ids run 1..n in result order, because run_at collects outcomes in the order of range(n).
      EXPECT_EQ(s.share_id, PartyId(static_cast<std::uint16_t>(i + 1)));
      EXPECT_EQ(s.key_share.party_id, s.share_id);
      EXPECT_EQ(s.threshold.value(), c.t);
      EXPECT_EQ(s.party_count.value(), c.n);
      EXPECT_EQ(s.key_share.threshold.value(), c.t);
    }
    // The last t shares, in reverse: any t rebuild the seed.
    std::vector<ExportableKeyShare> last(shares.rbegin(), shares.rbegin() + c.t);
    EXPECT_EQ(recovered_text(last, shares[0]), "seed " + crypto::to_hex(seed));

    // The FROST shares sign under the seed's RFC 8032 key.
    std::vector<FrostKeyShare> frost;
    for (const auto& s : shares) frost.push_back(s.key_share);
    // Parties 1..t sign "hi", the smallest quorum. Only party 1's result is checked, with
    // libsodium's verifier.
    auto signed_ = sign_with(frost, range(c.t), {'h', 'i'});
    ASSERT_TRUE(signed_[0].ok()) << signed_[0].error().to_string();
    EXPECT_TRUE(sodium_verifies(frost[0].group_public_key, std::vector<std::uint8_t>{'h', 'i'},
                                signed_[0].value().to_bytes()));
  }
}

TEST(ExportableDealing, RefreshByEveryHolderKeepsKeyAndSeed) {
  const auto seed = random_seed();
  const auto old = values(deal(seed, 2, 3));
  ASSERT_EQ(old.size(), 3U);
  auto fresh = values(run_at<Dealt>(3, range(3), [&old](Executor root) {
    // Indexing by id - 1 works because old holds exactly one share per id, in id order.
    const ExportableKeyShare& mine = old[root.party_id().value() - 1];
    return exportable_reshare_key(std::move(root), mine, range(3), mine.threshold);
  }));
  ASSERT_EQ(fresh.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fresh[i].key_share.group_public_key, old[i].key_share.group_public_key);
    EXPECT_EQ(fresh[i].key_share.chain_code, old[i].key_share.chain_code);
    EXPECT_EQ(fresh[i].masked_seed_point, old[i].masked_seed_point);
    // The masked point stays while every share changes, so the refresh is a new sharing of the
    // same masked secret.
    EXPECT_NE(fresh[i].masked_seed_share, old[i].masked_seed_share);
    EXPECT_NE(fresh[i].key_share.secret_share, old[i].key_share.secret_share);
  }
  // Shares with ids 3 and 1 are enough at threshold 2, in any order.
  const std::vector<ExportableKeyShare> pair{fresh[2], fresh[0]};
  EXPECT_EQ(recovered_text(pair, fresh[0]), "seed " + crypto::to_hex(seed));
  // Old and new shares never combine into the seed.
  const std::vector<ExportableKeyShare> mixed{fresh[0], old[1]};
  // Ids 1 and 2 are distinct and their point, threshold and count agree. The pair therefore passes
  // the field checks and fails only the final check.
  EXPECT_EQ(recovered_text(mixed, fresh[0]), "Reconstruction failed - shares mismatch to the public key.");
}

// Each case runs at both parties of a 2-party network. Every party must fail with the expected
// text, not only the one that detects the problem.
TEST(ExportableDealing, RefusalsAndDisagreementsEndEveryParty) {
  const auto seed = random_seed();
  const auto one_party = *build_exportable_key(seed);
  struct Case {
    const char* name;
    std::function<asio::awaitable<Dealt>(Executor)> run;
    std::string expected;
  };
  const auto other_chain = [&] {
    ExportableKeyShare s = one_party;
    // Flips one bit so the two announced chain codes differ.
    s.key_share.chain_code[0] ^= 1;
    return s;
  }();
  // Two holders of a 2-of-2 key, the second one's masked-seed share or point
  // changed: the FROST side agrees, the secp256k1 sharing does not.
  const auto pair = values(deal(seed, 2, 2));
  const auto holders_with = [&](auto change) {
    std::vector<ExportableKeyShare> both = pair;
    // If dealing failed and values returned fewer than two shares, nothing is changed. The EXPECT
    // in values has already flagged the failure.
    if (both.size() == 2) change(both[1]);
    return both;
  };
  const auto other_point =
      holders_with([](ExportableKeyShare& s) { s.masked_seed_point += crypto::Point::generator(); });
  // Adds one to the share and leaves the point unchanged, so the share no longer lies on the
  // announced point.
  const auto other_share = holders_with([](ExportableKeyShare& s) { s.masked_seed_share += crypto::Scalar::one(); });
  const auto refresh_by = [](const std::vector<ExportableKeyShare>& holders) {
    // holders refers to other_point or other_share, which live until the end of the test, past
    // every run in the loop.
    return [&holders](Executor root) {
      const ExportableKeyShare& mine = holders[root.party_id().value() - 1];
      return exportable_reshare_key(std::move(root), mine, ids({1, 2}), count(2));
    };
  };
  const std::vector<Case> cases = {
      {"repeated holder",
       [&](Executor root) { return exportable_reshare_key(std::move(root), one_party, ids({1, 1}), count(1)); },
       "Invalid Parties"},
      {"own id not a holder",
       [&](Executor root) { return exportable_reshare_key(std::move(root), one_party, ids({2}), count(1)); },
       "Invalid Parties"},
      {"threshold above the party count",
       [&](Executor root) { return exportable_reshare_key(std::move(root), one_party, ids({1}), count(3)); },
       "Threshold 3 is greater than the number of parties 2"},
      {"nobody holds a share",
       [](Executor root) { return exportable_receive_shares(std::move(root), count(2)); }, "Insufficient shares"},
      // Both act as the only holder of a share id 1: each counts two
      // announcements for a list of one.
      {"two parties announce a key",
       [&](Executor root) { return exportable_reshare_key(std::move(root), one_party, ids({1}), count(2)); },
       "Error in broadcast: Cheating detected"},
      {"two holders disagree on the chain code",
       [&](Executor root) {
         // Both parties claim share id 1 with the same key. Party 2's chain code differs in one
         // bit.
         const ExportableKeyShare& mine = root.party_id() == PartyId(1) ? one_party : other_chain;
         return exportable_reshare_key(std::move(root), mine, ids({1}), count(2));
       },
       "Error in broadcast: Cheating detected"},
      // The sharing's failures come with the sharing's own texts.
      {"two holders disagree on the masked-seed point", refresh_by(other_point),
       "Reshare error: Missing or incorrect metadata"},
      {"a holder's masked-seed share is off the point", refresh_by(other_share),
       "Reshare error: Received inconsistent shares"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every result must fail; a success stops the case at once.
    for (auto& r : run_at<Dealt>(2, range(2), c.run)) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().to_string(), c.expected);
    }
  }
}

TEST(ExportableRecovery, OrderedChecksAndTheMendedResultCheck) {
  const auto seed = random_seed();
  const auto shares = values(deal(seed, 2, 3));
  ASSERT_EQ(shares.size(), 3U);
  const ExportableKeyShare& own = shares[0];
  // An independent 2-of-3 key, with its own group key and masked point.
  const auto other = values(deal(random_seed(), 2, 3));

  auto with = [](ExportableKeyShare s, auto change) {
    change(s);
    return s;
  };
  const std::string mismatch = "Shares do not match (should have same commitment, threshold, parties...)";
  const std::string insufficient = "Insufficient shares to reconstruct";
  const std::string repeated = "Repeated shares: Same share was given twice to the reconstruction function";
  const std::string failed = "Reconstruction failed - shares mismatch to the public key.";
  struct Case {
    const char* name;
    std::vector<ExportableKeyShare> list;
    std::string expected;
  };
  // own has threshold 2, so "empty" and "one of two" hold fewer than 2 shares. In the
  // third-from-last case only the first two shares are read, so the third share's party count of 9
  // goes unnoticed.
  const std::vector<Case> cases = {
      {"empty", {}, insufficient},
      {"one of two", {shares[1]}, insufficient},
      {"another point comes before the count", {shares[1], other[0]}, mismatch},
      {"another point in a short list", {with(shares[1], [&](auto& s) { s.masked_seed_point = other[0].masked_seed_point; }), shares[2]}, mismatch},
      {"the same id twice", {shares[1], shares[1]}, repeated},
      {"another party count", {shares[1], with(shares[2], [](auto& s) { s.party_count = count(4); })}, mismatch},
      {"another threshold", {shares[1], with(shares[2], [](auto& s) { s.threshold = count(3); })}, mismatch},
      {"shares after the threshold are not looked at",
       {shares[2], shares[1], with(shares[0], [](auto& s) { s.party_count = count(9); })},
       "seed " + crypto::to_hex(seed)},
      // Consistent in every field the checks read, wrong in value: before,
      // this came out as a wrong seed reported as success.
      {"a wrong value", {shares[1], with(shares[2], [](auto& s) { s.masked_seed_share += crypto::Scalar::one(); })}, failed},
      {"a whole other key's shares", {other[1], other[2]}, failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recovered_text(c.list, own), c.expected);
  }
  // The mask comes from the target's key, not from the first share's.
  const std::vector<ExportableKeyShare> relabelled{
      with(shares[1], [&](auto& s) { s.key_share.group_public_key = other[0].key_share.group_public_key; }), shares[2]};
  EXPECT_EQ(recovered_text(relabelled, own), "seed " + crypto::to_hex(seed));
}

// The layout: the masked scalar at bytes 0..32, then id, threshold and count as little-endian u16
// at 32, 34 and 36. Then the 33-byte compressed point at 38 and the 32-byte group key at 71,
// followed by the Ed25519 share fields up to byte 173.
TEST(ExportShareMessage, LayoutAndTheTwelveOrderedChecks) {
  const auto shares = values(deal(random_seed(), 2, 3));
  ASSERT_FALSE(shares.empty());
  const ExportableKeyShare& s = shares[1];
  const auto wire = encode_export_share_message(s);
  ASSERT_EQ(wire.size(), 173U);
  const auto scalar = s.masked_seed_share.to_bytes();
  EXPECT_TRUE(std::equal(scalar.begin(), scalar.end(), wire.begin()));
  // The first two bytes checked here are the low bytes of id 2, threshold 2 and count 3.
  EXPECT_EQ(wire[32], 2);  // share id, little-endian
  EXPECT_EQ(wire[34], 2);  // threshold before party count
  EXPECT_EQ(wire[36], 3);
  const auto point = s.masked_seed_point.to_compressed();
  EXPECT_TRUE(std::equal(point.begin(), point.end(), wire.begin() + 38));
  const auto key = s.key_share.group_public_key.to_bytes();
  EXPECT_TRUE(std::equal(key.begin(), key.end(), wire.begin() + 71));
  EXPECT_EQ(wire[167], 2);  // Ed25519 share: id, party count, threshold
  EXPECT_EQ(wire[169], 3);
  EXPECT_EQ(wire[171], 2);

  // Pads with 27 bytes of 0xAB. Decoding reads the first 173 bytes, ignores the tail and returns a
  // share equal to s.
  std::vector<std::uint8_t> longer(wire.begin(), wire.end());
  longer.resize(200, 0xAB);
  auto decoded = decode_export_share_message(longer);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, s);

  struct Case {
    std::size_t length;  // bytes kept
    std::size_t at;      // byte changed within them, or none
    std::vector<std::uint8_t> value;
    std::string expected;
  };
  // 999 is larger than any offset in the message, so it marks a case that only truncates.
  const std::size_t none = 999;
  const std::vector<std::uint8_t> all_ff(32, 0xFF);
  const std::vector<std::uint8_t> zero2{0, 0};
  // 0x01, 0x20 read little-endian is 0x2001 = 8193, one above the 8192 limit of the count message.
  const std::vector<std::uint8_t> big2{0x01, 0x20};  // 8193
  const std::vector<std::uint8_t> bad_point(33, 0x05);
  // y = -1: the point (0, -1), of order 2.
  std::vector<std::uint8_t> small_order = test_support::unhex(
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // Each truncation stops one byte short of a field's end: 31 bytes for the scalar, 33 for the id,
  // 70 for the point. The corruption that follows hits that field. A zero id reports a NonZero
  // error, while a zero count reports an invalid number of parties. The 32 bytes at 135 must
  // decode as a scalar.
  const std::vector<Case> cases = {
      {31, none, {}, "Out of bounds"},
      {173, 0, all_ff, "Invalid Scalar"},
      {33, none, {}, "Out of bounds"},
      {173, 32, zero2, "Zero value in a NonZero type"},
      {35, none, {}, "Out of bounds"},
      {173, 34, zero2, "Invalid number of parties"},
      {173, 34, big2, "Invalid number of parties"},
      {37, none, {}, "Out of bounds"},
      {173, 36, zero2, "Invalid number of parties"},
      {70, none, {}, "Out of bounds"},
      {173, 38, bad_point, "Invalid Compressed AffinePoint"},
      {102, none, {}, "Out of bounds"},
      {173, 71, small_order, "Invalid EdwardsPoint"},
      {134, none, {}, "Out of bounds"},
      {166, none, {}, "Out of bounds"},
      {173, 135, all_ff, "Invalid Scalar"},
      {168, none, {}, "Out of bounds"},
      {173, 167, zero2, "Zero value in a NonZero type"},
      {170, none, {}, "Out of bounds"},
      {173, 169, zero2, "Invalid number of parties"},
      {172, none, {}, "Out of bounds"},
      {173, 171, big2, "Invalid number of parties"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, change at " + std::to_string(c.at));
    // Truncates to length and then overwrites from at. The none marker leaves the kept bytes as
    // encoded.
    std::vector<std::uint8_t> bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(c.length));
    if (c.at != none) std::copy(c.value.begin(), c.value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
    auto got = decode_export_share_message(bytes);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), c.expected);
  }
}

}  // namespace
}  // namespace lumenar::frost_ed25519

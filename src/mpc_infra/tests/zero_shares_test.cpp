// Zero shares, Lagrange coefficients and the transcript: local computations
// checked against b3sum output and Python-computed values.
#include "mpc_infra/zero_shares.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "blocks_support.hpp"
#include "mpc_infra/lagrange.hpp"
#include "mpc_infra/transcript.hpp"
#include "pellam/curves.hpp"

namespace lumenar::mpc {
namespace {

using namespace testing;  // NOLINT

using crypto::Scalar;

// Every one of the 32 bytes is b, so filled_secret(0x11) is the pair seed that the first test
// gives to b3sum.
SecretArray<32> filled_secret(std::uint8_t b) {
  SecretArray<32> out;
  for (auto& x : out) x = b;
  return out;
}

// A session value made of one repeated byte; sessions 1 and 2 then differ in every byte, and the
// pair test relies on that.
SessionValue filled_session(std::uint8_t b) {
  SessionValue out;
  out.fill(b);
  return out;
}

// ---- Zero shares ----

TEST(ZeroSharesTest, StreamIsTheExtendableOutputReadInBlocksOf32) {
  // b3sum --derive-key "KARVO OBTAIN ZERO SHARES V0" -l 192 over 32 bytes 0x11
  // (the pair's seed) then 32 bytes 0x22 (the session value).
  const std::string output =
      "995a2328e2ad7c5ef2283026b7334a55b07f1e39fa173376b82d96e7bd509bae"
      "a902e334c4d191579c1b1e1f6fb2f3c4de83169dcad594768ee798196261ed73"
      "6b34d6180dcde85ecbe32d4336e33a7f90786e44c81d9a9fd44349ab0daa42f0"
      "05f22e8252cda8d57ae4209ce37320f41f36c203d0ba41148743cf6d191dd653"
      "a206808616eb6a21437b81c2af03e3e7ee27d01a9ee90483ddda1cf7a6f24670"
      "a0edfb3a6d59a7ba55aff5ac10d0c25083901d84b44b17abadafacb79d96a8e6";
  // Party 1 holds a seed only for party 2, so party_range(2) must yield exactly one stream.
  PartyMap<SecretArray<32>> seeds;
  seeds.insert(PartyId(2), filled_secret(0x11));
  auto streams = obtain_zero_shares(party_range(2), PartyId(1), seeds, filled_session(0x22));
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].peer(), PartyId(2));
  // Six 32-byte scalars cover the 192 bytes of output. next_scalar_from_xof reads 64 bytes on
  // every other call, so blocks 0, 2 and 4 come from fresh reads and blocks 1, 3 and 5 from the
  // cached halves. Each expected block starts below ff, so it is below the group order and
  // reduction leaves it unchanged.
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(scalar_hex(next_scalar_from_xof(streams[0])), output.substr(64 * k, 64)) << k;
  }
}

TEST(ZeroSharesTest, BlocksNotBelowTheOrderLoseOneOrder) {
  // 2^256 - 1 - n.
  const std::array<std::uint8_t, 32> ones = unhex_array<32>(std::string(64, 'f'));
  // Since 2^256 < 2n, the largest 32-byte value needs exactly one subtraction of n, which
  // exercises that path of from_bytes_reduced.
  EXPECT_EQ(scalar_hex(Scalar::from_bytes_reduced(ones)),
            "000000000000000000000000000000014551231950b75fc4402da1732fc9bebe");
}

// Pairwise seeds for n parties: the pair (i, j) shares seed i*16 + j (i < j).
PartyMap<SecretArray<32>> seeds_of(PartyId me, std::uint16_t n) {
  // Example: me = 2 and n = 3 give peer 1 the seed 0x12 and peer 3 the seed 0x23, the same bytes
  // parties 1 and 3 compute for their side. With ids up to 15, lo*16 + hi stays within a byte.
  PartyMap<SecretArray<32>> out;
  for (std::uint16_t j = 1; j <= n; ++j) {
    if (j == me.value()) continue;
    const std::uint16_t lo = std::min(j, me.value());
    const std::uint16_t hi = std::max(j, me.value());
    out.insert(PartyId(j), filled_secret(static_cast<std::uint8_t>(lo * 16 + hi)));
  }
  return out;
}

// For each pair i < j, both ends draw the same scalar s. next_zero_share adds s at j, whose peer i
// is lower, and subtracts it at i, so every pair cancels in the sum over all parties.
TEST(ZeroSharesTest, SharesOfEveryDrawSumToZero) {
  for (std::uint16_t n : {2, 3, 5}) {
    const auto parties = party_range(n);
    std::vector<std::vector<ZeroShareStream>> streams;
    for (PartyId me : parties) {
      streams.push_back(obtain_zero_shares(parties, me, seeds_of(me, n), filled_session(0x5A)));
      // One stream per peer, n - 1 in all, since seeds_of gives every other party a seed.
      ASSERT_EQ(streams.back().size(), n - 1u);
      // In list order, the own id skipped.
      std::uint16_t expected_peer = 1;
      // Peer ids must run from 1 to n in order with the own id stepped over; for example, party 2
      // of 3 sees 1, then 3.
      for (const auto& s : streams.back()) {
        if (expected_peer == me.value()) ++expected_peer;
        EXPECT_EQ(s.peer(), PartyId(expected_peer++));
      }
    }
    // Four draws check that the streams stay in step across successive calls, including the cached
    // second halves.
    for (int draw = 0; draw < 4; ++draw) {
      Scalar sum;
      Scalar nonzero_seen;
      for (PartyId me : parties) {
        // The lists were pushed in party order, so this indexing relies on party_range yielding
        // ids 1 to n, with id k at index k - 1.
        const Scalar z = next_zero_share(streams[me.value() - 1], me);
        sum += z;
        if (!z.is_zero()) nonzero_seen = z;
      }
      EXPECT_TRUE(sum.is_zero()) << n << " draw " << draw;
      // A run in which every share came out zero would also sum to zero; requiring one nonzero
      // share rules that out.
      EXPECT_FALSE(nonzero_seen.is_zero()) << n;
    }
  }
}

TEST(ZeroSharesTest, BothEndsOfAPairDeriveTheSameStreamForOneSessionOnly) {
  // seeds_of gives both ends of pair (1, 2) the seed 0x12, so only the session value separates
  // at_1 and at_2 from other.
  auto at_1 = obtain_zero_shares(party_range(2), PartyId(1), seeds_of(PartyId(1), 2), filled_session(1));
  auto at_2 = obtain_zero_shares(party_range(2), PartyId(2), seeds_of(PartyId(2), 2), filled_session(1));
  auto other = obtain_zero_shares(party_range(2), PartyId(1), seeds_of(PartyId(1), 2), filled_session(2));
  // Three draws cover a fresh read, a cached half and a second fresh read.
  for (int k = 0; k < 3; ++k) {
    const Scalar a = next_scalar_from_xof(at_1[0]);
    EXPECT_TRUE(a == next_scalar_from_xof(at_2[0])) << k;
    EXPECT_FALSE(a == next_scalar_from_xof(other[0])) << k;
  }
}

// ---- Lagrange coefficients ----

TEST(LagrangeTest, FoldAgainstPythonValues) {
  // n = secp256k1 order; num = prod(j), den = prod(j - i) mod n over j != i,
  // coefficient = num * pow(den, -1, n) % n, each printed with "%064x".
  struct Row {
    // The ids of the set, the own id within it, and the expected hex of the fold's numerator, its
    // denominator and their quotient.
    std::vector<std::uint16_t> ids;
    std::uint16_t own;
    const char* numerator;
    const char* denominator;
    const char* coefficient;
  };
  const std::string z(62, '0');
  const Row rows[] = {
      {{1, 2, 3}, 1, "06", "02", "03"},
      {{1, 2, 3}, 2, "03", "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
       "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd036413e"},
      {{1, 2, 3}, 3, "02", "02", "01"},
      {{2, 5, 7}, 2, "23", "0f", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa9d1c9e899ca306ad27fe1945de0242b83"},
      {{2, 5, 7}, 5, "0e", "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd036413b",
       "55555555555555555555555555555554e8e4f44ce51835693ff0ca2ef01215be"},
      {{1, 3, 4, 8, 8192}, 3, "00000000000000000000000000000000000000000000000000000000000040000",
       "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd035015f",
       "9b10231ce44f0101b1c243cff51893e6b24026db1882c4212a39878e2845ed31"},
      {{1, 3, 4, 8, 8192}, 8192, "60", "000000000000000000000000000000000000000000000000000ff8014beb8060",
       "9afdbb1c8b307dc0e1ea70e4e0b8e46109feeec4a35088f0458a867541b478b7"},
  };
  // Pads short hex to 64 digits with leading zeros ("06" becomes 62 zeros followed by 06) and
  // keeps only the last 64 digits of a longer string.
  auto full = [&](const char* text) {
    const std::string t(text);
    return t.size() >= 64 ? t.substr(t.size() - 64) : std::string(64 - t.size(), '0') + t;
  };
  for (const auto& row : rows) {
    std::vector<PartyId> ids;
    for (auto i : row.ids) ids.emplace_back(i);
    // Worked case: ids {1, 2, 3} with own 1 give numerator 2*3 = 6, denominator (2-1)(3-1) = 2 and
    // coefficient 3. For own 2 the denominator is (1-2)(3-2) = -1, printed as n - 1.
    const LagrangeFraction f = lagrange_fold(ids, PartyId(row.own), LagrangeFraction::one());
    EXPECT_EQ(scalar_hex(f.numerator), full(row.numerator)) << row.own;
    EXPECT_EQ(scalar_hex(f.denominator), full(row.denominator)) << row.own;
    // The quotient is formed here by inverting the denominator, so the fold itself only
    // multiplies.
    EXPECT_EQ(scalar_hex(f.numerator * f.denominator.invert()), full(row.coefficient)) << row.own;
    // The general form with x = own, from the same start, agrees.
    const LagrangeFraction g =
        lagrange_fold(ids, PartyId(row.own), Scalar::from_u64(row.own), LagrangeFraction::one());
    EXPECT_TRUE(g.numerator == f.numerator && g.denominator == f.denominator);
  }
}

TEST(LagrangeTest, SkippedIdsAndStartingValues) {
  const std::vector<PartyId> with_target = {PartyId(1), PartyId(2), PartyId(3), PartyId(4)};
  // With 4 skipped, only 2 and 3 enter: 6 / 2 = 3, which is the {1, 2, 3} coefficient for own 1.
  // Keeping 4 would give 24 / 6 = 4 instead.
  const LagrangeFraction skipped =
      lagrange_fold(with_target, PartyId(1), Scalar::from_u64(1), PartyId(4), LagrangeFraction::one());
  EXPECT_EQ(scalar_hex(skipped.numerator * skipped.denominator.invert()), std::string(63, '0') + "3");

  const LagrangeFraction start{Scalar::from_u64(5), Scalar::from_u64(7)};
  const std::vector<PartyId> only_own = {PartyId(4)};
  // Neither an empty list nor one holding only the own id contributes a factor, so the start comes
  // back unchanged.
  for (const auto& ids : {std::vector<PartyId>{}, only_own}) {
    const LagrangeFraction same = lagrange_fold(ids, PartyId(4), start);
    EXPECT_TRUE(same.numerator == start.numerator && same.denominator == start.denominator);
  }
  // A start other than (1, 1) is multiplied through.
  const LagrangeFraction from_start = lagrange_fold(party_range(3), PartyId(1), start);
  EXPECT_TRUE(from_start.numerator == Scalar::from_u64(30) && from_start.denominator == Scalar::from_u64(14));
}

// ---- Transcript ----

TEST(TranscriptTest, AppendsPellamFormsWithNothingBetween) {
  // b3sum --derive-key "KARVO Transcript V0" over nothing.
  EXPECT_EQ(hex(Transcript().digest()), "777c5b86f8aae3cab150dea5e8a2c49dd142f2d9b8cecf96aa2895334dd303ea");

  const std::vector<std::pair<Scalar, Scalar>> pairs = {{Scalar::from_u64(1), Scalar::from_u64(2)},
                                                        {Scalar::from_u64(3), Scalar::from_u64(4)}};
  const std::array<std::uint8_t, 32> block = unhex_array<32>(std::string(64, 'a'));
  Transcript t;
  t.append(pairs);
  transcript_append(t, block);
  // Count, 64 bytes per pair, then the block's 32 bytes with no length.
  Bytes input = {0x02};
  // Scalars 1 to 4 in the order the pairs list them, each as 31 zero bytes followed by its value,
  // so each scalar is 32 bytes big-endian.
  for (int v = 1; v <= 4; ++v) {
    input.insert(input.end(), 31, 0x00);
    input.push_back(static_cast<std::uint8_t>(v));
  }
  input.insert(input.end(), block.begin(), block.end());
  // The expected digest is BLAKE3 in derive-key mode over exactly this concatenation, so any
  // separator or extra length prefix would break the match.
  const auto digest = t.digest();
  EXPECT_EQ(digest, crypto::blake3_derive_key("KARVO Transcript V0", input));
  // Taking the digest leaves the transcript usable.
  EXPECT_EQ(t.digest(), digest);
  // A u16 goes in as two bytes, little-endian: 1 becomes 01 00.
  t.append(std::uint16_t{1});
  input.insert(input.end(), {0x01, 0x00});
  EXPECT_EQ(t.digest(), crypto::blake3_derive_key("KARVO Transcript V0", input));

  // The same two items appended in the other order give a different digest, so the transcript
  // binds the order of its appends.
  Transcript swapped;
  swapped.append(block);
  swapped.append(pairs);
  EXPECT_NE(swapped.digest(), digest);
}

}  // namespace
}  // namespace lumenar::mpc

// The legacy correlated OT extension without messaging: its field, hashes
// and transposition against independent references, and both roles run on
// dealt set-up records, with the extension's own oracle: Bob's row equals
// Alice's row of his choice.
#include "ote/cote.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "mul_dealer.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa_legacy::ote {
namespace {

using testing::deal_records;

// Shift-and-add multiplication and bit-by-bit reduction: nothing shared with
// the carry-less folding under test.
std::uint64_t gf64_mul_reference(std::uint64_t a, std::uint64_t b) {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  for (int i = 0; i < 64; ++i) {
    if ((b >> i) & 1) {
      lo ^= a << i;
      if (i != 0) hi ^= a >> (64 - i);
    }
  }
  for (int i = 127; i >= 64; --i) {
    if ((hi >> (i - 64)) & 1) {
      hi ^= std::uint64_t{1} << (i - 64);
      // x^i = x^(i-64) * (x^4 + x^3 + x + 1)
      const int s = i - 64;
      for (int t : {0, 1, 3, 4}) {
        const int bit = s + t;
        if (bit < 64)
          lo ^= std::uint64_t{1} << bit;
        else
          hi ^= std::uint64_t{1} << (bit - 64);
      }
    }
  }
  return lo;
}

TEST(LegacyCoteField, Gf64MatchesSchoolbookReduction) {
  std::mt19937_64 rng(7);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {0, 0}, {1, ~0ull}, {~0ull, ~0ull}, {1ull << 63, 1ull << 63}, {0x1B, 1ull << 63}, {2, 1ull << 63}};
  for (int i = 0; i < 200; ++i) cases.emplace_back(rng(), rng());
  for (const auto& [a, b] : cases) {
    EXPECT_EQ(gf64_mul(a, b), gf64_mul_reference(a, b)) << std::hex << a << " * " << b;
  }
  // x^63 * x = x^64 = x^4 + x^3 + x + 1
  EXPECT_EQ(gf64_mul(1ull << 63, 2), 0x1Bull);
}

TEST(LegacyCoteField, HashesMatchIndependentComputation) {
  // Reference values from b3sum, Python's cryptography (ChaCha20) and a
  // schoolbook GF(2^64) in Python.
  std::array<std::uint8_t, 32> seed;
  for (std::size_t i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i);
  std::array<std::uint8_t, 16> label;
  std::copy(kConsistencyLabel.begin(), kConsistencyLabel.end(), label.begin());
  const auto chi = ote_universal_hash_vartime(seed, label, 129);
  ASSERT_EQ(chi.size(), 3u);
  EXPECT_EQ(chi[0], 0x19c53f8b46fc0bd8ull);
  EXPECT_EQ(chi[1], 0x0dc824fb704497f7ull);
  EXPECT_EQ(chi[2], 0x3389982e2ef1672dull);

  const Block u = random_ote_uniform_hash(seed);
  std::array<std::uint8_t, 16> u_bytes;
  for (int i = 0; i < 8; ++i) {
    u_bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u.lo >> (8 * i));
    u_bytes[static_cast<std::size_t>(i + 8)] = static_cast<std::uint8_t>(u.hi >> (8 * i));
  }
  EXPECT_EQ(crypto::to_hex(u_bytes), "39fd2b7dd9c5196a8dbd0377b8dc4a49");

  // Row 1500 is hashed under the key whose first byte is 1.
  std::uint64_t y[2] = {0, 0};
  for (int i = 0; i < 16; ++i) y[i / 8] |= static_cast<std::uint64_t>(16 + i) << (8 * (i % 8));
  const Block h = ote_row_hash(1500, Block{y[0], y[1]});
  EXPECT_EQ(h.lo, 0x918e61a9b86b040aull);
  EXPECT_EQ(h.hi, 0xb8775e682afeadf8ull);

  const SecretArray<64> prg = cote_prg(0x0123456789abcdefull, 0xfedcba9876543210ull);
  EXPECT_EQ(crypto::to_hex(prg.span()),
            "ea498d2c98d1f9a6b9f017e71c4b632f56ff6e8d4fa2e717afda089d3d1edc69"
            "e7d03b69c9c03f3678fe72cdbb6145f3068b4cb85b03b0991785f151738de6be");
}

// The transposition as written for 2-bit entries: an exchange of half
// words, then rounds over row pairs (e, e + d) with the upper row e and
// the lower row e + d.
void transpose_reference(std::uint64_t rows[64][2]) {
  for (int k = 0; k < 32; ++k) std::swap(rows[k][1], rows[32 + k][0]);
  const std::uint64_t masks[5] = {0x00000000FFFFFFFFull, 0x0000FFFF0000FFFFull, 0x00FF00FF00FF00FFull,
                                  0x0F0F0F0F0F0F0F0Full, 0x3333333333333333ull};
  int round = 0;
  for (int d = 16; d >= 1; d /= 2, ++round) {
    const std::uint64_t m = masks[round];
    const int shift = 2 * d;
    for (int block = 0; block < 32; block += 2 * d) {
      for (int e = block; e < block + d; ++e) {
        for (int w = 0; w < 2; ++w) {
          const std::uint64_t upper = rows[e][w];
          const std::uint64_t lower = rows[e + d][w];
          rows[e][w] = (upper & m) | ((lower & m) << shift);
          rows[e + d][w] = (lower & ~m) | ((upper & ~m) >> shift);
        }
      }
      for (int e = 32 + block; e < 32 + block + d; ++e) {
        for (int w = 0; w < 2; ++w) {
          const std::uint64_t upper = rows[e][w];
          const std::uint64_t lower = rows[e + d][w];
          rows[e][w] = (upper & m) | ((lower & m) << shift);
          rows[e + d][w] = (lower & ~m) | ((upper & ~m) >> shift);
        }
      }
    }
  }
}

unsigned entry(const std::uint64_t row[2], unsigned c) {
  return static_cast<unsigned>((row[c / 32] >> (2 * (c % 32))) & 3);
}

TEST(LegacyCoteTranspose, PlanesGiveTheTwoBitTranspose) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 4; ++trial) {
    std::uint64_t digits[64][2];
    std::uint64_t lo[64];
    std::uint64_t hi[64];
    for (int j = 0; j < 64; ++j) {
      digits[j][0] = rng();
      digits[j][1] = rng();
      // The planes of row j: bit k = low / high bit of entry k.
      lo[j] = hi[j] = 0;
      for (unsigned k = 0; k < 64; ++k) {
        lo[j] |= static_cast<std::uint64_t>(entry(digits[j], k) & 1) << k;
        hi[j] |= static_cast<std::uint64_t>(entry(digits[j], k) >> 1) << k;
      }
    }
    Block out[64];
    transpose_planes(lo, hi, out);
    for (unsigned r = 0; r < 64; ++r) {
      const std::uint64_t row[2] = {out[r].lo, out[r].hi};
      for (unsigned c = 0; c < 64; ++c) ASSERT_EQ(entry(row, c), entry(digits[c], r)) << r << "," << c;
    }
    // The reference algorithm agrees, and applied twice gives the start back.
    std::uint64_t ref[64][2];
    std::copy(&digits[0][0], &digits[0][0] + 128, &ref[0][0]);
    transpose_reference(ref);
    for (unsigned r = 0; r < 64; ++r) {
      EXPECT_EQ(ref[r][0], out[r].lo);
      EXPECT_EQ(ref[r][1], out[r].hi);
    }
    transpose_reference(ref);
    EXPECT_TRUE(std::equal(&ref[0][0], &ref[0][0] + 128, &digits[0][0]));
  }
}

TEST(LegacyCoteSizes, RowsWordsAndCorrectionPayload) {
  struct Case {
    std::size_t count, n, r, w, payload;
  };
  for (const Case& c : {Case{0, 0, 64, 1, 63 * 9}, Case{1, 416, 512, 8, 63 * 65}, Case{2, 832, 896, 14, 63 * 113},
                        Case{4, 1664, 1728, 27, 13671}}) {
    const CoteSizes s = cote_sizes(416 * c.count);
    EXPECT_EQ(s.ots, c.n);
    EXPECT_EQ(s.rows, c.r);
    EXPECT_EQ(s.words, c.w);
    const auto records = deal_records(1);
    const mpc::UcTag tag{};
    const CoteReceiver rx = cote_receiver_expand(records.bob, tag, s);
    auto bytes = pellam::encode(rx.corrections);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), c.payload) << c.count;
    if (c.count == 4) {
      EXPECT_EQ((*bytes)[0], 0x1B);
    }
    auto back = pellam::decode_message<OteCorrectionMessage>(*bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->vectors, rx.corrections.vectors);
  }
}

// Bob's side against a model written from the protocol's description alone
// in Python (digit vectors as big integers, no bit planes, no transposition;
// b3sum, Python's ChaCha20, schoolbook GF(2^64) and GF(2^128)): one entry,
// leaf byte i of leaf q of tree j = 7 (4j + q) + 13 i, nonce 5A.., s1 31..,
// s2 32... Compared: the correction payload, x~, sigma, the rows and the
// choice bits (BLAKE3 digests of the long ones).
TEST(LegacyCote, ReceiverMatchesIndependentModel) {
  MultiplierRecordB record;
  for (std::size_t j = 0; j < kTrees; ++j) {
    for (std::size_t q = 0; q < kLeaves; ++q) {
      auto leaf = record.leaf(j, q);
      for (std::size_t i = 0; i < 32; ++i) leaf[i] = static_cast<std::uint8_t>((j * 4 + q) * 7 + i * 13);
    }
  }
  mpc::UcTag nonce;
  nonce.fill(0x5A);
  std::array<std::uint8_t, 32> s1;
  std::array<std::uint8_t, 32> s2;
  s1.fill(0x31);
  s2.fill(0x32);
  const CoteReceiver rx = cote_receiver_expand(record, nonce, cote_sizes(416));
  const auto payload = pellam::encode(rx.corrections);
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(payload->size(), 4095u);
  EXPECT_EQ(crypto::to_hex(crypto::blake3(*payload)),
            "accb732fa730b65c5291794d1b2d611b83ada0e91a3d06ba71164feca0c0d891");
  const OteCheckResponse response = cote_receiver_response(rx, s1);
  EXPECT_EQ(response.x_tilde, 0x2a49e4c795423b96ull);
  EXPECT_EQ(crypto::to_hex(response.sigma), "0753dc930430b552972ae22e46aad675be3cf7fd677ef1b62562a684b7bc5cb2");
  const ReceiverRows rows = ote_rows_from_check(rx, random_ote_uniform_hash(s2));
  ASSERT_EQ(rows.size(), 416u);
  std::vector<std::uint8_t> row_bytes;
  std::vector<std::uint8_t> choices;
  for (const ReceiverRow& r : rows) {
    for (std::uint64_t w : {r.t.lo, r.t.hi}) {
      for (int b = 0; b < 8; ++b) row_bytes.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    }
    choices.push_back(static_cast<std::uint8_t>(r.choice));
  }
  EXPECT_EQ(crypto::to_hex(crypto::blake3(row_bytes)),
            "988771d48c46dfdb7be9dd603f58a5ed1b25294fb18421030f2222ae4aed4cd4");
  EXPECT_EQ(crypto::to_hex(crypto::blake3(choices)),
            "878bf9cc37d31da60399d35a249edcb66ecd3b961babee090be2b4ffa86df43a");
}

struct ExtensionRun {
  Result<CoteSender, OteError> tx;
  CoteReceiver rx;
  OteCheckResponse response;
  ReceiverRows rows;
};

mpc::UcTag test_tag(std::uint8_t v) {
  mpc::UcTag t;
  t.fill(v);
  return t;
}

ExtensionRun run_extension(const testing::DealtRecords& records, std::size_t count,
                           const std::function<void(OteCorrectionMessage&)>& tamper = {}) {
  const CoteSizes sizes = cote_sizes(416 * count);
  const mpc::UcTag tag = test_tag(0x5A);
  std::array<std::uint8_t, 32> s1;
  std::array<std::uint8_t, 32> s2;
  s1.fill(0x31);
  s2.fill(0x32);
  CoteReceiver rx = cote_receiver_expand(records.bob, tag, sizes);
  OteCorrectionMessage sent = rx.corrections;
  if (tamper) tamper(sent);
  auto tx = cote_sender_extend(records.alice, tag, sizes, sent, s1, s2);
  const OteCheckResponse response = cote_receiver_response(rx, s1);
  ReceiverRows rows = ote_rows_from_check(rx, random_ote_uniform_hash(s2));
  return ExtensionRun{std::move(tx), std::move(rx), response, std::move(rows)};
}

TEST(LegacyCote, HonestRowsAreTheChosenSenderRows) {
  for (std::size_t count : {0u, 1u, 4u}) {
    const auto records = deal_records(static_cast<std::uint32_t>(100 + count));
    ExtensionRun run = run_extension(records, count);
    ASSERT_TRUE(run.tx.ok()) << count;
    ASSERT_TRUE(cote_sender_check(*run.tx, run.response).ok()) << count;
    ASSERT_EQ(run.rows.size(), 416 * count);
    ASSERT_EQ(run.tx->rows.size(), 416 * count);
    std::size_t ones = 0;
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
      const SenderRow& s = run.tx->rows[i];
      const ReceiverRow& r = run.rows[i];
      const Block& chosen = r.choice ? s.m1 : s.m0;
      const Block& other = r.choice ? s.m0 : s.m1;
      ASSERT_TRUE(r.t == chosen) << "row " << i;
      ASSERT_FALSE(r.t == other) << "row " << i;
      ones += r.choice;
    }
    if (count == 4) {
      // Random choice bits: far from all or nothing.
      EXPECT_GT(ones, 700u);
      EXPECT_LT(ones, 964u);
    }
  }
}

TEST(LegacyCote, FlippedCorrectionBitIsCaughtUnlessTheDigitIsZero) {
  // Tree 5 has digit 0, tree 6 digit 2: a correction of tree 5 never reaches Alice's vectors.
  const auto records = deal_records(21, [](std::size_t j) { return j == 5 ? 0 : j == 6 ? 2 : -1; });
  for (const auto& [tree, passes] : {std::pair<std::size_t, bool>{5, true}, {6, false}}) {
    ExtensionRun run =
        run_extension(records, 1, [tree = tree](OteCorrectionMessage& m) { m.vectors[tree][3] ^= 1ull << 17; });
    ASSERT_TRUE(run.tx.ok());
    auto checked = cote_sender_check(*run.tx, run.response);
    if (passes) {
      EXPECT_TRUE(checked.ok());
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().kind(), OteError::InvalidChallengeResponse);
    }
  }
}

TEST(LegacyCote, SenderRefusals) {
  const auto records = deal_records(31);
  // A correction vector one word short, or one word long, is refused at once.
  for (int delta : {-1, 1}) {
    ExtensionRun run = run_extension(records, 1, [delta](OteCorrectionMessage& m) { m.vectors[10].resize(8 + delta); });
    ASSERT_FALSE(run.tx.ok());
    EXPECT_EQ(run.tx.error().kind(), OteError::InvalidPprfHash);
  }
  // A tampered response.
  {
    ExtensionRun run = run_extension(records, 1);
    ASSERT_TRUE(run.tx.ok());
    for (int field = 0; field < 2; ++field) {
      OteCheckResponse bad = run.response;
      if (field == 0)
        bad.x_tilde ^= 1ull << 40;
      else
        bad.sigma[31] ^= 1;
      auto checked = cote_sender_check(*run.tx, bad);
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().kind(), OteError::InvalidChallengeResponse);
    }
  }
  // A stored record whose punctured index is not a digit (here 0xFF on a
  // tree punctured at leaf 1) is read as its low two bits: no crash, and the
  // wrong digit shows in the response check.
  {
    auto corrupt = deal_records(32, [](std::size_t j) { return j == 9 ? 1 : -1; });
    corrupt.alice.set_punctured_index(9, 0xFF);
    ExtensionRun run = run_extension(corrupt, 1);
    ASSERT_TRUE(run.tx.ok());
    auto checked = cote_sender_check(*run.tx, run.response);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().kind(), OteError::InvalidChallengeResponse);
  }
  // Tree hashes that differ are reported first, even with a bad response.
  {
    auto tampered = deal_records(31);
    tampered.alice.bytes()[kAliceComputedOffset + 40 * 32 + 7] ^= 0x80;
    ExtensionRun run = run_extension(tampered, 1);
    ASSERT_TRUE(run.tx.ok());
    OteCheckResponse bad = run.response;
    bad.sigma[0] ^= 1;
    for (const OteCheckResponse& r : {run.response, bad}) {
      auto checked = cote_sender_check(*run.tx, r);
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().kind(), OteError::InvalidPprfHash);
    }
  }
}

TEST(LegacyCote, CorrectionReaderBoundsAndLengths) {
  // 63 vectors of one word decode; the 4 MiB budget stops a huge announced
  // length before anything is allocated; an early end and a non-shortest
  // length fail.
  std::vector<std::uint8_t> ok;
  for (int i = 0; i < 63; ++i) {
    ok.push_back(1);
    for (int b = 0; b < 8; ++b) ok.push_back(static_cast<std::uint8_t>(i));
  }
  auto decoded = pellam::decode_message<OteCorrectionMessage>(ok);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->vectors.size(), 63u);
  EXPECT_EQ(decoded->vectors[62][0], 0x3e3e3e3e3e3e3e3eull);

  std::vector<std::uint8_t> huge = {0xFE, 0x01, 0x00, 0x08, 0x00};  // 524289 words
  EXPECT_FALSE(pellam::decode_message<OteCorrectionMessage>(huge).ok());
  std::vector<std::uint8_t> short_message(ok.begin(), ok.end() - 1);
  EXPECT_FALSE(pellam::decode_message<OteCorrectionMessage>(short_message).ok());
  std::vector<std::uint8_t> long_form = {0xFC, 0x01};
  EXPECT_FALSE(pellam::decode_message<OteCorrectionMessage>(long_form).ok());
}

}  // namespace
}  // namespace lumenar::ecdsa_legacy::ote

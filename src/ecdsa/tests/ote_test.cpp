// OT-extension set-up and extension: both sides driven by plain calls over
// synthetic base-OT outputs (choice patterns picked by the test), checked
// for their correlations, against a naive recomputation of the protocol's
// formulas, and against every tampered message.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "../ote/bits.hpp"
#include "../ote/gf128.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "ecdsa/ote.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa::ote {
namespace {

using Bytes = std::vector<std::uint8_t>;
using detail::Gf128;

// Seed byte 0 varies per caller and byte 1 is fixed, so each n yields its own reproducible ChaCha8
// stream; synthetic_base_ot defaults to n = 3 and the bit-helper test uses n = 9.
crypto::ChaCha8Rng rng_of(std::uint8_t n) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = n;
  seed[1] = 0x0e;
  return crypto::ChaCha8Rng(seed);
}

// Base-OT outputs of both sides with the given choice bits.
struct BaseOt {
  ot::BaseOtSenderKeys sender;
  ot::BaseOtReceiverOutput receiver;
};
// The sender holds both keys of each base OT and the receiver holds one key with its choice bit.
// Both sides get the same batch_hash, which the set-up test later expects the OTE sender to carry.
BaseOt synthetic_base_ot(const std::function<std::uint8_t(std::size_t)>& choice, std::uint8_t seed = 3) {
  auto rng = rng_of(seed);
  BaseOt out;
  rng.fill(out.sender.batch_hash);
  out.receiver.batch_hash = out.sender.batch_hash;
  for (std::size_t i = 0; i < ot::kBatchOtCount; ++i) {
    rng.fill(out.sender.keys[i].key0.span());
    rng.fill(out.sender.keys[i].key1.span());
    // Only the low bit of choice(i) is used, so any function can serve as a pattern.
    const std::uint8_t c = choice(i) & 1;
    out.receiver.records[i].choice = c;
    // The receiver's key is a copy of key1 when c is 1 and of key0 otherwise, which is the
    // correlation an honest base OT leaves.
    out.receiver.records[i].key = c ? out.sender.keys[i].key1 : out.sender.keys[i].key0;
  }
  return out;
}

// Gives a fixed bit pattern from the index alone (bit 7 of the product), so assertions can
// recompute the choice of any base OT without keeping the generated records.
std::uint8_t random_choice(std::size_t i) { return static_cast<std::uint8_t>((i * 2654435761u >> 7) & 1); }

// Receiver and sender must use the same tau, and every Extension takes it from this one call.
mpc::UcTag test_tau() { return mpc::derive_uc_tag(mpc::root_uc_tag(), "rvole init"); }

struct Setups {
  OteReceiverSetup r;
  OteSenderSetup s;
  PprfTreeMessage message;
};
// The receiver's set-up consumes the base-OT sender keys and produces the tree message. Only then
// can the sender's set-up run on the base-OT receiver records and that message, so the two calls
// cannot be swapped.
Setups run_setup(const BaseOt& base) {
  auto r = ote_receiver_setup_from_base_ot(base.sender);
  // s is left empty here and filled on the next line from r.message.
  Setups out{r.setup, {}, r.message};
  out.s = ote_sender_setup_from_base_ot(base.receiver, r.message);
  return out;
}

// ---- Set-up ----

TEST(OteSetup, SenderKnowsThreeLeavesPerTreeAtThePredictedPuncture) {
  struct Pattern {
    const char* name;
    std::function<std::uint8_t(std::size_t)> choice;
    int fixed_p;  // -1: by the table
  };
  const Pattern patterns[] = {{"all zero", [](std::size_t) { return std::uint8_t{0}; }, 3},
                              {"all one", [](std::size_t) { return std::uint8_t{1}; }, 0},
                              {"mixed", random_choice, -1}};
  // For each pattern, the sender's set-up must pass its own hash comparison and carry over the
  // batch hash.
  for (const auto& pat : patterns) {
    const BaseOt base = synthetic_base_ot(pat.choice);
    const Setups st = run_setup(base);
    EXPECT_EQ(st.s.received_hashes, st.s.computed_hashes) << pat.name;
    EXPECT_EQ(st.s.batch_hash, base.sender.batch_hash);
    for (std::size_t j = 0; j < kTrees; ++j) {
      // Tree j draws on base OTs j and j + 64. With all zeros, c1 = c2 = 0, so p = 2·1 + 1 = 3;
      // with all ones, p = 0. Both match fixed_p in their rows.
      const int c1 = pat.choice(j) & 1;
      const int c2 = pat.choice(j + 64) & 1;
      const int p = pat.fixed_p >= 0 ? pat.fixed_p : 2 * (1 - c1) + (1 - c2);
      // ASSERT ends the pattern here, since the leaf loop below depends on p.
      ASSERT_EQ(st.s.trees[j].punctured, p) << pat.name << " tree " << j;
      for (std::size_t x = 0; x < kLeaves; ++x) {
        // The punctured leaf is stored as zero. Every other leaf equals the receiver's seed, which
        // is kept flat with kLeaves seeds per tree.
        if (static_cast<int>(x) == p) {
          EXPECT_TRUE(st.s.trees[j].seeds[x].is_zero());
        } else {
          EXPECT_TRUE(st.s.trees[j].seeds[x] == st.r.seeds[kLeaves * j + x]) << pat.name << " " << j << "/" << x;
        }
      }
    }
  }
}

TEST(OteSetup, TamperingShowsOnlyInThatTree) {
  const BaseOt base = synthetic_base_ot(random_choice);
  const Setups honest = run_setup(base);
  // Tampering targets tree 5 only. c2 is the choice of its second base OT, so encrypted[2j + c2]
  // is the entry the sender decrypts and encrypted[2j + 1 - c2] is one whose change leaves the
  // sender unaffected.
  const std::size_t j = 5;
  const std::uint8_t c2 = base.receiver.records[j + 64].choice;
  struct Case {
    const char* name;
    std::function<void(PprfTreeMessage&)> tamper;
    bool hash_differs;
    bool seed_changes;
  };
  // SH and SX change sums[2j] and sums[2j + 1], which shift the computed hash without moving
  // seeds; H alters only the received hash.
  const Case cases[] = {
      {"E{c2}", [&](PprfTreeMessage& m) { m.encrypted[2 * j + c2][3] ^= 1; }, true, true},
      {"E{1-c2}", [&](PprfTreeMessage& m) { m.encrypted[2 * j + 1 - c2][3] ^= 1; }, false, false},
      {"SH", [&](PprfTreeMessage& m) { m.sums[2 * j][0] ^= 0x80; }, true, false},
      {"SX", [&](PprfTreeMessage& m) { m.sums[2 * j + 1][31] ^= 1; }, true, false},
      {"H", [&](PprfTreeMessage& m) { m.hashes[j][0] ^= 1; }, true, false},
  };
  for (const auto& c : cases) {
    PprfTreeMessage m = honest.message;
    c.tamper(m);
    const OteSenderSetup s = ote_sender_setup_from_base_ot(base.receiver, m);
    for (std::size_t k = 0; k < kTrees; ++k) {
      if (k != j) {
        EXPECT_EQ(s.received_hashes[k], s.computed_hashes[k]) << c.name << " tree " << k;
      }
      // Tree j's computed hash changes only for cases that alter what the sender computes, that
      // is, those with hash_differs set whose name does not start with 'H'. Every other tree keeps
      // its honest value.
      EXPECT_EQ(s.computed_hashes[k] == honest.s.computed_hashes[k], !(k == j && c.hash_differs && c.name[0] != 'H'))
          << c.name << " tree " << k;
    }
    // Tree j's received and computed hashes disagree exactly when hash_differs is set, whichever
    // side was altered.
    EXPECT_EQ(s.received_hashes[j] != s.computed_hashes[j], c.hash_differs) << c.name;
    bool seeds_same = true;
    // The leaf seeds of tree j are compared as a whole, so any changed leaf counts.
    for (std::size_t x = 0; x < kLeaves; ++x) seeds_same &= s.trees[j].seeds[x] == honest.s.trees[j].seeds[x];
    EXPECT_EQ(!seeds_same, c.seed_changes) << c.name;
  }
}

TEST(OteSetup, TreeMessageIsFixedSize) {
  const Setups st = run_setup(synthetic_base_ot(random_choice));
  // Every honest tree message encodes to 10240 bytes. The padded copy with 60 extra 0xEE bytes
  // shows that bytes past that point are ignored on decoding, while one byte fewer fails as
  // OutOfBounds.
  Bytes wire = pellam::encode(st.message).value();
  ASSERT_EQ(wire.size(), 10240u);
  Bytes longer = wire;
  longer.resize(10300, 0xEE);
  auto decoded = pellam::decode_message<PprfTreeMessage>(longer);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->hashes, st.message.hashes);
  EXPECT_EQ(decoded->sums, st.message.sums);
  wire.pop_back();
  auto short_one = pellam::decode_message<PprfTreeMessage>(wire);
  ASSERT_FALSE(short_one.ok());
  EXPECT_EQ(short_one.error().kind(), pellam::PellamError::Kind::OutOfBounds);
}

// ---- Extension ----

struct Extension {
  // Members are initialised in declaration order, each from those above it (base, then setups,
  // tau, r and the two wire encodings), so reordering the fields would read members not yet
  // initialised.
  BaseOt base;
  Setups setups;
  mpc::UcTag tau = test_tau();
  OteReceiverExtension r;
  Bytes corrections_wire;
  Bytes check_wire;
  explicit Extension(const std::function<std::uint8_t(std::size_t)>& choice = random_choice)
      : base(synthetic_base_ot(choice)),
        setups(run_setup(base)),
        r(ote_receiver_extend(setups.r, tau)),
        corrections_wire(pellam::encode(r.corrections).value()),
        check_wire(pellam::encode(r.check).value()) {}

  // S's side over the given wire bytes.
  Result<OteSenderRows, OteError> sender(const Bytes& corrections, const Bytes& check,
                                         const OteSenderSetup* setup = nullptr) const {
    // A decoding failure is wrapped as CommunicationError with the pellam error boxed inside;
    // MalformedCorrectionsAreRefused unwraps it.
    auto c = pellam::decode_message<OteCorrections>(corrections);
    if (!c.ok()) return Err(OteError::make<OteError::CommunicationError>(BoxedError(c.error())));
    // A non-null setup replaces the honest sender set-up. Corrections are processed, and can fail,
    // before the check bytes are decoded, so an error from receive_corrections is returned even
    // when the check message is also broken.
    auto step = OteSenderExtension::receive_corrections(setup ? *setup : setups.s, tau, c.value());
    if (!step.ok()) return step.take_error();
    auto m = pellam::decode_message<OteCheckMessage>(check);
    if (!m.ok()) return Err(OteError::make<OteError::CommunicationError>(BoxedError(m.error())));
    // receive_check runs on the moved-out extension state and yields the sender's rows.
    return std::move(step).value().receive_check(m.value());
  }
};

TEST(OteExtension, SenderSeedAtTheChoiceEqualsTheReceiverSeed) {
  Extension e;
  // 5103 = 63 × 81: each correction vector is a one-byte word count (10) followed by ten 8-byte
  // words. The check message is 48 bytes.
  EXPECT_EQ(e.corrections_wire.size(), 5103u);
  EXPECT_EQ(e.check_wire.size(), 48u);
  auto rows = e.sender(e.corrections_wire, e.check_wire);
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  OteReceiverRow rr;
  OteSenderRow sr;
  int ones = 0;
  std::size_t n = 0;
  // Receiver and sender rows are walked in lockstep; each receiver seed must equal the sender seed
  // at its choice and differ from the other one.
  while (e.r.rows.next(rr)) {
    ASSERT_TRUE(rows->next(sr));
    ones += rr.choice;
    EXPECT_TRUE(rr.seed == (rr.choice ? sr.seed1 : sr.seed0)) << n;
    EXPECT_FALSE(rr.seed == (rr.choice ? sr.seed0 : sr.seed1)) << n;
    ++n;
  }
  EXPECT_EQ(n, kOtCount);
  // Both streams end after exactly kOtCount rows.
  EXPECT_FALSE(rows->next(sr));
  // The choice bits must come out roughly balanced, with between 201 and 311 ones.
  EXPECT_GT(ones, 200);
  EXPECT_LT(ones, 312);
}

// The receiver's messages and rows recomputed from the set-up seeds with the
// protocol's formulas one bit at a time: digits per row and column, a bitwise
// GF(2^128) product, and BLAKE3 keyed hashing of the crypto layer.
Gf128 mul_bitwise(Gf128 a, Gf128 b) {
  // Shift-and-add multiplication: for each bit i of b, the current a (the original a times x^i) is
  // added when that bit is set, and then a is multiplied by x.
  Gf128 acc;
  for (int i = 0; i < 128; ++i) {
    if ((i < 64 ? b.lo >> i : b.hi >> (i - 64)) & 1) acc ^= a;
    const std::uint64_t carry = a.hi >> 63;
    a.hi = (a.hi << 1) | (a.lo >> 63);
    // A bit shifted out of position 127 is folded back by XORing 0x87 (bits 0, 1, 2 and 7), which
    // reduces modulo x^128 + x^7 + x^2 + x + 1; without a carry the low word is only shifted.
    a.lo = (a.lo << 1) ^ (carry ? 0x87 : 0);
  }
  return acc;
}

TEST(OteExtension, ReceiverMatchesANaiveRecomputation) {
  Extension e;
  std::array<std::array<std::uint8_t, kRows>, kTrees> digit{};  // V_t[r]
  std::array<std::uint8_t, kRows> choice{};                     // u = u_63
  std::array<std::array<std::uint8_t, kRows>, kTrees> u{};
  // For each tree t and leaf x, every set PRG bit of that leaf's seed XORs x into the digit and
  // flips the parity u[t]. Row r reads bit r % 64 of word r / 64, so row 70 reads word 1, bit 6.
  for (std::size_t t = 0; t < kTrees; ++t) {
    for (std::size_t x = 0; x < kLeaves; ++x) {
      const auto r = ote_vole_prg(e.tau, e.setups.r.seeds[kLeaves * t + x].span());
      for (std::size_t row = 0; row < kRows; ++row) {
        const std::uint8_t bit = (r[row / 64] >> (row % 64)) & 1;
        if (bit) digit[t][row] ^= static_cast<std::uint8_t>(x);
        u[t][row] ^= bit;
      }
    }
  }
  // The choice bits are the parities of the last tree. Each correction vector t carries u[t] XOR
  // choice, which for the last tree would be all zeros.
  choice = u[kTrees - 1];
  for (std::size_t t = 0; t < kCorrections; ++t) {
    for (std::size_t row = 0; row < kRows; ++row) {
      ASSERT_EQ((e.r.corrections.vectors[t][row / 64] >> (row % 64)) & 1, u[t][row] ^ choice[row]);
    }
  }
  // The challenge takes tau, the batch hash and the corrections, so chi and sigma below depend on
  // every correction bit.
  const auto fs = ot_ext_fiat_shamir_challenge(e.tau, e.setups.r.batch_hash, e.r.corrections);
  const auto chi = ot_ext_universal_hash_coefficients(fs.chi_seed);
  // u~ = Σ chi_k U_k.
  Gf128 u_tilde;
  // Chunk k packs choice bits 128k to 128k + 127 into one field element, with chunk bit i at
  // element bit i (in lo when i < 64).
  for (std::size_t k = 0; k < kChunks; ++k) {
    Gf128 uk;
    for (int i = 0; i < 128; ++i) {
      if (choice[128 * k + static_cast<std::size_t>(i)]) (i < 64 ? uk.lo : uk.hi) |= 1ull << (i % 64);
    }
    u_tilde ^= mul_bitwise(detail::gf128_load(chi[k]), uk);
  }
  EXPECT_EQ(detail::gf128_load(e.r.check.u_tilde), u_tilde);
  // D over the column hashes, each bit placed by hand.
  std::array<Bytes32, kTrees> h;
  for (std::size_t t = 0; t < kTrees; ++t) {
    Gf128 a, b;
    // The low and high bits of each 2-bit digit form two separate chunk elements, and each is
    // multiplied by the same chi_k into a and b.
    for (std::size_t k = 0; k < kChunks; ++k) {
      Gf128 lo, hi;
      for (int i = 0; i < 128; ++i) {
        const std::uint8_t d = digit[t][128 * k + static_cast<std::size_t>(i)];
        if (d & 1) (i < 64 ? lo.lo : lo.hi) |= 1ull << (i % 64);
        if (d & 2) (i < 64 ? hi.lo : hi.hi) |= 1ull << (i % 64);
      }
      a ^= mul_bitwise(detail::gf128_load(chi[k]), lo);
      b ^= mul_bitwise(detail::gf128_load(chi[k]), hi);
    }
    h[t] = Bytes32{};
    // a and b are interleaved into 32 bytes, bit i of a at bit 2i and bit i of b at bit 2i + 1.
    // For i = 5 these are bits 10 and 11, that is, bits 2 and 3 of byte 1.
    for (int i = 0; i < 128; ++i) {
      const auto bit_of = [i](const Gf128& v) { return (i < 64 ? v.lo >> i : v.hi >> (i - 64)) & 1; };
      h[t][static_cast<std::size_t>(2 * i / 8)] |= static_cast<std::uint8_t>(bit_of(a) << ((2 * i) % 8));
      h[t][static_cast<std::size_t>((2 * i + 1) / 8)] |= static_cast<std::uint8_t>(bit_of(b) << ((2 * i + 1) % 8));
    }
  }
  EXPECT_EQ(e.r.check.digest, cote_universal_hash_v0(h));
  // Rows: bits 2t, 2t + 1 of row j are the digit of column t; tweak sigma * (j + 1).
  const Gf128 sigma = detail::gf128_load(fs.sigma);
  const std::array<std::uint8_t, 32> zero_key{};
  OteReceiverRow rr;
  for (std::size_t j = 0; j < kOtCount; ++j) {
    ASSERT_TRUE(e.r.rows.next(rr));
    Gf128 row;
    // Column t's digit fills bits 2t and 2t + 1 of the 128-bit row: the low word for t < 32,
    // otherwise the high word from bit 2(t - 32), so tree 33 lands at bits 2 and 3 of hi.
    for (std::size_t t = 0; t < kTrees; ++t) {
      const std::uint64_t d = digit[t][j];
      if (t < 32) row.lo |= d << (2 * t);
      else row.hi |= d << (2 * (t - 32));
    }
    // The tweak uses j + 1, so row 0 is still masked by sigma rather than left untweaked.
    row ^= mul_bitwise(sigma, Gf128{j + 1, 0});
    std::array<std::uint8_t, 16> x;
    detail::gf128_store(x, row);
    // The row's 16 stored bytes are hashed under zero_key, and the whole output must equal the
    // receiver's seed.
    const auto m = crypto::blake3_keyed(zero_key, x);
    ASSERT_TRUE(std::equal(rr.seed.begin(), rr.seed.end(), m.begin())) << j;
    ASSERT_EQ(rr.choice, choice[j]) << j;
  }
}

TEST(OteExtension, ConsistencyCheckCatchesTampering) {
  // b is taken by value, so each case gets its own copy with one bit flipped.
  const auto flip = [](Bytes b, std::size_t at, std::uint8_t mask) {
    b[at] ^= mask;
    return b;
  };
  Extension e;
  // A set-up whose tree 9 is corrupted (SH), found only when the extension starts.
  PprfTreeMessage bad = e.setups.message;
  // sums[18] is sums[2·9], the SH entry of tree 9, which per the tampering test changes the
  // computed hash but no seeds, so the bad set-up still builds.
  bad.sums[18][0] ^= 1;
  const OteSenderSetup bad_setup = ote_sender_setup_from_base_ot(e.base.receiver, bad);

  struct Case {
    const char* name;
    Bytes corrections;
    Bytes check;
    const OteSenderSetup* setup;
    OteError::Kind kind;
  };
  // Going by the case names, byte 3 of the check lies in u~ and byte 40 in D. The correction flip
  // hits byte 81·7 + 5, the fifth byte of vector 7's first word, since each vector starts with its
  // count byte. The last case expects the PPRF hash error even though D is also broken.
  const Case cases[] = {
      {"u~ bit", e.corrections_wire, flip(e.check_wire, 3, 0x10), nullptr, OteError::InvalidChallengeResponse},
      {"D bit", e.corrections_wire, flip(e.check_wire, 40, 0x01), nullptr, OteError::InvalidChallengeResponse},
      {"correction bit", flip(e.corrections_wire, 81 * 7 + 5, 0x04), e.check_wire, nullptr,
       OteError::InvalidChallengeResponse},
      {"PPRF hashes", e.corrections_wire, e.check_wire, &bad_setup, OteError::InvalidPprfHash},
      {"PPRF hashes and D", e.corrections_wire, flip(e.check_wire, 40, 0x01), &bad_setup, OteError::InvalidPprfHash},
  };
  for (const auto& c : cases) {
    auto rows = e.sender(c.corrections, c.check, c.setup);
    ASSERT_FALSE(rows.ok()) << c.name;
    EXPECT_EQ(rows.error().kind(), c.kind) << c.name;
  }
  // The message text of this error kind is checked verbatim.
  EXPECT_EQ(OteError(OteError::InvalidPprfHash).to_string(),
            "The received PPRF hashes are not consistent with the computed ones");
}

TEST(OteExtension, FlippedUTildePassesOnlyWhenEveryPunctureIsZero) {
  // All-one choices give c1 = c2 = 1, hence p = 2·0 + 0 = 0 in every tree; under that pattern the
  // sender accepts a u~ with bit 0 flipped.
  Extension e([](std::size_t) { return std::uint8_t{1}; });  // every p_t = 0
  Bytes check = e.check_wire;
  check[0] ^= 1;
  EXPECT_TRUE(e.sender(e.corrections_wire, check).ok());
}

TEST(OteExtension, MalformedCorrectionsAreRefused) {
  Extension e;
  const Bytes& good = e.corrections_wire;
  // Vector 4 with 9 or 11 words instead of 10.
  Bytes nine = good;
  // Vector 4 starts at byte 81·4 = 324. Rewriting its count and removing or adding one 8-byte word
  // keeps the stream decodable, and the table expects InvalidPprfHash rather than a decoding
  // error.
  nine[81 * 4] = 9;
  nine.erase(nine.begin() + 81 * 4 + 1, nine.begin() + 81 * 4 + 9);
  Bytes eleven = good;
  eleven[81 * 4] = 11;
  eleven.insert(eleven.begin() + 81 * 4 + 1, 8, 0);
  // Dropping the last byte truncates the 63rd vector and dropping 81 bytes removes it whole; both
  // run out of input.
  Bytes cut(good.begin(), good.end() - 1);
  Bytes non_canonical = good;
  // Vector 0's count byte becomes 0xFC followed by the byte 10, a length encoding the decoder
  // refuses as non-canonical.
  non_canonical[0] = 0xFC;
  non_canonical.insert(non_canonical.begin() + 1, 10);
  Bytes huge = {0xFE, 0x01, 0x00, 0x08, 0x00};  // 524289 words: above 4 MiB
  Bytes short_check(e.check_wire.begin(), e.check_wire.end() - 1);
  Bytes longer_check = e.check_wire;
  longer_check.push_back(0);
  Bytes longer_corrections = good;
  // Trailing bytes on both messages are accepted, as with the tree message.
  longer_corrections.push_back(0);

  struct Case {
    const char* name;
    Bytes corrections;
    Bytes check;
    bool ok;
    OteError::Kind kind;
    pellam::PellamError::Kind pellam_kind;
  };
  using PK = pellam::PellamError::Kind;
  const Case cases[] = {
      {"9 words", nine, e.check_wire, false, OteError::InvalidPprfHash, {}},
      {"11 words", eleven, e.check_wire, false, OteError::InvalidPprfHash, {}},
      {"63rd vector cut short", cut, e.check_wire, false, OteError::CommunicationError, PK::OutOfBounds},
      {"only 62 vectors", Bytes(good.begin(), good.end() - 81), e.check_wire, false, OteError::CommunicationError,
       PK::OutOfBounds},
      {"non-canonical length", non_canonical, e.check_wire, false, OteError::CommunicationError,
       PK::InvalidVarIntEncoding},
      {"above the heap limit", huge, e.check_wire, false, OteError::CommunicationError, PK::HeapSizeLimitExceeded},
      {"47-byte check", good, short_check, false, OteError::CommunicationError, PK::OutOfBounds},
      {"trailing bytes", longer_corrections, longer_check, true, {}, {}},
  };
  for (const auto& c : cases) {
    auto rows = e.sender(c.corrections, c.check);
    ASSERT_EQ(rows.ok(), c.ok) << c.name;
    if (c.ok) continue;
    EXPECT_EQ(rows.error().kind(), c.kind) << c.name;
    // The CommunicationError boxes the pellam error behind a base type, so dynamic_cast recovers
    // it to compare its kind; a null result fails the ASSERT.
    if (c.kind == OteError::CommunicationError) {
      const auto* inner = dynamic_cast<const pellam::PellamError*>(
          &rows.error().get<OteError::CommunicationError>()->get());
      ASSERT_NE(inner, nullptr);
      EXPECT_EQ(inner->kind(), c.pellam_kind) << c.name;
    }
  }
}

// ---- Bit helpers ----

TEST(OteBits, TransposeAndInterleaveMatchTheirDefinitions) {
  auto rng = rng_of(9);
  std::uint64_t a[64];
  for (auto& w : a) w = rng.next_u64();
  std::uint64_t t[64];
  std::copy(std::begin(a), std::end(a), std::begin(t));
  // transpose64 works in place on the copy; afterwards bit j of word i must equal bit i of word j
  // before, for all 4096 positions.
  detail::transpose64(t);
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) ASSERT_EQ((t[i] >> j) & 1, (a[j] >> i) & 1) << i << "," << j;
  }
  const std::uint64_t even = rng.next_u64();
  const std::uint64_t odd = rng.next_u64();
  // Only the low 32 bits of each input are used: bit i of even goes to bit 2i and bit i of odd to
  // bit 2i + 1.
  const std::uint64_t z = detail::interleave32(even, odd);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ((z >> (2 * i)) & 1, (even >> i) & 1);
    EXPECT_EQ((z >> (2 * i + 1)) & 1, (odd >> i) & 1);
  }
}

}  // namespace
}  // namespace lumenar::ecdsa::ote

// Random vector OLE: the gadget table against its rule, the mod-n arithmetic
// against libsecp256k1 (crypto::Scalar), a full run over real base OT and OT
// extension, and the round's failure table over synthetic pads.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../rvole/scalar_n.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/base_ot.hpp"
#include "ecdsa/ote.hpp"
#include "ecdsa/rvole.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa::rvole {
namespace {

using Bytes = std::vector<std::uint8_t>;
using crypto::Scalar;
namespace d = detail;

// Big-endian bytes of the modulus n. The arithmetic test expects reduce_once to send this value to
// zero. The tamper test pastes it into the wire as the smallest 32-byte value that is not a
// canonical scalar.
const std::array<std::uint8_t, 32> kN = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                         0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

// Deterministic generator for each test. Byte 0 of the seed picks the stream and byte 2 is fixed,
// so two calls with the same n replay the same values.
crypto::ChaCha8Rng rng_of(std::uint8_t n) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = n;
  seed[2] = 0x7e;
  return crypto::ChaCha8Rng(seed);
}

// Parses 64 hex digits as 32 big-endian bytes. Dereferencing the optional requires the value to be
// below n, which each literal passed here must satisfy.
Scalar scalar_hex(const std::string& hex) {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return *Scalar::from_bytes(b);
}

// Converts between crypto::Scalar and the detail limb type through the 32-byte big-endian form, so
// the limb arithmetic can be checked against the library's own arithmetic.
d::U256 limbs(const Scalar& s) {
  std::array<std::uint8_t, 32> b;
  s.write_bytes(b);
  return d::load_be(b.data());
}
// Inverse of limbs. It needs a limb value below n, since from_bytes must succeed for the
// dereference.
Scalar scalar_of(const d::U256& u) {
  std::array<std::uint8_t, 32> b;
  d::store_be(b.data(), u);
  return *Scalar::from_bytes(b);
}

// ---- Gadget ----

TEST(RvoleGadget, TableFollowsItsRule) {
  // The table holds kRows back-to-back 32-byte big-endian entries. The first two are pinned to
  // fixed values; every later entry is rebuilt below from the derive-key stream and compared byte
  // for byte.
  const auto table = rvole_gadget_bytes();
  EXPECT_TRUE(rvole_gadget(0) == scalar_hex("940B469F685058C9858A39F824B9110508D11093A6BB34FC9FD449F2FC7ACEA0"));
  EXPECT_TRUE(rvole_gadget(1) == scalar_hex("F949D472922D9927CA8149B15A203E2B63299C4B11D5FF6220F59C4051D17AC6"));
  // g_2 onwards: successive 32-byte chunks of the derive-key stream, skipping
  // zero, values not below n and repeats.
  const crypto::Blake3 stream = crypto::Blake3::derive_key(kGadgetContext);
  // Seeding the set with the two pinned entries makes the rebuild also skip any stream chunk equal
  // to g_0 or g_1.
  std::set<std::array<std::uint8_t, 32>> seen;
  for (std::size_t j = 0; j < 2; ++j) {
    std::array<std::uint8_t, 32> g;
    std::copy_n(table.begin() + 32 * j, 32, g.begin());
    seen.insert(g);
  }
  // Byte position in the XOF output. It advances on every chunk drawn, rejected or not, so one
  // rejection shifts the source of all later entries.
  std::uint64_t offset = 0;
  for (std::size_t j = 2; j < kRows; ++j) {
    std::array<std::uint8_t, 32> chunk;
    for (;;) {
      stream.finalize_xof(chunk, offset);
      offset += 32;
      // A chunk that fails from_bytes (at least n) or is zero is skipped.
      if (!Scalar::from_bytes(chunk).has_value() || Scalar::from_bytes(chunk)->is_zero()) continue;
      if (seen.count(chunk) != 0) continue;
      break;
    }
    seen.insert(chunk);
    ASSERT_TRUE(std::equal(chunk.begin(), chunk.end(), table.begin() + 32 * j)) << j;
  }
  // Every entry non-zero, below n and distinct.
  std::set<std::array<std::uint8_t, 32>> all;
  // Checks the invariants again, independently of the rebuild loop above.
  for (std::size_t j = 0; j < kRows; ++j) {
    std::array<std::uint8_t, 32> g;
    std::copy_n(table.begin() + 32 * j, 32, g.begin());
    auto s = Scalar::from_bytes(g);
    ASSERT_TRUE(s.has_value()) << j;
    EXPECT_FALSE(s->is_zero()) << j;
    all.insert(g);
  }
  // The set only keeps distinct entries, so a size of kRows shows no two entries coincide.
  EXPECT_EQ(all.size(), kRows);
}

// ---- Arithmetic modulo n ----

TEST(RvoleScalar, ArithmeticAgreesWithLibsecp256k1) {
  // The fixed values (0, 1, n - 1, n - 2 and one large constant) sit where carries and borrows
  // cross the modulus. Sixty random scalars cover the rest, and every ordered pair is tested for
  // add, sub and mul.
  auto rng = rng_of(1);
  std::vector<Scalar> values = {Scalar::zero(), Scalar::one(), -Scalar::one(), -Scalar::from_u64(2),
                                scalar_hex("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A0")};
  for (int i = 0; i < 60; ++i) values.push_back(Scalar::random(rng));
  for (const auto& a : values) {
    for (const auto& b : values) {
      ASSERT_TRUE(scalar_of(d::add(limbs(a), limbs(b))) == a + b);
      ASSERT_TRUE(scalar_of(d::sub(limbs(a), limbs(b))) == a - b);
      ASSERT_TRUE(scalar_of(d::mul(limbs(a), limbs(b))) == a * b);
    }
    ASSERT_TRUE(scalar_of(d::neg(limbs(a))) == -a);
  }
  // Long sums of products of the largest values, reduced once.
  const Scalar top = -Scalar::one();
  // Adds 2050 rounds of (n - 1)^2 plus (n - 1) without reducing. One final reduce must match the
  // running mod-n sum, so the accumulator must hold that many worst-case terms without losing
  // bits.
  d::Wide acc;
  Scalar want;
  for (int i = 0; i < 2050; ++i) {
    acc.add_product(limbs(top), limbs(top));
    acc.add_value(limbs(top));
    want += top * top + top;
  }
  EXPECT_TRUE(scalar_of(acc.reduce()) == want);
  // Stream reduction: one subtraction maps [n, 2^256) onto [0, 2^256 - n).
  std::array<std::uint8_t, 32> all_ones;
  all_ones.fill(0xFF);
  // All-ones is at least n and below 2n, so one subtraction of n gives the same result as
  // from_bytes_reduced. The next check shows n itself maps to zero.
  EXPECT_TRUE(scalar_of(d::reduce_once(d::load_be(all_ones.data()))) == Scalar::from_bytes_reduced(all_ones));
  EXPECT_TRUE(scalar_of(d::reduce_once(d::load_be(kN.data()))).is_zero());
}

// ---- Full run over base OT and OT extension ----

struct FullRun {
  // Session tag for the rvole round, derived from the root under the rvole init label. The base OT
  // in the constructor derives its own tag under a different label.
  mpc::UcTag tau = mpc::derive_uc_tag(mpc::root_uc_tag(), kRvoleInitLabel);
  ote::OteSenderRows s_rows;
  ote::OteReceiverRows r_rows;
  // Builds correlated OT rows in protocol order: base OT, then the PPRF tree message sent to the
  // extension sender through a pellam encode/decode round trip, then the receiver's corrections,
  // then the consistency check. Each step consumes the previous step's output, and the final rows
  // land in s_rows and r_rows.
  FullRun() {
    const mpc::UcTag base_tau = mpc::derive_uc_tag(mpc::root_uc_tag(), ot::kBaseOtLabel);
    auto rng_s = rng_of(10);
    auto rng_r = rng_of(11);
    ot::BatchOtReceiver base_receiver(base_tau, rng_s);  // extension sender
    ot::BatchOtSender base_sender(base_tau, rng_r);      // extension receiver
    // finish consumes each party, hence std::move; each side completes with the other side's first
    // message.
    auto keys = std::move(base_sender).finish(base_receiver.message());
    auto records = std::move(base_receiver).finish(base_sender.message());
    EXPECT_TRUE(keys.ok() && records.ok());
    auto r_setup = ote::ote_receiver_setup_from_base_ot(keys.value());
    const auto tree_wire = pellam::encode(r_setup.message).value();
    const auto s_setup =
        ote::ote_sender_setup_from_base_ot(records.value(), pellam::decode_message<ote::PprfTreeMessage>(tree_wire).value());
    auto ext = ote::ote_receiver_extend(r_setup.setup, tau);
    auto step = ote::OteSenderExtension::receive_corrections(s_setup, tau, ext.corrections);
    EXPECT_TRUE(step.ok());
    auto rows = std::move(step).value().receive_check(ext.check);
    EXPECT_TRUE(rows.ok());
    s_rows = std::move(rows).value();
    r_rows = std::move(ext.rows);
  }
};

TEST(Rvole, OutputsAddUpToTheProductsAcrossAllLayers) {
  FullRun run;
  // m = 2 inputs, so each pad row has m + 2 = 4 columns.
  const std::size_t m = 2;
  auto sender_pads = rvole_sender_pads(run.s_rows, m);
  auto receiver_pads = rvole_receiver_pads(run.r_rows, m);
  // The receiver's random value b; the round must yield c_i + d_i = x_i · b for each input.
  const Scalar b = receiver_pads.b;
  // The pads are tied by the OTs: chosen row j is pad{β_j} row j.
  for (std::size_t j = 0; j < kRows; j += 37) {
    // j steps by 37 to sample rows across the whole table. Each sampled row must match, in every
    // column, the sender pad that the receiver's choice bit picks.
    const auto& pad = receiver_pads.beta[j] ? sender_pads.pad1 : sender_pads.pad0;
    for (std::size_t u = 0; u < m + 2; ++u) {
      EXPECT_TRUE(receiver_pads.chosen.scalar(j, u) == pad.scalar(j, u)) << j;
    }
  }
  auto rng = rng_of(12);
  const Scalar k = Scalar::random(rng);
  const Scalar zeta = Scalar::random(rng);
  // Builds the sender's input vector from one k and two zetas; the size check pins the result to
  // two entries.
  const auto x = rvole_sender_input(std::vector<Scalar>{k}, std::vector<Scalar>{zeta, zeta});
  ASSERT_EQ(x.size(), 2u);
  auto check_rng = rng_of(13);
  auto round = random_vole(std::move(sender_pads), x, run.tau, check_rng);
  ASSERT_TRUE(round.ok());
  const Bytes wire = pellam::encode(round->message).value();
  // Expected wire layout: width 4 (= m + 2) in four bytes, a count marker 0xFD with 2048 (0x0800)
  // in two little-endian bytes, the 2048 32-byte corrections, then the remaining fields. The size
  // and the 7-byte prefix pin this form.
  ASSERT_EQ(wire.size(), 65639u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 7), (Bytes{4, 0, 0, 0, 0xFD, 0x00, 0x08}));
  // The receiver is fed the encoded bytes rather than round->message, so decoding is part of the
  // run.
  auto dvec = rvole_receiver_round_payload(std::move(receiver_pads), run.tau, wire);
  ASSERT_TRUE(dvec.ok()) << dvec.error().to_string();
  ASSERT_EQ(dvec->size(), 2u);
  // The rvole relation for each input: the sender's c plus the receiver's d equals the input times
  // b.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(round->c[i] + (*dvec)[i] == x[i] * b) << i;
}

// ---- Synthetic pads: the round's behaviour on its own ----

ScalarMatrix random_matrix(crypto::ChaCha8Rng& rng, std::size_t rows, std::size_t cols) {
  // Fills each cell with a random canonical scalar, copying its four limbs into ScalarWords in the
  // order load_be produces them.
  ScalarMatrix m(rows, cols);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      const d::U256 v = limbs(Scalar::random(rng));
      m.at(r, c) = ScalarWords{{v.w[0], v.w[1], v.w[2], v.w[3]}};
    }
  }
  return m;
}

// Pads without any OT. The sender gets two random matrices, and the receiver copies, row by row,
// the matrix its bit picks. b is the sum of g_j over the rows whose bit is 1. This is the relation
// the OT run in FullRun leaves, so the round can be tested alone.
struct Synthetic {
  RvoleSenderPads sender;
  RvoleReceiverPads receiver;
  Synthetic(std::size_t m, const std::function<std::uint8_t(std::size_t)>& beta, std::uint8_t seed = 20) {
    auto rng = rng_of(seed);
    sender.pad0 = random_matrix(rng, kRows, m + 2);
    sender.pad1 = random_matrix(rng, kRows, m + 2);
    receiver.chosen = ScalarMatrix(kRows, m + 2);
    Scalar b;
    for (std::size_t j = 0; j < kRows; ++j) {
      // Only the low bit of the supplied function is used.
      receiver.beta[j] = beta(j) & 1;
      const auto& pad = receiver.beta[j] ? sender.pad1 : sender.pad0;
      for (std::size_t u = 0; u < m + 2; ++u) receiver.chosen.at(j, u) = pad.at(j, u);
      if (receiver.beta[j]) b += rvole_gadget(j);
    }
    receiver.b = b;
  }
};

// A fixed, uneven pattern of 0 and 1 bits, taken from bit 11 of a multiplied index.
std::uint8_t mixed(std::size_t j) { return static_cast<std::uint8_t>((j * 0x9E3779B9u >> 11) & 1); }

TEST(Rvole, EdgeInputsAndChoiceBits) {
  const mpc::UcTag tag = mpc::derive_uc_tag(mpc::root_uc_tag(), "edge");
  auto rng = rng_of(30);
  struct Case {
    const char* name;
    std::size_t m;
    std::function<std::uint8_t(std::size_t)> beta;
    bool zero_x;
  };
  // All zero bits make b zero, so d must equal -c. All one bits make b the sum of every gadget
  // entry. Zero inputs make every product zero. m = 4 widens the pads to six columns.
  const Case cases[] = {
      {"all zero bits: b = 0, d = -c", 2, [](std::size_t) { return std::uint8_t{0}; }, false},
      {"all one bits: b = sum of g", 2, [](std::size_t) { return std::uint8_t{1}; }, false},
      {"zero inputs", 2, mixed, true},
      {"four inputs", 4, mixed, false},
  };
  for (const auto& c : cases) {
    Synthetic s(c.m, c.beta);
    const Scalar b = s.receiver.b;
    std::vector<Scalar> x;
    for (std::size_t i = 0; i < c.m; ++i) x.push_back(c.zero_x ? Scalar::zero() : Scalar::random(rng));
    auto round = random_vole(std::move(s.sender), x, tag, rng);
    ASSERT_TRUE(round.ok()) << c.name;
    // This call takes the decoded message directly and bypasses the wire bytes.
    auto dvec = rvole_receiver_round(std::move(s.receiver), tag, round->message);
    ASSERT_TRUE(dvec.ok()) << c.name << ": " << dvec.error().to_string();
    for (std::size_t i = 0; i < c.m; ++i) {
      EXPECT_TRUE(round->c[i] + (*dvec)[i] == x[i] * b) << c.name << " " << i;
      // With b = 0 the relation reduces to d = -c, which is checked on its own.
      if (b.is_zero()) {
        EXPECT_TRUE((*dvec)[i] == -round->c[i]) << c.name;
      }
    }
  }
  // Cross-checks Synthetic's b for all-one bits against a direct sum of every gadget entry.
  Scalar all;
  for (std::size_t j = 0; j < kRows; ++j) all += rvole_gadget(j);
  EXPECT_TRUE(Synthetic(2, [](std::size_t) { return std::uint8_t{1}; }).receiver.b == all);
}

TEST(Rvole, ReceiverRefusesBadRoundMessages) {
  const mpc::UcTag tag = mpc::derive_uc_tag(mpc::root_uc_tag(), "tamper");
  auto rng = rng_of(40);
  Synthetic base(2, mixed);
  const RvoleReceiverPads& base_receiver = base.receiver;
  // The sender pads are copied so base.receiver stays matched to them. Every case below reuses
  // this one honest message.
  auto round = random_vole(RvoleSenderPads{base.sender.pad0, base.sender.pad1}, std::vector<Scalar>{Scalar::random(rng), Scalar::random(rng)}, tag, rng);
  ASSERT_TRUE(round.ok());
  const RvoleMessage honest = round->message;
  const Bytes wire = pellam::encode(honest).value();

  // Re-encodes an edited copy of the honest message, so structural edits still produce well-formed
  // bytes.
  const auto edit = [&](const std::function<void(RvoleMessage&)>& f) {
    RvoleMessage m = honest;
    f(m);
    return pellam::encode(m).value();
  };
  Bytes with_n = wire;
  // Writes n over the sixth correction scalar (after the 7-byte header) in the raw bytes. The
  // Scalar-typed fields could not hold this value.
  std::copy(kN.begin(), kN.end(), with_n.begin() + 7 + 32 * 5);
  Bytes eta_n = wire;
  // eta0 starts right after the 2048 corrections.
  std::copy(kN.begin(), kN.end(), eta_n.begin() + 7 + 32 * 2048);
  Bytes trailing = wire;
  trailing.insert(trailing.end(), {1, 2, 3});
  const Bytes huge = {4, 0, 0, 0, 0xFE, 0x01, 0x00, 0x02, 0x00};  // 131073 scalars: 32 N above 4 MiB
  Bytes non_canonical = {4, 0, 0, 0, 0xFC, 0x05};

  // The possible outcomes: accepted, the digest check fails, the shape is refused after decoding,
  // or pellam reports a decode error of a given kind.
  enum class Want { Ok, CheckFailed, InvalidMessage, Pellam };
  using PK = pellam::PellamError::Kind;
  struct Case {
    const char* name;
    Bytes payload;
    Want want;
    PK kind;
  };
  // Trailing bytes are accepted. One extra correction scalar still decodes and then fails the
  // check. Fewer scalars, or a width of 0 or 5, is refused as an invalid message.
  const Case cases[] = {
      {"honest", wire, Want::Ok, {}},
      {"trailing bytes", trailing, Want::Ok, {}},
      {"digest byte", edit([](RvoleMessage& m) { m.digest[17] ^= 0x40; }), Want::CheckFailed, {}},
      {"correction scalar + 1", edit([](RvoleMessage& m) { m.corrections[32 * 9 + 31] ^= 1; }), Want::CheckFailed, {}},
      {"eta0", edit([](RvoleMessage& m) { m.eta0[31] ^= 1; }), Want::CheckFailed, {}},
      {"512 w + 1 scalars", edit([](RvoleMessage& m) { m.corrections.resize(m.corrections.size() + 32, 0); }),
       Want::CheckFailed, {}},
      {"width 5", edit([](RvoleMessage& m) { m.width = 5; }), Want::InvalidMessage, {}},
      {"width 0", edit([](RvoleMessage& m) { m.width = 0; }), Want::InvalidMessage, {}},
      {"511 w scalars", edit([](RvoleMessage& m) { m.corrections.resize(32 * 511 * 4); }), Want::InvalidMessage, {}},
      {"512 w - 1 scalars", edit([](RvoleMessage& m) { m.corrections.resize(32 * (512 * 4 - 1)); }),
       Want::InvalidMessage, {}},
      {"correction equal to n", with_n, Want::Pellam, PK::Custom},
      {"eta0 equal to n", eta_n, Want::Pellam, PK::Custom},
      {"truncated", Bytes(wire.begin(), wire.end() - 1), Want::Pellam, PK::OutOfBounds},
      {"above the heap limit", huge, Want::Pellam, PK::HeapSizeLimitExceeded},
      {"non-canonical count", non_canonical, Want::Pellam, PK::InvalidVarIntEncoding},
  };
  for (const auto& c : cases) {
    // The receiver call consumes its pads, so each case gets a fresh copy of the shared ones.
    RvoleReceiverPads pads;
    pads.beta = base_receiver.beta;
    pads.b = base_receiver.b;
    pads.chosen = base_receiver.chosen;
    auto got = rvole_receiver_round_payload(std::move(pads), tag, c.payload);
    if (c.want == Want::Ok) {
      EXPECT_TRUE(got.ok()) << c.name;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    switch (c.want) {
      case Want::CheckFailed:
        EXPECT_EQ(got.error().to_string(), "Check failed") << c.name;
        break;
      case Want::InvalidMessage:
        EXPECT_EQ(got.error().to_string(), "Invalid message received") << c.name;
        break;
      default: {
        // Decode failures come back as BaseOtError::CommError wrapping the pellam error; the cast
        // reaches that error so its kind can be compared.
        ASSERT_EQ(got.error().kind(), BaseOtError::CommError) << c.name;
        const auto* inner = dynamic_cast<const pellam::PellamError*>(&got.error().get<BaseOtError::CommError>()->get());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->kind(), c.kind) << c.name;
        if (c.kind == PK::Custom) {
          EXPECT_EQ(got.error().to_string(), "Communication error: `Invalid Scalar`");
        }
      }
    }
  }
}

TEST(Rvole, OraclesAndGadgetProductFollowTheirDefinitions) {
  const mpc::UcTag tag = mpc::derive_uc_tag(mpc::root_uc_tag(), "oracles");
  Bytes corrections(32 * 8);
  for (std::size_t i = 0; i < corrections.size(); ++i) corrections[i] = static_cast<std::uint8_t>(i * 7);
  // Eight correction scalars at width 4 give two theta pairs.
  const auto theta = rvole_theta_ro(tag, corrections, 4);
  ASSERT_EQ(theta.size(), 2u);
  // Rebuilds the oracle: a derive-key hash over the tag and then the corrections, 128 XOF bytes,
  // with pair i read from bytes 64i..64i+31 and 64i+32..64i+63, each reduced mod n.
  crypto::Blake3 h = crypto::Blake3::derive_key(kThetaContext);
  h.update(tag);
  h.update(corrections);
  std::array<std::uint8_t, 128> out;
  h.finalize_xof(out);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(theta[i].first == Scalar::from_bytes_reduced(std::span<const std::uint8_t, 32>(out.data() + 64 * i, 32)));
    EXPECT_TRUE(theta[i].second ==
                Scalar::from_bytes_reduced(std::span<const std::uint8_t, 32>(out.data() + 64 * i + 32, 32)));
  }
  // Σ M[r][col] g_(r - r0) over at most 512 rows from r0; zero for an empty range.
  auto rng = rng_of(50);
  const ScalarMatrix m = random_matrix(rng, 600, 2);
  Scalar want;
  // Rows 50 to 561 are the 512 rows starting at r0 = 50. Rows 562 to 599 lie past that limit and
  // must not count, even though the range given ends at 600.
  for (std::size_t r = 50; r < 562; ++r) want += m.scalar(r, 1) * rvole_gadget(r - 50);
  EXPECT_TRUE(rvole_gadget_product(m, 1, 50, 600) == want);
  EXPECT_TRUE(rvole_gadget_product(m, 1, 7, 7).is_zero());
  // A one-row range uses only g_0.
  EXPECT_TRUE(rvole_gadget_product(m, 0, 3, 4) == m.scalar(3, 0) * rvole_gadget(0));
}

}  // namespace
}  // namespace lumenar::ecdsa::rvole

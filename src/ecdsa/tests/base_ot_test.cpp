// Batch base OT: both sides driven by plain calls, the wire bytes handed
// across, and every kind of bad message the protocol can meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crypto/random.hpp"
#include "ecdsa/base_ot.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "ot/ladder_ifma.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa::ot {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 32> h32(const std::string& hex) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

crypto::ChaCha8Rng rng_of(std::uint8_t n) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = n;
  return crypto::ChaCha8Rng(seed);
}

mpc::UcTag test_tag() { return mpc::derive_uc_tag(mpc::root_uc_tag(), kBaseOtLabel); }

struct Run {
  Bytes programs;     // receiver -> sender, as sent
  Bytes public_keys;  // sender -> receiver, as sent
};

// A receiver and a sender with fixed generators, their messages encoded.
struct Parties {
  mpc::UcTag tau = test_tag();
  crypto::ChaCha8Rng receiver_rng = rng_of(1);
  crypto::ChaCha8Rng sender_rng = rng_of(2);
  BatchOtReceiver receiver{tau, receiver_rng};
  BatchOtSender sender{tau, sender_rng};
  Run wire{pellam::encode(receiver.message()).value(), pellam::encode(sender.message()).value()};
};

// The Pellam error inside a CommunicationError, or null.
const pellam::PellamError* pellam_inside(const OtMessageError& e) {
  const auto* boxed = e.get<OtMessageError::CommunicationError>();
  return boxed ? dynamic_cast<const pellam::PellamError*>(&boxed->get()) : nullptr;
}

TEST(BaseOt, ReceiverKeyEqualsTheChosenSenderKey) {
  Parties p;
  ASSERT_EQ(p.wire.programs.size(), 4099u);
  EXPECT_EQ(Bytes(p.wire.programs.begin(), p.wire.programs.begin() + 3), (Bytes{0xFD, 0x00, 0x10}));
  ASSERT_EQ(p.wire.public_keys.size(), 64u);

  auto r = std::move(p.receiver).finish_payload(p.wire.public_keys);
  auto s = std::move(p.sender).finish_payload(p.wire.programs);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(s.ok());
  int ones = 0;
  for (std::size_t i = 0; i < kBatchOtCount; ++i) {
    const auto& rec = r->records[i];
    ASSERT_LE(rec.choice, 1);
    ones += rec.choice;
    const auto& chosen = rec.choice ? s->keys[i].key1 : s->keys[i].key0;
    const auto& other = rec.choice ? s->keys[i].key0 : s->keys[i].key1;
    EXPECT_TRUE(rec.key == chosen) << i;
    EXPECT_FALSE(rec.key == other) << i;
  }
  EXPECT_GT(ones, 32);
  EXPECT_LT(ones, 96);
  EXPECT_EQ(r->batch_hash, s->batch_hash);
  const std::span<const std::uint8_t> programs(p.wire.programs.data() + 3, 4096);
  EXPECT_EQ(r->batch_hash, batch_hash(std::span<const std::uint8_t, 32>(p.wire.public_keys.data(), 32),
                                      std::span<const std::uint8_t, 32>(p.wire.public_keys.data() + 32, 32),
                                      programs));
}

TEST(BaseOt, FixedGeneratorsReproduceMessagesAndChoices) {
  Parties a;
  Parties b;
  EXPECT_EQ(a.wire.programs, b.wire.programs);
  EXPECT_EQ(a.wire.public_keys, b.wire.public_keys);
  auto ra = std::move(a.receiver).finish_payload(a.wire.public_keys);
  auto rb = std::move(b.receiver).finish_payload(b.wire.public_keys);
  ASSERT_TRUE(ra.ok() && rb.ok());
  for (std::size_t i = 0; i < kBatchOtCount; ++i) {
    EXPECT_EQ(ra->records[i].choice, rb->records[i].choice);
    EXPECT_TRUE(ra->records[i].key == rb->records[i].key);
  }
  // Another tag changes every program.
  auto rng = rng_of(1);
  BatchOtReceiver other(mpc::derive_uc_tag(a.tau, "x"), rng);
  EXPECT_NE(pellam::encode(other.message()).value(), a.wire.programs);
}

TEST(BaseOt, SwappedProgramsGiveUnrelatedKeys) {
  Parties p;
  Bytes programs = p.wire.programs;
  for (std::size_t b = 0; b < 32; ++b) std::swap(programs[3 + b], programs[3 + 32 + b]);
  auto r = std::move(p.receiver).finish_payload(p.wire.public_keys);
  auto s = std::move(p.sender).finish_payload(programs);
  ASSERT_TRUE(r.ok() && s.ok());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(r->records[i].key == s->keys[i].key0);
    EXPECT_FALSE(r->records[i].key == s->keys[i].key1);
  }
  EXPECT_TRUE(r->records[2].key == (r->records[2].choice ? s->keys[2].key1 : s->keys[2].key0));
}

TEST(BaseOt, SenderRefusesBadPrograms) {
  auto vec_message = [](std::size_t len) { return pellam::encode(BatchOtPrograms{Bytes(len, 7)}).value(); };
  Bytes truncated = vec_message(4096);
  truncated.resize(3 + 4000);
  struct Case {
    const char* name;
    Bytes payload;
    bool size_error;
    pellam::PellamError::Kind kind;
  };
  const Case cases[] = {
      {"4064 bytes", vec_message(4064), true, {}},
      {"4128 bytes", vec_message(4128), true, {}},
      {"empty vector", vec_message(0), true, {}},
      {"declares 4096, holds 4000", truncated, false, pellam::PellamError::Kind::OutOfBounds},
      {"non-canonical prefix", Bytes{0xFC, 0x10}, false, pellam::PellamError::Kind::InvalidVarIntEncoding},
      {"above the heap limit", Bytes{0xFE, 0x01, 0x00, 0x40, 0x00}, false,
       pellam::PellamError::Kind::HeapSizeLimitExceeded},
      {"nothing", Bytes{}, false, pellam::PellamError::Kind::OutOfBounds},
  };
  for (const auto& c : cases) {
    Parties p;
    auto s = std::move(p.sender).finish_payload(c.payload);
    ASSERT_FALSE(s.ok()) << c.name;
    if (c.size_error) {
      EXPECT_EQ(s.error().kind(), OtMessageError::InvalidMessageSizeError) << c.name;
      EXPECT_EQ(s.error().to_string(), "Received message of invalid size");
    } else {
      const auto* inner = pellam_inside(s.error());
      ASSERT_NE(inner, nullptr) << c.name;
      EXPECT_EQ(inner->kind(), c.kind) << c.name;
    }
  }
}

TEST(BaseOt, ReceiverChecksBothPublicKeys) {
  Parties probe;
  const Bytes good = probe.wire.public_keys;
  Bytes swapped(good.begin() + 32, good.end());
  swapped.insert(swapped.end(), good.begin(), good.begin() + 32);
  Bytes twist_on_curve(good.begin(), good.begin() + 32);
  twist_on_curve.insert(twist_on_curve.end(), good.begin(), good.begin() + 32);
  Bytes twist_minus_one(good.begin(), good.begin() + 32);
  const auto minus_one = h32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  twist_minus_one.insert(twist_minus_one.end(), minus_one.begin(), minus_one.end());
  Bytes trailing = good;
  trailing.push_back(0xAA);

  struct Case {
    const char* name;
    Bytes payload;
    bool accepted;
    pellam::PellamError::Kind kind;
  };
  const Case cases[] = {
      {"swapped halves", swapped, false, pellam::PellamError::Kind::Custom},
      {"twist half on the curve", twist_on_curve, false, pellam::PellamError::Kind::Custom},
      {"63 bytes", Bytes(good.begin(), good.end() - 1), false, pellam::PellamError::Kind::OutOfBounds},
      {"twist half u = -1", twist_minus_one, true, {}},
      {"trailing byte", trailing, true, {}},
  };
  for (const auto& c : cases) {
    Parties p;
    auto r = std::move(p.receiver).finish_payload(c.payload);
    EXPECT_EQ(r.ok(), c.accepted) << c.name;
    if (c.accepted) continue;
    const auto* inner = pellam_inside(r.error());
    ASSERT_NE(inner, nullptr) << c.name;
    EXPECT_EQ(inner->kind(), c.kind) << c.name;
    if (c.kind == pellam::PellamError::Kind::Custom) {
      EXPECT_EQ(r.error().to_string(), "Point is on the wrong curve") << c.name;
    }
  }
}

// The batch as the protocol states it, one OT after another with the plain
// ladder (checked against RFC 7748 and an affine reference in ladder_test),
// against the batched sides driven in index ranges out of order: with the
// vector ladders where the processor has them, and with the portable path.
class BaseOtPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { detail::set_ifma_enabled(GetParam()); }
  void TearDown() override { detail::set_ifma_enabled(true); }
};
INSTANTIATE_TEST_SUITE_P(VectorOrPortable, BaseOtPaths, ::testing::Bool());

TEST_P(BaseOtPaths, RangesInAnyOrderMatchThePlainProtocol) {
  const mpc::UcTag tau = test_tag();
  const std::array<std::uint8_t, 32> six = {6};
  const std::array<std::uint8_t, 32> three = {3};
  auto key_of = [](const mpc::UcTag& tag, const std::array<std::uint8_t, 32>& dh) {
    crypto::Blake3 h = crypto::Blake3::derive_key(kOtKeyContext);
    h.update(tag);
    h.update(dh);
    return h.finalize();
  };
  auto bytes_of = [](const SecretArray<32>& key) {
    crypto::Digest32 d;
    std::copy(key.begin(), key.end(), d.begin());
    return d;
  };

  // Reference draws and messages.
  auto ref_rng = rng_of(11);
  std::array<std::array<std::uint8_t, 32>, kBatchOtCount> a;
  std::array<std::uint8_t, kBatchOtCount> t;
  std::array<std::uint8_t, kBatchOtCount> c;
  Bytes programs;
  for (std::size_t i = 0; i < kBatchOtCount; ++i) {
    ref_rng.fill(a[i]);
    a[i][0] &= 0x7f;
    t[i] = static_cast<std::uint8_t>(ref_rng.next_u32() >> 31);
    const auto pub = montgomery_ladder(a[i], t[i] ? six : three);
    c[i] = static_cast<std::uint8_t>(ref_rng.next_u32() >> 31);
    const auto s = popf_evaluate(eke_popf(tau, i), pub, c[i]);
    programs.insert(programs.end(), s.begin(), s.end());
  }
  auto ref_sender_rng = rng_of(12);
  std::array<std::uint8_t, 32> b;
  ref_sender_rng.fill(b);
  b[0] &= 0x7f;
  const auto b_curve = montgomery_ladder(b, six);
  const auto b_twist = montgomery_ladder(b, three);

  auto rng_r = rng_of(11);
  auto rng_s = rng_of(12);
  auto receiver = BatchOtReceiver::draw(tau, rng_r);
  BatchOtSender sender(tau, rng_s);
  const std::pair<std::size_t, std::size_t> ranges[] = {{96, 128}, {0, 5}, {40, 96}, {5, 40}};
  for (const auto& [from, to] : ranges) receiver.compute_programs(from, to);
  EXPECT_EQ(receiver.message().programs, programs);
  EXPECT_EQ(sender.message().b_curve.bytes, b_curve);
  EXPECT_EQ(sender.message().b_twist.bytes, b_twist);

  ASSERT_TRUE(receiver.accept(sender.message()).ok());
  ASSERT_TRUE(sender.accept(receiver.message()).ok());
  for (const auto& [from, to] : ranges) {
    receiver.derive_keys(from, to);
    sender.derive_keys(from, to);
  }
  const auto r = std::move(receiver).take_output();
  const auto s = std::move(sender).take_output();
  for (std::size_t i = 0; i < kBatchOtCount; ++i) {
    const PopfKeys keys = eke_popf(tau, i);
    const std::span<const std::uint8_t, 32> program(programs.data() + 32 * i, 32);
    const auto k0 = key_of(ot_tag(tau, static_cast<std::uint32_t>(i), 0),
                           montgomery_ladder(b, popf_evaluate(keys, program, 0)));
    const auto k1 = key_of(ot_tag(tau, static_cast<std::uint32_t>(i), 1),
                           montgomery_ladder(b, popf_evaluate(keys, program, 1)));
    ASSERT_EQ(bytes_of(s.keys[i].key0), k0) << i;
    ASSERT_EQ(bytes_of(s.keys[i].key1), k1) << i;
    const auto chosen = key_of(ot_tag(tau, static_cast<std::uint32_t>(i), c[i]),
                               montgomery_ladder(a[i], t[i] ? b_curve : b_twist));
    ASSERT_EQ(bytes_of(r.records[i].key), chosen) << i;
    ASSERT_EQ(r.records[i].choice, c[i]) << i;
  }
  EXPECT_EQ(r.batch_hash, batch_hash(b_curve, b_twist, programs));
  EXPECT_EQ(s.batch_hash, r.batch_hash);
}

// Values made with /usr/bin/python3: BLAKE3 by `b3sum --derive-key`, ChaCha20
// by the cryptography package (16-byte nonce = 32-bit counter 0 || 0x24 x 12).
TEST(BaseOt, PopfAndTagChainMatchIndependentComputation) {
  mpc::UcTag tau;
  for (std::size_t i = 0; i < 32; ++i) tau[i] = static_cast<std::uint8_t>(i);
  const PopfKeys keys = eke_popf(tau, 5);
  EXPECT_EQ(keys.k0, h32("9cdbda76e9ce236eef024baf863fcb2b716cbadcfae70371e213c5f33e9a31ef"));
  EXPECT_EQ(keys.k1, h32("8c4a4266977683688ad1eae0b223c45a5befe5b878b84b11f855c34e095505ce"));
  std::array<std::uint8_t, 32> data;
  for (std::size_t i = 0; i < 32; ++i) data[i] = static_cast<std::uint8_t>(100 + i);
  const auto programmed = popf_evaluate(keys, data, 1);
  EXPECT_EQ(programmed, h32("e809cc91ccca45ab0236b7d97b1050609b918a32edc58c8bb5a85fba9853a6b6"));
  // Programming is its own inverse under the same bit, and not under the other.
  EXPECT_EQ(popf_evaluate(keys, programmed, 1), data);
  EXPECT_NE(popf_evaluate(keys, programmed, 0), data);
  EXPECT_EQ(ot_tag(tau, 7, 1), h32("aa153b95e044aac5d8505a33cf18e4969f9c027ce2228750247b78e2e45b6bbc"));
  EXPECT_NE(ot_tag(tau, 7, 0), ot_tag(tau, 7, 1));
  EXPECT_NE(ot_tag(tau, 7, 0), ot_tag(tau, 8, 0));
}

}  // namespace
}  // namespace lumenar::ecdsa::ot

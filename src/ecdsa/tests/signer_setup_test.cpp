// Signer initialisation and random-VOLE initialisation between 2, 3 and 5
// signers in process: the coin tosses agree pairwise and open what they
// committed to, the OT-extension set-ups of both directions are correlated,
// and the random VOLEs of every ordered pair add up to the products. A peer
// that tampers with each kind of message makes the honest party end with
// the error for that check.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/sign/rvole_session.hpp"
#include "ecdsa/sign/signer_setup.hpp"
#include "ecdsa/sign/two_party_randomness.hpp"
#include "mpc_infra/join.hpp"
#include "signing_harness.hpp"

namespace lumenar::ecdsa {
namespace {

using namespace testing;  // NOLINT
using crypto::Scalar;
using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 32> to_array(const SecretArray<32>& s) {
  std::array<std::uint8_t, 32> out;
  std::copy(s.begin(), s.end(), out.begin());
  return out;
}

// ---- Signer initialisation ----

asio::awaitable<Result<SignerSetup, BoxedError>> init_signer(Executor root) {
  auto init = mpc::child_executor(root, kSignerInitLabel);
  auto setup = co_await signer_pairwise_setup(mpc::child_executor(init, kSampleZetasLabel),
                                              mpc::child_executor(init, kRvolesInitLabel));
  if (!setup.ok()) co_return Err(BoxedError(std::move(setup).error()));
  co_return std::move(setup).value();
}

UcTag sample_zetas_tag(std::uint16_t a, std::uint16_t b) {
  return tag_at({text(kSignerInitLabel), text(kSampleZetasLabel), pair(a, b)});
}

class SignerSetupTest : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(SignerSetupTest, CoinTossesAgreeAndBothSetUpDirectionsAreCorrelated) {
  const std::uint16_t n = GetParam();
  auto net = mpc::InProcessNetwork::create(n);
  // The openings as they travel: the second message of each direction.
  auto openings = std::make_shared<std::map<std::pair<int, int>, Bytes>>();
  auto counts = std::make_shared<std::map<std::pair<int, int>, int>>();
  auto mutex = std::make_shared<std::mutex>();
  net->set_filter([=](PartyId from, PartyId to, mpc::Plaintext& bytes) {
    const auto a = std::min(from, to).value();
    const auto b = std::max(from, to).value();
    if (has_tag(bytes, sample_zetas_tag(a, b))) {
      std::lock_guard lock(*mutex);
      const std::pair<int, int> key(from.value(), to.value());
      EXPECT_EQ(bytes.size(), 32u + 32u);
      if (++(*counts)[key] == 2) (*openings)[key] = Bytes(bytes.begin(), bytes.begin() + 32);
    }
    return mpc::FilterAction::Deliver;
  });
  auto outcomes = run_signers<Result<SignerSetup, BoxedError>>(n, init_signer, net);

  std::vector<SignerSetup*> setups;
  for (auto& o : outcomes) {
    ASSERT_TRUE(o.protocol.has_value() && o.protocol->ok()) << o.protocol->error().to_string();
    EXPECT_EQ(o.loop_text(), "ok");
    setups.push_back(&o.protocol->value());
  }
  std::set<std::array<std::uint8_t, 32>> distinct;
  for (std::uint16_t i = 1; i <= n; ++i) {
    const SignerSetup& mine = *setups[i - 1];
    ASSERT_EQ(mine.seeds.size(), n - 1u);
    ASSERT_EQ(mine.ote.size(), n - 1u);
    for (std::uint16_t j = 1; j <= n; ++j) {
      if (j == i) continue;
      const EcdsaZetaSeed* ij = mine.seeds.get(PartyId(j));
      const EcdsaZetaSeed* ji = setups[j - 1]->seeds.get(PartyId(i));
      ASSERT_TRUE(ij != nullptr && ji != nullptr);
      EXPECT_TRUE(*ij == *ji) << i << "," << j;
      // The seed is the XOR of the two openings seen on the wire.
      const Bytes& mine_open = (*openings)[{i, j}];
      const Bytes& their_open = (*openings)[{j, i}];
      ASSERT_EQ(mine_open.size(), 32u);
      for (std::size_t k = 0; k < 32; ++k) EXPECT_EQ((*ij)[k], mine_open[k] ^ their_open[k]);
      if (i < j) distinct.insert(to_array(*ij));

      // Direction (i, j): i is the extension sender, j the receiver. The
      // sender knows every leaf seed but the punctured one, and its tree
      // hashes match.
      const ote::OteSenderSetup& s = *mine.ote.get(PartyId(j))->sender;
      const ote::OteReceiverSetup& r = *setups[j - 1]->ote.get(PartyId(i))->receiver;
      EXPECT_EQ(s.computed_hashes, s.received_hashes);
      EXPECT_EQ(s.batch_hash, r.batch_hash);
      for (std::size_t t = 0; t < ote::kTrees; ++t) {
        const auto& tree = s.trees[t];
        ASSERT_LT(tree.punctured, 4);
        for (std::size_t leaf = 0; leaf < ote::kLeaves; ++leaf) {
          if (leaf == tree.punctured) {
            EXPECT_TRUE(tree.seeds[leaf].is_zero());
          } else {
            EXPECT_TRUE(tree.seeds[leaf] == r.seeds[t * ote::kLeaves + leaf]) << t << "/" << leaf;
          }
        }
      }
    }
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(n) * (n - 1) / 2);
}

INSTANTIATE_TEST_SUITE_P(Signers, SignerSetupTest, ::testing::Values(2, 3, 5));

TEST(SignerSetup, OneSignerSetsUpNothing) {
  auto net = mpc::InProcessNetwork::create(1);
  auto outcomes = run_signers<Result<SignerSetup, BoxedError>>(1, init_signer, net);
  ASSERT_TRUE(outcomes[0].protocol->ok());
  EXPECT_TRUE(outcomes[0].protocol->value().seeds.empty());
  EXPECT_TRUE(outcomes[0].protocol->value().ote.empty());
  EXPECT_EQ(net->sent_count(), 0u);
}

// ---- Coin toss on its own ----

asio::awaitable<Result<EcdsaZetaSeed, SignerInitError>> toss_with_other(Executor root) {
  const PartyId peer(root.party_id().value() == 1 ? 2 : 1);
  co_return co_await two_party_randomness(
      mpc::two_party_executor(mpc::child_executor(root, PartyId(1), PartyId(2)), peer));
}

// b3sum's derive-key mode over `data`, or "" where the tool is missing.
std::string b3sum_derive_key(std::string_view context, const Bytes& data) {
  char path[] = "/tmp/lumenar_toss_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE* f = fdopen(fd, "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  const std::string cmd = "b3sum --no-names --derive-key '" + std::string(context) + "' " + path + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  std::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(TwoPartyRandomness, CommitmentIsTheDerivedKeyOfTheContributionAlone) {
  auto net = mpc::InProcessNetwork::create(2);
  auto wire = std::make_shared<std::vector<Bytes>>();
  net->set_filter([=](PartyId from, PartyId, mpc::Plaintext& bytes) {
    if (from == PartyId(1)) wire->emplace_back(bytes.begin(), bytes.end() - 32);
    return mpc::FilterAction::Deliver;
  });
  auto outcomes = run_signers<Result<EcdsaZetaSeed, SignerInitError>>(2, toss_with_other, net);
  ASSERT_TRUE(outcomes[0].protocol->ok() && outcomes[1].protocol->ok());
  ASSERT_EQ(wire->size(), 2u);
  const Bytes& commitment = (*wire)[0];
  const Bytes& opening = (*wire)[1];
  ASSERT_EQ(opening.size(), 32u);
  const std::string expected = b3sum_derive_key(kTwoPartyRandomnessContext, opening);
  if (expected.empty()) GTEST_SKIP() << "b3sum not available";
  EXPECT_EQ(crypto::to_hex(commitment), expected);
}

// A peer's coin-toss message changed on the way; the first row of the
// table is the commitment (message 1), the others the opening (message 2).
struct TossCase {
  const char* name;
  int nth;
  Tamper::Change change;
  std::string want;
};

TEST(TwoPartyRandomness, TamperedMessagesAreRefused) {
  const std::vector<TossCase> cases = {
      {"opening one bit off", 2, [](Bytes& p) { p[7] ^= 0x10; },
       "Failed to generate zeta shares, Received malicious data from the other party"},
      {"short commitment", 1, [](Bytes& p) { p.resize(31); }, "Failed to receive a message: Out of bounds"},
      {"short opening", 2, [](Bytes& p) { p.resize(31); }, "Failed to receive a message: Out of bounds"},
      {"long opening", 2, [](Bytes& p) { p.resize(40, 0xEE); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto net = mpc::InProcessNetwork::create(2);
    auto tamper = std::make_shared<Tamper>(PartyId(2), PartyId(1), tag_at({pair(1, 2)}), c.nth, c.change);
    net->set_filter([tamper](PartyId f, PartyId t, mpc::Plaintext& b) { return (*tamper)(f, t, b); });
    // A refused toss leaves the peer waiting; an accepted one ends at both.
    std::vector<PartyId> watch;
    if (!c.want.empty()) watch.push_back(PartyId(1));
    auto outcomes = run_signers<Result<EcdsaZetaSeed, SignerInitError>>(2, toss_with_other, net, watch);
    EXPECT_EQ(tamper->applied(), 1);
    const auto& mine = *outcomes[0].protocol;
    if (c.want.empty()) {
      ASSERT_TRUE(mine.ok());
      EXPECT_TRUE(mine.value() == outcomes[1].protocol->value());
    } else {
      ASSERT_FALSE(mine.ok());
      EXPECT_EQ(mine.error().to_string(), c.want);
    }
  }
}

// ---- Random VOLE over the set-ups ----

// Per signer: its random-VOLE inputs, its outputs in both roles and its
// receiver scalars, by peer.
struct RvoleRecord {
  std::vector<Scalar> k;
  std::vector<Scalar> zeta;
  mpc::PartyMap<std::vector<Scalar>> c;
  mpc::PartyMap<std::vector<Scalar>> d;
  mpc::PartyMap<Scalar> b;
};

asio::awaitable<Result<RvoleRecord, BoxedError>> rvole_pipeline(Executor root, std::size_t count) {
  auto setup = co_await init_signer(mpc::child_executor(root, "session"));
  if (!setup.ok()) co_return setup.take_error();
  auto presign = mpc::child_executor(root, kPresignLabel);
  auto samples = mpc::child_executor(presign, kAliceBobSamplesLabel);
  auto inits = co_await rvole_init_all_peers(samples, setup->ote, 2 * count);
  if (!inits.ok()) co_return Err(BoxedError(std::move(inits).error()));

  RvoleRecord record;
  for (std::size_t v = 0; v < count; ++v) record.k.push_back(Scalar::random(presign.rng()));
  for (std::size_t v = 0; v < count; ++v) record.zeta.push_back(Scalar::random(presign.rng()));
  std::vector<RvoleSenderState> senders;
  std::vector<asio::awaitable<Result<RvoleOutput, BaseOtError>>> receivers;
  for (auto& init : inits.value()) {
    record.b.insert(init.peer, init.receiver.b());
    senders.push_back(std::move(init.sender));
    receivers.push_back(rvole_receiver_round(std::move(init.receiver)));
  }
  auto c = collect_rvole_outputs(std::move(senders), record.k, record.zeta);
  if (!c.ok()) co_return c.take_error();
  record.c = std::move(c).value();
  auto d = co_await mpc::join_all(std::move(receivers));
  if (!d.ok()) co_return Err(BoxedError(PresignError::make<PresignError::BobError>(std::move(d).error())));
  for (auto& out : d.value()) record.d.insert(out.peer, std::move(out.values));
  co_return record;
}

class RvoleSessionTest : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(RvoleSessionTest, EveryOrderedPairSharesTheProducts) {
  const std::uint16_t n = GetParam();
  const std::size_t count = n == 3 ? 2 : 1;  // a wider vector once
  auto outcomes = run_signers<Result<RvoleRecord, BoxedError>>(
      n, [count](Executor root) { return rvole_pipeline(std::move(root), count); });
  for (auto& o : outcomes) {
    ASSERT_TRUE(o.protocol->ok()) << o.protocol->error().to_string();
    EXPECT_EQ(o.loop_text(), "ok");
  }
  std::set<std::array<std::uint8_t, 32>> bs;
  for (std::uint16_t a = 1; a <= n; ++a) {
    const RvoleRecord& alice = outcomes[a - 1].protocol->value();
    const auto x = interleave(alice.k, alice.zeta);
    for (std::uint16_t b = 1; b <= n; ++b) {
      if (a == b) continue;
      const RvoleRecord& bob = outcomes[b - 1].protocol->value();
      const auto& c = *alice.c.get(PartyId(b));
      const auto& d = *bob.d.get(PartyId(a));
      const Scalar& scalar_b = *bob.b.get(PartyId(a));
      ASSERT_EQ(c.size(), 2 * count);
      ASSERT_EQ(d.size(), 2 * count);
      for (std::size_t m = 0; m < 2 * count; ++m) EXPECT_TRUE(c[m] + d[m] == x[m] * scalar_b) << a << "->" << b;
      bs.insert(to_array(scalar_b.to_bytes()));
    }
  }
  // One receiver scalar per ordered pair, none repeated.
  EXPECT_EQ(bs.size(), static_cast<std::size_t>(n) * (n - 1));
}

INSTANTIATE_TEST_SUITE_P(Signers, RvoleSessionTest, ::testing::Values(2, 3, 5));

// ---- A cheating peer at each step ----

asio::awaitable<Result<RvoleRecord, BoxedError>> rvole_one(Executor root) {
  return rvole_pipeline(std::move(root), 1);
}

UcTag rvole_instance_tag(std::uint16_t sender, std::uint16_t receiver) {
  return tag_at({text(kPresignLabel), text(kAliceBobSamplesLabel), pair(sender, receiver), text(rvole::kRvoleInitLabel)});
}
UcTag pipeline_tag(std::initializer_list<UcLabel> rest) {
  std::vector<UcLabel> path{text("session")};
  path.insert(path.end(), rest.begin(), rest.end());
  UcTag tag = mpc::root_uc_tag();
  for (const UcLabel& l : path) tag = mpc::derive_child_tag(tag, l);
  return tag;
}

struct CheatCase {
  const char* name;
  PartyId from;
  PartyId to;  // the party expected to catch it
  UcTag tag;
  int nth;
  Tamper::Change change;
  std::string kind;  // the error type the victim reports
  std::string want;
};

void flip(Bytes& p, std::size_t at) { p.at(at) ^= 0x01; }

TEST(SignerCheating, HonestPartyEndsWithTheErrorOfTheCheck) {
  const std::vector<CheatCase> cases = {
      {"coin-toss opening", PartyId(3), PartyId(1),
       pipeline_tag({text(kSignerInitLabel), text(kSampleZetasLabel), pair(1, 3)}), 2, [](Bytes& p) { flip(p, 0); },
       "SignerInitError", "Failed to generate zeta shares, Received malicious data from the other party"},
      {"base-OT public keys swapped", PartyId(2), PartyId(1),
       pipeline_tag({text(kSignerInitLabel), text(kRvolesInitLabel), pair(1, 2), text(ot::kBaseOtLabel)}), 1,
       [](Bytes& p) { std::swap_ranges(p.begin(), p.begin() + 32, p.begin() + 32); }, "SignerInitError",
       "Point is on the wrong curve"},
      {"base-OT programs cut", PartyId(1), PartyId(2),
       pipeline_tag({text(kSignerInitLabel), text(kRvolesInitLabel), pair(1, 2), text(ot::kBaseOtLabel)}), 1,
       [](Bytes& p) { p.resize(4000); }, "SignerInitError", "Out of bounds"},
      {"tree message short", PartyId(3), PartyId(2),
       pipeline_tag({text(kSignerInitLabel), text(kRvolesInitLabel), pair(2, 3)}), 1,
       [](Bytes& p) { p.resize(10239); }, "SignerInitError", "Out of bounds"},
      {"tree hash changed", PartyId(2), PartyId(1),
       pipeline_tag({text(kSignerInitLabel), text(kRvolesInitLabel), pair(1, 2)}), 1, [](Bytes& p) { flip(p, 100); },
       "PresignError", "The received PPRF hashes are not consistent with the computed ones"},
      {"extension check digest", PartyId(1), PartyId(2), rvole_instance_tag(2, 1), 2,
       [](Bytes& p) { flip(p, 40); }, "PresignError",
       "The received consistency check response is not consistent with the computed one"},
      {"extension corrections cut", PartyId(3), PartyId(2), rvole_instance_tag(2, 3), 1,
       [](Bytes& p) { p.resize(5000); }, "PresignError", "Out of bounds"},
      {"random-VOLE correction", PartyId(2), PartyId(1), rvole_instance_tag(2, 1), 1,
       [](Bytes& p) { flip(p, 7 + 32 * 5 + 31); }, "PresignError", "Check failed"},
      {"random-VOLE digest", PartyId(3), PartyId(1), rvole_instance_tag(3, 1), 1,
       [](Bytes& p) { flip(p, p.size() - 1); }, "PresignError", "Check failed"},
      {"random-VOLE width", PartyId(2), PartyId(3), rvole_instance_tag(2, 3), 1, [](Bytes& p) { p[0] = 5; },
       "PresignError", "Invalid message received"},
      {"random-VOLE scalar not below n", PartyId(1), PartyId(3), rvole_instance_tag(1, 3), 1,
       [](Bytes& p) { std::fill(p.begin() + 7, p.begin() + 7 + 32, 0xFF); }, "PresignError",
       "Communication error: `Invalid Scalar`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto net = mpc::InProcessNetwork::create(3);
    auto tamper = std::make_shared<Tamper>(c.from, c.to, c.tag, c.nth, c.change);
    net->set_filter([tamper](PartyId f, PartyId t, mpc::Plaintext& b) { return (*tamper)(f, t, b); });
    auto outcomes = run_signers<Result<RvoleRecord, BoxedError>>(3, rvole_one, net, {c.to});
    EXPECT_EQ(tamper->applied(), 1);
    const auto& victim = *outcomes[c.to.value() - 1].protocol;
    ASSERT_FALSE(victim.ok());
    EXPECT_EQ(victim.error().to_string(), c.want);
    if (c.kind == "SignerInitError") {
      EXPECT_NE(error_as<SignerInitError>(victim.error()), nullptr);
    } else {
      EXPECT_NE(error_as<PresignError>(victim.error()), nullptr);
    }
  }
}

TEST(SignerCheating, ErrorVariantsNameTheFailingSide) {
  // The tree hash changed on (1, 2): party 1 fails as Alice.
  {
    auto net = mpc::InProcessNetwork::create(2);
    auto tamper = std::make_shared<Tamper>(PartyId(2), PartyId(1),
                                           pipeline_tag({text(kSignerInitLabel), text(kRvolesInitLabel), pair(1, 2)}),
                                           1, [](Bytes& p) { flip(p, 7000); });  // an SH_j
    net->set_filter([tamper](PartyId f, PartyId t, mpc::Plaintext& b) { return (*tamper)(f, t, b); });
    auto outcomes = run_signers<Result<RvoleRecord, BoxedError>>(2, rvole_one, net, {PartyId(1)});
    const auto* e = error_as<PresignError>(outcomes[0].protocol->error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind(), PresignError::AliceError);
    EXPECT_EQ(e->get<PresignError::AliceError>()->kind(), OteError::InvalidPprfHash);
  }
  // The base-OT keys refused: InitRvoleError carrying the OT message error.
  {
    auto net = mpc::InProcessNetwork::create(2);
    auto tamper = std::make_shared<Tamper>(
        PartyId(1), PartyId(2),
        pipeline_tag({text(kSignerInitLabel), text(kRvolesInitLabel), pair(2, 1), text(ot::kBaseOtLabel)}), 1,
        [](Bytes& p) {  // the twist half replaced by u = 9, a point of the curve
          std::fill(p.begin() + 32, p.begin() + 64, 0);
          p[32] = 9;
        });
    net->set_filter([tamper](PartyId f, PartyId t, mpc::Plaintext& b) { return (*tamper)(f, t, b); });
    auto outcomes = run_signers<Result<RvoleRecord, BoxedError>>(2, rvole_one, net, {PartyId(2)});
    ASSERT_FALSE(outcomes[1].protocol->ok());
    EXPECT_EQ(outcomes[1].protocol->error().to_string(), "Point is on the wrong curve");
    const auto* e = error_as<SignerInitError>(outcomes[1].protocol->error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind(), SignerInitError::InitRvoleError);
    EXPECT_EQ(e->get<SignerInitError::InitRvoleError>()->kind(), OtMessageError::CommunicationError);
  }
  // A changed correction: BobError carrying CheckFailed.
  {
    auto net = mpc::InProcessNetwork::create(2);
    auto tamper = std::make_shared<Tamper>(PartyId(1), PartyId(2), rvole_instance_tag(1, 2), 1,
                                           [](Bytes& p) { flip(p, 7 + 31); });
    net->set_filter([tamper](PartyId f, PartyId t, mpc::Plaintext& b) { return (*tamper)(f, t, b); });
    auto outcomes = run_signers<Result<RvoleRecord, BoxedError>>(2, rvole_one, net, {PartyId(2)});
    const auto* e = error_as<PresignError>(outcomes[1].protocol->error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind(), PresignError::BobError);
    EXPECT_EQ(e->get<PresignError::BobError>()->kind(), BaseOtError::CheckFailed);
  }
}

}  // namespace
}  // namespace lumenar::ecdsa

// Nonce commitments and presignature assembly: presigning run end to end
// between 2, 3 and 5 signers by the signing handler's own steps (signer
// initialisation, then `presign`: zero shares, nonce commitments beside the
// random-VOLE initialisations, presign messages and their checks, openings
// beside the random-VOLE receiver rounds, assembly),
// with the shares checked against what they must add up to and the result
// turned into a signature that libsecp256k1 verifies. Then assembly on its
// own, the opening's decoding, and a peer that opens something else.
#include <gtest/gtest.h>
#include <secp256k1.h>

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keypair.hpp"
#include "ecdsa/keys.hpp"
#include "ecdsa/sign/labels.hpp"
#include "ecdsa/sign/nonce_commitment.hpp"
#include "ecdsa/sign/presignature.hpp"
#include "ecdsa/sign/sign.hpp"
#include "mpc_infra/commit.hpp"
#include "pellam/pellam.hpp"
#include "signing_harness.hpp"

namespace lumenar::ecdsa {
namespace {

using namespace testing;  // NOLINT
using crypto::Point;
using crypto::Scalar;
using Bytes = std::vector<std::uint8_t>;

crypto::ChaCha8Rng rng_of(std::uint8_t n) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = n;
  seed[1] = 0x5e;
  return crypto::ChaCha8Rng(seed);
}

Scalar scalar_of(std::uint64_t v) { return Scalar::from_u64(v); }

// A t-of-n key dealt by Shamir sharing; the secret is known to the test.
struct DealtKey {
  Scalar secret;
  std::vector<KeyPair> shares;  // party i at index i - 1
};

DealtKey deal(std::uint16_t t, std::uint16_t n, std::uint8_t seed) {
  auto rng = rng_of(seed);
  std::vector<Scalar> coefficients;
  for (std::uint16_t i = 0; i < t; ++i) coefficients.push_back(Scalar::random(rng));
  DealtKey key{coefficients[0], {}};
  const Point pk = Point::mul_generator(key.secret);
  for (std::uint16_t i = 1; i <= n; ++i) {
    Scalar share;
    for (std::size_t c = coefficients.size(); c-- > 0;) share = share * scalar_of(i) + coefficients[c];
    key.shares.push_back(KeyPair{share, pk, {}, PartyId(i), mpc::NumberOfParties::create(t).value(),
                                 mpc::NumberOfParties::create(n).value()});
  }
  return key;
}

// What one signer ends presigning with.
struct PresignRecord {
  std::vector<PreSignature> presignatures;
};

// Signer initialisation, then presigning as the signing handler runs it.
asio::awaitable<Result<PresignRecord, BoxedError>> presign_run(Executor root, KeyPair key, std::size_t count) {
  auto setup = co_await signer_init(mpc::child_executor(root, kSignerInitLabel));
  if (!setup.ok()) co_return Err(BoxedError(std::move(setup).error()));
  auto presignatures =
      co_await presign(mpc::child_executor(root, kPresignLabel), std::move(setup).value(), key, count);
  if (!presignatures.ok()) co_return Err(BoxedError(std::move(presignatures).error()));
  co_return PresignRecord{std::move(presignatures).value()};
}

struct PresignCase {
  std::uint16_t threshold;
  std::uint16_t parties;
  std::size_t count;
};

void PrintTo(const PresignCase& c, std::ostream* os) {
  *os << c.threshold << "-of-" << c.parties << ", " << c.count << " presignature(s)";
}

class PresignSessionTest : public ::testing::TestWithParam<PresignCase> {};

// x(R) mod n, as ECDSA takes it.
Scalar x_coordinate(const Point& r) {
  const auto compressed = r.to_compressed();
  return Scalar::from_bytes_reduced(std::span<const std::uint8_t, 32>(compressed.data() + 1, 32));
}

TEST_P(PresignSessionTest, SharesAddUpAndSignWithTheKey) {
  const PresignCase pc = GetParam();
  const DealtKey key = deal(pc.threshold, pc.parties, static_cast<std::uint8_t>(pc.parties));
  auto outcomes = run_signers<Result<PresignRecord, BoxedError>>(pc.parties, [&](Executor root) {
    const KeyPair& share = key.shares[root.party_id().value() - 1];
    return presign_run(std::move(root), share, pc.count);
  });
  std::vector<const PresignRecord*> records;
  for (auto& o : outcomes) {
    ASSERT_TRUE(o.protocol->ok()) << o.protocol->error().to_string();
    EXPECT_EQ(o.loop_text(), "ok");
    ASSERT_EQ(o.protocol->value().presignatures.size(), pc.count);
    records.push_back(&o.protocol->value());
  }
  for (std::size_t v = 0; v < pc.count; ++v) {
    Scalar k, phi, u, vshare;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const PreSignature& p = records[i]->presignatures[v];
      k += p.k;
      phi += p.phi;
      u += p.u;
      vshare += p.v;
      EXPECT_EQ(p.keyshare_hash, keyshare_hash(key.shares[i]));
      EXPECT_EQ(p.required.value(), pc.parties);
    }
    EXPECT_FALSE(phi.is_zero());
    EXPECT_TRUE(u == k * phi);
    // The zeta shares add up to the key exactly when the v shares add up to sk·φ.
    EXPECT_TRUE(vshare == key.secret * phi);
    for (const auto* r : records) EXPECT_TRUE(r->presignatures[v].r == Point::mul_generator(k));

    // A signature from the presignature, checked by libsecp256k1.
    std::array<std::uint8_t, 32> z{};
    z[0] = 0x42;
    z[31] = static_cast<std::uint8_t>(v);
    const Scalar r = x_coordinate(records[0]->presignatures[v].r);
    Scalar s = (Scalar::from_bytes_reduced(z) * phi + r * vshare) * u.invert();
    secp256k1_ecdsa_signature sig;
    std::array<std::uint8_t, 64> compact{};
    r.write_bytes(std::span<std::uint8_t, 32>(compact.data(), 32));
    s.write_bytes(std::span<std::uint8_t, 32>(compact.data() + 32, 32));
    ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(crypto::secp256k1_ctx(), &sig, compact.data()), 1);
    secp256k1_ecdsa_signature_normalize(crypto::secp256k1_ctx(), &sig, &sig);
    EXPECT_EQ(secp256k1_ecdsa_verify(crypto::secp256k1_ctx(), &sig, z.data(), key.shares[0].public_key.raw()), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Signers, PresignSessionTest,
                         ::testing::Values(PresignCase{2, 2, 1}, PresignCase{2, 3, 3}, PresignCase{3, 5, 1}));

// ---- A peer whose nonce messages are changed on the way ----

UcTag commit_tag() { return tag_at({text(kPresignLabel), text(kCommitNonceLabel)}); }

struct OpeningCase {
  const char* name;
  int nth;  // 1 the commitment, 2 the opening
  Tamper::Change change;
  std::string want;
};

TEST(NonceCommitment, EveryHonestPartyRefusesAChangedMessage) {
  const auto generator = Point::generator().to_compressed();
  const std::vector<OpeningCase> cases = {
      {"another point", 2, [&](Bytes& p) { std::copy(generator.begin(), generator.end(), p.begin() + 1); },
       "Received an invalid commitment"},
      {"empty list", 2, [](Bytes& p) { p.assign(1, 0x00); }, "Received an invalid commitment"},
      {"two points", 2,
       [&](Bytes& p) {
         p[0] = 2;
         p.insert(p.end(), generator.begin(), generator.end());
       },
       "Received an invalid commitment"},
      {"not a point", 2, [](Bytes& p) { p[1] = 0x04; }, "Failed to receive a message: Invalid Compressed AffinePoint"},
      {"short commitment", 1, [](Bytes& p) { p.resize(31); }, "Out of bounds"},
  };
  const DealtKey key = deal(2, 3, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto net = mpc::InProcessNetwork::create(3);
    std::vector<std::shared_ptr<Tamper>> tampers;
    for (std::uint16_t to : {1, 3}) {
      tampers.push_back(std::make_shared<Tamper>(PartyId(2), PartyId(to), commit_tag(), c.nth, c.change));
    }
    net->set_filter([tampers](PartyId f, PartyId t, mpc::Plaintext& b) {
      for (const auto& tamper : tampers) (*tamper)(f, t, b);
      return mpc::FilterAction::Deliver;
    });
    auto outcomes = run_signers<Result<PresignRecord, BoxedError>>(
        3,
        [&](Executor root) {
          const KeyPair& share = key.shares[root.party_id().value() - 1];
          return presign_run(std::move(root), share, 1);
        },
        net, {PartyId(1), PartyId(3)});
    for (std::uint16_t honest : {1, 3}) {
      EXPECT_EQ(tampers[honest == 1 ? 0 : 1]->applied(), 1);
      const auto& r = *outcomes[honest - 1].protocol;
      ASSERT_FALSE(r.ok()) << honest;
      EXPECT_EQ(r.error().to_string(), c.want) << honest;
      const auto* e = error_as<PresignError>(r.error());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->kind(), c.nth == 1 ? PresignError::CommunicationError : PresignError::DecommitError);
    }
  }
}

TEST(NonceCommitment, OpeningDecoding) {
  const auto g = Point::generator().to_compressed();
  Bytes one{0x01};
  one.insert(one.end(), g.begin(), g.end());
  auto ok = pellam::decode_message<NoncePoints>(one);
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok->points.size(), 1u);
  EXPECT_TRUE(ok->points[0] == Point::generator());
  EXPECT_EQ(pellam::encode(ok.value()).value(), one);  // 34 bytes for one presignature

  Bytes longer = one;
  longer.push_back(0xAB);  // bytes after the last point are ignored
  EXPECT_TRUE(pellam::decode_message<NoncePoints>(longer).ok());

  struct Bad {
    Bytes bytes;
    pellam::PellamError::Kind kind;
  };
  const std::vector<Bad> bad = {
      {{}, pellam::PellamError::Kind::OutOfBounds},
      {{0xFC, 0x05}, pellam::PellamError::Kind::InvalidVarIntEncoding},  // 5 fits one byte
      {{0x02}, pellam::PellamError::Kind::OutOfBounds},
      {{0xFD, 0x2E, 0xBA}, pellam::PellamError::Kind::OutOfBounds},            // 47662 points announced: allowed
      {{0xFD, 0x2F, 0xBA}, pellam::PellamError::Kind::HeapSizeLimitExceeded},  // 47663: over the budget
  };
  for (const auto& b : bad) {
    auto r = pellam::decode_message<NoncePoints>(b.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), b.kind) << crypto::to_hex(b.bytes);
  }
}

TEST(NonceCommitment, CommitmentBindsTheCommitter) {
  const NoncePoints nonces{{Point::generator()}};
  const UcTag tag = commit_tag();
  const std::vector<PartyId> ids{PartyId(1), PartyId(2), PartyId(3)};
  EXPECT_NE(mpc::commitment_hash(tag, PartyId(1), ids, nonces), mpc::commitment_hash(tag, PartyId(2), ids, nonces));
  // The bytes committed to are the opening's: count, then the point.
  Bytes input(tag.begin(), tag.end());
  for (std::uint16_t id : {2, 1, 2, 3}) {
    input.push_back(static_cast<std::uint8_t>(id));
    input.push_back(0);
  }
  const auto encoded = pellam::encode(nonces).value();
  input.insert(input.end(), encoded.begin(), encoded.end());
  EXPECT_EQ(mpc::commitment_hash(tag, PartyId(2), ids, nonces), crypto::blake3_derive_key(mpc::kCommitContext, input));
}

// ---- Assembly on its own ----

// A random VOLE done by hand: c + d = x·b.
struct FakeVole {
  std::vector<Scalar> c, d;
};
FakeVole fake_vole(const std::vector<Scalar>& x, const Scalar& b, crypto::ChaCha8Rng& rng) {
  FakeVole out;
  for (const Scalar& xi : x) {
    out.c.push_back(Scalar::random(rng));
    out.d.push_back(xi * b - out.c.back());
  }
  return out;
}

TEST(PresignatureAssembly, TwoSignersAddUpToTheProducts) {
  auto rng = rng_of(40);
  const DealtKey key = deal(2, 2, 41);
  const std::size_t count = 2;
  struct Signer {
    std::vector<Scalar> k, phi, zeta;
    std::vector<Point> points;
  } s[2];
  for (auto& signer : s) {
    for (std::size_t v = 0; v < count; ++v) {
      signer.k.push_back(Scalar::random(rng));
      signer.phi.push_back(Scalar::random(rng));
      signer.zeta.push_back(Scalar::random(rng));
      signer.points.push_back(Point::mul_generator(signer.k.back()));
    }
  }
  // b[a]: the receiver scalar of the instance where a is the sender.
  const Scalar b[2] = {Scalar::random(rng), Scalar::random(rng)};
  const FakeVole vole[2] = {fake_vole(interleave(s[0].k, s[0].zeta), b[0], rng),
                            fake_vole(interleave(s[1].k, s[1].zeta), b[1], rng)};

  std::vector<PreSignature> out[2];
  for (int me = 0; me < 2; ++me) {
    const int peer = 1 - me;
    const PartyId peer_id(static_cast<std::uint16_t>(peer + 1));
    mpc::PartyMap<std::vector<Point>> peer_points;
    peer_points.insert(peer_id, s[peer].points);
    mpc::PartyMap<PresignMessage> messages;
    PresignMessage m;
    for (std::size_t v = 0; v < count; ++v) {
      // The peer's psi for me: its φ less its receiver scalar in my instance.
      m.entries.push_back(PresignEntry{Point(), Point(), Point(), s[peer].phi[v] - b[me]});
    }
    messages.insert(peer_id, m);
    mpc::PartyMap<std::vector<Scalar>> c, d;
    c.insert(peer_id, vole[me].c);
    d.insert(peer_id, vole[peer].d);
    const PresignAssemblyInputs in{s[me].points, peer_points, s[me].phi, messages, c, d, s[me].k, s[me].zeta,
                                   key.shares[me], mpc::NumberOfParties::create(2).value()};
    out[me] = assemble_presignatures(in, 0, count);
    ASSERT_EQ(out[me].size(), count);
    EXPECT_EQ(assemble_presignatures(in, 1, count).size(), 1u);
    EXPECT_TRUE(assemble_presignatures(in, 1, 1).empty());
    EXPECT_TRUE(assemble_presignatures(in, 2, 1).empty());
  }
  for (std::size_t v = 0; v < count; ++v) {
    const Scalar k = s[0].k[v] + s[1].k[v];
    const Scalar phi = s[0].phi[v] + s[1].phi[v];
    const Scalar zeta = s[0].zeta[v] + s[1].zeta[v];
    EXPECT_TRUE(out[0][v].u + out[1][v].u == k * phi);
    EXPECT_TRUE(out[0][v].v + out[1][v].v == zeta * phi);
    EXPECT_TRUE(out[0][v].r == Point::mul_generator(k));
    EXPECT_TRUE(out[1][v].r == out[0][v].r);
    EXPECT_TRUE(out[0][v].k == s[0].k[v] && out[0][v].phi == s[0].phi[v]);
  }
}

TEST(PresignatureAssembly, OneSignerAndCancellingNonces) {
  auto rng = rng_of(50);
  const DealtKey key = deal(1, 1, 51);
  const Scalar k = Scalar::random(rng);
  const Scalar phi = Scalar::random(rng);
  const Scalar zeta = Scalar::random(rng);
  const std::vector<Point> own{Point::mul_generator(k)};
  const mpc::PartyMap<std::vector<Point>> none_points;
  const mpc::PartyMap<PresignMessage> none_messages;
  const mpc::PartyMap<std::vector<Scalar>> none;
  const std::vector<Scalar> ks{k}, phis{phi}, zetas{zeta};
  const PresignAssemblyInputs alone{own, none_points, phis, none_messages, none, none, ks, zetas, key.shares[0],
                                    mpc::NumberOfParties::create(1).value()};
  const auto p = assemble_presignatures(alone, 0, 1);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].u == k * phi);
  EXPECT_TRUE(p[0].v == zeta * phi);
  EXPECT_TRUE(p[0].r == own[0]);
  EXPECT_EQ(p[0].required.value(), 1);

  // A peer whose nonce point cancels the own one: R is the identity.
  mpc::PartyMap<std::vector<Point>> cancelling;
  cancelling.insert(PartyId(2), std::vector<Point>{-own[0]});
  mpc::PartyMap<PresignMessage> zero_psi;
  zero_psi.insert(PartyId(2), PresignMessage{{PresignEntry{Point(), Point(), Point(), Scalar()}}});
  const PresignAssemblyInputs cancelled{own, cancelling, phis, zero_psi, none, none, ks, zetas, key.shares[0],
                                        mpc::NumberOfParties::create(2).value()};
  EXPECT_TRUE(assemble_presignatures(cancelled, 0, 1)[0].r.is_identity());
}

TEST(PresignMessageCodec, EntriesAre131BytesAfterTheCount) {
  auto rng = rng_of(60);
  PresignMessage m;
  for (int i = 0; i < 2; ++i) {
    m.entries.push_back(PresignEntry{Point::mul_generator(Scalar::random(rng)), Point::mul_generator(Scalar::random(rng)),
                                     Point::mul_generator(Scalar::random(rng)), Scalar::random(rng)});
  }
  const Bytes wire = pellam::encode(m).value();
  ASSERT_EQ(wire.size(), 1u + 2 * 131);
  EXPECT_EQ(wire[0], 2);
  const auto psi = m.entries[1].psi.to_bytes();
  EXPECT_TRUE(std::equal(psi.begin(), psi.end(), wire.begin() + 1 + 131 + 99));
  auto back = pellam::decode_message<PresignMessage>(wire);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->entries[1].gamma_v == m.entries[1].gamma_v);
  Bytes bad = wire;
  std::fill(bad.begin() + 1 + 99, bad.begin() + 1 + 131, 0xFF);  // psi not below n
  EXPECT_EQ(pellam::decode_message<PresignMessage>(bad).error().to_string(), "Invalid Scalar");
  EXPECT_EQ(pellam::decode_message<PresignMessage>(Bytes(wire.begin(), wire.end() - 1)).error().to_string(),
            "Out of bounds");
}

// A presign message as a peer's payload is read: the announced entry count is
// charged at 296 bytes an entry before any entry is read, so 14169 entries
// pass the 4 MiB budget (and the short message then ends) and 14170 do not.
TEST(PresignMessageCodec, AnnouncedCountsAboveTheBudgetFailBeforeAnyEntry) {
  struct Row {
    Bytes bytes;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{0xFD, 0x59, 0x37}, "Out of bounds"},             // 14169
      {{0xFD, 0x5A, 0x37}, "Heap size limit exceeded"},  // 14170
      {{0xFE, 0x00, 0x00, 0x01}, "Heap size limit exceeded"},
  };
  for (const auto& row : rows) {
    auto decoded = pellam::decode_message<PresignMessage>(row.bytes);
    ASSERT_FALSE(decoded.ok()) << crypto::to_hex(row.bytes);
    EXPECT_EQ(decoded.error().to_string(), row.expected) << crypto::to_hex(row.bytes);
  }
}

}  // namespace
}  // namespace lumenar::ecdsa

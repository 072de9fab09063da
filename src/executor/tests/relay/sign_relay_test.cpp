// Threshold ECDSA signing through the local relay over TLS: keys generated
// in process, then signed by subsets of their holders, each signer a
// session party of its own (a stored share's party map, its PartyIds kept)
// on a thread of its own. Every signature is checked by libsecp256k1.
#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "ecdsa/keygen.hpp"
#include "ecdsa/keypair.hpp"
#include "ecdsa/sign/sign.hpp"
#include "mpc_infra/in_process.hpp"
#include "party_threads.hpp"

namespace lumenar::executor {
namespace {

namespace asio = boost::asio;
using namespace party_threads;  // NOLINT
using ecdsa::KeyPair;
using ecdsa::MessageHash;
using mpc::PartyId;
using Bytes = std::vector<std::uint8_t>;
using Signed = Result<Bytes, Error>;

// A t-of-n key from n in-process parties running the key generation.
std::vector<KeyPair> generate_key(std::uint16_t t, std::uint16_t n) {
  auto net = mpc::InProcessNetwork::create(n);
  std::vector<PartyId> all;
  for (std::uint16_t i = 1; i <= n; ++i) all.emplace_back(i);
  const auto threshold = mpc::NumberOfParties::create(t).value();
  using Keygen = Result<KeyPair, BoxedError>;
  std::vector<PartyTask<Keygen>> parties;
  for (PartyId p : all) {
    parties.push_back([net, all, p, threshold] {
      return in_process_party<Keygen>(net->transport(p), all, [threshold](mpc::Executor root) {
        return ecdsa::ecdsa_keygen_latest(std::move(root), threshold);
      });
    });
  }
  std::vector<KeyPair> keys;
  for (auto& o : run_on_own_threads(std::move(parties))) {
    if (o.error) std::rethrow_exception(o.error);
    if (!o.value->ok()) throw std::runtime_error(o.value->error().to_string());
    keys.push_back(std::move(*o.value).value());
  }
  return keys;
}

// The holders' transport keys in generation order, not sorted: the share's
// map fixes the PartyIds whatever the keys' order.
struct Holders {
  std::vector<noise::TransportKeypair> pairs;
  mpc::PartyMap<noise::PublicKey> map;
};

Holders holders(std::size_t n) {
  Holders h;
  for (std::size_t i = 0; i < n; ++i) {
    h.pairs.push_back(noise::generate_keypair());
    h.map.insert(PartyId(static_cast<std::uint16_t>(i + 1)), h.pairs.back().public_key());
  }
  return h;
}

// One signature by `signers` in a room of their own.
std::vector<Signed> sign_through_relay(const std::vector<KeyPair>& keys, const Holders& h,
                                       const std::vector<PartyId>& signers, const MessageHash& hash) {
  const auto room = create_room(static_cast<std::uint16_t>(signers.size()));
  const auto n = static_cast<std::uint16_t>(keys.size());
  const auto t = keys[0].threshold.value();
  std::vector<PartyTask<Signed>> parties;
  for (PartyId s : signers) {
    const KeyPair key = keys[s.value() - 1];
    Handler<Bytes> sign = [key, hash](mpc::Executor root) -> asio::awaitable<Signed> {
      if (root.party_id() != key.party_id) co_return Err(executor_error(BoxedError(mpc::InProcessError("wrong id"))));
      auto run = ecdsa::ecdsa_sign_latest(std::move(root), key, hash);
      auto got = co_await std::move(run);
      if (!got) co_return Err(executor_error(std::move(got).error()));
      co_return std::move(got).value();
    };
    parties.push_back(
        [&h, room, s, n, t, sign] { return run_key_share<Bytes>(room, h.pairs[s.value() - 1], h.map, n, t, sign); });
  }
  std::vector<Signed> out;
  for (auto& o : run_on_own_threads(std::move(parties))) {
    if (o.error) std::rethrow_exception(o.error);
    out.push_back(std::move(*o.value));
  }
  return out;
}

// r || s || v || DER against libsecp256k1: verification, low s, the DER
// form of the same (r, s), and the key recovered from the recovery byte.
void expect_valid(const Bytes& sig, const MessageHash& hash, const crypto::Point& pk) {
  const secp256k1_context* ctx = crypto::secp256k1_ctx();
  ASSERT_GE(sig.size(), 65u + 8u);
  ASSERT_LE(sig[64], 3);
  secp256k1_ecdsa_signature compact;
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(ctx, &compact, sig.data()), 1);
  EXPECT_EQ(secp256k1_ecdsa_signature_normalize(ctx, nullptr, &compact), 0) << "s is low";
  EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &compact, hash.data(), pk.raw()), 1);

  secp256k1_ecdsa_signature der;
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_der(ctx, &der, sig.data() + 65, sig.size() - 65), 1);
  std::array<std::uint8_t, 64> back{};
  secp256k1_ecdsa_signature_serialize_compact(ctx, back.data(), &der);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), sig.begin()));
  std::array<std::uint8_t, 72> der_again{};
  std::size_t der_len = der_again.size();
  ASSERT_EQ(secp256k1_ecdsa_signature_serialize_der(ctx, der_again.data(), &der_len, &compact), 1);
  EXPECT_EQ(Bytes(der_again.begin(), der_again.begin() + static_cast<std::ptrdiff_t>(der_len)),
            Bytes(sig.begin() + 65, sig.end()))
      << "DER in its one strict form";

  secp256k1_ecdsa_recoverable_signature recoverable;
  ASSERT_EQ(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &recoverable, sig.data(), sig[64]), 1);
  secp256k1_pubkey recovered;
  ASSERT_EQ(secp256k1_ecdsa_recover(ctx, &recovered, &recoverable, hash.data()), 1);
  EXPECT_TRUE(crypto::Point::from_raw(recovered) == pk);
}

MessageHash hash_of(std::uint8_t b) {
  MessageHash h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(b * 37 + i);
  return h;
}

struct SignCase {
  std::uint16_t t;
  std::uint16_t n;
  std::vector<std::vector<std::uint16_t>> signer_sets;
};

void PrintTo(const SignCase& c, std::ostream* os) { *os << c.t << "-of-" << c.n; }

class SignRelayTest : public ::testing::TestWithParam<SignCase> {};

TEST_P(SignRelayTest, EverySignerSetOutputsOneValidSignature) {
  const SignCase sc = GetParam();
  const auto keys = generate_key(sc.t, sc.n);
  const Holders h = holders(sc.n);
  std::uint8_t salt = 0;
  for (const auto& set : sc.signer_sets) {
    std::vector<PartyId> signers(set.begin(), set.end());
    SCOPED_TRACE("signers " + std::to_string(set.front()) + ".." + std::to_string(set.back()));
    const MessageHash hash = hash_of(++salt);
    const auto got = sign_through_relay(keys, h, signers, hash);
    ASSERT_EQ(got.size(), signers.size());
    for (const auto& r : got) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(r.value(), got[0].value()) << "every signer ends with the same signature";
    }
    expect_valid(got[0].value(), hash, keys[0].public_key);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, SignRelayTest,
                         ::testing::Values(SignCase{2, 2, {{1, 2}}}, SignCase{2, 3, {{1, 2}, {1, 3}, {2, 3}}},
                                           SignCase{3, 5, {{2, 4, 5}}}),
                         [](const auto& p) { return std::to_string(p.param.t) + "of" + std::to_string(p.param.n); });

// Fewer signers than the threshold: every signer refuses at the key check
// of presigning; nothing is signed.
TEST(SignRelayFailureTest, TwoHoldersOfAThreeOfFiveKeyCannotSign) {
  const auto keys = generate_key(3, 5);
  const Holders h = holders(5);
  const auto got = sign_through_relay(keys, h, {PartyId(1), PartyId(5)}, hash_of(9));
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) {
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find("Global check failed"), std::string::npos) << r.error().to_string();
  }
}

}  // namespace
}  // namespace lumenar::executor

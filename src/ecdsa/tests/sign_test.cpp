// Whole signatures between in-process signers: one alone, 2-of-2, every pair of a
// 2-of-3 key, all three of it, and 3-of-5, each signature checked by
// libsecp256k1 (verification, public-key recovery from the recovery byte,
// DER parsing, low s). Then the failures every honest signer must report:
// a tampered partial signature, too few signers, a zero message hash.
#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <functional>
#include <string>
#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keypair.hpp"
#include "ecdsa/keys.hpp"
#include "ecdsa/sign/sign.hpp"
#include "pellam/pellam.hpp"
#include "signing_harness.hpp"

namespace lumenar::ecdsa {
namespace {

using namespace testing;  // NOLINT
using crypto::Point;
using crypto::Scalar;
using Bytes = std::vector<std::uint8_t>;
using SignResult = Result<Bytes, BoxedError>;

// Deals a t-of-n key in the clear. There are t random coefficients, and the public key is the
// constant coefficient times G. Party i's share is the polynomial evaluated at i; for example,
// with t = 2, share_i = c0 + c1·i. Every share carries the same key and chain code.
std::vector<KeyPair> deal(std::uint16_t t, std::uint16_t n, std::uint8_t seed) {
  std::array<std::uint8_t, 32> s{};
  s[0] = seed;
  s[1] = 0x51;
  crypto::ChaCha8Rng rng(s);
  std::vector<Scalar> coefficients;
  for (std::uint16_t i = 0; i < t; ++i) coefficients.push_back(Scalar::random(rng));
  const Point pk = Point::mul_generator(coefficients[0]);
  ChainCode chain{};
  chain[0] = seed;
  std::vector<KeyPair> shares;
  for (std::uint16_t i = 1; i <= n; ++i) {
    Scalar share;
    // Horner's rule, running c from t - 1 down to 0: with t = 2 this gives c1, then c1·i + c0.
    for (std::size_t c = coefficients.size(); c-- > 0;) share = share * Scalar::from_u64(i) + coefficients[c];
    shares.push_back(KeyPair{share, pk, chain, PartyId(i), mpc::NumberOfParties::create(t).value(),
                             mpc::NumberOfParties::create(n).value()});
  }
  return shares;
}

// Runs the handler at the key holders `signers` only.
std::vector<SignResult> sign_with(const std::vector<KeyPair>& shares, const std::vector<PartyId>& signers,
                                  const MessageHash& hash, mpc::InProcessNetwork::Filter filter = {},
                                  std::vector<PartyId> watch = {}) {
  // Each party signs with its own share, found at index id - 1 because party ids start at 1.
  const SignerProtocol<SignResult> sign = [&](Executor root) {
    return ecdsa_sign_latest(std::move(root), shares[root.party_id().value() - 1], hash);
  };
  return run_at<SignResult>(static_cast<std::uint16_t>(shares.size()), signers, sign, std::move(filter),
                            std::move(watch));
}

MessageHash hash_of(std::uint8_t b) {
  MessageHash h{};
  // A deterministic hash for each b, whose bytes wrap mod 256. Because the index is added, it is
  // never all zero.
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(b * 31 + i);
  return h;
}

struct SignCase {
  std::uint16_t threshold;
  std::uint16_t holders;
  std::vector<std::uint16_t> signers;
};

// Gives gtest a readable name for each parameter, such as "2-of-3 signed by 1 3".
void PrintTo(const SignCase& c, std::ostream* os) {
  *os << c.threshold << "-of-" << c.holders << " signed by";
  for (auto s : c.signers) *os << ' ' << s;
}

class SignSessionTest : public ::testing::TestWithParam<SignCase> {};

TEST_P(SignSessionTest, EverySignerOutputsTheSameValidSignature) {
  const SignCase sc = GetParam();
  // The seed mixes the holder count and the signer count, so the cases get different keys.
  const auto shares = deal(sc.threshold, sc.holders, static_cast<std::uint8_t>(sc.holders + sc.signers.size()));
  std::vector<PartyId> signers;
  for (auto s : sc.signers) signers.emplace_back(s);
  std::vector<Bytes> previous;
  // Two rounds with different hashes. Every signer must output identical bytes, the signature must
  // verify against the dealt key, and the two rounds must produce different signatures.
  for (std::uint8_t round = 0; round < 2; ++round) {
    const MessageHash hash = hash_of(static_cast<std::uint8_t>(round + signers.front().value()));
    auto results = sign_with(shares, signers, hash);
    for (const auto& r : results) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(r.value(), results.front().value());
    }
    expect_valid_signature(results.front().value(), hash, shares[0].public_key);
    previous.push_back(results.front().value());
  }
  EXPECT_NE(previous[0], previous[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Signers, SignSessionTest,
    ::testing::Values(SignCase{1, 1, {1}}, SignCase{2, 2, {1, 2}}, SignCase{2, 3, {1, 2}}, SignCase{2, 3, {1, 3}},
                      SignCase{2, 3, {2, 3}}, SignCase{2, 3, {1, 2, 3}}, SignCase{3, 5, {1, 2, 3}},
                      SignCase{3, 5, {2, 4, 5}}));

// Same key, signers and hash twice. Different outputs show that each session draws fresh nonces,
// and the second signature still verifies.
TEST(SignTest, SameInputsSignTwiceWithFreshNonces) {
  const auto shares = deal(2, 2, 9);
  const MessageHash hash = hash_of(4);
  const auto a = sign_with(shares, {PartyId(1), PartyId(2)}, hash);
  const auto b = sign_with(shares, {PartyId(1), PartyId(2)}, hash);
  ASSERT_TRUE(a[0].ok() && b[0].ok());
  EXPECT_NE(a[0].value(), b[0].value());
  expect_valid_signature(b[0].value(), hash, shares[0].public_key);
}

// A partial signature from 1 to 2 changed on the wire: the honest receiver
// refuses to output anything, party 1 (whose own view is intact) signs.
struct TamperCase {
  const char* name;
  std::size_t offset;
  std::uint8_t mask;
  CombineSignaturesErrorSpec::Kind expected;
};

TEST(SignTest, TamperedPartialSignatureIsRefused) {
  // Offsets into the 164-byte partial signature (w at 0, u at 32, nonce at 64, key at 97, hash at
  // 130, required at 162). The edits hit the last byte of w and of u, one key byte, one hash byte,
  // and the low byte of required, which turns 2 into 3 when only two records exist.
  const TamperCase cases[] = {
      {"w", 31, 0x01, CombineSignaturesErrorSpec::Kind::IncorrectResultingSignature},
      {"u", 63, 0x01, CombineSignaturesErrorSpec::Kind::IncorrectResultingSignature},
      {"public key", 120, 0x01, CombineSignaturesErrorSpec::Kind::PublicKeyMismatch},
      {"message hash", 140, 0x80, CombineSignaturesErrorSpec::Kind::MessageHashMismatch},
      {"required", 162, 0x01, CombineSignaturesErrorSpec::Kind::InsufficientPartialSignatures},
  };
  const auto shares = deal(2, 2, 21);
  const auto pk = encode_point_compressed(shares[0].public_key);
  const MessageHash hash = hash_of(8);
  for (const TamperCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    int applied = 0;
    // Only the partial signature from 1 to 2 matches, by its size and the key bytes it carries.
    // All other traffic passes unchanged, and applied confirms exactly one edit.
    auto filter = [&](PartyId from, PartyId to, mpc::Plaintext& bytes) {
      // The partial signature: 164 bytes and the tag, the key at offset 97.
      if (from == PartyId(1) && to == PartyId(2) && bytes.size() == 164 + 32 &&
          std::equal(pk.begin(), pk.end(), bytes.begin() + 97)) {
        bytes[tc.offset] ^= tc.mask;
        ++applied;
      }
      return mpc::FilterAction::Deliver;
    };
    const auto results = sign_with(shares, {PartyId(1), PartyId(2)}, hash, filter);
    ASSERT_EQ(applied, 1);
    // Party 1 combined its own untampered view and the one it received, so its signature must
    // verify.
    ASSERT_TRUE(results[0].ok()) << results[0].error().to_string();
    expect_valid_signature(results[0].value(), hash, shares[0].public_key);
    ASSERT_FALSE(results[1].ok());
    // The tamper surfaces at party 2 as a partial-signature error whose kind depends on the field
    // hit.
    const auto* e = error_as<SignError>(results[1].error());
    ASSERT_NE(e, nullptr) << results[1].error().to_string();
    ASSERT_EQ(e->kind(), SignError::PartialSignatureError);
    EXPECT_EQ(e->template get<SignError::PartialSignatureError>()->kind(), tc.expected) << e->to_string();
  }
}

// A presign message from 1 to 2 whose first entry's gamma_u is another
// point: 2 names 1 and stops; 1, left waiting, is ended with the session.
TEST(SignTest, WrongGammaInPresignMessageNamesItsSender) {
  const auto shares = deal(2, 2, 27);
  const auto g = encode_point_compressed(Point::generator());
  int applied = 0;
  // Only the first matching message is altered. Writing the generator's compressed encoding at
  // byte 1 replaces the entry's leading point.
  auto filter = [&](PartyId from, PartyId to, mpc::Plaintext& bytes) {
    // The presign message: count 1, one 131-byte entry, the tag.
    if (from == PartyId(1) && to == PartyId(2) && bytes.size() == 1 + 131 + 32 && bytes[0] == 1 && applied == 0) {
      std::copy(g.begin(), g.end(), bytes.begin() + 1);
      ++applied;
    }
    return mpc::FilterAction::Deliver;
  };
  const auto results = sign_with(shares, {PartyId(1), PartyId(2)}, hash_of(2), filter, {PartyId(2)});
  ASSERT_EQ(applied, 1);
  ASSERT_FALSE(results[1].ok());
  const auto* e = error_as<PresignError>(results[1].error());
  ASSERT_NE(e, nullptr) << results[1].error().to_string();
  ASSERT_EQ(e->kind(), PresignError::MaliciousMessage);
  // Party 2's error names party 1 as the sender of the bad message.
  EXPECT_EQ(*e->get<PresignError::MaliciousMessage>(), PartyId(1));
  EXPECT_FALSE(results[0].ok());
}

TEST(SignTest, FewerSignersThanThresholdFailTheKeyCheck) {
  // Two signers are fewer than the threshold of 3, so every signer fails the global check during
  // presign.
  const auto shares = deal(3, 5, 33);
  for (const auto& r : sign_with(shares, {PartyId(2), PartyId(5)}, hash_of(1))) {
    ASSERT_FALSE(r.ok());
    const auto* e = error_as<PresignError>(r.error());
    ASSERT_NE(e, nullptr) << r.error().to_string();
    EXPECT_EQ(e->kind(), PresignError::GlobalCheckFailed);
  }
}

TEST(SignTest, MessageHashOfZeroModNIsRefused) {
  const auto shares = deal(2, 2, 44);
  // n reduces to zero mod n, just as the all-zero hash does, so both hashes must be refused.
  const MessageHash n = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                         0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  for (const MessageHash& hash : {MessageHash{}, n}) {
    for (const auto& r : sign_with(shares, {PartyId(1), PartyId(2)}, hash)) {
      ASSERT_FALSE(r.ok());
      const auto* e = error_as<SignError>(r.error());
      ASSERT_NE(e, nullptr) << r.error().to_string();
      EXPECT_EQ(e->kind(), SignError::ZeroMessageHash);
    }
  }
}

// R sums the signers' committed nonce points, and peers can make it cancel
// the own one: a presignature whose R is the point at infinity ends the
// signing round before anything is sent.
TEST(SignTest, APresignatureNonceAtInfinityEndsTheSigningRound) {
  // A 1-of-1 key with a hand-built presignature whose public nonce is the identity point.
  const KeyPair key = deal(1, 1, 45)[0];
  const PreSignature at_infinity{Scalar::one(),
                                 Scalar::one(),
                                 key.secret_share,
                                 Scalar::one(),
                                 Point::identity(),
                                 keyshare_hash(key),
                                 mpc::NumberOfParties::create(1).value()};
  using Run = Result<RecoverableSignature, SignError>;
  const auto got = run_at<Run>(1, {PartyId(1)}, [&](Executor root) {
    return sign_with_presignature(std::move(root), at_infinity, key, hash_of(4), {});
  });
  ASSERT_EQ(got.size(), 1u);
  ASSERT_FALSE(got[0].ok());
  // The failure is reported as Unknown, not as a partial-signature kind.
  EXPECT_EQ(got[0].error().kind(), SignError::Unknown);
}

// Partial signatures made by hand from a known nonce k, mask φ and key sk:
// the w and u shares are random splits of z·φ + r·sk·φ and k·φ.
std::vector<PartialSignature> hand_made(const Scalar& sk, const Scalar& k, const MessageHash& hash,
                                        std::uint16_t parties, crypto::ChaCha8Rng& rng) {
  const Scalar phi = Scalar::random(rng);
  const Point nonce = Point::mul_generator(k);
  const auto x = nonce.to_compressed();
  // r is the nonce's x-coordinate reduced mod n, read from the compressed encoding after its
  // one-byte prefix.
  const Scalar r = Scalar::from_bytes_reduced(std::span<const std::uint8_t, 32>(x.data() + 1, 32));
  Scalar w_left = Scalar::from_bytes_reduced(hash) * phi + r * sk * phi;
  Scalar u_left = k * phi;
  std::vector<PartialSignature> out;
  // Every party but the last gets random w and u, and the last gets what remains. So Σw = z·φ +
  // r·sk·φ and Σu = k·φ, and Σw / Σu = (z + r·sk)/k, the ECDSA s.
  for (std::uint16_t i = 0; i < parties; ++i) {
    const Scalar w = i + 1 == parties ? w_left : Scalar::random(rng);
    const Scalar u = i + 1 == parties ? u_left : Scalar::random(rng);
    w_left -= w;
    u_left -= u;
    out.push_back(PartialSignature{w, u, nonce, encode_point_compressed(Point::mul_generator(sk)), hash,
                                   mpc::NumberOfParties::create(parties).value()});
  }
  return out;
}

TEST(CombineTest, LowSAndRecoveryByteOverManyNonces) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 0xC0;
  crypto::ChaCha8Rng rng(seed);
  const Scalar sk = Scalar::random(rng);
  const Point pk = Point::mul_generator(sk);
  int flipped = 0;
  // 32 independent nonces, enough that both low and high raw s values occur.
  for (std::uint8_t i = 0; i < 32; ++i) {
    const Scalar k = Scalar::random(rng);
    const MessageHash hash = hash_of(i);
    const auto records = hand_made(sk, k, hash, 3, rng);
    const auto sig = combine_partial_signatures(records);
    ASSERT_TRUE(sig.ok()) << sig.error().to_string();
    expect_valid_signature(signature_bytes(sig.value()), hash, pk);
    // s before the low form: (z + r·sk) / k; its y parity and the flag give v.
    const Scalar raw_s = (Scalar::from_bytes_reduced(hash) + sig->r * sk) * k.invert();
    // If the combined s differs from the raw s, it must be the raw value's negation, the low-s
    // form.
    const bool high = !(raw_s == sig->s);
    if (high) {
      EXPECT_TRUE(raw_s == -sig->s);
    }
    const bool odd = Point::mul_generator(k).to_compressed()[0] == 0x03;
    // Negating s flips the parity that recovery needs, so v is the y parity XOR high. For example,
    // odd y with a low raw s gives v = 1, and odd y with a flipped s gives v = 0.
    EXPECT_EQ(sig->v, static_cast<std::uint8_t>(odd != high));
    flipped += high ? 1 : 0;
    // Any record may come first: the signature is the same.
    std::vector<PartialSignature> rotated(records.begin() + 1, records.end());
    rotated.push_back(records.front());
    const auto again = combine_partial_signatures(rotated);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(signature_bytes(again.value()), signature_bytes(sig.value()));
  }
  // Both branches were exercised across the 32 runs.
  EXPECT_GT(flipped, 0);
  EXPECT_LT(flipped, 32);
}

TEST(CombineTest, DisagreeingRecordsAreNamedInOrder) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 0xC1;
  crypto::ChaCha8Rng rng(seed);
  const Scalar sk = Scalar::random(rng);
  const auto good = hand_made(sk, Scalar::random(rng), hash_of(3), 3, rng);
  using Kind = CombineSignaturesErrorSpec::Kind;
  const auto four = mpc::NumberOfParties::create(4).value();
  struct Case {
    const char* name;
    std::function<void(std::vector<PartialSignature>&)> change;
    Kind expected;
  };
  const Case cases[] = {
      {"one missing", [](auto& l) { l.pop_back(); }, Kind::InsufficientPartialSignatures},
      {"empty", [](auto& l) { l.clear(); }, Kind::InsufficientPartialSignatures},
      {"reference wants more", [&](auto& l) { l[0].required = four; }, Kind::InsufficientPartialSignatures},
      {"later wants more", [&](auto& l) { l[2].required = four; }, Kind::PartialSignaturesRequiredMismatch},
      {"key", [](auto& l) { l[1].public_key[5] ^= 1; }, Kind::PublicKeyMismatch},
      {"hash", [](auto& l) { l[2].message_hash[0] ^= 1; }, Kind::MessageHashMismatch},
      {"nonce", [](auto& l) { l[1].nonce += Point::generator(); }, Kind::PublicNonceMismatch},
      {"key before required",
       [&](auto& l) {
         // This record breaks both key and required, and the key check must come first.
         l[1].required = four;
         l[1].public_key[3] ^= 1;
       },
       Kind::PublicKeyMismatch},
      {"share", [](auto& l) { l[1].w += Scalar::one(); }, Kind::IncorrectResultingSignature},
      // No r can be read off a nonce at infinity; refused, not asserted on.
      {"every nonce at infinity",
       [](auto& l) {
         for (auto& p : l) p.nonce = Point();
       },
       Kind::IncorrectResultingSignature},
  };
  // The untouched records combine successfully, so each failure below comes from its own change.
  ASSERT_TRUE(combine_partial_signatures(good).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = good;
    c.change(list);
    const auto out = combine_partial_signatures(list);
    ASSERT_FALSE(out.ok());
    ASSERT_EQ(out.error().kind(), SignError::PartialSignatureError);
    EXPECT_EQ(out.error().get<SignError::PartialSignatureError>()->kind(), c.expected);
  }
  // Zero u shares make Σu zero. This is refused with its own SignError kind, not with a
  // partial-signature kind.
  auto zero_u = good;
  for (auto& p : zero_u) p.u = Scalar::zero();
  const auto out = combine_partial_signatures(zero_u);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), SignError::ZeroPhiK);
  EXPECT_EQ(out.error().to_string(), "Phi time K resulted in zero");
}

// The wire form: 164 bytes in field order; short payloads and bad fields refused.
TEST(CombineTest, PartialSignatureWireForm) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 0xC2;
  crypto::ChaCha8Rng rng(seed);
  const auto p = hand_made(Scalar::random(rng), Scalar::random(rng), hash_of(5), 2, rng).front();
  const auto bytes = pellam::encode(p).value();
  ASSERT_EQ(bytes.size(), 164u);
  // required = 2, stored as two little-endian bytes at the end.
  EXPECT_EQ(bytes[162], 2);
  EXPECT_EQ(bytes[163], 0);
  EXPECT_TRUE(std::equal(p.public_key.begin(), p.public_key.end(), bytes.begin() + 97));
  auto longer = bytes;
  longer.resize(200, 0xAB);
  // Decoding ignores bytes past the 164, as the 36 extra bytes here show, but one byte short is
  // refused.
  EXPECT_TRUE(pellam::decode_message<PartialSignature>(longer).ok());
  const auto short_one = std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1);
  EXPECT_FALSE(pellam::decode_message<PartialSignature>(short_one).ok());
  // All 0xFF in w (offset 0) or u (offset 32) is at least n and so not a canonical scalar.
  for (const std::size_t bad_at : {std::size_t{0}, std::size_t{32}}) {
    auto bad = bytes;
    const auto at = bad.begin() + static_cast<std::ptrdiff_t>(bad_at);
    std::fill(at, at + 32, 0xFF);
    EXPECT_FALSE(pellam::decode_message<PartialSignature>(bad).ok());
  }
  // required values of 0 and 8193 both fall outside the range the decoder accepts.
  for (const std::uint16_t required : {0, 8193}) {
    auto bad = bytes;
    bad[162] = static_cast<std::uint8_t>(required & 0xFF);
    bad[163] = static_cast<std::uint8_t>(required >> 8);
    const auto out = pellam::decode_message<PartialSignature>(bad);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().to_string().find("Invalid number of parties"), std::string::npos) << out.error().to_string();
  }
}

}  // namespace
}  // namespace lumenar::ecdsa

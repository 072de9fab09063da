// The discrete-log proof shared by both ECDSA generations: its challenge
// against hand-written hash input bytes (value by b3sum), and the proof
// bound to its tag and prover.
#include "ecdsa/dlog_proof.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "crypto/secp256k1.hpp"

namespace lumenar::ecdsa {
namespace {

using crypto::Point;
using crypto::Scalar;

std::vector<std::uint8_t> bytes_of(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(DlogProof, ChallengeHashesTagIdAndBothPoints) {
  // tag 00..1f || id 0x0102 little-endian || X = G || K = 3G, compressed.
  const std::vector<std::uint8_t> input = bytes_of(
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
      "0201"
      "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
      "02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9");
  // b3sum --derive-key "KARVO ZKPOK DLOG PROOF V0" over those 100 bytes.
  const std::string expected = "5cbec319e55f3a7af85edf841079e890efb6140a7e7836c6a09c0499f1d40fbd";
  ASSERT_EQ(crypto::to_hex(crypto::blake3_derive_key(kDlogChallengeContext, input)), expected);

  mpc::UcTag tag;
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>(i);
  const Point x = Point::generator();
  const Point k = Point::mul_generator(Scalar::from_u64(3));
  // The digest is below n, so the challenge is the digest read big-endian.
  EXPECT_EQ(crypto::to_hex(dlog_challenge(tag, mpc::PartyId(0x0102), x, k).to_bytes().span()), expected);
  // Every input counts, in its place.
  EXPECT_FALSE(dlog_challenge(tag, mpc::PartyId(0x0201), x, k) == dlog_challenge(tag, mpc::PartyId(0x0102), x, k));
  EXPECT_FALSE(dlog_challenge(tag, mpc::PartyId(0x0102), k, x) == dlog_challenge(tag, mpc::PartyId(0x0102), x, k));
}

TEST(DlogProof, HoldsOnlyForItsTagAndProver) {
  mpc::UcTag tag{};
  tag[0] = 9;
  mpc::UcTag other = tag;
  other[31] = 1;
  const Scalar secret = Scalar::from_u64(123456789);
  const Scalar nonce = Scalar::from_u64(987654321);
  DlogOpening opening{Point::mul_generator(secret), Point::mul_generator(nonce), {}};
  opening.response = nonce + dlog_challenge(tag, mpc::PartyId(4), opening.public_share, opening.nonce_point) * secret;
  EXPECT_TRUE(verify_dlog_proof(opening, tag, mpc::PartyId(4)));
  EXPECT_FALSE(verify_dlog_proof(opening, tag, mpc::PartyId(5)));
  EXPECT_FALSE(verify_dlog_proof(opening, other, mpc::PartyId(4)));
  opening.response += Scalar::one();
  EXPECT_FALSE(verify_dlog_proof(opening, tag, mpc::PartyId(4)));
}

}  // namespace
}  // namespace lumenar::ecdsa

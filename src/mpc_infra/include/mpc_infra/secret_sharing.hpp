// Feldman verifiable secret sharing over secp256k1, and the joint dealing
// built on it.
//
// One dealer splits a secret into one share per party and publishes
// commitments to its polynomial (echo-checked, so every receiver sees the
// same list); each receiver checks its share against them. In the joint
// dealing every party deals at once, each ends with the sum of the shares it
// received, and all end with the sum of the dealers' public points, which
// must equal the point agreed in an echo-checked metadata exchange.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "mpc_infra/errors/vss_error.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::mpc {

// Child labels: ("vss", dealer) under the joint dealing for one dealer's
// shares, "broadcast" under that for its commitments and their echoes, and
// "broadcast metadata" under the joint dealing.
inline constexpr std::string_view kVssLabel = "vss";
inline constexpr std::string_view kVssBroadcastLabel = "broadcast";
inline constexpr std::string_view kVssMetadataLabel = "broadcast metadata";

// C_k = a_k·G for every coefficient, C_0 first. Sent as a Pellam list of points.
using FeldmanCommitments = std::vector<crypto::Point>;

// One party's share from one dealing. Only the value travels.
struct VssShare {
  crypto::Scalar value;  // f(id)
  PartyId id;
  std::uint16_t threshold;
  std::uint16_t parties;  // the number of parties of the dealing
};

// What one dealing, or the joint dealing, leaves with a party.
struct VssDealing {
  crypto::Point public_point;  // the dealt secret times G (joint: the sum)
  VssShare share;
};

// A party's id as a scalar, the x at which its share is evaluated.
crypto::Scalar party_scalar(PartyId id);

// The dealer's polynomial, of degree threshold-1 with the secret as a_0. It
// never leaves the dealer's run; its coefficients are wiped when dropped.
class SecretPolynomial {
 public:
  // a_0 = secret; a_1.. from `rng`, each 64 bytes read big-endian and
  // reduced modulo n. `threshold` must be at least 1.
  static SecretPolynomial sample(const crypto::Scalar& secret, std::uint16_t threshold, crypto::ChaCha8Rng& rng);
  explicit SecretPolynomial(std::vector<crypto::Scalar> coefficients);

  std::span<const crypto::Scalar> coefficients() const noexcept { return coefficients_; }
  // Σ a_k·x^k by Horner's rule.
  crypto::Scalar evaluate(const crypto::Scalar& x) const;
  FeldmanCommitments commitments() const;

 private:
  std::vector<crypto::Scalar> coefficients_;
};

// Σ C_k·x^k by Horner's rule over points; the identity for an empty list.
crypto::Point evaluate_vss_commitments(std::span<const crypto::Point> commitments, const crypto::Scalar& x);

// One dealing, dealer role: deals `secret` with `threshold` to every party of
// `vss`, the dealer included. All parties run the same tag and threshold.
boost::asio::awaitable<Result<VssDealing, VssError>> vss_deal_and_broadcast(Executor vss, crypto::Scalar secret,
                                                                           std::uint16_t threshold);

// One dealing, receiving role: the share dealt by `dealer`, checked against
// its echo-checked commitments. A list of other than `threshold`
// commitments is refused like a share off the polynomial: such a dealing
// would not be recovered by exactly `threshold` parties.
boost::asio::awaitable<Result<VssDealing, VssError>> vss_deal_and_broadcast(Executor vss, PartyId dealer,
                                                                           std::uint16_t threshold);

// The joint dealing: every party deals `secret` (zero for a party with
// nothing to deal) and receives every other party's dealing, all at once.
// `metadata` is the joint public point a party expects (absent for a party
// that does not know it); at least one party must present it, all that do
// must agree, and the sum of the dealers' points must equal it. Result: the
// joint point and the sum of the received shares.
boost::asio::awaitable<Result<VssDealing, SecretSharingError>> vss_broadcast_metadata(
    Executor exec, std::optional<crypto::Point> metadata, crypto::Scalar secret, std::uint16_t threshold);

}  // namespace lumenar::mpc

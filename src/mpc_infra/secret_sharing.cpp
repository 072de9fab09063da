/*
 * Runs Feldman verifiable secret sharing. A dealer samples a random polynomial whose constant term
 * is its secret, evaluates it at each party's id to make the shares, echo-broadcasts a commitment
 * to every coefficient, and sends each share point to point. A receiver checks its share against
 * the commitments evaluated at its own id, and every party gets the public point by evaluating
 * them at zero. The joint dealing runs each party's own dealing alongside one receiving run per
 * other dealer, each on its own child tag, while optional metadata points are exchanged. Each
 * party then adds up all the shares and public points and checks the sum against the announced
 * metadata.
 */
#include "mpc_infra/secret_sharing.hpp"

#include <utility>

#include "base/fatal.hpp"
#include "base/secret.hpp"
#include "mpc_infra/broadcast.hpp"
#include "mpc_infra/join.hpp"
#include "pellam/curves.hpp"

namespace lumenar::mpc {

namespace asio = boost::asio;

// The party's id becomes the x at which its share is evaluated; for example, PartyId(3) becomes
// the scalar 3.
crypto::Scalar party_scalar(PartyId id) { return crypto::Scalar::from_u64(id.value()); }

// ---- Polynomial and commitments ----

SecretPolynomial::SecretPolynomial(std::vector<crypto::Scalar> coefficients) : coefficients_(std::move(coefficients)) {}

// A threshold of t gives t coefficients, so a polynomial of degree t-1. With t = 1 the polynomial
// is constant, and every share equals the secret.
SecretPolynomial SecretPolynomial::sample(const crypto::Scalar& secret, std::uint16_t threshold,
                                          crypto::ChaCha8Rng& rng) {
  LUMENAR_ASSERT(threshold >= 1, "A polynomial needs at least one coefficient. Bug!");
  std::vector<crypto::Scalar> coefficients;
  coefficients.reserve(threshold);
  coefficients.push_back(secret);
  // Each coefficient is reduced from 64 random bytes rather than 32, which keeps the reduction
  // modulo the group order close to uniform.
  SecretArray<64> wide;
  for (std::uint16_t k = 1; k < threshold; ++k) {
    rng.fill(wide.span());
    coefficients.push_back(crypto::Scalar::from_wide_bytes_reduced(wide.span()));
  }
  return SecretPolynomial(std::move(coefficients));
}

crypto::Scalar SecretPolynomial::evaluate(const crypto::Scalar& x) const {
  crypto::Scalar acc;
  // Horner's rule works from the highest coefficient down. For coefficients [5, 2, 3] at x = 2,
  // acc becomes 3, then 3*2+2 = 8, then 8*2+5 = 21, which equals 5 + 2*2 + 3*4.
  for (auto k = coefficients_.rbegin(); k != coefficients_.rend(); ++k) acc = acc * x + *k;
  return acc;
}

FeldmanCommitments SecretPolynomial::commitments() const {
  FeldmanCommitments out;
  out.reserve(coefficients_.size());
  // Commitment k is a_k times the generator, so the first one is the secret times G.
  for (const auto& a : coefficients_) out.push_back(crypto::Point::mul_generator(a));
  return out;
}

// The same Horner evaluation runs in the group, and it gives f(x)*G when the list comes from f. At
// x = 0 it returns the first commitment, which is the public point.
crypto::Point evaluate_vss_commitments(std::span<const crypto::Point> commitments, const crypto::Scalar& x) {
  crypto::Point acc;
  // x is a party's public index.
  for (auto c = commitments.rbegin(); c != commitments.rend(); ++c) acc = acc.mul_vartime(x) + *c;
  return acc;
}

// ---- One dealing ----

namespace {

// A count outside 1..kMaxParties means the executor itself is malformed, so the code asserts
// instead of returning an error.
std::uint16_t party_count(const Executor& exec) {
  const std::size_t n = exec.parties().size();
  LUMENAR_ASSERT(n >= 1 && n <= kMaxParties, "Too many parties! Bug!");
  return static_cast<std::uint16_t>(n);
}

// With 3 parties, thresholds 1, 2 and 3 pass, while 0 and 4 are refused.
bool valid_threshold(std::uint16_t threshold, std::uint16_t parties) {
  return threshold >= 1 && threshold <= parties;
}

// A transport failure on the share becomes a CommunicationError.
asio::awaitable<Result<crypto::Scalar, VssError>> receive_share(Executor* vss, PartyId dealer) {
  auto share = co_await receive_from_parties<crypto::Scalar>(*vss, dealer);
  if (!share.ok()) co_return Err(VssError::make<VssError::CommunicationError>(std::move(share).error()));
  co_return std::move(share).value();
}

// A failure in the echo broadcast becomes a BroadcastError, which keeps it apart from a failure on
// the share.
asio::awaitable<Result<FeldmanCommitments, VssError>> receive_commitments(Executor broadcast_exec, PartyId dealer) {
  auto commitments = co_await broadcast_with_echo_receive<FeldmanCommitments>(std::move(broadcast_exec), dealer);
  if (!commitments.ok()) co_return Err(VssError::make<VssError::BroadcastError>(std::move(commitments).error()));
  co_return std::move(commitments).value();
}

}  // namespace

// The dealer's side. It returns its own share and the public point, and only the other parties
// receive messages.
asio::awaitable<Result<VssDealing, VssError>> vss_deal_and_broadcast(Executor vss, crypto::Scalar secret,
                                                                    std::uint16_t threshold) {
  const std::uint16_t n = party_count(vss);
  if (!valid_threshold(threshold, n)) co_return Err(VssError::make<VssError::InvalidThreshold>(threshold));

  std::vector<VssShare> shares;
  FeldmanCommitments commitments;
  {
    // The polynomial lives only in this block, so its coefficients are destroyed before anything
    // is sent.
    const SecretPolynomial polynomial = SecretPolynomial::sample(secret, threshold, vss.rng());
    shares.reserve(n);
    // One share is made for every listed party, the dealer included. Each share records the
    // threshold and the party count so the joint dealing can compare them.
    for (PartyId x : vss.parties()) shares.push_back(VssShare{polynomial.evaluate(party_scalar(x)), x, threshold, n});
    commitments = polynomial.commitments();
  }
  const crypto::Point public_point = evaluate_vss_commitments(commitments, crypto::Scalar::zero());

  {
    // The commitments go out on the broadcast child tag, which is the one the receivers'
    // receive_commitments listens on.
    auto sent = broadcast_with_echo(child_executor(vss, kVssBroadcastLabel), commitments);
    if (!sent.ok()) co_return Err(VssError::make<VssError::BroadcastError>(std::move(sent).error()));
  }

  // The dealer keeps its own share and sends none to itself. The assertion below holds only if the
  // dealer's own id is in the party list.
  std::optional<VssShare> own;
  for (auto& share : shares) {
    if (share.id == vss.party_id()) {
      own.emplace(std::move(share));
      continue;
    }
    auto sent = send_to_party(vss, share.id, share.value);
    if (!sent.ok()) co_return Err(VssError::make<VssError::CommunicationError>(std::move(sent).error()));
  }
  LUMENAR_ASSERT(own.has_value(), "We must have generated a share for ourselves!");
  co_return VssDealing{public_point, std::move(*own)};
}

// The receiver's side for one dealer. The threshold must match the dealer's, because the length of
// the commitment list is checked against it.
asio::awaitable<Result<VssDealing, VssError>> vss_deal_and_broadcast(Executor vss, PartyId dealer,
                                                                    std::uint16_t threshold) {
  const std::uint16_t n = party_count(vss);
  if (!valid_threshold(threshold, n)) co_return Err(VssError::make<VssError::InvalidThreshold>(threshold));

  // The share comes on the dealing's own tag and the commitments on its
  // "broadcast" child, so the two receives never compete for a message.
  auto joined = co_await join(receive_share(&vss, dealer),
                              receive_commitments(child_executor(vss, kVssBroadcastLabel), dealer));
  // If either receive fails, the whole dealing fails with that error.
  if (!joined.ok()) co_return joined.take_error();
  crypto::Scalar share = std::move(joined->first);
  const FeldmanCommitments commitments = std::move(joined->second);

  // Exactly `threshold` commitments: more would let a dealer hand out shares
  // of a higher-degree polynomial that verify but never combine, fewer would
  // let fewer parties than the threshold recover the secret, and none would
  // leave no public point. The echo check has made the list the same at
  // every receiver, so all of them refuse it alike.
  if (commitments.size() != threshold) co_return Err(VssError(VssError::ShareNotOnBroadcastPolynomial));
  // The share is accepted only if f(me)*G, computed from the commitments, equals share*G.
  const crypto::Point expected = evaluate_vss_commitments(commitments, party_scalar(vss.party_id()));
  if (!(expected == crypto::Point::mul_generator(share))) {
    co_return Err(VssError(VssError::ShareNotOnBroadcastPolynomial));
  }
  // Every receiver derives the same public point from the echo-agreed list without the dealer
  // sending it.
  const crypto::Point public_point = evaluate_vss_commitments(commitments, crypto::Scalar::zero());
  co_return VssDealing{public_point, VssShare{std::move(share), vss.party_id(), threshold, n}};
}

// ---- The joint dealing ----

namespace {

using JointStep = asio::awaitable<Result<VssDealing, SecretSharingError>>;
using Announced = PartyMap<std::optional<crypto::Point>>;

SecretSharingError joint_error(VssError e) {
  return SecretSharingError::make<SecretSharingError::VssError>(std::move(e));
}

JointStep deal(Executor vss, crypto::Scalar secret, std::uint16_t threshold) {
  auto dealt = co_await vss_deal_and_broadcast(std::move(vss), std::move(secret), threshold);
  if (!dealt.ok()) co_return Err(joint_error(std::move(dealt).error()));
  co_return std::move(dealt).value();
}

JointStep receive(Executor vss, PartyId dealer, std::uint16_t threshold) {
  auto received = co_await vss_deal_and_broadcast(std::move(vss), dealer, threshold);
  if (!received.ok()) co_return Err(joint_error(std::move(received).error()));
  co_return std::move(received).value();
}

asio::awaitable<Result<Announced, SecretSharingError>> exchange_metadata(Executor exec,
                                                                         std::optional<crypto::Point> metadata) {
  auto values = co_await broadcast_everyone(std::move(exec), std::move(metadata));
  if (!values.ok()) co_return Err(joint_error(VssError::make<VssError::BroadcastError>(std::move(values).error())));
  co_return std::move(values).value();
}

}  // namespace

asio::awaitable<Result<VssDealing, SecretSharingError>> vss_broadcast_metadata(Executor exec,
                                                                               std::optional<crypto::Point> metadata,
                                                                               crypto::Scalar secret,
                                                                               std::uint16_t threshold) {
  const PartyId me = exec.party_id();
  const std::uint16_t n = party_count(exec);
  // Every dealing would refuse it; stop before anything is sent.
  if (!valid_threshold(threshold, n)) co_return Err(joint_error(VssError::make<VssError::InvalidThreshold>(threshold)));

  // The own dealing first, then one receiving run per other dealer in list order.
  std::vector<JointStep> dealings;
  dealings.reserve(n);
  // The own dealing is pushed first, so results.front() below is this party's own share. Each
  // dealing's tag carries the dealer's id, which keeps the concurrent dealings apart.
  dealings.push_back(deal(child_executor(exec, kVssLabel, me.value()), std::move(secret), threshold));
  Executor metadata_exec = child_executor(exec, kVssMetadataLabel);
  for (PartyId dealer : exec.parties()) {
    if (dealer != me) dealings.push_back(receive(child_executor(exec, kVssLabel, dealer.value()), dealer, threshold));
  }
  // All the dealings and the metadata exchange run concurrently, and the first failure ends the
  // call.
  auto joined = co_await join(join_all(std::move(dealings)), exchange_metadata(std::move(metadata_exec), std::move(metadata)));
  if (!joined.ok()) co_return joined.take_error();
  const std::vector<VssDealing>& results = joined->first;
  const Announced& announced = joined->second;

  // The first point announced is the expected one; any other must equal it.
  std::optional<crypto::Point> expected;
  // A party may announce nothing. At least one party must announce a point, and all announced
  // points must agree.
  for (const auto& [id, point] : announced) {
    if (!point) continue;
    if (!expected) {
      expected = *point;
    } else if (!(*point == *expected)) {
      co_return Err(SecretSharingError(SecretSharingError::MissingOrIncorrectMetadata));
    }
  }
  if (!expected) co_return Err(SecretSharingError(SecretSharingError::MissingOrIncorrectMetadata));

  const VssShare& own = results.front().share;
  crypto::Scalar value;
  crypto::Point joint;
  for (const VssDealing& dealing : results) {
    const VssShare& s = dealing.share;
    // Every result must describe a share for this party under the same threshold and party count
    // as its own dealing.
    if (s.id != own.id || s.threshold != own.threshold || s.parties != own.parties) {
      co_return Err(SecretSharingError(SecretSharingError::ReceivedInconsistentShares));
    }
    // A sum of shares is a share of the sum of the secrets. For example, dealers with secrets 2
    // and 5 give a joint secret 7 and a joint public point 7*G.
    value += s.value;
    joint += dealing.public_point;
  }
  // The joint public point must match the point the parties announced, which ties the combined key
  // to the metadata.
  if (!(joint == *expected)) co_return Err(SecretSharingError(SecretSharingError::ReceivedInconsistentShares));
  co_return VssDealing{joint, VssShare{std::move(value), me, threshold, n}};
}

}  // namespace lumenar::mpc

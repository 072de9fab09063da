#include "ecdsa/keygen.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "crypto/hash.hpp"
#include "mpc_infra/broadcast.hpp"
#include "mpc_infra/commit.hpp"

namespace lumenar::ecdsa {

namespace {

using crypto::Point;
using crypto::Scalar;
using mpc::Executor;
using mpc::PartyId;

using KeygenResult = Result<std::pair<Scalar, Point>, KeygenError>;

KeygenError communication(BoxedError e) { return KeygenError::make<KeygenError::CommunicationError>(std::move(e)); }

KeygenError commitment_failure(mpc::CommitError e) {
  return KeygenError::make<KeygenError::InvalidCommittedZKPoK>(
      ZkpokCommError::make<ZkpokCommError::InvalidCommitment>(std::move(e)));
}

mpc::NumberOfParties party_count(const Executor& exec) {
  const std::size_t size = exec.parties().size();
  if (size == 0 || size > mpc::kMaxParties) fatal("Too many parties! Bug!");
  return mpc::NumberOfParties::create(static_cast<std::uint16_t>(size)).value();
}

// Every party compares a digest of the whole public-share table with the
// others'; a party that opened different shares to different peers shows
// up as a differing digest.
boost::asio::awaitable<Result<void, KeygenError>> compare_public_shares(Executor exec,
                                                                        const mpc::PartyMap<Point>& table) {
  mpc::SortedContributions<Point> sorted;
  sorted.reserve(table.size());
  for (const auto& [id, point] : table) sorted.emplace_back(point, id);
  auto digest = mpc::broadcast_everyone_digest(sorted);
  LUMENAR_ASSERT(digest.ok(), "Can't fail for at most 8192 parties");
  if (auto sent = mpc::broadcast(exec, *digest); !sent.ok()) co_return Err(communication(std::move(sent).error()));
  auto same = co_await mpc::compare_echo_digests(exec, *digest);
  if (!same.ok()) {
    if (same.error().kind() == mpc::InfraError::Kind::CheatingDetected) {
      co_return Err(KeygenError(KeygenError::InvalidLagrangeSum));
    }
    co_return Err(communication(BoxedError(std::move(same).error())));
  }
  co_return Result<void, KeygenError>{};
}

}  // namespace

std::vector<Scalar> sample_polynomial(const Scalar& constant, std::size_t random_count, crypto::ChaCha8Rng& rng) {
  std::vector<Scalar> coefficients;
  coefficients.reserve(random_count + 1);
  coefficients.push_back(constant);
  for (std::size_t i = 0; i < random_count; ++i) coefficients.push_back(Scalar::random(rng));
  return coefficients;
}

Scalar evaluate_polynomial_at_party(std::span<const Scalar> coefficients, PartyId id) {
  const Scalar x = Scalar::from_u64(id.value());
  Scalar acc;
  for (std::size_t k = coefficients.size(); k-- > 0;) acc = acc * x + coefficients[k];
  return acc;
}

boost::asio::awaitable<KeygenResult> keygen_protocol(Executor exec, Scalar constant,
                                                     mpc::NumberOfParties threshold, KeygenRounds rounds) {
  const mpc::NumberOfParties n = party_count(exec);
  if (threshold > n) co_return Err(KeygenError::make<KeygenError::InvalidThreshold>(threshold, n));
  const PartyId me = exec.party_id();
  const std::uint16_t t = threshold.value();

  // Deal: one evaluation to every other party; the own share sums them all.
  Scalar share;
  {
    const std::vector<Scalar> polynomial = sample_polynomial(constant, t - 1U, exec.rng());
    share = evaluate_polynomial_at_party(polynomial, me);
    for (PartyId j : exec.parties()) {
      if (j == me) continue;
      auto sent = mpc::send_to_party(exec, j, evaluate_polynomial_at_party(polynomial, j));
      if (!sent.ok()) co_return Err(communication(std::move(sent).error()));
    }
  }
  {
    auto stream = mpc::receive_from_others<Scalar>(exec);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(communication(std::move(*item).error()));
      share += item->value().value;
    }
  }
  const Point own_public = Point::mul_generator(share);
  // With t = 1 every share is the sum of the constant terms, which the last
  // party to deal can cancel: stop before an opening at infinity goes out.
  if (own_public.is_identity()) co_return Err(KeygenError(KeygenError::InvalidLagrangeSum));

  // The proof of knowledge of the share, committed to before anyone opens.
  Executor proof_exec = mpc::child_executor(exec, kDlogProofLabel);
  const mpc::UcTag proof_tag = proof_exec.tag();
  DlogOpening own_opening;
  {
    const Scalar k = Scalar::random(proof_exec.rng());
    own_opening.public_share = own_public;
    own_opening.nonce_point = Point::mul_generator(k);
    own_opening.response = k + dlog_challenge(proof_tag, me, own_public, own_opening.nonce_point) * share;
  }
  Executor commit_exec = mpc::child_executor(proof_exec, kDlogCommitLabel);
  const mpc::Commitment own_commitment =
      mpc::commitment_hash(commit_exec.tag(), me, commit_exec.parties(), own_opening);
  if (auto sent = mpc::broadcast(commit_exec, own_commitment); !sent.ok()) {
    co_return Err(communication(std::move(sent).error()));
  }
  auto commitments = co_await mpc::collect_party_map(mpc::receive_from_others<mpc::Commitment>(commit_exec));
  if (!commitments.ok()) co_return Err(communication(std::move(commitments).error()));
  LUMENAR_ASSERT(commitments->size() + 1 == commit_exec.parties().size(), "Should never miss a commitment");

  // Open, and hold every opening to its sender's commitment.
  // Named, not a temporary of the co_await: g++ 12 destroys such aggregates twice.
  mpc::CommittedValue<DlogOpening> committed{std::move(commit_exec), std::move(own_opening),
                                             std::move(commitments).value()};
  auto revealed = co_await mpc::commit_reveal_round(std::move(committed));
  if (!revealed.ok()) co_return Err(commitment_failure(std::move(revealed).error()));

  mpc::PartyMap<Point> table;
  for (const auto& [from, opening] : revealed->second) {
    if (!verify_dlog_proof(opening, proof_tag, from)) {
      co_return Err(KeygenError::make<KeygenError::InvalidCommittedZKPoK>(ZkpokCommError(ZkpokCommError::InvalidProof)));
    }
    table.insert(from, opening.public_share);
  }
  table.insert(me, own_public);

  // All public shares on one polynomial of degree t-1; its value at zero is the key.
  auto group_key = check_lagrange_windows(exec.parties(), t, table);
  if (!group_key) co_return Err(KeygenError(KeygenError::InvalidLagrangeSum));
  // A key at infinity is no key: only shares dealt against the others' can
  // produce it, and no form exists to store or announce it.
  if (group_key->is_identity()) co_return Err(KeygenError(KeygenError::InvalidLagrangeSum));

  if (rounds == KeygenRounds::Current && t == n.value() && n.value() >= 3) {
    Executor echo_exec = mpc::child_executor(exec, kPublicShareEchoLabel);
    auto same = co_await compare_public_shares(std::move(echo_exec), table);
    if (!same.ok()) co_return same.take_error();
  }
  co_return std::pair<Scalar, Point>(std::move(share), *group_key);
}

std::array<std::uint8_t, 32> keygen_chain_code(const mpc::UcTag& keygen_tag) {
  return mpc::derive_uc_tag(keygen_tag, kChainCodeLabel);
}

boost::asio::awaitable<Result<KeyPair, BoxedError>> ecdsa_keygen_latest(Executor session,
                                                                        mpc::NumberOfParties threshold) {
  auto fresh = co_await mpc::generate_uc_tag(std::move(session));
  if (!fresh.ok()) co_return fresh.take_error();
  Executor keygen_exec = mpc::child_executor(*fresh, kKeygenLabel);
  const mpc::NumberOfParties n = party_count(keygen_exec);
  const PartyId me = keygen_exec.party_id();
  const auto chain_code = keygen_chain_code(keygen_exec.tag());
  Scalar constant = Scalar::random(keygen_exec.rng());
  auto result = co_await keygen_protocol(std::move(keygen_exec), std::move(constant), threshold);
  if (!result.ok()) co_return Err(BoxedError(std::move(result).error()));
  auto& [share, public_key] = result.value();
  co_return KeyPair{std::move(share), public_key, chain_code, me, threshold, n};
}

}  // namespace lumenar::ecdsa

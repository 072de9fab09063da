/*
 * Runs the two-round distributed key generation for Ed25519 shares, and the resharing built on it.
 * frost_dkg_round1 draws a polynomial whose constant term is the party's contribution and commits
 * to its coefficients, with a proof of knowledge of the constant. verify_dkg_round_messages checks
 * every peer's proof and evaluates the own polynomial once per peer. finalize_dkg checks each
 * received share against its dealer's commitments and sums the shares into the party's secret
 * share. frost_dkg_rounds carries these steps over an executor in that order, handing each state
 * to the next by value. Resharing and refreshing reuse frost_keygen with a Lagrange-weighted old
 * share or zero as the contribution, and require the group key to come out unchanged.
 */
#include "frost_ed25519/dkg.hpp"

#include <algorithm>
#include <span>

#include "base/fatal.hpp"
#include "frost_ed25519/hashes.hpp"
#include "mpc_infra/lagrange.hpp"

namespace lumenar::frost_ed25519 {

using crypto::EdPoint;
using crypto::EdScalar;
using mpc::Executor;
using mpc::PartyId;

namespace {

using Rounds = std::pair<DkgRound2State, std::vector<DkgShareMessage>>;

// Party ids serve as the x-coordinates at which every polynomial is evaluated.
EdScalar scalar_of(PartyId id) { return EdScalar::from_u64(id.value()); }

// f(x) by Horner's rule from the highest coefficient down.
EdScalar evaluate(std::span<const EdScalar> coefficients, PartyId at) {
  const EdScalar x = scalar_of(at);
  EdScalar acc;
  // With coefficients a0, a1, a2 at x = 2, acc runs a2, then 2*a2 + a1, then 4*a2 + 2*a1 + a0,
  // which is a0 + a1 x + a2 x^2. The countdown k-- > 0 visits index 0 last.
  for (std::size_t k = coefficients.size(); k-- > 0;) acc = acc * x + coefficients[k];
  return acc;
}

// The error of a send or receive, or of decoding what arrived.
FrostDkgRoundError communication(BoxedError e) {
  // Wraps a transport or decoding error so it reaches the caller as a round error rather than an
  // inner key generation error.
  return FrostDkgRoundError::make<FrostProtocolErrorKind::CommunicationError>(std::move(e));
}

FrostDkgRoundError malicious(PartyId from) {
  // Names the peer whose data was rejected.
  return FrostDkgRoundError::make<FrostProtocolErrorKind::ReceivedMaliciousdData>(from);
}

// The key generation sees only the first three kinds of FrostError.
FrostDkgError as_dkg_error(const FrostError& e) {
  switch (e.kind()) {
    case FrostError::ReceivedMaliciousdData:
      return FrostDkgError::make<FrostDkgError::ReceivedMaliciousdData>(*e.get<FrostError::ReceivedMaliciousdData>());
    case FrostError::IncorrectNumberOfMessages:
      return FrostDkgError(FrostDkgError::IncorrectNumberOfMessages);
    default:
      // Every remaining kind folds into IncorrectNumberOfCommitments.
      return FrostDkgError(FrostDkgError::IncorrectNumberOfCommitments);
  }
}

// finalize_dkg's failures: a share off its dealer's polynomial names the dealer.
FrostDkgRoundError finalize_failure(const FrostError& e) {
  // A share off its dealer's polynomial becomes a round-level malicious error naming the sender;
  // every other failure is wrapped as an inner key generation error.
  if (e.kind() == FrostError::ReceivedMaliciousdData) return malicious(*e.get<FrostError::ReceivedMaliciousdData>());
  return FrostDkgRoundError(as_dkg_error(e));
}

// The resharing sides keep the texts of the key generation's failures.
FrostReshareRoundError to_reshare_error(FrostDkgRoundError e) {
  // Maps in two steps. The round-level kinds carry over directly, and an Inner error falls through
  // to the second switch, which rebuilds the matching resharing error.
  switch (e.kind()) {
    case FrostProtocolErrorKind::ReceivedMaliciousdData:
      return FrostReshareRoundError::make<FrostProtocolErrorKind::ReceivedMaliciousdData>(
          *e.template get<FrostProtocolErrorKind::ReceivedMaliciousdData>());
    case FrostProtocolErrorKind::CommunicationError:
      return FrostReshareRoundError::make<FrostProtocolErrorKind::CommunicationError>(
          std::move(*e.template get<FrostProtocolErrorKind::CommunicationError>()));
    case FrostProtocolErrorKind::Inner:
      break;
  }
  // Only the Inner kind gets here, since the other kinds returned above.
  const FrostDkgError& inner = *e.template get<FrostProtocolErrorKind::Inner>();
  switch (inner.kind()) {
    case FrostDkgError::ReceivedMaliciousdData:
      return FrostReshareRoundError(FrostReshareError::make<FrostReshareError::ReceivedMaliciousdData>(
          *inner.get<FrostDkgError::ReceivedMaliciousdData>()));
    case FrostDkgError::IncorrectNumberOfMessages:
      return FrostReshareRoundError(FrostReshareError(FrostReshareError::IncorrectNumberOfMessages));
    case FrostDkgError::ThresholdGreaterThanParties: {
      const auto& [t, n] = *inner.get<FrostDkgError::ThresholdGreaterThanParties>();
      // Carries the threshold and the party count over unchanged.
      return FrostReshareRoundError(FrostReshareError::make<FrostReshareError::ThresholdGreaterThanParties>(t, n));
    }
    default:
      return FrostReshareRoundError(FrostReshareError(FrostReshareError::IncorrectNumberOfCommitments));
  }
}

FrostReshareRoundError not_same_secret() {
  // Used when the new group key differs from the one the resharing had to keep.
  return FrostReshareRoundError(FrostReshareError(FrostReshareError::RefreshIsNotOfSameSecret));
}

std::array<std::uint8_t, 32> chain_code_of(const mpc::UcTag& context) {
  // Derived from the context tag alone, so every party running under the same tag gets the same
  // chain code.
  return mpc::derive_uc_tag(context, kChainCodeLabel);
}

}  // namespace

EdScalar dkg_challenge(PartyId sender, const mpc::UcTag& context, const EdPoint& constant,
                       const EdPoint& proof_commitment) {
  // The hash binds the sender's identifier and the context tag along with both points, so a proof
  // made for one party or one session does not verify for another.
  crypto::Sha512 h = frost_hash_podl();
  h.update(identifier_bytes(sender));
  h.update(context);
  h.update(constant.to_bytes());
  h.update(proof_commitment.to_bytes());
  return sha512_to_scalar(h);
}

std::pair<DkgRound1State, DkgRound1Message> frost_dkg_round1(crypto::ChaCha8Rng& rng, const mpc::UcTag& context,
                                                             std::uint16_t threshold, std::uint16_t party_count,
                                                             PartyId own, const EdScalar& contribution) {
  // A threshold outside 1..party_count stops here with a fatal assertion.
  LUMENAR_ASSERT(threshold >= 1 && threshold <= party_count, "assertion failed: threshold <= num_parties");
  // The constant's bytes feed every coefficient and nonce hash below, next to fresh randomness
  // from rng.
  const SecretArray<32> a0 = contribution.to_bytes();
  DkgRound1State state{
      .coefficients = {}, .context = context, .threshold = threshold, .party_count = party_count, .own = own};
  state.coefficients.reserve(threshold);
  state.coefficients.push_back(contribution);
  // Coefficients 1..t-1 each hash a fresh 32-byte draw with the context and the constant; t = 1
  // leaves only the contribution, a constant polynomial.
  for (std::uint16_t k = 1; k < threshold; ++k) {
    SecretArray<32> rho;
    rng.fill(rho.span());
    crypto::Sha512 h = frost_hash_coeff();
    h.update(context);
    h.update(rho.span());
    h.update(a0.span());
    state.coefficients.push_back(sha512_to_scalar(h));
  }
  const EdPoint constant = EdPoint::mul_base(contribution);

  // The proof nonce k is derived the same way under a separate hash, and r = k B commits to it.
  SecretArray<32> rho;
  rng.fill(rho.span());
  crypto::Sha512 h = frost_hash_nonce();
  h.update(context);
  h.update(rho.span());
  h.update(a0.span());
  const EdScalar k = sha512_to_scalar(h);
  const EdPoint r = EdPoint::mul_base(k);
  const EdScalar c = dkg_challenge(own, context, constant, r);

  // z = k + a0 c, which peers check as z B - c A0 = R in verify_dkg_round_messages.
  DkgRound1Message message{.proof_commitment = r,
                           .proof_response = k + contribution * c,
                           .constant_commitment = constant,
                           .commitments = {},
                           .sender = own};
  // The constant's commitment travels in its own field, so commitments holds only t - 1 points,
  // for coefficients 1..t-1.
  message.commitments.reserve(threshold - 1U);
  for (std::uint16_t i = 1; i < threshold; ++i) message.commitments.push_back(EdPoint::mul_base(state.coefficients[i]));
  return {std::move(state), std::move(message)};
}

Result<Rounds, FrostError> verify_dkg_round_messages(DkgRound1State state, std::vector<DkgRound1Message> received) {
  // Exactly one message is expected from each of the other parties: two when n = 3.
  if (received.size() + 1 != state.party_count) return Err(FrostError(FrostError::IncorrectNumberOfMessages));
  // Sorting puts repeated senders next to each other for the check below, and fixes the order in
  // which finalize_dkg pairs shares with these messages.
  std::sort(received.begin(), received.end(),
            [](const DkgRound1Message& a, const DkgRound1Message& b) { return a.sender < b.sender; });
  // One message per other party: a repeated sender would leave a party out.
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (received[i].sender == state.own || (i > 0 && received[i].sender == received[i - 1].sender)) {
      return Err(FrostError(FrostError::IncorrectNumberOfMessages));
    }
  }
  for (const DkgRound1Message& m : received) {
    const EdScalar c = dkg_challenge(m.sender, state.context, m.constant_commitment, m.proof_commitment);
    // z B - c A_0 = R, as one double-base product.
    const EdPoint lhs = EdPoint::mul_base_add_vartime(m.proof_response, -c, m.constant_commitment);
    if (!(lhs == m.proof_commitment)) {
      return Err(FrostError::make<FrostError::ReceivedMaliciousdData>(m.sender));
    }
    // Checked per sender after its proof, so a bad proof is reported before a wrong commitment
    // count.
    if (m.commitments.size() + 1 != state.threshold) return Err(FrostError(FrostError::IncorrectNumberOfCommitments));
  }
  std::vector<DkgShareMessage> shares;
  shares.reserve(received.size());
  // Each peer is sent this party's polynomial evaluated at that peer's id.
  for (const DkgRound1Message& m : received) {
    shares.push_back(
        DkgShareMessage{.sender = state.own, .recipient = m.sender, .share = evaluate(state.coefficients, m.sender)});
  }
  // The received messages are kept in sorted order for the share checks in finalize_dkg.
  DkgRound2State next{.coefficients = std::move(state.coefficients),
                      .received = std::move(received),
                      .context = state.context,
                      .threshold = state.threshold,
                      .party_count = state.party_count,
                      .own = state.own};
  return Rounds(std::move(next), std::move(shares));
}

Result<FrostKeyShare, FrostError> finalize_dkg(DkgRound2State state, std::vector<DkgShareMessage> shares) {
  // Both counts must be n - 1, so there is exactly one share for each received commitment set.
  if (shares.size() + 1 != state.party_count || state.received.size() != shares.size()) {
    return Err(FrostError(FrostError::IncorrectNumberOfMessages));
  }
  // After sorting, shares[j] and received[j] come from the same sender when each sender appears
  // once; the sender check in the loop rejects any other pairing.
  std::sort(shares.begin(), shares.end(),
            [](const DkgShareMessage& a, const DkgShareMessage& b) { return a.sender < b.sender; });
  // The own polynomial's value at the own id starts the sum, because no message carries it.
  EdScalar secret = evaluate(state.coefficients, state.own);
  const EdScalar x = scalar_of(state.own);
  std::vector<EdScalar> powers;  // 1, i, i^2, ..
  powers.reserve(state.threshold);
  powers.push_back(EdScalar::one());
  // For own id 2 and t = 3 the powers are 1, 2, 4.
  for (std::uint16_t k = 1; k < state.threshold; ++k) powers.push_back(powers.back() * x);

  std::vector<EdPoint> points;
  for (std::size_t j = 0; j < shares.size(); ++j) {
    const DkgShareMessage& share = shares[j];
    const DkgRound1Message& m = state.received[j];
    // A share meant for another party is a peer's fault, never ours to sum.
    if (share.recipient != state.own) return Err(FrostError::make<FrostError::ReceivedMaliciousdData>(share.sender));
    if (share.sender != m.sender) return Err(FrostError(FrostError::IncorrectNumberOfMessages));
    if (m.commitments.size() + 1 != state.threshold) return Err(FrostError(FrostError::IncorrectNumberOfCommitments));
    points.clear();
    // A0, A1, .., A(t-1) line up with the powers 1, i, .., i^(t-1).
    points.push_back(m.constant_commitment);
    points.insert(points.end(), m.commitments.begin(), m.commitments.end());
    // sum_k i^k A_k - share B must be the identity.
    const EdPoint committed = EdPoint::multi_mul_vartime(powers, points);
    if (!(committed == EdPoint::mul_base(share.share))) {
      return Err(FrostError::make<FrostError::ReceivedMaliciousdData>(share.sender));
    }
    // A share is added only after its check, so a rejected share never enters the sum.
    secret += share.share;
  }
  // The group key sums every constant commitment, with the own one recomputed from the own
  // constant term.
  EdPoint group_key = EdPoint::mul_base(state.coefficients[0]);
  for (const DkgRound1Message& m : state.received) group_key += m.constant_commitment;

  return FrostKeyShare{.group_public_key = group_key,
                       .chain_code = chain_code_of(state.context),
                       .secret_share = std::move(secret),
                       .party_id = state.own,
                       .party_count = mpc::NumberOfParties::create(state.party_count).value(),
                       .threshold = mpc::NumberOfParties::create(state.threshold).value()};
}

boost::asio::awaitable<Result<Rounds, FrostDkgRoundError>> frost_dkg_rounds(Executor exec, EdScalar contribution,
                                                                            mpc::NumberOfParties threshold) {
  const std::size_t n = exec.parties().size();
  // kMaxParties bounds the cast to uint16 below.
  LUMENAR_ASSERT(n >= 1 && n <= mpc::kMaxParties, "Too many parties! Bug!");
  const auto party_count = mpc::NumberOfParties::create(static_cast<std::uint16_t>(n)).value();
  // A threshold above n becomes an error before any message is sent.
  if (threshold > party_count) {
    co_return Err(
        FrostDkgRoundError(FrostDkgError::make<FrostDkgError::ThresholdGreaterThanParties>(threshold, party_count)));
  }
  const PartyId me = exec.party_id();

  auto [round1, message] =
      frost_dkg_round1(exec.rng(), exec.tag(), threshold.value(), party_count.value(), me, contribution);
  // Overwrites the caller's contribution once round 1 has consumed it, so this copy no longer
  // holds the secret while the rounds run.
  contribution = EdScalar();
  // The same round-1 message goes to every other party.
  if (auto sent = mpc::broadcast(exec, message); !sent.ok()) co_return Err(communication(std::move(sent).error()));

  std::vector<DkgRound1Message> received;
  received.reserve(n - 1);
  {
    auto stream = mpc::receive_from_others<DkgRound1Message>(exec);
    // Reads until the stream ends. A message whose sender field differs from the party it came
    // from is blamed on the party that actually sent it.
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(communication(std::move(*item).error()));
      auto& got = item->value();
      if (got.value.sender != got.from) co_return Err(malicious(got.from));
      received.push_back(std::move(got.value));
    }
  }

  auto verified = verify_dkg_round_messages(std::move(round1), std::move(received));
  if (!verified.ok()) co_return Err(FrostDkgRoundError(as_dkg_error(verified.error())));
  auto& [round2, outgoing] = verified.value();
  // Each share goes only to its recipient, over a point-to-point send.
  for (const DkgShareMessage& share : outgoing) {
    if (auto sent = mpc::send_to_party(exec, share.recipient, share); !sent.ok()) {
      co_return Err(communication(std::move(sent).error()));
    }
  }
  outgoing.clear();

  std::vector<DkgShareMessage> shares;
  shares.reserve(n - 1);
  {
    auto stream = mpc::receive_from_others<DkgShareMessage>(exec);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(communication(std::move(*item).error()));
      auto& got = item->value();
      if (got.value.sender != got.from) co_return Err(malicious(got.from));
      shares.push_back(std::move(got.value));
    }
  }
  // The received shares are not checked here; finalize_dkg checks them against the commitments.
  co_return Rounds(std::move(round2), std::move(shares));
}

boost::asio::awaitable<Result<FrostKeyShare, FrostDkgRoundError>> frost_keygen(Executor exec, EdScalar contribution,
                                                                               mpc::NumberOfParties threshold) {
  // The rounds run on a child instance under kKeygenLabel, keeping their messages apart from the
  // parent's.
  Executor keygen = mpc::child_executor(exec, kKeygenLabel);
  { Executor released = std::move(exec); }
  auto rounds = co_await frost_dkg_rounds(std::move(keygen), std::move(contribution), threshold);
  // A round error passes through unchanged.
  if (!rounds.ok()) co_return rounds.take_error();
  auto& [state, shares] = rounds.value();
  auto share = finalize_dkg(std::move(state), std::move(shares));
  if (!share.ok()) co_return Err(finalize_failure(share.error()));
  co_return std::move(share).value();
}

boost::asio::awaitable<Result<FrostKeyShare, FrostReshareRoundError>> frost_keygen_two_rounds(
    Executor exec, std::array<std::uint8_t, 32> expected_key, std::array<std::uint8_t, 32> chain_code,
    mpc::NumberOfParties threshold) {
  // A party without a share contributes zero. The group key then equals expected_key only if the
  // other parties' contributions sum to the old secret.
  auto keygen = co_await frost_keygen(std::move(exec), EdScalar::zero(), threshold);
  if (!keygen.ok()) co_return Err(to_reshare_error(std::move(keygen).error()));
  FrostKeyShare share = std::move(keygen).value();
  if (share.group_public_key.to_bytes() != expected_key) co_return Err(not_same_secret());
  // The given chain code replaces the one derived from this run's tag.
  share.chain_code = chain_code;
  co_return share;
}

boost::asio::awaitable<Result<FrostKeyShare, BoxedError>> ed25519_keygen_latest(Executor session,
                                                                                mpc::NumberOfParties threshold) {
  // Refused before the tag toss, so that not even its messages go out.
  const auto n = mpc::NumberOfParties::create(static_cast<std::uint16_t>(session.parties().size()));
  // If the party count cannot form a NumberOfParties, the check is skipped here and left to
  // frost_dkg_rounds.
  if (n.ok() && threshold > n.value()) {
    co_return Err(BoxedError(
        FrostDkgRoundError(FrostDkgError::make<FrostDkgError::ThresholdGreaterThanParties>(threshold, n.value()))));
  }
  // The fresh tag becomes the context of every hash in the rounds.
  auto fresh = co_await mpc::generate_uc_tag(std::move(session));
  if (!fresh.ok()) co_return fresh.take_error();
  Executor tagged = std::move(fresh).value();
  // 64 random bytes reduced modulo the group order give the contribution; the wide buffer is wiped
  // right after.
  SecretArray<64> wide;
  tagged.rng().fill(wide.span());
  EdScalar contribution = EdScalar::from_wide_bytes_reduced(wide.span());
  wide.wipe();
  auto keygen = co_await frost_keygen(std::move(tagged), std::move(contribution), threshold);
  if (!keygen.ok()) co_return Err(BoxedError(std::move(keygen).error()));
  co_return std::move(keygen).value();
}

// ---- Resharing ----

EdScalar lagrange_coefficient(PartyId own, std::span<const PartyId> ids) {
  // The sorted copy serves only the duplicate and membership checks; the product below runs over
  // ids as given.
  std::vector<PartyId> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  LUMENAR_ASSERT(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(),
                 "There shouldn't be duplicates in the coefficients list");
  LUMENAR_ASSERT(std::binary_search(sorted.begin(), sorted.end(), own),
                 "The own id must be among the coefficients list. Bug!");
  // λ is the product over j ≠ own of x_j / (x_j - x_own). For ids {1, 3}, own 1 gets 3 / 2 and own
  // 3 gets 1 / (1 - 3) = -1/2, and 3/2 f(1) - 1/2 f(3) = f(0) for any line f.
  const EdScalar x = scalar_of(own);
  EdScalar num = EdScalar::one();
  EdScalar den = EdScalar::one();
  for (PartyId j : ids) {
    if (j == own) continue;
    const EdScalar xj = scalar_of(j);
    num *= xj;
    den *= xj - x;
  }
  // den is a product of differences between distinct ids, which the duplicate check above
  // guarantees.
  return num * den.invert();
}

crypto::Scalar weight_share_at_zero(const crypto::Scalar& share, PartyId own, std::span<const PartyId> ids) {
  std::vector<PartyId> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  LUMENAR_ASSERT(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(),
                 "There shouldn't be duplicates in the coefficients list");
  // Same weight at zero, computed over crypto::Scalar from lagrange_fold's numerator and
  // denominator.
  const mpc::LagrangeFraction f = mpc::lagrange_fold(ids, own, mpc::LagrangeFraction::one());
  LUMENAR_ASSERT(!f.denominator.is_zero(), "Violation of the invertibility invariant");
  return share * f.numerator * f.denominator.invert();
}

boost::asio::awaitable<Result<FrostKeyShare, FrostReshareRoundError>> frost_reshare_two_rounds(
    Executor exec, FrostKeyShare key_share, std::vector<PartyId> holders, mpc::NumberOfParties threshold) {
  // Each holder's share weighted by its coefficient makes the holders' contributions sum to the
  // old secret, so the new sharing keeps the same group key.
  EdScalar contribution = lagrange_coefficient(key_share.party_id, holders) * key_share.secret_share;
  auto keygen = co_await frost_keygen(std::move(exec), std::move(contribution), threshold);
  if (!keygen.ok()) co_return Err(to_reshare_error(std::move(keygen).error()));
  FrostKeyShare share = std::move(keygen).value();
  // A different group key means the contributions did not add up to the old secret.
  if (!(share.group_public_key == key_share.group_public_key)) co_return Err(not_same_secret());
  // The old chain code is kept instead of the one derived from this run's tag.
  share.chain_code = key_share.chain_code;
  co_return share;
}

}  // namespace lumenar::frost_ed25519

// The joint modular inverse: shares of k⁻¹ for k = Π a_j without anyone
// learning k. The product tree turns the multiplicative sharings of k and of
// Φ/k into additive ones; R = k·G and V = (Φ/k)·R are opened under
// commitments, and only then is the mask Φ opened and checked against V, so
// that no signer can steer its pad after seeing the others'.
#include <bit>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "modular_inverse.hpp"
#include "mpc_infra/commit.hpp"
#include "mpc_infra/join.hpp"
#include "pair_multiplier.hpp"
#include "pellam/curves.hpp"
#include "pellam/error.hpp"

namespace lumenar::ecdsa_legacy {

// An opened U_j or Ṽ_j: a proper compressed point. The identity and the
// x-only form that the messaging layer also reads are refused here.
struct OpenedPoint {
  crypto::Point value;
};

}  // namespace lumenar::ecdsa_legacy

namespace lumenar::pellam {

template <>
struct Codec<ecdsa_legacy::OpenedPoint> {
  static constexpr std::size_t heap_size = kPointHeapSize;
  static std::size_t size(const ecdsa_legacy::OpenedPoint&) { return 33; }
  static Result<void, PellamWriteError> write(Writer& w, const ecdsa_legacy::OpenedPoint& v) {
    w.bytes(v.value.to_compressed());
    return {};
  }
  static Result<ecdsa_legacy::OpenedPoint, PellamError> read(Reader& r) {
    const auto bytes = LUMENAR_TRY(r.fixed<33>());
    auto point = crypto::Point::from_sec1(bytes);
    if (!point) return Err(PellamError::custom(kInvalidPoint));
    return ecdsa_legacy::OpenedPoint{*point};
  }
};

}  // namespace lumenar::pellam

namespace lumenar::ecdsa_legacy {

namespace asio = boost::asio;
using crypto::Point;
using crypto::Scalar;
using mpc::PartyId;

std::size_t product_tree_rounds(std::size_t m) {
  if (m <= 1) return 0;
  // The index of the highest set bit of 2m - 1.
  return static_cast<std::size_t>(std::bit_width(2 * m - 1)) - 1;
}

SiblingBlock sibling_block(std::size_t position, std::size_t m, std::size_t round) {
  const std::size_t half = std::size_t{1} << round;
  const std::size_t block = (position / (2 * half)) * (2 * half);
  std::size_t start = (position & half) == 0 ? block + half : block;
  start = std::min(start, m);
  return SiblingBlock{start, std::min(start + half, m)};
}

namespace {

ModularInverseError communication(BoxedError e) {
  return ModularInverseError::make<ModularInverseError::CommunicationError>(std::move(e));
}
ModularInverseError decommit(CommitmentCheckError e) {
  return ModularInverseError::make<ModularInverseError::DecommitError>(std::move(e));
}

Scalar random_nonzero(crypto::ChaCha8Rng& rng) {
  Scalar s = Scalar::random(rng);
  while (s.is_zero()) s = Scalar::random(rng);
  return s;
}

// The tree multiplication with one sibling: (acc0·acc0', acc1·acc1') shared.
asio::awaitable<Result<std::array<Scalar, 2>, ModularInverseError>> tree_multiplication(PreparedPeerMultiplier* pair,
                                                                                        Scalar acc0, Scalar acc1) {
  auto run = multiply_pair(pair, std::move(acc0), std::move(acc1));
  auto product = co_await std::move(run);
  if (!product.ok()) {
    if (product.error().kind() == MulError::InputTooLarge) fatal("Input should never be too large");
    co_return Err(ModularInverseError::make<ModularInverseError::InputAndAdjust>(std::move(product).error()));
  }
  co_return std::move(product).value();
}

struct Accumulators {
  Scalar acc0;
  Scalar acc1;
};

// One round of the tree with the signers of `block`: every sibling's record
// is taken out for the round and put back once all have multiplied.
asio::awaitable<Result<Accumulators, ModularInverseError>> tree_round(std::vector<PartyId> siblings,
                                                                      PreparedPeerMultipliers* multipliers,
                                                                      Accumulators acc) {
  std::vector<PreparedPeerMultiplier> records;
  records.reserve(siblings.size());
  for (PartyId p : siblings) {
    auto record = multipliers->remove(p);
    LUMENAR_ASSERT(record.has_value(), "Party should be here by now");
    records.push_back(std::move(*record));
  }
  std::vector<asio::awaitable<Result<std::array<Scalar, 2>, ModularInverseError>>> steps;
  steps.reserve(records.size());
  for (auto& record : records) steps.push_back(tree_multiplication(&record, acc.acc0, acc.acc1));
  auto joined = mpc::join_all(std::move(steps));
  auto products = co_await std::move(joined);
  if (!products.ok()) co_return products.take_error();
  for (std::size_t i = 0; i < siblings.size(); ++i) multipliers->insert(siblings[i], std::move(records[i]));

  // Cross terms only: the own accumulators enter through the peers' shares.
  Accumulators next;
  for (const auto& [o0, o1] : products.value()) {
    next.acc0 += o0;
    next.acc1 += o1;
  }
  co_return next;
}

// The commit round of the modular inverse's openings: the own commitment
// out, everyone else's in.
template <pellam::Encodable T>
asio::awaitable<Result<mpc::CommittedValue<T>, BoxedError>> commit_round(mpc::Executor exec, T value) {
  const mpc::Commitment own = mpc::commitment_hash(exec.tag(), exec.party_id(), exec.parties(), value);
  if (auto sent = mpc::broadcast(exec, own); !sent.ok()) co_return sent.take_error();
  auto collect = mpc::collect_party_map(mpc::receive_from_others<mpc::Commitment>(exec));
  auto collected = co_await std::move(collect);
  if (!collected.ok()) co_return collected.take_error();
  co_return mpc::CommittedValue<T>{std::move(exec), std::move(value), std::move(collected).value()};
}

}  // namespace

asio::awaitable<Result<ModularInverseOutput, ModularInverseError>> modular_inverse(const mpc::Executor* sign_exec,
                                                                                   const PairSetups* setups) {
  mpc::Executor sample = mpc::child_executor(*sign_exec, kInverseSampleLabel);
  const Scalar a = random_nonzero(sample.rng());
  const Scalar phi = random_nonzero(sample.rng());
  Accumulators acc{a, phi * a.invert()};

  const PartyId own = sample.party_id();
  const std::vector<PartyId> signers(sample.parties().begin(), sample.parties().end());
  const auto at = std::find(signers.begin(), signers.end(), own);
  LUMENAR_ASSERT(at != signers.end(), "my party id is always in the party set");
  const auto position = static_cast<std::size_t>(at - signers.begin());

  auto commit_phi = commit_round(mpc::child_executor(sample, kCommitPhiLabel), phi);
  auto phi_committed = co_await std::move(commit_phi);
  if (!phi_committed.ok()) co_return Err(communication(std::move(phi_committed).error()));

  PreparedPeerMultipliers multipliers;
  {
    std::vector<asio::awaitable<Result<std::pair<PartyId, PreparedPeerMultiplier>, ModularInverseError>>> steps;
    for (PartyId p : signers) {
      if (p == own) continue;
      mpc::TwoPartyExecutor pair = mpc::two_party_executor(
          mpc::child_executor(sample, kPairMultiplierLabel, std::max(own, p).value(), std::min(own, p).value()), p);
      steps.push_back(preprocess_pair(std::move(pair), setups));
    }
    auto joined = mpc::join_all(std::move(steps));
    auto prepared = co_await std::move(joined);
    if (!prepared.ok()) co_return prepared.take_error();
    for (auto& [peer, record] : prepared.value()) multipliers.insert(peer, std::move(record));
  }

  const std::size_t m = signers.size();
  for (std::size_t round = 0; round < product_tree_rounds(m); ++round) {
    const SiblingBlock block = sibling_block(position, m, round);
    if (block.empty()) continue;
    std::vector<PartyId> siblings(signers.begin() + static_cast<std::ptrdiff_t>(block.start),
                                  signers.begin() + static_cast<std::ptrdiff_t>(block.end));
    auto step = tree_round(std::move(siblings), &multipliers, std::move(acc));
    auto next = co_await std::move(step);
    if (!next.ok()) co_return next.take_error();
    acc = std::move(next).value();
  }

  // U = Σ acc0_j·G = k·G.
  const OpenedPoint u_own{Point::mul_generator(acc.acc0)};
  auto commit_u = commit_round(mpc::child_executor(sample, kCommitULabel), u_own);
  auto u_committed = co_await std::move(commit_u);
  if (!u_committed.ok()) co_return Err(communication(std::move(u_committed).error()));
  auto reveal_u = mpc::commit_reveal_round(std::move(u_committed).value());
  auto u_revealed = co_await std::move(reveal_u);
  if (!u_revealed.ok()) co_return Err(decommit(std::move(u_revealed).error()));
  Point u = u_own.value;
  for (const auto& [peer, u_j] : u_revealed->second) u += u_j.value;

  // V = Σ acc1_j·U = (Φ/k)·k·G; Φ opens only once every V share is bound.
  const OpenedPoint v_own{u * acc.acc1};
  auto commit_v = commit_round(mpc::child_executor(sample, kCommitVTildeLabel), v_own);
  auto v_committed = co_await std::move(commit_v);
  if (!v_committed.ok()) co_return Err(communication(std::move(v_committed).error()));
  auto reveal_v = mpc::commit_reveal_round(std::move(v_committed).value());
  auto reveal_phi = mpc::commit_reveal_round(std::move(phi_committed).value());
  auto reveal = mpc::join(std::move(reveal_v), std::move(reveal_phi));
  auto revealed = co_await std::move(reveal);
  if (!revealed.ok()) co_return Err(decommit(std::move(revealed).error()));
  const auto& [v_opened, phi_opened] = revealed.value();
  Point v = v_own.value;
  for (const auto& [peer, v_j] : v_opened.second) v += v_j.value;
  Scalar mask = phi;
  for (const auto& [peer, phi_j] : phi_opened.second) mask *= phi_j;

  if (!nonzero_scalar_ct(mask).nonzero || !(Point::mul_generator(mask) == v)) {
    co_return Err(ModularInverseError(ModularInverseError::InvalidPad));
  }
  co_return ModularInverseOutput{acc.acc1 * mask.invert(), u, std::move(multipliers)};
}

}  // namespace lumenar::ecdsa_legacy

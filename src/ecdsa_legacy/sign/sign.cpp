// The legacy signature from the tossed tag to the DER record. After the
// modular inverse every signer holds kinv_i (Σ = k⁻¹); one more pairwise
// multiplication per pair gives σ_i (Σ = k⁻¹·x). The gamma check opens
// P_A,i = kinv_i·PK − σ_i·G and P_B,i = σ_i·R under commitments: their sums
// are the identity and PK exactly when both sharings are consistent, so a
// signer who multiplied wrongly is caught before a share of s goes out.
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "ecdsa/keys.hpp"
#include "ecdsa/sign/sign.hpp"
#include "modular_inverse.hpp"
#include "mpc_infra/commit.hpp"
#include "mpc_infra/join.hpp"
#include "mpc_infra/lagrange.hpp"
#include "pair_multiplier.hpp"
#include "pellam/error.hpp"

namespace lumenar::ecdsa_legacy {

// The gamma opening: P_A,i then P_B,i, 33 bytes each, no count. The
// commitment hashes the same 66 bytes.
struct GammaReveal {
  crypto::Point p_a;
  crypto::Point p_b;
};

}  // namespace lumenar::ecdsa_legacy

namespace lumenar::pellam {

// A single signer's P_A is the identity (its one term cancels itself); it
// goes only into its own commitment, as 33 zero bytes like every identity of
// the messaging layer. What a peer sends must be a proper compressed point.
template <>
struct Codec<ecdsa_legacy::GammaReveal> {
  static constexpr std::size_t heap_size = 2 * kPointHeapSize;
  static std::size_t size(const ecdsa_legacy::GammaReveal&) { return 66; }
  static Result<void, PellamWriteError> write(Writer& w, const ecdsa_legacy::GammaReveal& v) {
    w.bytes(v.p_a.to_compressed());
    w.bytes(v.p_b.to_compressed());
    return {};
  }
  static Result<ecdsa_legacy::GammaReveal, PellamError> read(Reader& r) {
    // One point read and checked before the next: a bad first point is
    // reported as such even when the payload also ends early.
    const auto a = LUMENAR_TRY(r.fixed<33>());
    auto p_a = crypto::Point::from_sec1(a);
    if (!p_a) return Err(PellamError::custom(kInvalidPoint));
    const auto b = LUMENAR_TRY(r.fixed<33>());
    auto p_b = crypto::Point::from_sec1(b);
    if (!p_b) return Err(PellamError::custom(kInvalidPoint));
    return ecdsa_legacy::GammaReveal{*p_a, *p_b};
  }
};

}  // namespace lumenar::pellam

namespace lumenar::ecdsa_legacy {

namespace asio = boost::asio;
using crypto::Point;
using crypto::Scalar;
using mpc::PartyId;

namespace {

LegacyPresignError presign_communication(BoxedError e) {
  return LegacyPresignError::make<LegacyPresignError::CommunicationError>(std::move(e));
}
LegacySignError sign_communication(BoxedError e) {
  return LegacySignError::make<LegacySignError::CommunicationError>(std::move(e));
}

// The signing multiplication with one peer: Alice puts in (w, kinv), Bob
// (kinv, w), so the two entries carry the pair's two cross terms.
asio::awaitable<Result<std::array<Scalar, 2>, LegacyPresignError>> signing_multiplication(PreparedPeerMultiplier* pair,
                                                                                          Scalar w, Scalar kinv) {
  if (!std::holds_alternative<MulAlicePreprocessed>(pair->state)) std::swap(w, kinv);
  auto run = multiply_pair(pair, std::move(w), std::move(kinv));
  auto product = co_await std::move(run);
  if (!product.ok()) {
    if (product.error().kind() == MulError::InputTooLarge) {
      fatal("Input is always 2, and alice always has 4 preprocessed entries");
    }
    co_return Err(LegacyPresignError::make<LegacyPresignError::InputAndAdjust>(std::move(product).error()));
  }
  co_return std::move(product).value();
}

struct Presignature {
  Scalar r;
  Scalar sigma;
  Scalar kinv;
  Point nonce_point;
};

asio::awaitable<Result<Presignature, BoxedError>> legacy_presign(const mpc::Executor* sign_exec,
                                                                 const LegacyKeyPair* key_pair,
                                                                 const PairSetups* setups) {
  auto inverse = modular_inverse(sign_exec, setups);
  auto inverted = co_await std::move(inverse);
  if (!inverted.ok()) {
    co_return Err(BoxedError(LegacyPresignError::make<LegacyPresignError::SampleError>(std::move(inverted).error())));
  }
  Scalar kinv = std::move(inverted->kinv);
  const Point nonce = inverted->nonce_point;
  PreparedPeerMultipliers multipliers = std::move(inverted->multipliers);

  const PartyId own = sign_exec->party_id();
  const mpc::LagrangeFraction lambda = mpc::lagrange_fold(sign_exec->parties(), own, mpc::LagrangeFraction::one());
  LUMENAR_ASSERT(!lambda.denominator.is_zero(), "Should never see a repeated party id");
  const Scalar w = lambda.numerator * lambda.denominator.invert() * key_pair->secret;

  Scalar sigma = kinv * w;
  {
    std::vector<asio::awaitable<Result<std::array<Scalar, 2>, LegacyPresignError>>> steps;
    steps.reserve(multipliers.size());
    for (auto& [peer, pair] : multipliers) steps.push_back(signing_multiplication(&pair, w, kinv));
    auto joined = mpc::join_all(std::move(steps));
    auto products = co_await std::move(joined);
    if (!products.ok()) co_return Err(BoxedError(std::move(products).error()));
    for (const auto& [o0, o1] : products.value()) sigma += o0 + o1;
  }
  // The pools are spent; their instances go now.
  multipliers = PreparedPeerMultipliers();

  const GammaReveal own_gammas{kinv * key_pair->public_key - Point::mul_generator(sigma), nonce * sigma};
  mpc::Executor gammas = mpc::child_executor(*sign_exec, kCommitGammasLabel);
  const mpc::Commitment commitment = mpc::commitment_hash(gammas.tag(), own, gammas.parties(), own_gammas);
  if (auto sent = mpc::broadcast(gammas, commitment); !sent.ok()) {
    co_return Err(BoxedError(presign_communication(std::move(sent).error())));
  }
  auto collect = mpc::collect_party_map(mpc::receive_from_others<mpc::Commitment>(gammas));
  auto commitments = co_await std::move(collect);
  if (!commitments.ok()) co_return Err(BoxedError(presign_communication(std::move(commitments).error())));

  mpc::CommittedValue<GammaReveal> committed{std::move(gammas), own_gammas, std::move(commitments).value()};
  auto reveal = mpc::commit_reveal_round(std::move(committed));
  auto revealed = co_await std::move(reveal);
  if (!revealed.ok()) {
    co_return Err(BoxedError(LegacyPresignError::make<LegacyPresignError::DecommitError>(std::move(revealed).error())));
  }
  Point sum_a = own_gammas.p_a;
  Point sum_b = own_gammas.p_b;
  for (const auto& [peer, g] : revealed->second) {
    sum_a += g.p_a;
    sum_b += g.p_b;
  }
  if (!sum_a.is_identity() || !(sum_b == key_pair->public_key)) {
    co_return Err(BoxedError(LegacyPresignError(LegacyPresignError::Unknown)));
  }

  // Σ σ_j·R = PK ≠ identity, so R is not the identity either.
  const auto r_bytes = nonce.to_compressed();
  const Scalar r = Scalar::from_bytes_reduced(std::span<const std::uint8_t, 32>(r_bytes.data() + 1, 32));
  co_return Presignature{r, std::move(sigma), std::move(kinv), nonce};
}

}  // namespace

asio::awaitable<Result<std::vector<std::uint8_t>, BoxedError>> legacy_sign(LegacyKeyPair key_pair,
                                                                           MessageHash message_hash,
                                                                           mpc::Executor exec) {
  auto toss = mpc::generate_uc_tag(std::move(exec));
  auto tossed = co_await std::move(toss);
  if (!tossed.ok()) co_return tossed.take_error();
  const mpc::Executor fresh = std::move(tossed).value();

  auto init = signer_init(mpc::child_executor(fresh, kSignerInitLabel));
  auto setups = co_await std::move(init);
  if (!setups.ok()) co_return Err(BoxedError(std::move(setups).error()));

  mpc::Executor sign_exec = mpc::child_executor(fresh, kSignLabel);
  auto presign = legacy_presign(&sign_exec, &key_pair, &setups.value());
  auto presigned = co_await std::move(presign);
  if (!presigned.ok()) co_return presigned.take_error();
  // The set-up records are secret and no longer needed.
  setups = PairSetups();
  const Presignature& pre = presigned.value();

  const Scalar m = Scalar::from_bytes_reduced(message_hash);
  if (m.is_zero()) co_return Err(BoxedError(LegacySignError(LegacySignError::Unknown)));
  Scalar s = m * pre.kinv + pre.r * pre.sigma;
  if (auto sent = mpc::broadcast(sign_exec, s); !sent.ok()) {
    co_return Err(BoxedError(sign_communication(std::move(sent).error())));
  }
  {
    auto stream = mpc::receive_from_others<Scalar>(sign_exec);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(BoxedError(sign_communication(std::move(*item).error())));
      s += item->value().value;
    }
  }

  const ecdsa::RecoverableSignature sig = ecdsa::recoverable_signature(pre.nonce_point, std::move(s));
  if (!ecdsa::signature_recovers_to(sig.r, sig.s, sig.v, message_hash, key_pair.public_key.to_compressed())) {
    co_return Err(BoxedError(LegacySignError(LegacySignError::Unknown)));
  }
  co_return ecdsa::signature_bytes(sig);
}

}  // namespace lumenar::ecdsa_legacy

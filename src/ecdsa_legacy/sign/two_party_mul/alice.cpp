// Alice's side of the legacy multiplier: the sender of the correlated OT
// extension. Her pooled values are correlated with Bob's choice bits row by
// row; the Fiat-Shamir check lets Bob verify that she used one value per entry.
#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "base/fatal.hpp"
#include "ecdsa/sign/parallel.hpp"
#include "mpc_infra/transcript.hpp"
#include "ote/cote.hpp"
#include "sign/two_party_mul/shared.hpp"

namespace lumenar::ecdsa_legacy {

namespace asio = boost::asio;

namespace {

OteError ote_comm(BoxedError e) { return OteError::make<OteError::CommunicationError>(std::move(e)); }

// Per row the two random-OT scalar pairs, Bob's corrections and what the check needs.
struct RowShares {
  std::vector<crypto::Scalar> x;
  mul::SecretU256s x_limbs;
  mul::SecretU256s x_hat_limbs;
  mul::MulScalarPairs pairs;
};

RowShares row_shares(const ote::SenderRows& rows, std::span<const crypto::Scalar> alpha,
                     std::span<const crypto::Scalar> alpha_hat) {
  RowShares out;
  const std::size_t n_rows = kGadgetSize * alpha.size();
  out.x.reserve(n_rows);
  out.x_limbs.reserve(n_rows);
  out.x_hat_limbs.reserve(n_rows);
  out.pairs.reserve(n_rows);
  // One slot per temporary, overwritten row after row and wiped once at the
  // end. Bob learns x0 or y0 (his choice bit picks which), so alpha - x0 is
  // as secret as alpha.
  Wiped<mul::U256> a, a_hat, x0, x1, y0, y1, a_minus_x0, a_hat_minus_x1;
  for (std::size_t k = 0; k < alpha.size(); ++k) {
    a = mul::to_u256(alpha[k]);
    a_hat = mul::to_u256(alpha_hat[k]);
    for (std::size_t i = 0; i < kGadgetSize; ++i) {
      const ote::SenderRow& row = rows[kGadgetSize * k + i];
      const SecretArray<64> from0 = ote::cote_prg(row.m0.lo, row.m0.hi);
      const SecretArray<64> from1 = ote::cote_prg(row.m1.lo, row.m1.hi);
      x0 = mul::reduce_block(from0.data());
      x1 = mul::reduce_block(from0.data() + 32);
      y0 = mul::reduce_block(from1.data());
      y1 = mul::reduce_block(from1.data() + 32);
      a_minus_x0 = mul::sn::sub(a, x0);
      a_hat_minus_x1 = mul::sn::sub(a_hat, x1);
      out.pairs.push_back(
          ScalarPair{mul::to_scalar(mul::sn::sub(a_minus_x0, y0)), mul::to_scalar(mul::sn::sub(a_hat_minus_x1, y1))});
      out.x.push_back(mul::to_scalar(x0));
      out.x_limbs.push_back(x0);
      out.x_hat_limbs.push_back(x1);
    }
  }
  return out;
}

// r_i over the rows of gadget position i, u_k over the entries.
mul::MulCheckMessage check_message(const crypto::Digest32& d, const RowShares& shares,
                                   std::span<const crypto::Scalar> alpha, std::span<const crypto::Scalar> alpha_hat) {
  const std::size_t entries = alpha.size();
  const auto chi = two_party_multiplier_xof(1, d, entries);
  const auto chi_hat = two_party_multiplier_xof(2, d, entries);
  std::vector<mul::U256> c;
  std::vector<mul::U256> c_hat;
  for (std::size_t k = 0; k < entries; ++k) {
    c.push_back(mul::to_u256(chi[k]));
    c_hat.push_back(mul::to_u256(chi_hat[k]));
  }
  mul::MulCheckMessage check;
  for (std::size_t i = 0; i < kGadgetSize; ++i) {
    Wiped<mul::sn::Wide> acc;
    for (std::size_t k = 0; k < entries; ++k) {
      acc->add_product(c[k], shares.x_limbs[kGadgetSize * k + i]);
      acc->add_product(c_hat[k], shares.x_hat_limbs[kGadgetSize * k + i]);
    }
    check.r[i] = mul::to_scalar(acc->reduce());
  }
  check.u.reserve(entries);
  for (std::size_t k = 0; k < entries; ++k) {
    const Wiped<mul::U256> a = mul::to_u256(alpha[k]);
    const Wiped<mul::U256> a_hat = mul::to_u256(alpha_hat[k]);
    Wiped<mul::sn::Wide> acc;
    acc->add_product(c[k], a);
    acc->add_product(c_hat[k], a_hat);
    check.u.push_back(mul::to_scalar(acc->reduce()));
  }
  return check;
}

}  // namespace

asio::awaitable<Result<MulAlicePreprocessed, OteError>> mul_alice_preprocess(mpc::TwoPartyExecutor executor,
                                                                             std::uint64_t count,
                                                                             const MultiplierRecordA& setup) {
  LUMENAR_ASSERT(count <= mul::kMaxEntries, "Too many multiplier entries for one preprocessing. Bug!");
  mpc::TwoPartyExecutor e0 = std::move(executor);
  const std::size_t entries = static_cast<std::size_t>(count);

  // All pooled values first, then the values only the check uses.
  std::vector<crypto::Scalar> alpha;
  std::vector<crypto::Scalar> alpha_hat;
  alpha.reserve(entries);
  alpha_hat.reserve(entries);
  for (std::size_t k = 0; k < entries; ++k) alpha.push_back(crypto::Scalar::random(e0.executor().rng()));
  for (std::size_t k = 0; k < entries; ++k) alpha_hat.push_back(crypto::Scalar::random(e0.executor().rng()));

  // The set-up's instance names under this run's pair instance: new tags
  // every session. E2 goes when the extension ends, E1 after the pairs.
  CoteExecutors children = open_cote_executors(e0);
  std::optional<mpc::TwoPartyExecutor> e1(std::move(children.mul));
  std::optional<mpc::TwoPartyExecutor> e2(std::move(children.cote));
  const ote::CoteSizes sizes = ote::cote_sizes(kGadgetSize * entries);

  mpc::Transcript transcript;
  transcript.append(ote::setup_digest_of(setup));

  // ---- The extension, on E2 ----
  auto corrections = co_await mpc::receive_from_parties<ote::OteCorrectionMessage>(*e2);
  if (!corrections.ok()) co_return Err(ote_comm(std::move(corrections).error()));
  // A vector of the wrong length ends the extension before anything is sent.
  for (const auto& v : corrections->vectors) {
    if (v.size() != sizes.words) co_return Err(OteError(OteError::InvalidPprfHash));
  }
  transcript.append(*corrections);

  ote::OteChallengeSeeds seeds{};
  e2->executor().rng().fill(seeds.s2);
  e2->executor().rng().fill(seeds.s1);
  if (auto sent = mpc::send_to_party(*e2, seeds); !sent.ok()) co_return Err(ote_comm(std::move(sent).error()));
  transcript.append(seeds.s1);
  transcript.append(seeds.s2);

  // The heavy steps run on the compute pool; lambdas reach only locals.
  const MultiplierRecordA* record = &setup;
  const mpc::UcTag nonce = e2->executor().tag();
  const ote::OteCorrectionMessage* received = &corrections.value();
  std::optional<Result<ote::CoteSender, OteError>> extended;
  co_await ecdsa::detail::run_off_strand([&extended, record, &nonce, &sizes, received, &seeds] {
    extended.emplace(ote::cote_sender_extend(*record, nonce, sizes, *received, seeds.s1, seeds.s2));
  });
  if (!extended->ok()) co_return extended->take_error();

  auto response = co_await mpc::receive_from_parties<ote::OteCheckResponse>(*e2);
  if (!response.ok()) co_return Err(ote_comm(std::move(response).error()));
  transcript.append(response->x_tilde);
  transcript.append(response->sigma);
  if (auto checked = ote::cote_sender_check(extended->value(), *response); !checked.ok()) {
    co_return checked.take_error();
  }
  e2.reset();

  // ---- Random-OT scalars, on E1 ----
  const ote::SenderRows* rows = &extended->value().rows;
  std::optional<RowShares> shares;
  co_await ecdsa::detail::run_off_strand(
      [&shares, rows, &alpha, &alpha_hat] { shares.emplace(row_shares(*rows, alpha, alpha_hat)); });
  extended.reset();
  if (auto sent = mpc::send_to_party(*e1, shares->pairs); !sent.ok()) {
    co_return Err(ote_comm(std::move(sent).error()));
  }
  transcript_append(transcript, shares->pairs);
  e1.reset();
  shares->pairs.clear();

  // ---- The check, on E0 ----
  const crypto::Digest32 d = transcript.digest();
  std::optional<mul::MulCheckMessage> check;
  co_await ecdsa::detail::run_off_strand(
      [&check, &d, &shares, &alpha, &alpha_hat] { check.emplace(check_message(d, *shares, alpha, alpha_hat)); });
  if (auto sent = mpc::send_to_party(e0, *check); !sent.ok()) co_return Err(ote_comm(std::move(sent).error()));

  std::vector<crypto::Scalar> x = std::move(shares->x);
  co_return MulAlicePreprocessed{std::move(e0), std::move(alpha), std::move(x)};
}

asio::awaitable<Result<std::vector<crypto::Scalar>, MulError>> two_party_mul_alice(MulAlicePreprocessed& state,
                                                                                   std::vector<crypto::Scalar> inputs) {
  auto exchanged = co_await mul::exchange_adjustments(state.executor, state.values, state.rows, inputs);
  if (!exchanged.ok()) co_return Err(std::move(exchanged).error());
  co_return mul_alice_output_shares(inputs, exchanged->peer, exchanged->rows);
}

}  // namespace lumenar::ecdsa_legacy

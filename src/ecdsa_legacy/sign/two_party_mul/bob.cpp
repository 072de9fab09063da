// Bob's side of the legacy multiplier: the receiver of the correlated OT
// extension. His random choice bits pick, row by row, the gadget entries
// that make up his pooled value; Alice's check values prove her rows are
// consistent with one value per entry.
#include <algorithm>
#include <optional>
#include <utility>

#include "base/fatal.hpp"
#include "ecdsa/sign/parallel.hpp"
#include "mpc_infra/transcript.hpp"
#include "ote/cote.hpp"
#include "sign/two_party_mul/shared.hpp"

namespace lumenar::ecdsa_legacy {

namespace asio = boost::asio;

namespace {

MulPreprocessError failed_extending(BoxedError e) {
  return MulPreprocessError::make<MulPreprocessError::FailedExtending>(
      OtMessageError::make<OtMessageError::CommunicationError>(std::move(e)));
}

// A_i and B_i of every row: (-h0, -h1) where the choice bit is 0,
// (h0 + tau_0, h1 + tau_1) where it is 1, picked by mask.
struct RowShares {
  mul::SecretU256s a;
  mul::SecretU256s b;
};

RowShares row_shares(const ote::ReceiverRows& rows, const mul::MulScalarPairs& pairs) {
  RowShares out;
  out.a.reserve(rows.size());
  out.b.reserve(rows.size());
  // One slot per temporary, overwritten row after row and wiped once at the end.
  Wiped<mul::U256> h0, h1, p0, p1, n0, n1, a, b;
  Wiped<std::uint64_t> m;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SecretArray<64> h = ote::cote_prg(rows[i].t.lo, rows[i].t.hi);
    h0 = mul::reduce_block(h.data());
    h1 = mul::reduce_block(h.data() + 32);
    p0 = mul::sn::add(h0, mul::to_u256(pairs[i].first));
    p1 = mul::sn::add(h1, mul::to_u256(pairs[i].second));
    n0 = mul::sn::neg(h0);
    n1 = mul::sn::neg(h1);
    m = 0 - (rows[i].choice & 1);
    for (int w = 0; w < 4; ++w) {
      a->w[w] = (p0->w[w] & *m) | (n0->w[w] & ~*m);
      b->w[w] = (p1->w[w] & *m) | (n1->w[w] & ~*m);
    }
    out.a.push_back(a);
    out.b.push_back(b);
  }
  return out;
}

// Every r_i against its recomputation (all positions compared before the
// verdict), then the pooled values beta_k and the rows A as scalars.
struct Entries {
  std::vector<crypto::Scalar> values;
  std::vector<crypto::Scalar> rows;
};

std::optional<Entries> check_and_pool(const crypto::Digest32& d, const mul::MulCheckMessage& check,
                                      const ote::ReceiverRows& rows, const RowShares& shares, std::size_t entries) {
  const auto chi = two_party_multiplier_xof(1, d, entries);
  const auto chi_hat = two_party_multiplier_xof(2, d, entries);
  std::vector<mul::U256> c;
  std::vector<mul::U256> c_hat;
  // Alice sent the y_k, but a set choice bit copies y_k into the wiped
  // `picked` slot: kept in wiped storage too, no freed block repeats it.
  mul::SecretU256s y;
  for (std::size_t k = 0; k < entries; ++k) {
    c.push_back(mul::to_u256(chi[k]));
    c_hat.push_back(mul::to_u256(chi_hat[k]));
    y.push_back(mul::to_u256(check.u[k]));
  }
  std::uint64_t diff = 0;
  // Overwritten position after position, wiped once at the end.
  Wiped<mul::sn::Wide> plus, minus;
  Wiped<mul::U256> picked, plus_reduced, minus_reduced, expected;
  for (std::size_t i = 0; i < kGadgetSize; ++i) {
    plus = mul::sn::Wide{};
    minus = mul::sn::Wide{};
    for (std::size_t k = 0; k < entries; ++k) {
      const std::size_t row = kGadgetSize * k + i;
      picked = mul::sn::and_bit(y[k], rows[row].choice);
      plus->add_value(picked);
      minus->add_product(c[k], shares.a[row]);
      minus->add_product(c_hat[k], shares.b[row]);
    }
    plus_reduced = plus->reduce();
    minus_reduced = minus->reduce();
    expected = mul::sn::sub(plus_reduced, minus_reduced);
    const mul::U256 got = mul::to_u256(check.r[i]);
    for (int w = 0; w < 4; ++w) diff |= expected->w[w] ^ got.w[w];
  }
  if (diff != 0) return std::nullopt;

  const auto& g = mul::gadget_limbs();
  Entries out;
  out.values.reserve(entries);
  for (std::size_t k = 0; k < entries; ++k) {
    Wiped<mul::sn::Wide> acc;
    for (std::size_t i = 0; i < kGadgetSize; ++i) {
      picked = mul::sn::and_bit(g[i], rows[kGadgetSize * k + i].choice);
      acc->add_value(picked);
    }
    const Wiped<mul::U256> beta = acc->reduce();
    out.values.push_back(mul::to_scalar(beta));
  }
  out.rows.reserve(shares.a.size());
  for (const auto& a : shares.a) out.rows.push_back(mul::to_scalar(a));
  return out;
}

}  // namespace

asio::awaitable<Result<MulBobPreprocessed, MulPreprocessError>> mul_bob_preprocess(mpc::TwoPartyExecutor executor,
                                                                                   std::uint64_t count,
                                                                                   const MultiplierRecordB& setup) {
  LUMENAR_ASSERT(count <= mul::kMaxEntries, "Too many multiplier entries for one preprocessing. Bug!");
  mpc::TwoPartyExecutor e0 = std::move(executor);
  const std::size_t entries = static_cast<std::size_t>(count);

  // The set-up's instance names under this run's pair instance: new tags
  // every session. E2 goes when the extension ends, E1 after the pairs.
  CoteExecutors children = open_cote_executors(e0);
  std::optional<mpc::TwoPartyExecutor> e1(std::move(children.mul));
  std::optional<mpc::TwoPartyExecutor> e2(std::move(children.cote));
  const ote::CoteSizes sizes = ote::cote_sizes(kGadgetSize * entries);

  mpc::Transcript transcript;
  transcript.append(ote::setup_digest_of(setup));

  // ---- The extension, on E2 ----
  // The heavy steps run on the compute pool; lambdas reach only locals.
  const MultiplierRecordB* record = &setup;
  const mpc::UcTag nonce = e2->executor().tag();
  std::optional<ote::CoteReceiver> rx;
  co_await ecdsa::detail::run_off_strand(
      [&rx, record, &nonce, &sizes] { rx.emplace(ote::cote_receiver_expand(*record, nonce, sizes)); });
  if (auto sent = mpc::send_to_party(*e2, rx->corrections); !sent.ok()) {
    co_return Err(failed_extending(std::move(sent).error()));
  }
  transcript.append(rx->corrections);

  auto seeds = co_await mpc::receive_from_parties<ote::OteChallengeSeeds>(*e2);
  if (!seeds.ok()) co_return Err(failed_extending(std::move(seeds).error()));
  transcript.append(seeds->s1);
  transcript.append(seeds->s2);

  const ote::OteChallengeSeeds* s = &seeds.value();
  std::optional<ote::OteCheckResponse> response;
  co_await ecdsa::detail::run_off_strand(
      [&response, &rx, s] { response.emplace(ote::cote_receiver_response(*rx, s->s1)); });
  if (auto sent = mpc::send_to_party(*e2, *response); !sent.ok()) {
    co_return Err(failed_extending(std::move(sent).error()));
  }
  transcript.append(response->x_tilde);
  transcript.append(response->sigma);
  std::optional<ote::ReceiverRows> rows;
  co_await ecdsa::detail::run_off_strand(
      [&rows, &rx, s] { rows.emplace(ote::ote_rows_from_check(*rx, ote::random_ote_uniform_hash(s->s2))); });
  rx.reset();
  e2.reset();

  // ---- Random-OT scalars, on E1 ----
  auto pairs = co_await mpc::receive_from_parties<mul::MulScalarPairs>(*e1);
  if (!pairs.ok()) co_return Err(failed_extending(std::move(pairs).error()));
  if (pairs->size() != sizes.ots) {
    co_return Err(MulPreprocessError::make<MulPreprocessError::FailedExtending>(
        OtMessageError(OtMessageError::InvalidMessageSizeError)));
  }
  transcript_append(transcript, *pairs);
  const mul::MulScalarPairs* received = &pairs.value();
  std::optional<RowShares> shares;
  co_await ecdsa::detail::run_off_strand([&shares, &rows, received] { shares.emplace(row_shares(*rows, *received)); });
  pairs->clear();
  e1.reset();

  // ---- The check, on E0 ----
  const crypto::Digest32 d = transcript.digest();
  auto check = co_await mpc::receive_from_parties<mul::MulCheckMessage>(e0);
  if (!check.ok()) {
    co_return Err(MulPreprocessError::make<MulPreprocessError::CommunicationError>(std::move(check).error()));
  }
  if (check->u.size() != entries) co_return Err(MulPreprocessError(MulPreprocessError::InvalidValue));
  const mul::MulCheckMessage* message = &check.value();
  std::optional<std::optional<Entries>> pooled;
  co_await ecdsa::detail::run_off_strand([&pooled, &d, message, &rows, &shares, entries] {
    pooled.emplace(check_and_pool(d, *message, *rows, *shares, entries));
  });
  if (!pooled->has_value()) co_return Err(MulPreprocessError(MulPreprocessError::InvalidValue));
  Entries out = std::move(**pooled);
  co_return MulBobPreprocessed{std::move(e0), std::move(out.values), std::move(out.rows)};
}

asio::awaitable<Result<std::vector<crypto::Scalar>, MulError>> two_party_mul_bob(MulBobPreprocessed& state,
                                                                                 std::vector<crypto::Scalar> inputs) {
  auto exchanged = co_await mul::exchange_adjustments(state.executor, state.values, state.rows, inputs);
  if (!exchanged.ok()) co_return Err(std::move(exchanged).error());
  co_return mul_bob_output_shares(exchanged->values, exchanged->peer, exchanged->rows);
}

}  // namespace lumenar::ecdsa_legacy

// Bob's side of the legacy multiplier: the receiver of the correlated OT
// extension. His random choice bits pick, row by row, the gadget entries
// that make up his pooled value; Alice's check values prove her rows are
// consistent with one value per entry.
#include <algorithm>
#include <optional>
#include <utility>

#include "base/fatal.hpp"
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

}  // namespace

asio::awaitable<Result<MulBobPreprocessed, MulPreprocessError>> mul_bob_preprocess(mpc::TwoPartyExecutor executor,
                                                                                   std::uint64_t count,
                                                                                   const MultiplierRecordB& setup) {
  LUMENAR_ASSERT(count <= mul::kMaxEntries, "Too many multiplier entries for one preprocessing. Bug!");
  mpc::TwoPartyExecutor e0 = std::move(executor);
  const mpc::PartyId peer = e0.peer();
  const std::size_t entries = static_cast<std::size_t>(count);

  std::optional<mpc::TwoPartyExecutor> e1 =
      mpc::two_party_executor(mpc::child_executor(e0.executor(), kMulToCoteLabel), peer);
  std::optional<mpc::TwoPartyExecutor> e2 =
      mpc::two_party_executor(mpc::child_executor(e1->executor(), kCoteToRoteLabel), peer);
  const ote::CoteSizes sizes = ote::cote_sizes(kGadgetSize * entries);

  mpc::Transcript transcript;
  transcript.append(ote::setup_digest_of(setup));

  // ---- The extension, on E2 ----
  std::optional<ote::CoteReceiver> rx = ote::cote_receiver_expand(setup, e2->executor().tag(), sizes);
  if (auto sent = mpc::send_to_party(*e2, rx->corrections); !sent.ok()) {
    co_return Err(failed_extending(std::move(sent).error()));
  }
  transcript.append(rx->corrections);

  auto seeds = co_await mpc::receive_from_parties<ote::OteChallengeSeeds>(*e2);
  if (!seeds.ok()) co_return Err(failed_extending(std::move(seeds).error()));
  transcript.append(seeds->s1);
  transcript.append(seeds->s2);

  const ote::OteCheckResponse response = ote::cote_receiver_response(*rx, seeds->s1);
  if (auto sent = mpc::send_to_party(*e2, response); !sent.ok()) {
    co_return Err(failed_extending(std::move(sent).error()));
  }
  transcript.append(response.x_tilde);
  transcript.append(response.sigma);
  const ote::ReceiverRows rows = ote::cote_receiver_rows(*rx, seeds->s2);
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

  const std::size_t n_rows = sizes.ots;
  mul::SecretU256s a_limbs;
  mul::SecretU256s b_limbs;
  a_limbs.reserve(n_rows);
  b_limbs.reserve(n_rows);
  for (std::size_t i = 0; i < n_rows; ++i) {
    const SecretArray<64> h = ote::cote_prg(rows[i].t.lo, rows[i].t.hi);
    const mul::U256 h0 = mul::reduce_block(h.data());
    const mul::U256 h1 = mul::reduce_block(h.data() + 32);
    // c = 0: (-h0, -h1); c = 1: (h0 + tau_0, h1 + tau_1). Chosen by mask.
    const std::uint64_t c = rows[i].choice;
    const mul::U256 tau0 = mul::to_u256((*pairs)[i].first);
    const mul::U256 tau1 = mul::to_u256((*pairs)[i].second);
    const mul::U256 n0 = mul::sn::neg(h0);
    const mul::U256 n1 = mul::sn::neg(h1);
    const mul::U256 p0 = mul::sn::add(h0, tau0);
    const mul::U256 p1 = mul::sn::add(h1, tau1);
    mul::U256 a;
    mul::U256 b;
    const std::uint64_t m = 0 - (c & 1);
    for (int w = 0; w < 4; ++w) {
      a.w[w] = (p0.w[w] & m) | (n0.w[w] & ~m);
      b.w[w] = (p1.w[w] & m) | (n1.w[w] & ~m);
    }
    a_limbs.push_back(a);
    b_limbs.push_back(b);
  }
  pairs->clear();
  e1.reset();

  // ---- The check, on E0 ----
  const crypto::Digest32 d = transcript.digest();
  const auto chi = two_party_multiplier_xof(1, d, entries);
  const auto chi_hat = two_party_multiplier_xof(2, d, entries);
  auto check = co_await mpc::receive_from_parties<mul::MulCheckMessage>(e0);
  if (!check.ok()) {
    co_return Err(MulPreprocessError::make<MulPreprocessError::CommunicationError>(std::move(check).error()));
  }
  if (check->u.size() != entries) co_return Err(MulPreprocessError(MulPreprocessError::InvalidValue));

  std::vector<mul::U256> c;
  std::vector<mul::U256> c_hat;
  std::vector<mul::U256> y;
  for (std::size_t k = 0; k < entries; ++k) {
    c.push_back(mul::to_u256(chi[k]));
    c_hat.push_back(mul::to_u256(chi_hat[k]));
    y.push_back(mul::to_u256(check->u[k]));
  }
  // Every position is compared in full before the verdict.
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i < kGadgetSize; ++i) {
    mul::sn::Wide plus;
    mul::sn::Wide minus;
    for (std::size_t k = 0; k < entries; ++k) {
      const std::size_t row = kGadgetSize * k + i;
      plus.add_value(mul::sn::and_bit(y[k], rows[row].choice));
      minus.add_product(c[k], a_limbs[row]);
      minus.add_product(c_hat[k], b_limbs[row]);
    }
    const mul::U256 expected = mul::sn::sub(plus.reduce(), minus.reduce());
    const mul::U256 got = mul::to_u256(check->r[i]);
    for (int w = 0; w < 4; ++w) diff |= expected.w[w] ^ got.w[w];
  }
  if (diff != 0) co_return Err(MulPreprocessError(MulPreprocessError::InvalidValue));

  const auto& g = mul::gadget_limbs();
  std::vector<crypto::Scalar> beta;
  beta.reserve(entries);
  for (std::size_t k = 0; k < entries; ++k) {
    mul::sn::Wide acc;
    for (std::size_t i = 0; i < kGadgetSize; ++i) acc.add_value(mul::sn::and_bit(g[i], rows[kGadgetSize * k + i].choice));
    beta.push_back(mul::to_scalar(acc.reduce()));
    secure_wipe(&acc, sizeof acc);
  }
  std::vector<crypto::Scalar> a_rows;
  a_rows.reserve(n_rows);
  for (const auto& a : a_limbs) a_rows.push_back(mul::to_scalar(a));
  co_return MulBobPreprocessed{std::move(e0), std::move(beta), std::move(a_rows)};
}

asio::awaitable<Result<std::vector<crypto::Scalar>, MulError>> two_party_mul_bob(MulBobPreprocessed& state,
                                                                                 std::vector<crypto::Scalar> inputs) {
  const std::size_t n = inputs.size();
  if (state.values.size() < n) co_return Err(MulError(MulError::InputTooLarge));
  LUMENAR_ASSERT(state.rows.size() == kGadgetSize * state.values.size(), "416 rows per pooled value. Bug!");
  // Taken out before anything is sent: an entry is never used twice.
  std::vector<crypto::Scalar> values(std::make_move_iterator(state.values.begin()),
                                     std::make_move_iterator(state.values.begin() + static_cast<std::ptrdiff_t>(n)));
  state.values.erase(state.values.begin(), state.values.begin() + static_cast<std::ptrdiff_t>(n));
  const auto row_end = state.rows.begin() + static_cast<std::ptrdiff_t>(kGadgetSize * n);
  std::vector<crypto::Scalar> rows(std::make_move_iterator(state.rows.begin()), std::make_move_iterator(row_end));
  state.rows.erase(state.rows.begin(), row_end);

  mul::MulAdjustMessage delta;
  delta.reserve(n);
  for (std::size_t i = 0; i < n; ++i) delta.push_back(inputs[i] - values[i]);
  if (auto sent = mpc::send_to_party(state.executor, delta); !sent.ok()) {
    co_return Err(MulError::make<MulError::CommunicationError>(std::move(sent).error()));
  }
  auto reply = co_await mpc::receive_from_parties<mul::MulAdjustMessage>(state.executor);
  if (!reply.ok()) co_return Err(MulError::make<MulError::CommunicationError>(std::move(reply).error()));
  if (reply->size() != n) co_return Err(MulError(MulError::ReceivedInvalidValueFromOtherParty));
  co_return mul_bob_output_shares(values, *reply, rows);
}

}  // namespace lumenar::ecdsa_legacy

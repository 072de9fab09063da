/*
 * Holds the helpers both multiplier sides share: a gadget table built once, conversions between
 * scalars and 256-bit limbs, the Fiat-Shamir scalar stream, the transcript encoding of the scalar
 * pairs, the per-side output-share sums, and the adjustment exchange. At multiplication time each
 * side calls exchange_adjustments on its own pool, then passes the taken values and rows, with the
 * peer's adjustments, into its output-share function. The pool vectors are state shared across
 * calls: each exchange removes entries from their front, so later calls see a shorter pool.
 */
#include "sign/two_party_mul/shared.hpp"

#include <utility>

#include "base/fatal.hpp"
#include "crypto/hash.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa_legacy {

namespace {

// Holds the same gadget entries in two forms: scalars for the public accessor and limbs for the
// limb arithmetic.
struct GadgetTables {
  std::array<crypto::Scalar, kGadgetSize> scalars;
  std::array<mul::U256, kGadgetSize> limbs;
};

// Entries below 256 are a block with one set bit at byte i/8, bit i%8; for example i = 9 sets byte
// 1 to 0x02. Later entries read 32 bytes of a keyed Blake3 XOF at offset 32*(i-256); for example i
// = 258 reads bytes 64 to 95. Each block is reduced before it is converted.
GadgetTables* build_gadget() {
  auto* t = new GadgetTables;
  const crypto::Blake3 xof = crypto::Blake3::derive_key(kGadgetSeedContext);
  std::array<std::uint8_t, 32> block;
  for (std::size_t i = 0; i < kGadgetSize; ++i) {
    if (i < 256) {
      block.fill(0);
      block[i / 8] = static_cast<std::uint8_t>(1u << (i % 8));
    } else {
      xof.finalize_xof(block, 32 * (i - 256));
    }
    t->limbs[i] = mul::reduce_block(block.data());
    t->scalars[i] = mul::to_scalar(t->limbs[i]);
  }
  return t;
}

// Built once by the first caller and never freed: engine threads may still
// read it while the process exits.
const GadgetTables& gadget() {
  // A function-local static is initialised once, even with concurrent first callers.
  static const GadgetTables* t = build_gadget();
  return *t;
}

}  // namespace

namespace mul {

// Goes through the scalar's 32-byte encoding and loads it big-endian.
U256 to_u256(const crypto::Scalar& s) noexcept {
  SecretArray<32> bytes;
  s.write_bytes(bytes.span());
  return sn::load_be(bytes.data());
}

// The input must already be reduced; a value the scalar decoder rejects aborts the process.
crypto::Scalar to_scalar(const U256& x) {
  SecretArray<32> bytes;
  sn::store_be(bytes.data(), x);
  auto s = crypto::Scalar::from_bytes(bytes.span());
  LUMENAR_ASSERT(s.has_value(), "A reduced value is a scalar. Bug!");
  return std::move(*s);
}

const std::array<U256, kGadgetSize>& gadget_limbs() { return gadget().limbs; }

}  // namespace mul

const std::array<crypto::Scalar, kGadgetSize>& two_pmul_gadget_vector() { return gadget().scalars; }

// Keys the hash by context, then absorbs the tag byte and the digest. Output k is the 64 bytes at
// offset 64*k, wide-reduced to a scalar. With the same tag and digest, both sides get the same
// list; tags 1 and 2 give the chi and chi_hat lists.
std::vector<crypto::Scalar> two_party_multiplier_xof(std::uint8_t tag, const crypto::Digest32& digest,
                                                     std::size_t count) {
  crypto::Blake3 h = crypto::Blake3::derive_key(kMultiplierXofContext);
  h.update(std::span<const std::uint8_t>(&tag, 1));
  h.update(digest);
  std::vector<crypto::Scalar> out;
  out.reserve(count);
  std::array<std::uint8_t, 64> wide;
  for (std::size_t k = 0; k < count; ++k) {
    // The offset is widened to 64 bits before the multiply.
    h.finalize_xof(wide, 64 * static_cast<std::uint64_t>(k));
    out.push_back(crypto::Scalar::from_wide_bytes_reduced(wide));
  }
  return out;
}

// Copies the pairs into a vector so the transcript gets the same bytes as the sent pairs message.
void transcript_append(mpc::Transcript& transcript, std::span<const ScalarPair> pairs) {
  LUMENAR_ASSERT(pairs.size() <= 0xFFFFFFFFull, "Shouldn't happen");
  // The same bytes as the message: a vector of pairs.
  transcript.append(std::vector<ScalarPair>(pairs.begin(), pairs.end()));
}

// For each input i, Alice's share is input*adjustment plus the sum over k of
// g[k]*row[kGadgetSize*i+k], reduced once at the end. The adjustments are the peer's deltas, and
// row block i belongs to input i.
std::vector<crypto::Scalar> mul_alice_output_shares(std::span<const crypto::Scalar> inputs,
                                                    std::span<const crypto::Scalar> adjustments,
                                                    std::span<const crypto::Scalar> rows) {
  LUMENAR_ASSERT(adjustments.size() == inputs.size() && rows.size() == kGadgetSize * inputs.size(),
                 "Output shares need one adjustment and 416 rows per input. Bug!");
  const auto& g = mul::gadget_limbs();
  std::vector<crypto::Scalar> out;
  out.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Wiped<mul::sn::Wide> acc;
    // One slot for every secret limb of this output, wiped once at its end.
    Wiped<mul::U256> limb = mul::to_u256(inputs[i]);
    acc->add_product(limb, mul::to_u256(adjustments[i]));
    for (std::size_t k = 0; k < kGadgetSize; ++k) {
      limb = mul::to_u256(rows[kGadgetSize * i + k]);
      acc->add_product(g[k], limb);
    }
    const Wiped<mul::U256> z = acc->reduce();
    out.push_back(mul::to_scalar(z));
  }
  return out;
}

// Bob's share is computed the same way, but the adjustment multiplies his pooled value rather than
// an input. Mismatched lengths abort the process instead of returning an error.
std::vector<crypto::Scalar> mul_bob_output_shares(std::span<const crypto::Scalar> values,
                                                  std::span<const crypto::Scalar> adjustments,
                                                  std::span<const crypto::Scalar> rows) {
  LUMENAR_ASSERT(adjustments.size() == values.size() && rows.size() == kGadgetSize * values.size(),
                 "Output shares need one adjustment and 416 rows per value. Bug!");
  const auto& g = mul::gadget_limbs();
  std::vector<crypto::Scalar> out;
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    Wiped<mul::sn::Wide> acc;
    // One slot for every secret limb of this output, wiped once at its end.
    Wiped<mul::U256> limb = mul::to_u256(values[i]);
    acc->add_product(mul::to_u256(adjustments[i]), limb);
    for (std::size_t k = 0; k < kGadgetSize; ++k) {
      limb = mul::to_u256(rows[kGadgetSize * i + k]);
      acc->add_product(g[k], limb);
    }
    const Wiped<mul::U256> z = acc->reduce();
    out.push_back(mul::to_scalar(z));
  }
  return out;
}

namespace mul {

// Takes the first n pooled values and their n*kGadgetSize rows, sends delta = input - value for
// each, and receives the peer's deltas. The taken values and rows are returned together with the
// reply.
boost::asio::awaitable<Result<AdjustmentExchange, MulError>> exchange_adjustments(
    mpc::TwoPartyExecutor& executor, std::vector<crypto::Scalar>& pool_values, std::vector<crypto::Scalar>& pool_rows,
    std::span<const crypto::Scalar> inputs) {
  const std::size_t n = inputs.size();
  // When the pool holds fewer values than there are inputs, the call returns an error and the pool
  // stays untouched. With n = 0, an empty message is still sent and one is awaited.
  if (pool_values.size() < n) co_return Err(MulError(MulError::InputTooLarge));
  LUMENAR_ASSERT(pool_rows.size() == kGadgetSize * pool_values.size(), "416 rows per pooled value. Bug!");
  // Taken out before anything is sent: an entry is never used twice.
  std::vector<crypto::Scalar> values(std::make_move_iterator(pool_values.begin()),
                                     std::make_move_iterator(pool_values.begin() + static_cast<std::ptrdiff_t>(n)));
  // The entries are erased before the send, so a later send or receive failure still consumes
  // them.
  pool_values.erase(pool_values.begin(), pool_values.begin() + static_cast<std::ptrdiff_t>(n));
  const auto row_end = pool_rows.begin() + static_cast<std::ptrdiff_t>(kGadgetSize * n);
  std::vector<crypto::Scalar> rows(std::make_move_iterator(pool_rows.begin()), std::make_move_iterator(row_end));
  pool_rows.erase(pool_rows.begin(), row_end);

  MulAdjustMessage delta;
  delta.reserve(n);
  for (std::size_t i = 0; i < n; ++i) delta.push_back(inputs[i] - values[i]);
  if (auto sent = mpc::send_to_party(executor, delta); !sent.ok()) {
    co_return Err(MulError::make<MulError::CommunicationError>(std::move(sent).error()));
  }
  auto reply = co_await mpc::receive_from_parties<MulAdjustMessage>(executor);
  if (!reply.ok()) co_return Err(MulError::make<MulError::CommunicationError>(std::move(reply).error()));
  // A reply whose length differs from n is rejected as an invalid value.
  if (reply->size() != n) co_return Err(MulError(MulError::ReceivedInvalidValueFromOtherParty));
  co_return AdjustmentExchange{std::move(values), std::move(rows), std::move(*reply)};
}

}  // namespace mul

}  // namespace lumenar::ecdsa_legacy

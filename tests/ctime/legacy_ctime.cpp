// The legacy ECDSA generation: its OT extension (GF(2^64) multiply and
// reduce, the digit-vector hash, the plane transposition, the row hash and
// PRG, both sides of the correlated extension from secret set-up records)
// and the multiplier's output shares.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "ctime.hpp"
#include "ecdsa_legacy/two_party_mul.hpp"
#include "mul_dealer.hpp"
#include "ote/cote.hpp"

namespace lumenar::ctime {
namespace {

namespace lo = ecdsa_legacy::ote;
using lo::Block;

template <class T>
T random_value() {
  T out;
  random_bytes(std::span(reinterpret_cast<std::uint8_t*>(&out), sizeof out));
  return out;
}

// Schoolbook GF(2^64) modulo x^64 + x^4 + x^3 + x + 1, bit by bit.
std::uint64_t gf64_schoolbook(std::uint64_t a, std::uint64_t b) {
  std::uint64_t acc = 0;
  for (int i = 63; i >= 0; --i) {
    const bool carry = (acc >> 63) != 0;
    acc <<= 1;
    if (carry) acc ^= 0x1B;
    if ((b >> i) & 1) acc ^= a;
  }
  return acc;
}

// A 128-bit polynomial reduced bit by bit: hi x^64 + lo.
std::uint64_t gf64_reduce_schoolbook(Block wide) {
  // hi x^64 = hi * x^64, and x^64 is 0x1B modulo the polynomial.
  return wide.lo ^ gf64_schoolbook(wide.hi, 0x1B);
}

LUMENAR_CTIME("legacy GF(2^64) multiply and reduce") {
  const auto a = random_value<std::uint64_t>();
  const auto b = random_value<std::uint64_t>();
  const auto wide = random_value<Block>();
  std::uint64_t sa = a, sb = b;
  Block sw = wide;
  secret(sa);
  secret(sb);
  secret(sw);
  std::uint64_t product = lo::gf64_mul(sa, sb);
  std::uint64_t reduced = lo::gf64_reduce(sw);
  reveal(product);
  reveal(reduced);
  expect(product == gf64_schoolbook(a, b), "a b as the schoolbook product");
  expect(reduced == gf64_reduce_schoolbook(wide), "a 128-bit value folded as bit by bit");
}

LUMENAR_CTIME("legacy digit vector hash and plane transposition") {
  // The challenge powers are public (their seed is sent); the planes carry
  // the receiver's choices or the sender's Delta.
  constexpr std::size_t kWords = 7;
  std::vector<std::uint64_t> chi(kWords), low(kWords), high(kWords);
  for (std::size_t i = 0; i < kWords; ++i) {
    chi[i] = random_value<std::uint64_t>();
    low[i] = random_value<std::uint64_t>();
    high[i] = random_value<std::uint64_t>();
  }
  std::uint64_t h0 = 0, h1 = 0;
  for (std::size_t i = 0; i < kWords; ++i) {
    h0 ^= gf64_schoolbook(chi[i], low[i]);
    h1 ^= gf64_schoolbook(chi[i], high[i]);
  }
  secret(low.data(), low.size() * sizeof low[0]);
  secret(high.data(), high.size() * sizeof high[0]);
  Block hash = lo::digit_vector_hash(chi, low, high);
  reveal(hash);
  bool interleaved = true;
  for (int k = 0; k < 64; ++k) {
    const std::uint64_t word = k < 32 ? hash.lo : hash.hi;
    const int at = 2 * (k % 32);
    interleaved = interleaved && ((word >> at) & 1) == ((h0 >> k) & 1) && ((word >> (at + 1)) & 1) == ((h1 >> k) & 1);
  }
  expect(interleaved, "bit 2k the low plane's hash, bit 2k + 1 the high plane's");

  std::uint64_t lo_plane[64], hi_plane[64], lo_ref[64], hi_ref[64];
  random_bytes(std::span(reinterpret_cast<std::uint8_t*>(lo_plane), sizeof lo_plane));
  random_bytes(std::span(reinterpret_cast<std::uint8_t*>(hi_plane), sizeof hi_plane));
  std::memcpy(lo_ref, lo_plane, sizeof lo_plane);
  std::memcpy(hi_ref, hi_plane, sizeof hi_plane);
  Block ref[64];
  lo::transpose_planes(lo_ref, hi_ref, ref);
  secret(lo_plane);
  secret(hi_plane);
  Block out[64];
  lo::transpose_planes(lo_plane, hi_plane, out);
  reveal(out);
  expect(std::equal(std::begin(out), std::end(out), std::begin(ref)), "the transposition as an unmarked run");
}

LUMENAR_CTIME("legacy OT extension row hash and PRG") {
  const auto y = random_value<Block>();
  const auto first = random_value<std::uint64_t>();
  const auto second = random_value<std::uint64_t>();
  const std::size_t row = random_value<std::uint16_t>();
  const Block ref_hash = lo::ote_row_hash(row, y);
  const SecretArray<64> ref_prg = lo::cote_prg(first, second);
  Block sy = y;
  std::uint64_t sf = first, ss = second;
  secret(sy);
  secret(sf);
  secret(ss);
  Block hash = lo::ote_row_hash(row, sy);
  SecretArray<64> prg = lo::cote_prg(sf, ss);
  reveal(hash);
  reveal(prg.data(), prg.size());
  expect(hash == ref_hash, "the row hash as an unmarked run");
  expect(std::equal(prg.begin(), prg.end(), ref_prg.begin()), "the PRG as an unmarked run");
}

// Both sides of one extension from dealt set-up records, the records' leaves
// and Alice's punctured digits marked secret. What crosses the wire (the
// corrections, the response) and the check's verdict are public.
LUMENAR_CTIME("legacy correlated OT extension, both sides") {
  const auto records = ecdsa_legacy::testing::deal_records(random_value<std::uint32_t>());
  mpc::UcTag nonce;
  random_bytes(nonce);
  const auto s1 = random_array<32>();
  const auto s2 = random_array<32>();
  const lo::CoteSizes sizes = lo::cote_sizes(416);

  ecdsa_legacy::MultiplierRecordA alice = records.alice;
  ecdsa_legacy::MultiplierRecordB bob = records.bob;
  // Alice's own tree hashes are as secret as the leaves they hash; the
  // received ones came from Bob.
  const auto a_computed = alice.bytes().subspan(lo::kAliceComputedOffset, lo::kTrees * 32);
  const auto a_bytes = alice.bytes().subspan(lo::kAliceTreesOffset, lo::kTrees * lo::kPuncturedTreeSize);
  const auto b_bytes = bob.bytes().first(lo::kBobDigestOffset);
  secret(a_computed.data(), a_computed.size());
  secret(a_bytes.data(), a_bytes.size());
  secret(b_bytes.data(), b_bytes.size());

  lo::CoteReceiver rx = lo::cote_receiver_expand(bob, nonce, sizes);
  for (auto& v : rx.corrections.vectors) reveal(v.data(), v.size() * sizeof v[0]);
  auto tx = lo::cote_sender_extend(alice, nonce, sizes, rx.corrections, s1, s2);
  lo::OteCheckResponse response = lo::cote_receiver_response(rx, s1);
  reveal(response);
  lo::ReceiverRows rows = lo::ote_rows_from_check(rx, lo::random_ote_uniform_hash(s2));
  bool extended = tx.ok();
  reveal(extended);
  expect(extended, "the sender extends");
  if (!extended) return;
  bool checked = lo::cote_sender_check(*tx, response).ok();
  reveal(checked);
  expect(checked, "the sender's check passes");
  reveal(rows.data(), rows.size() * sizeof rows[0]);
  reveal(tx->rows.data(), tx->rows.size() * sizeof tx->rows[0]);
  bool chosen = rows.size() == 416 && tx->rows.size() == 416;
  for (std::size_t i = 0; chosen && i < rows.size(); ++i) {
    chosen = rows[i].t == (rows[i].choice ? tx->rows[i].m1 : tx->rows[i].m0);
  }
  expect(chosen, "every receiver row is the sender row its choice bit picks");

  // The same bytes as an unmarked run.
  const lo::CoteReceiver rx_ref = lo::cote_receiver_expand(records.bob, nonce, sizes);
  const lo::OteCheckResponse response_ref = lo::cote_receiver_response(rx_ref, s1);
  const lo::ReceiverRows rows_ref = lo::ote_rows_from_check(rx_ref, lo::random_ote_uniform_hash(s2));
  bool same = rx_ref.corrections.vectors == rx.corrections.vectors && response_ref.x_tilde == response.x_tilde &&
              response_ref.sigma == response.sigma && rows_ref.size() == rows.size();
  for (std::size_t i = 0; same && i < rows.size(); ++i) {
    same = rows_ref[i].t == rows[i].t && rows_ref[i].choice == rows[i].choice;
  }
  expect(same, "the receiver as an unmarked run");
}

// ---- The multiplier ----

crypto::Scalar random_scalar() {
  for (;;) {
    const auto b = random_array<32>();
    if (auto s = crypto::Scalar::from_bytes(b)) return *s;
  }
}

LUMENAR_CTIME("legacy multiplier output shares") {
  constexpr std::size_t kEntries = 2;
  constexpr std::size_t kRows = ecdsa_legacy::kGadgetSize * kEntries;
  std::vector<crypto::Scalar> inputs, adjustments, rows;
  for (std::size_t i = 0; i < kEntries; ++i) {
    inputs.push_back(random_scalar());
    adjustments.push_back(random_scalar());
  }
  for (std::size_t i = 0; i < kRows; ++i) rows.push_back(random_scalar());
  // Independently: input * adjustment + sum of g_k * row_k, in libsecp256k1.
  const auto& g = ecdsa_legacy::two_pmul_gadget_vector();
  std::vector<crypto::Scalar> expected;
  for (std::size_t i = 0; i < kEntries; ++i) {
    crypto::Scalar z = inputs[i] * adjustments[i];
    for (std::size_t k = 0; k < ecdsa_legacy::kGadgetSize; ++k) z += g[k] * rows[ecdsa_legacy::kGadgetSize * i + k];
    expected.push_back(z);
  }
  // The peer's adjustments are public; the inputs (or pooled values) and the rows are secret.
  secret(inputs.data(), inputs.size() * sizeof inputs[0]);
  secret(rows.data(), rows.size() * sizeof rows[0]);
  auto alice = ecdsa_legacy::mul_alice_output_shares(inputs, adjustments, rows);
  auto bob = ecdsa_legacy::mul_bob_output_shares(inputs, adjustments, rows);
  reveal(alice.data(), alice.size() * sizeof alice[0]);
  reveal(bob.data(), bob.size() * sizeof bob[0]);
  bool ok = alice.size() == kEntries && bob.size() == kEntries;
  for (std::size_t i = 0; ok && i < kEntries; ++i) {
    std::array<std::uint8_t, 32> a{}, b{}, e{};
    alice[i].write_bytes(a);
    bob[i].write_bytes(b);
    expected[i].write_bytes(e);
    ok = a == e && b == e;
  }
  expect(ok, "both sides' output shares as libsecp256k1 computes them");
}

}  // namespace
}  // namespace lumenar::ctime

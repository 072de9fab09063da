// The ECDSA component: the base OT's curve code (the x-only ladder, its
// batch, the combs, the batch normalisation) and both sides of the base OT
// run from secret seeds, GF(2^128) of the OT extension, the RVOLE's scalars
// modulo n, and the extended-key texts.
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <string>

#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "ctime.hpp"
#include "ecdsa/base_ot.hpp"
#include "ecdsa/keys.hpp"
#include "ecdsa/ote.hpp"
#include "ecdsa/rvole.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "ot/curve_ops.hpp"
#include "ote/bits.hpp"
#include "ote/gf128.hpp"
#include "rvole/scalar_n.hpp"

namespace lumenar::ctime {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;
namespace ot = ecdsa::ot;
namespace od = ecdsa::ot::detail;

// A big-endian ladder scalar and its little-endian X25519 form, clamped so
// that libsodium's X25519 computes the same product.
struct LadderScalar {
  Bytes32 be;
  Bytes32 le;
};
LadderScalar clamped_scalar() {
  LadderScalar s;
  s.le = random_array<32>();
  s.le[0] &= 248;
  s.le[31] &= 127;
  s.le[31] |= 64;
  std::reverse_copy(s.le.begin(), s.le.end(), s.be.begin());
  return s;
}

// A random point of Curve25519, as X25519 public keys are.
Bytes32 curve_point() {
  Bytes32 u;
  const auto k = random_array<32>();
  crypto_scalarmult_base(u.data(), k.data());
  return u;
}

// A random point of the twist.
Bytes32 twist_point() {
  for (;;) {
    auto u = random_array<32>();
    u[31] &= 0x7f;
    if (!ot::converts_to_edwards_vartime(u)) return u;
  }
}

// A comb scalar: big-endian, below 2^255.
Bytes32 comb_scalar() {
  auto k = random_array<32>();
  k[0] &= 0x7f;
  return k;
}

Bytes32 base_u(std::uint8_t on_curve) { return Bytes32{static_cast<std::uint8_t>(on_curve ? 6 : 3)}; }

// ---- Curve25519 and its twist, x-only ----

LUMENAR_CTIME("montgomery ladder") {
  LadderScalar k = clamped_scalar();
  Bytes32 u = curve_point();
  Bytes32 ref;
  expect(crypto_scalarmult(ref.data(), k.le.data(), u.data()) == 0, "libsodium X25519");
  // The twist, where libsodium cannot serve: k (k' u) = k' (k u).
  const LadderScalar k2 = clamped_scalar();
  Bytes32 t = twist_point();
  const Bytes32 ref_twist = ot::montgomery_ladder(k2.be, ot::montgomery_ladder(k.be, t));
  secret(k.be);
  secret(u);
  secret(t);
  const Bytes32 out = ot::montgomery_ladder(k.be, u);
  const Bytes32 twist = ot::montgomery_ladder(k.be, ot::montgomery_ladder(k2.be, t));
  reveal(out);
  reveal(twist);
  expect(out == ref, "k u as libsodium's X25519 computes it");
  expect(twist == ref_twist, "k k' t = k' k t on the twist");
}

LUMENAR_CTIME("ladder batch and normalisation") {
  constexpr std::size_t kCount = 9;  // a group of eight lanes and one more
  std::array<Bytes32, kCount> scalars;
  std::array<Bytes32, kCount> us;
  std::array<Bytes32, kCount> ref;
  for (std::size_t i = 0; i < kCount; ++i) {
    scalars[i] = random_array<32>();
    us[i] = i % 2 == 0 ? curve_point() : twist_point();
    ref[i] = ot::montgomery_ladder(scalars[i], us[i]);
  }
  // The identity: a zero denominator among the others.
  scalars[3] = Bytes32{};
  ref[3] = Bytes32{};
  secret(scalars);
  secret(us);
  std::array<od::ProjectiveU, kCount> projective;
  od::ladder_batch(scalars, us, projective);
  std::array<Bytes32, kCount> out;
  od::normalize_batch(projective, out);
  reveal(out);
  expect(out == ref, "each as its own ladder");
}

LUMENAR_CTIME("comb multiplication") {
  constexpr std::size_t kCount = 9;
  std::array<Bytes32, kCount> scalars;
  std::array<std::uint8_t, kCount> on_curve;
  std::array<Bytes32, kCount> ref;
  const auto flags = random_array<kCount>();
  for (std::size_t i = 0; i < kCount; ++i) {
    scalars[i] = comb_scalar();
    on_curve[i] = flags[i] & 1;
    ref[i] = ot::montgomery_ladder(scalars[i], base_u(on_curve[i]));
  }
  const od::CombTable& curve = od::curve_base_table();
  const od::CombTable& twist = od::twist_base_table();
  secret(scalars);
  secret(on_curve);
  std::array<od::ProjectiveU, kCount> batch;
  od::comb_batch(curve, twist, scalars, on_curve, batch);
  std::array<od::ProjectiveU, 2> single = {od::comb_multiply(curve, twist, scalars[0], on_curve[0]),
                                           od::comb_multiply(curve, twist, scalars[1], on_curve[1])};
  std::array<Bytes32, kCount> out;
  od::normalize_batch(batch, out);
  std::array<Bytes32, 2> out_single;
  od::normalize_batch(single, out_single);
  reveal(out);
  reveal(out_single);
  expect(out == ref, "the batch as the ladder on the bases");
  expect(out_single[0] == ref[0] && out_single[1] == ref[1], "one at a time as the ladder");
}

// Both sides of one batch of base OTs, each drawing its secrets from a
// generator whose seed is secret: every value derived from it is too. The
// messages go to the peer and are public from there on.
struct BaseOtRun {
  Result<ot::BaseOtReceiverOutput, ecdsa::OtMessageError> received;
  Result<ot::BaseOtSenderKeys, ecdsa::OtMessageError> sent;
};

BaseOtRun run_base_ot(const mpc::UcTag& tau) {
  auto receiver_seed = random_array<32>();
  auto sender_seed = random_array<32>();
  secret(receiver_seed);
  secret(sender_seed);
  crypto::ChaCha8Rng receiver_rng(receiver_seed);
  crypto::ChaCha8Rng sender_rng(sender_seed);
  ot::BatchOtReceiver receiver(tau, receiver_rng);
  ot::BatchOtSender sender(tau, sender_rng);
  ot::BatchOtPrograms programs = receiver.message();
  ot::BatchOtPublicKeys keys = sender.message();
  reveal(programs.programs.data(), programs.programs.size());
  reveal(keys);
  return BaseOtRun{std::move(receiver).finish(keys), std::move(sender).finish(programs)};
}

LUMENAR_CTIME("base OT, both sides") {
  const mpc::UcTag tau = random_array<32>();
  BaseOtRun run = run_base_ot(tau);
  expect(run.received.ok() && run.sent.ok(), "both sides finish");
  if (!run.received.ok() || !run.sent.ok()) return;
  bool all_match = true;
  for (std::size_t i = 0; i < ot::kBatchOtCount; ++i) {
    const ot::BaseOtRecord& r = run.received->records[i];
    const ot::BaseOtKeyPair& k = run.sent->keys[i];
    reveal(r.key.data(), 32);
    reveal(r.choice);
    reveal(k.key0.data(), 32);
    reveal(k.key1.data(), 32);
    all_match = all_match && r.key == (r.choice ? k.key1 : k.key0);
  }
  expect(all_match, "every receiver key is the sender's key of its choice");
}

// The OT extension on top: its set-up from the base OT's secret outputs,
// then both sides of one extension, down to the random OTs' rows.
struct OteRun {
  ecdsa::ote::OteReceiverRows receiver;
  ecdsa::ote::OteSenderRows sender;
};

std::optional<OteRun> run_ote() {
  namespace ote = ecdsa::ote;
  const mpc::UcTag tau = random_array<32>();
  BaseOtRun run = run_base_ot(tau);
  expect(run.received.ok() && run.sent.ok(), "the base OT finishes");
  if (!run.received.ok() || !run.sent.ok()) return std::nullopt;
  // The extension receiver R is the base OT's sender.
  ote::OteReceiverSetupResult r_setup = ote::ote_receiver_setup_from_base_ot(*run.sent);
  reveal(r_setup.message);
  const ote::OteSenderSetup s_setup = ote::ote_sender_setup_from_base_ot(*run.received, r_setup.message);
  const mpc::UcTag ext_tau = random_array<32>();
  ote::OteReceiverExtension r_ext = ote::ote_receiver_extend(r_setup.setup, ext_tau);
  reveal(r_ext.corrections);
  reveal(r_ext.check);
  auto s_ext = ote::OteSenderExtension::receive_corrections(s_setup, ext_tau, r_ext.corrections);
  expect(s_ext.ok(), "the sender takes the corrections");
  if (!s_ext.ok()) return std::nullopt;
  auto s_rows = std::move(*s_ext).receive_check(r_ext.check);
  expect(s_rows.ok(), "the sender accepts the check");
  if (!s_rows.ok()) return std::nullopt;
  return OteRun{std::move(r_ext.rows), std::move(*s_rows)};
}

LUMENAR_CTIME("OT extension, both sides") {
  namespace ote = ecdsa::ote;
  auto run = run_ote();
  if (!run) return;
  bool all_match = true;
  ote::OteReceiverRow r_row;
  ote::OteSenderRow s_row;
  std::size_t rows = 0;
  while (run->receiver.next(r_row) && run->sender.next(s_row)) {
    reveal(r_row.choice);
    reveal(r_row.seed.data(), 16);
    reveal(s_row.seed0.data(), 16);
    reveal(s_row.seed1.data(), 16);
    all_match = all_match && r_row.seed == (r_row.choice ? s_row.seed1 : s_row.seed0);
    ++rows;
  }
  expect(all_match && rows == ote::kOtCount, "every row is the sender's seed of its choice");
}

// The random vector OLE on the extension's rows, with secret inputs x and a
// generator of secret seed: c_i + d_i = x_i b.
LUMENAR_CTIME("random vector OLE, both sides") {
  namespace rv = ecdsa::rvole;
  auto run = run_ote();
  if (!run) return;
  constexpr std::size_t kWidth = 4;
  rv::RvoleSenderPads s_pads = rv::rvole_sender_pads(run->sender, kWidth);
  rv::RvoleReceiverPads r_pads = rv::rvole_receiver_pads(run->receiver, kWidth);
  std::vector<crypto::Scalar> x;
  for (std::size_t i = 0; i < kWidth; ++i) x.push_back(crypto::Scalar::random());
  std::vector<crypto::Scalar> x_plain = x;
  secret(x.data(), x.size() * sizeof(crypto::Scalar));
  auto seed = random_array<32>();
  secret(seed);
  crypto::ChaCha8Rng rng(seed);
  const mpc::UcTag tag = random_array<32>();
  crypto::Scalar b = r_pads.b;
  auto round = rv::random_vole(std::move(s_pads), x, tag, rng);
  expect(round.ok(), "the sender's round");
  if (!round.ok()) return;
  rv::RvoleMessage& message = round->message;
  reveal(message.corrections.data(), message.corrections.size());
  reveal(message.eta0);
  reveal(message.eta1);
  reveal(message.digest);
  auto d = rv::rvole_receiver_round(std::move(r_pads), tag, message);
  // Accepting the digest is the protocol's public outcome.
  bool accepted = d.ok();
  reveal(accepted);
  expect(accepted, "the receiver accepts the round");
  if (!accepted) return;
  reveal(b);
  bool all_match = d->size() == kWidth && round->c.size() == kWidth;
  for (std::size_t i = 0; all_match && i < kWidth; ++i) {
    reveal(round->c[i]);
    reveal((*d)[i]);
    all_match = round->c[i] + (*d)[i] == x_plain[i] * b;
  }
  expect(all_match, "c + d = x b");
}

// ---- GF(2^128) of the OT extension ----

LUMENAR_CTIME("gf128 multiplication") {
  using ecdsa::ote::detail::Gf128;
  namespace gd = ecdsa::ote::detail;
  auto ab = random_array<16>();
  auto bb = random_array<16>();
  const Gf128 pa = gd::gf128_load(ab);
  const Gf128 pb = gd::gf128_load(bb);
  // (a + b) b = a b + b^2, and the product of x^127 and x: x^128 = x^7 + x^2 + x + 1.
  const Gf128 ref = gd::gf128_mul_portable(pa, pb);
  secret(ab);
  secret(bb);
  const Gf128 a = gd::gf128_load(ab);
  const Gf128 b = gd::gf128_load(bb);
  Gf128 sum = a;
  sum ^= b;
  Gf128 lhs = gd::gf128_mul_portable(sum, b);
  Gf128 rhs = gd::gf128_mul_portable(a, b);
  rhs ^= gd::gf128_mul_portable(b, b);
  Gf128 dispatched = gd::gf128_mul(a, b);
  Gf128 clmul = gd::gf128_has_clmul() ? gd::gf128_mul_clmul(a, b) : ref;
  std::array<std::uint8_t, 16> stored;
  gd::gf128_store(stored, rhs);
  reveal(lhs);
  reveal(rhs);
  reveal(dispatched);
  reveal(clmul);
  reveal(stored);
  expect(lhs == rhs && gd::gf128_load(stored) == rhs, "(a + b) b = a b + b^2");
  expect(dispatched == ref && clmul == ref, "the carry-less instruction as the portable code");
  const Gf128 top{0, std::uint64_t{1} << 63};
  Gf128 x{2, 0};
  secret(x);
  Gf128 wrap = gd::gf128_mul_portable(top, x);
  reveal(wrap);
  expect(wrap == Gf128{0x87, 0}, "x^128 = x^7 + x^2 + x + 1");
}

LUMENAR_CTIME("bit matrix transposition") {
  namespace gd = ecdsa::ote::detail;
  std::uint64_t m[64];
  random_bytes(std::span(reinterpret_cast<std::uint8_t*>(m), sizeof m));
  std::uint64_t ref[64];
  std::memcpy(ref, m, sizeof m);
  secret(m);
  gd::transpose64(m);
  const std::uint64_t spread = gd::interleave32(m[0], m[1]);
  gd::transpose64(m);
  reveal(m);
  reveal(spread);
  expect(std::memcmp(m, ref, sizeof m) == 0, "transposing twice gives the matrix back");
}

// The legacy generation's OT extension (its GF(2^64) multiply and reduce,
// and its use of GF(2^128)) gets its routines here, or in a legacy_ctime.cpp
// beside this file, once it lands.

// ---- Scalars modulo n of the RVOLE ----

LUMENAR_CTIME("rvole scalars modulo n") {
  namespace rd = ecdsa::rvole::detail;
  auto scalar = [] {
    for (;;) {
      const auto b = random_array<32>();
      if (auto s = crypto::Scalar::from_bytes(b)) return *s;
    }
  };
  const crypto::Scalar pa = scalar();
  const crypto::Scalar pb = scalar();
  Bytes32 ab, bb, ref_sum, ref_diff, ref_prod, ref_neg;
  pa.write_bytes(ab);
  pb.write_bytes(bb);
  (pa + pb).write_bytes(ref_sum);
  (pa - pb).write_bytes(ref_diff);
  (pa * pb).write_bytes(ref_prod);
  (-pa).write_bytes(ref_neg);
  secret(ab);
  secret(bb);
  const rd::U256 a = rd::load_be(ab.data());
  const rd::U256 b = rd::load_be(bb.data());
  std::uint64_t bit = random_array<1>()[0] & 1;
  secret(bit);
  Bytes32 sum, diff, prod, neg, acc_bytes;
  rd::store_be(sum.data(), rd::add(a, b));
  rd::store_be(diff.data(), rd::sub(a, b));
  rd::store_be(prod.data(), rd::mul(a, b));
  rd::store_be(neg.data(), rd::neg(a));
  // a b + b a + (a or 0), accumulated wide and reduced once.
  rd::Wide acc;
  acc.add_product(a, b);
  acc.add_product(b, a);
  acc.add_value(rd::and_bit(a, bit));
  rd::store_be(acc_bytes.data(), acc.reduce());
  reveal(sum);
  reveal(diff);
  reveal(prod);
  reveal(neg);
  reveal(acc_bytes);
  reveal(bit);
  Bytes32 ref_acc;
  (pa * pb + pb * pa + (bit ? pa : crypto::Scalar::zero())).write_bytes(ref_acc);
  expect(sum == ref_sum && diff == ref_diff && prod == ref_prod && neg == ref_neg,
         "sum, difference, product and negation as libsecp256k1 computes them");
  expect(acc_bytes == ref_acc, "a wide sum of products");
}

// ---- Extended private keys as text ----

LUMENAR_CTIME("extended private key text") {
  // BIP32 test vector 1, the master key.
  static constexpr std::string_view kXprv =
      "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
  auto decoded = ecdsa::decode_xprv(kXprv);
  expect(decoded.ok(), "the vector decodes");
  if (!decoded.ok()) return;
  ecdsa::ExtendedPrivateKey key = *decoded;
  secret(key.key);
  secret(key.chain_code);
  const SecretString text = ecdsa::encode_xprv(key);
  reveal(text.data(), text.size());
  expect(std::string_view(text) == kXprv, "the BIP32 master key");
  // And back from a secret text.
  std::string secret_text(kXprv);
  secret(secret_text.data(), secret_text.size());
  auto back = ecdsa::decode_xprv(secret_text);
  const bool ok = back.ok();
  expect(ok, "the secret text decodes");
  if (!ok) return;
  Bytes32 k, ref_k;
  back->key.write_bytes(k);
  decoded->key.write_bytes(ref_k);
  reveal(k);
  reveal(back->chain_code);
  expect(k == ref_k && back->chain_code == decoded->chain_code, "key and chain code");
}

}  // namespace
}  // namespace lumenar::ctime

// OT-extension set-up: 64 GGM trees of depth 2 from 128 base OTs. Base OT j
// carries level 1 of tree j and base OT j + 64 level 2, so S misses exactly
// one leaf per tree, at p_j = 2(1 - c_j) + (1 - c_(j+64)).
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "base/secret.hpp"
#include "ecdsa/ote.hpp"

namespace lumenar::ecdsa::ote {

namespace {

const crypto::Blake3& doubling_hasher() {
  static const crypto::Blake3 h = crypto::Blake3::derive_key(kDoublingPrgContext);
  return h;
}
const crypto::Blake3& tripling_hasher() {
  static const crypto::Blake3 h = crypto::Blake3::derive_key(kTriplingPrgContext);
  return h;
}
const crypto::Blake3& pprf_hasher() {
  static const crypto::Blake3 h = crypto::Blake3::derive_key(kPprfHashContext);
  return h;
}

void xor_into(std::span<std::uint8_t, 32> out, std::span<const std::uint8_t, 32> a) {
  for (std::size_t i = 0; i < 32; ++i) out[i] ^= a[i];
}

// out = (bit ? b : a), by mask.
void select32(std::span<std::uint8_t, 32> out, std::span<const std::uint8_t, 32> a,
              std::span<const std::uint8_t, 32> b, std::uint8_t bit) {
  const auto mask = static_cast<std::uint8_t>(0 - (bit & 1));
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(a[i] ^ (mask & (a[i] ^ b[i])));
}

// Copies `value` into out when `index == at`, by mask.
void place32(std::span<std::uint8_t, 32> out, std::span<const std::uint8_t, 32> value, std::uint8_t index,
             std::uint8_t at) {
  const std::uint8_t diff = static_cast<std::uint8_t>(index ^ at);
  const unsigned equal = ((static_cast<unsigned>(diff) - 1) >> 8) & 1;
  const auto mask = static_cast<std::uint8_t>(0u - equal);
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(out[i] ^ (mask & (out[i] ^ value[i])));
}

}  // namespace

GgmChildren ggm_doubling_prg(std::span<const std::uint8_t, 32> node) {
  crypto::Blake3 h = doubling_hasher();
  h.update(node);
  SecretArray<64> out;
  h.finalize_xof(out.span());
  GgmChildren children;
  std::copy(out.begin(), out.begin() + 32, children.left.begin());
  std::copy(out.begin() + 32, out.end(), children.right.begin());
  return children;
}

GgmLeafValues ggm_tripling_prg(std::span<const std::uint8_t, 32> leaf) {
  crypto::Blake3 h = tripling_hasher();
  h.update(leaf);
  SecretArray<96> out;
  h.finalize_xof(out.span());
  GgmLeafValues v;
  std::copy(out.begin(), out.begin() + 32, v.h.begin());
  std::copy(out.begin() + 32, out.begin() + 64, v.x.begin());
  std::copy(out.begin() + 64, out.end(), v.seed.begin());
  return v;
}

Bytes32 pprf_hash(const std::array<Bytes32, kLeaves>& h, const std::array<Bytes32, kLeaves>& x) {
  crypto::Blake3 hasher = pprf_hasher();
  for (std::size_t i = 0; i < kLeaves; ++i) {
    hasher.update(h[i]);
    hasher.update(x[i]);
  }
  return hasher.finalize();
}

OteReceiverSetupResult ote_receiver_setup_from_base_ot(const ot::BaseOtSenderKeys& keys) {
  OteReceiverSetupResult out;
  out.setup.batch_hash = keys.batch_hash;
  for (std::size_t j = 0; j < kTrees; ++j) {
    const auto& level1 = keys.keys[j];
    const auto& level2 = keys.keys[j + kTrees];
    const GgmChildren c0 = ggm_doubling_prg(level1.key0.span());
    const GgmChildren c1 = ggm_doubling_prg(level1.key1.span());
    // The left children under key 0 of OT j + 64, the right ones under key 1.
    auto& e0 = out.message.encrypted[2 * j];
    auto& e1 = out.message.encrypted[2 * j + 1];
    std::copy(level2.key0.begin(), level2.key0.end(), e0.begin());
    xor_into(e0, c0.left.span());
    xor_into(e0, c1.left.span());
    std::copy(level2.key1.begin(), level2.key1.end(), e1.begin());
    xor_into(e1, c0.right.span());
    xor_into(e1, c1.right.span());

    const SecretArray<32>* leaves[kLeaves] = {&c0.left, &c0.right, &c1.left, &c1.right};
    std::array<Bytes32, kLeaves> hs;
    std::array<Bytes32, kLeaves> xs;
    Bytes32 sh{};
    Bytes32 sx{};
    for (std::size_t x = 0; x < kLeaves; ++x) {
      GgmLeafValues v = ggm_tripling_prg(leaves[x]->span());
      hs[x] = v.h;
      xs[x] = v.x;
      xor_into(sh, v.h);
      xor_into(sx, v.x);
      out.setup.seeds[kLeaves * j + x] = v.seed;
    }
    out.message.hashes[j] = pprf_hash(hs, xs);
    out.message.sums[2 * j] = sh;
    out.message.sums[2 * j + 1] = sx;
  }
  return out;
}

OteSenderSetup ote_sender_setup_from_base_ot(const ot::BaseOtReceiverOutput& base, const PprfTreeMessage& message) {
  OteSenderSetup out;
  out.batch_hash = base.batch_hash;
  out.received_hashes = message.hashes;
  for (std::size_t j = 0; j < kTrees; ++j) {
    const std::uint8_t c1 = base.records[j].choice & 1;
    const std::uint8_t c2 = base.records[j + kTrees].choice & 1;
    // Node c1 of level 1 is known; its children are leaves 2c1 and 2c1 + 1.
    const GgmChildren known = ggm_doubling_prg(base.records[j].key.span());
    // Child c2 of the other node: k_(j+64) XOR E{c2} XOR (L or R).
    SecretArray<32> other;
    select32(other.span(), message.encrypted[2 * j], message.encrypted[2 * j + 1], c2);
    xor_into(other.span(), base.records[j + kTrees].key.span());
    SecretArray<32> side;
    select32(side.span(), known.left.span(), known.right.span(), c2);
    xor_into(other.span(), side.span());

    const auto pos_left = static_cast<std::uint8_t>(2 * c1);
    const auto pos_right = static_cast<std::uint8_t>(2 * c1 + 1);
    const auto pos_other = static_cast<std::uint8_t>(2 * (1 - c1) + c2);
    const auto punctured = static_cast<std::uint8_t>(2 * (1 - c1) + (1 - c2));

    const GgmLeafValues v_left = ggm_tripling_prg(known.left.span());
    const GgmLeafValues v_right = ggm_tripling_prg(known.right.span());
    const GgmLeafValues v_other = ggm_tripling_prg(other.span());
    Bytes32 hp = message.sums[2 * j];
    Bytes32 xp = message.sums[2 * j + 1];
    for (const GgmLeafValues* v : {&v_left, &v_right, &v_other}) {
      xor_into(hp, v->h);
      xor_into(xp, v->x);
    }

    // Every slot is written from every candidate by mask, so the positions
    // (secret choice bits) steer no branch and no address.
    std::array<Bytes32, kLeaves> hs{};
    std::array<Bytes32, kLeaves> xs{};
    PuncturedTree& tree = out.trees[j];
    for (std::uint8_t slot = 0; slot < kLeaves; ++slot) {
      place32(hs[slot], v_left.h, slot, pos_left);
      place32(hs[slot], v_right.h, slot, pos_right);
      place32(hs[slot], v_other.h, slot, pos_other);
      place32(hs[slot], hp, slot, punctured);
      place32(xs[slot], v_left.x, slot, pos_left);
      place32(xs[slot], v_right.x, slot, pos_right);
      place32(xs[slot], v_other.x, slot, pos_other);
      place32(xs[slot], xp, slot, punctured);
      place32(tree.seeds[slot].span(), v_left.seed.span(), slot, pos_left);
      place32(tree.seeds[slot].span(), v_right.seed.span(), slot, pos_right);
      place32(tree.seeds[slot].span(), v_other.seed.span(), slot, pos_other);
    }
    tree.punctured = punctured;
    out.computed_hashes[j] = pprf_hash(hs, xs);
  }
  return out;
}

}  // namespace lumenar::ecdsa::ote

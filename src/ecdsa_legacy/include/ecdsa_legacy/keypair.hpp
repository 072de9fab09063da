// The key share one party holds in the legacy ECDSA generation, and the
// pairwise multiplier state that older stored shares may carry with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keys.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::ecdsa_legacy {

// Byte for byte the record of the current generation's key pair: 103 bytes,
// secret (32, big-endian), public key (33, compressed), chain code (32),
// party id, threshold, party count (u16 little-endian each).
struct LegacyKeyPair {
  static constexpr std::size_t kRecordSize = 103;

  // The party's share x_i of the private key; wiped when dropped.
  crypto::Scalar secret;
  // The group public key, the same at every party; never the identity.
  crypto::Point public_key;
  std::array<std::uint8_t, 32> chain_code{};
  mpc::PartyId party_id;
  mpc::NumberOfParties threshold;
  mpc::NumberOfParties party_count;

  LUMENAR_PELLAM_FIELDS(secret, public_key, chain_code, party_id, threshold, party_count)
  // A public key at infinity is refused as an invalid point.
  static Result<LegacyKeyPair, pellam::PellamError> pellam_read(pellam::Reader& r);

  friend bool operator==(const LegacyKeyPair&, const LegacyKeyPair&) = default;
};

// LegacyKeyPair { secret: <redacted>, public_key: "02..", ... }; the secret never appears.
void debug_fmt(DebugWriter& w, const LegacyKeyPair& key_pair);

// The group key in its SEC1 forms. A key pair's key is never the identity.
std::array<std::uint8_t, 33> encode_point_compressed(const LegacyKeyPair& key_pair);
std::array<std::uint8_t, 65> encode_point_uncompressed(const LegacyKeyPair& key_pair);

// A key pair with the BIP32 position of its public key; a stored key pair
// sits at depth 0, child number 0, no parent.
struct LegacyExtendedKeyPair {
  LegacyKeyPair key_pair;
  std::uint32_t child_number = 0;
  ecdsa::Fingerprint parent_fingerprint{};
  std::uint8_t depth = 0;
};

// Non-hardened derivation of the group key along `path`, the tweak added to
// the own share, so that t derived shares are shares of the derived key.
// The derivation is that of the current generation (an invalid step ends
// it rather than moving on to the next index). None where that fails or the
// derived share would be zero. Id, threshold and count are kept.
std::optional<LegacyExtendedKeyPair> derive_legacy_keypair(const LegacyExtendedKeyPair& key,
                                                           std::span<const std::uint32_t> path);

// A scalar with whether it is non-zero, found without branching on it.
struct NonZeroScalar {
  crypto::Scalar value;
  bool nonzero = false;
};
NonZeroScalar nonzero_scalar_ct(const crypto::Scalar& s);

// One party's multiplier record, kept as opaque bytes of a fixed size: the
// share format stores it without looking inside. Wiped when dropped.
template <std::size_t N>
class MultiplierRecord {
  // The two record sizes, Alice's and Bob's; each has its own fields.
  static constexpr std::size_t kAliceSize = 12384;
  static constexpr std::size_t kBobSize = 8224;

 public:
  static constexpr std::size_t kSize = N;

  MultiplierRecord() : bytes_(N, 0) {}
  explicit MultiplierRecord(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {
    LUMENAR_ASSERT(bytes.size() == N, "Multiplier record of the wrong size. Bug!");
  }

  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
  std::span<std::uint8_t> bytes() noexcept { return bytes_; }

  friend bool operator==(const MultiplierRecord& a, const MultiplierRecord& b) noexcept {
    return constant_time_equal(a.bytes_, b.bytes_);
  }

  // ---- Fields of Alice's record (the smaller id of the pair) ----
  // received_pprf_hashes, computed_pprf_hashes, punctured_trees, setup_digest.

  std::span<const std::uint8_t, 32> received_pprf_hash(std::size_t tree) const requires(N == kAliceSize) {
    return field<32>(32 * checked_tree(tree));
  }
  std::span<std::uint8_t, 32> received_pprf_hash(std::size_t tree) requires(N == kAliceSize) {
    return field<32>(32 * checked_tree(tree));
  }
  std::span<const std::uint8_t, 32> computed_pprf_hash(std::size_t tree) const requires(N == kAliceSize) {
    return field<32>(2048 + 32 * checked_tree(tree));
  }
  std::span<std::uint8_t, 32> computed_pprf_hash(std::size_t tree) requires(N == kAliceSize) {
    return field<32>(2048 + 32 * checked_tree(tree));
  }
  // Four leaves (zero at the punctured one), then the punctured index.
  std::span<const std::uint8_t, 129> punctured_tree(std::size_t tree) const requires(N == kAliceSize) {
    return field<129>(4096 + 129 * checked_tree(tree));
  }
  std::span<std::uint8_t, 129> punctured_tree(std::size_t tree) requires(N == kAliceSize) {
    return field<129>(4096 + 129 * checked_tree(tree));
  }
  std::span<const std::uint8_t, 32> leaf(std::size_t tree, std::size_t index) const requires(N == kAliceSize) {
    return field<32>(4096 + 129 * checked_tree(tree) + 32 * checked_leaf(index));
  }
  std::span<std::uint8_t, 32> leaf(std::size_t tree, std::size_t index) requires(N == kAliceSize) {
    return field<32>(4096 + 129 * checked_tree(tree) + 32 * checked_leaf(index));
  }
  // 0 to 3 in a record this engine built; a stored record may hold any byte.
  std::uint8_t punctured_index(std::size_t tree) const requires(N == kAliceSize) {
    return bytes_.data()[4096 + 129 * checked_tree(tree) + 128];
  }
  void set_punctured_index(std::size_t tree, std::uint8_t index) requires(N == kAliceSize) {
    bytes_.data()[4096 + 129 * checked_tree(tree) + 128] = index;
  }

  // ---- Fields of Bob's record: every leaf of every tree, setup_digest ----

  std::span<const std::uint8_t, 32> leaf(std::size_t tree, std::size_t index) const requires(N == kBobSize) {
    return field<32>(128 * checked_tree(tree) + 32 * checked_leaf(index));
  }
  std::span<std::uint8_t, 32> leaf(std::size_t tree, std::size_t index) requires(N == kBobSize) {
    return field<32>(128 * checked_tree(tree) + 32 * checked_leaf(index));
  }

  // The last 32 bytes of either record.
  std::span<const std::uint8_t, 32> setup_digest() const { return field<32>(N - 32); }
  std::span<std::uint8_t, 32> setup_digest() { return field<32>(N - 32); }

 private:
  static constexpr std::size_t kTrees = 64;
  static constexpr std::size_t kLeaves = 4;

  // Indices come from the code's own loops, never from a message.
  static std::size_t checked_tree(std::size_t tree) {
    LUMENAR_ASSERT(tree < kTrees, "Tree index out of the record. Bug!");
    return tree;
  }
  static std::size_t checked_leaf(std::size_t index) {
    LUMENAR_ASSERT(index < kLeaves, "Leaf index out of the tree. Bug!");
    return index;
  }
  template <std::size_t Len>
  std::span<const std::uint8_t, Len> field(std::size_t offset) const {
    return std::span<const std::uint8_t, Len>(bytes_.data() + offset, Len);
  }
  template <std::size_t Len>
  std::span<std::uint8_t, Len> field(std::size_t offset) {
    return std::span<std::uint8_t, Len>(bytes_.data() + offset, Len);
  }

  SecretBytes bytes_;
};

// Alice's side: 64 x 32 bytes, 64 x 32 bytes, 64 x 129 bytes, 32 bytes.
using MultiplierRecordA = MultiplierRecord<12384>;
// Bob's side: 256 x 32 bytes, 32 bytes.
using MultiplierRecordB = MultiplierRecord<8224>;
// The names the multiplier's code uses.
using MulAlice = MultiplierRecordA;
using MulBob = MultiplierRecordB;

// The pairwise multiplier state of the legacy signer, by peer. Present or
// absent as a whole; shares written by this engine never carry it.
struct MultiplierMaps {
  mpc::PartyMap<MultiplierRecordA> map_a;
  mpc::PartyMap<MultiplierRecordB> map_b;

  LUMENAR_PELLAM_FIELDS(map_a, map_b)

  friend bool operator==(const MultiplierMaps&, const MultiplierMaps&) = default;
};

}  // namespace lumenar::ecdsa_legacy

namespace lumenar::pellam {

// The record's bytes as they are, no length.
template <std::size_t N>
struct Codec<ecdsa_legacy::MultiplierRecord<N>> {
  static constexpr std::size_t heap_size = N;
  static std::size_t size(const ecdsa_legacy::MultiplierRecord<N>&) { return N; }
  static Result<void, PellamWriteError> write(Writer& w, const ecdsa_legacy::MultiplierRecord<N>& v) {
    w.bytes(v.bytes());
    return {};
  }
  static Result<ecdsa_legacy::MultiplierRecord<N>, PellamError> read(Reader& r) {
    const auto bytes = LUMENAR_TRY(r.fixed(N));
    return ecdsa_legacy::MultiplierRecord<N>(bytes);
  }
};

}  // namespace lumenar::pellam

// Local key utilities of the FROST Ed25519 scheme: non-hardened child
// derivation of a group key, a whole private key as a one-party share,
// and the whole key summed back from weighted shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/ed25519.hpp"
#include "frost_ed25519/errors.hpp"
#include "frost_ed25519/key_share.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::frost_ed25519 {

// ---- Child derivation ----
//
// Not BIP32-Ed25519 nor SLIP-10: per step, I = HMAC-SHA512(chain code,
// A || index big-endian), expanded once more as HKDF-SHA512 with empty
// info; the chain code is the first half of T1, the tweak T2 reduced mod l,
// and the child key A + tweak B.

struct Ed25519ExtendedPublicKey {
  crypto::EdPoint public_key;
  std::array<std::uint8_t, 32> chain_code{};
  std::uint32_t child_number = 0;
  std::array<std::uint8_t, 4> parent_fingerprint{};
  std::uint8_t depth = 0;

  friend bool operator==(const Ed25519ExtendedPublicKey&, const Ed25519ExtendedPublicKey&) = default;
};

// The derived node and the sum of the step tweaks (zero for an empty path).
struct DerivedKey {
  Ed25519ExtendedPublicKey key;
  crypto::EdScalar tweak;
};

// Nullopt for a hardened index (2^31 or above), a step past depth 255, a
// step tweak of zero or a child key at the identity.
std::optional<DerivedKey> derive_child_key(const Ed25519ExtendedPublicKey& key, std::span<const std::uint32_t> path);

// A party's share moved along `path` from depth 0: the group key and chain
// code derived, the path's tweak added to the secret (the shares of any
// threshold still interpolate, since the Lagrange weights sum to one); the
// id and counts kept. Nullopt when the path fails or the secret comes out zero.
std::optional<FrostKeyShare> derive_key_share(const FrostKeyShare& share, std::span<const std::uint32_t> path);

// The first 4 bytes of RIPEMD-160(SHA-256(compressed key)).
std::array<std::uint8_t, 4> ed25519_fingerprint(const crypto::EdPoint& key);

// ---- Import ----

struct Ed25519PrivateKey {
  enum class Form : std::uint8_t {
    Seed,  // an RFC 8032 private key: SHA-512, clamped, reduced
    Raw,   // the secret scalar itself, little-endian, canonical
  };
  Form form = Form::Seed;
  SecretArray<32> bytes;
};

// The refusal of signing_key_from_private_key; it carries nothing.
struct InvalidEd25519PrivateKey {};

// The one-party share (id 1, one party, threshold 1) of the key. Fails for
// a raw scalar not below l and for a zero scalar.
Result<FrostKeyShare, InvalidEd25519PrivateKey> signing_key_from_private_key(
    const Ed25519PrivateKey& key, const std::array<std::uint8_t, 32>& chain_code);

// ---- Extraction ----

struct Ed25519ExtendedPrivateKey {
  crypto::EdScalar key;
  std::array<std::uint8_t, 32> chain_code{};
  std::uint32_t child_number = 0;
  std::array<std::uint8_t, 4> parent_fingerprint{};
  std::uint8_t depth = 0;
};

// A weighted share another party sent to the extracting party.
struct ExtractionShare {
  mpc::PartyId sender;
  crypto::EdScalar weighted_share;
};

// The whole key: the own weighted share plus every received one, which
// must be threshold - 1 of them (InvalidAmountOfSecretSharesForRecovery
// otherwise) and must sum to the group key's scalar (ReceivedInvalidPrivateKey).
Result<Ed25519ExtendedPrivateKey, FrostError> extract_private_key(const FrostKeyShare& key_share,
                                                                  const crypto::EdScalar& own_weighted_share,
                                                                  std::vector<ExtractionShare> received);

// The 78-byte extended-key record (version 04 20 B9 00, the key's scalar
// little-endian at offset 46) in base58 with checksum, at most 112 characters.
SecretString encode_ed25519_xprv(const Ed25519ExtendedPrivateKey& key);

}  // namespace lumenar::frost_ed25519

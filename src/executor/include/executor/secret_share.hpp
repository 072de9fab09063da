// The stored key shares of the three schemes: what a party keeps between
// operations, as the `secret_share` text (lowercase hex of the bytes below,
// either case read).
//
//   ECDSA    u32 format 0..3, key part, transport secret, party key map
//   Ed25519  u32 format 0..2, key part, transport secret, party key map
//   exportable  variant tag 0, ExportableKeyShare, transport secret, map
//
// Formats 0 and 1 of ECDSA and Ed25519 are the fixed-width record format
// with 64-bit lengths (written by older engines; read, never produced by an
// operation); the others are the compact encoding. Every share is decoded
// afresh at each use and converted in memory; conversions are never written
// back.
//
// Share texts are hostile input. Beyond the per-field checks of each format
// the readers refuse a share that could not be used safely: a threshold
// above the party count, a party count or threshold above 8192, a party map
// of more than 8192 entries, and a party map that does not list this
// party's transport key under its own id and under no other, or that lists
// one transport key under two ids.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keypair.hpp"
#include "ecdsa/keys.hpp"
#include "ecdsa_legacy/keypair.hpp"
#include "frost_ed25519/key_share.hpp"
#include "mpc_infra/party.hpp"
#include "noise_kk/noise.hpp"
#include "pellam/curves.hpp"
#include "pellam/error.hpp"

namespace lumenar::executor {

// Every party's X25519 transport public key, the own one included.
using PartyPublicKeyMap = mpc::PartyMap<pellam::X25519PublicKey>;

// A share's text; every buffer it used is wiped when released.
using ShareText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// ---- Reader error ----

// The one text for every failure inside the fixed-width part of formats 0
// and 1 (the format's decoder never said more).
inline constexpr std::string_view kFixedWidthDecodeFailed = "Fixed-width record decoding failed";
// The stored transport secret gives no X25519 key pair (it is all zeros).
inline constexpr std::string_view kInvalidPrivateKey = "Invalid private key";
// Refusals of shares whose fields decode but do not fit together.
inline constexpr std::string_view kThresholdAboveParties = "Threshold is greater than the number of parties";
inline constexpr std::string_view kTooManyMapEntries = "Too many parties in the party map";
inline constexpr std::string_view kOwnIdNotInMap = "Own party id is missing from the party map";
inline constexpr std::string_view kOwnKeyMismatch = "Own transport key does not match the party map";
inline constexpr std::string_view kOwnKeyUnderOtherId = "Own transport key is listed under another party id";
inline constexpr std::string_view kRepeatedKey = "A transport key is listed under two party ids";

// Why a share text was refused. No variant carries input bytes, so a
// refused share never leaks into a log.
class SecretShareDecodeError final : public lumenar::Error {
 public:
  enum class Kind : std::uint8_t { InvalidHex, InvalidShare };

  static SecretShareDecodeError invalid_hex() noexcept { return SecretShareDecodeError(Kind::InvalidHex, {}); }
  static SecretShareDecodeError invalid_share(pellam::PellamError inner) noexcept {
    return SecretShareDecodeError(Kind::InvalidShare, inner);
  }

  Kind kind() const noexcept { return kind_; }
  // The decoding failure of InvalidShare.
  const std::optional<pellam::PellamError>& inner() const noexcept { return inner_; }

  // "Invalid hex encoding" / "Invalid secret share: {inner}"
  void display(std::string& out) const override;
  // InvalidHex / InvalidShare(OutOfBounds)
  void debug(DebugWriter& w) const override;
  const lumenar::Error* source() const noexcept override;

  friend bool operator==(const SecretShareDecodeError& a, const SecretShareDecodeError& b) noexcept {
    return a.kind_ == b.kind_ && a.inner_ == b.inner_;
  }

 private:
  SecretShareDecodeError(Kind kind, std::optional<pellam::PellamError> inner) noexcept
      : kind_(kind), inner_(inner) {}
  Kind kind_;
  std::optional<pellam::PellamError> inner_;
};

// The name the interface layer knows it by.
using SecretShareTextError = SecretShareDecodeError;

// ---- ECDSA ----

namespace ecdsa_share {

// Format 0: no chain code.
struct SecretShareV1 {
  crypto::Scalar secret_share;
  crypto::Point public_key;  // never the identity
  mpc::PartyId party_id;
  mpc::NumberOfParties threshold;
  mpc::NumberOfParties party_count;

  friend bool operator==(const SecretShareV1&, const SecretShareV1&) = default;
};

// Format 1: format 0 with the chain code.
struct SecretShareV2 {
  crypto::Scalar secret_share;
  crypto::Point public_key;  // never the identity
  std::array<std::uint8_t, 32> chain_code{};
  mpc::PartyId party_id;
  mpc::NumberOfParties threshold;
  mpc::NumberOfParties party_count;

  friend bool operator==(const SecretShareV2&, const SecretShareV2&) = default;
};

// Format 2: a key pair of the legacy generation, possibly with the legacy
// signer's multiplier state (never written by this engine).
struct Legacy {
  ecdsa_legacy::LegacyKeyPair key_pair;
  std::optional<ecdsa_legacy::MultiplierMaps> multiplier_maps;

  friend bool operator==(const Legacy&, const Legacy&) = default;
};

// Format 3: a key pair of the current generation.
using Latest = ecdsa::KeyPair;

}  // namespace ecdsa_share

struct EcdsaSecretShare {
  // The alternative's index is the format number.
  using Key = std::variant<ecdsa_share::SecretShareV1, ecdsa_share::SecretShareV2, ecdsa_share::Legacy,
                           ecdsa_share::Latest>;

  Key key;
  noise::TransportKeypair transport_keypair;
  PartyPublicKeyMap partyid_pubkey_map;

  std::uint32_t format() const noexcept { return static_cast<std::uint32_t>(key.index()); }
  const crypto::Point& public_key() const noexcept;
  mpc::PartyId party_id() const noexcept;
  mpc::NumberOfParties threshold() const noexcept;
  mpc::NumberOfParties party_count() const noexcept;

  friend bool operator==(const EcdsaSecretShare& a, const EcdsaSecretShare& b);
};

// Lowercase hex of the share in its own format. Formats 0 and 1 write the
// public key as length 33 and its compressed form, and their map in
// ascending id order (any order is valid there).
ShareText encode_ecdsa_key_share(const EcdsaSecretShare& share);
Result<EcdsaSecretShare, SecretShareDecodeError> decode_ecdsa_secret_share(std::string_view text);

// The chain code a format-0 share never had: BLAKE3 key derivation with
// "ECDSA SecretShareV1->V2 chaincode" over the 65-byte uncompressed group
// key, so every party of the key derives the same one.
ecdsa_share::SecretShareV2 ecdsa_share_v1_to_v2_chaincode(const ecdsa_share::SecretShareV1& share);

// The current generation's key pair of a share of any format.
ecdsa::KeyPair convert_share_to_keypair(const EcdsaSecretShare& share);
// The legacy generation's key pair; none for format 3, which is too new for it.
std::optional<ecdsa_legacy::LegacyKeyPair> convert_share_to_legacy_keypair(const EcdsaSecretShare& share);

// The group key as 65-byte uncompressed SEC1, whatever the format.
std::array<std::uint8_t, 65> uncompressed_public_key(const EcdsaSecretShare& share);

// A share's key pair moved along a derivation path, with where it now sits.
struct ExtendedKeyPair {
  ecdsa::KeyPair key_pair;
  std::uint32_t child_number = 0;
  ecdsa::Fingerprint parent_fingerprint{};
  std::uint8_t depth = 0;
};

// Converts the share and derives its key pair along `path` from depth 0:
// the derived group key and chain code, the secret share plus the path's
// tweak, the same id and counts. None when the path cannot be derived
// (a hardened index, past depth 255, an invalid step) or the derived share
// would be zero; the caller reports that as an invalid derivation path. The
// empty path gives the share's own key pair.
std::optional<ExtendedKeyPair> derive_share_keypair(const EcdsaSecretShare& share,
                                                    std::span<const std::uint32_t> path);

// ---- Ed25519 ----

namespace ed25519_share {

// Format 0: no chain code.
struct SecretShareV1 {
  crypto::EdPoint public_key;
  crypto::EdScalar secret_share;
  mpc::PartyId party_id;
  mpc::NumberOfParties party_count;
  mpc::NumberOfParties threshold;

  friend bool operator==(const SecretShareV1&, const SecretShareV1&) = default;
};

// Format 1: the fields of a FrostKeyShare in the fixed-width format.
struct SecretShareV2 {
  crypto::EdPoint public_key;
  std::array<std::uint8_t, 32> chain_code{};
  crypto::EdScalar secret_share;
  mpc::PartyId party_id;
  mpc::NumberOfParties party_count;
  mpc::NumberOfParties threshold;

  friend bool operator==(const SecretShareV2&, const SecretShareV2&) = default;
};

// Format 2.
using Latest = frost_ed25519::FrostKeyShare;

}  // namespace ed25519_share

struct Ed25519SecretShare {
  // The alternative's index is the format number.
  using Key = std::variant<ed25519_share::SecretShareV1, ed25519_share::SecretShareV2, ed25519_share::Latest>;

  Key key;
  noise::TransportKeypair transport_keypair;
  PartyPublicKeyMap partyid_pubkey_map;

  std::uint32_t format() const noexcept { return static_cast<std::uint32_t>(key.index()); }
  const crypto::EdPoint& public_key() const noexcept;
  mpc::PartyId party_id() const noexcept;
  mpc::NumberOfParties party_count() const noexcept;
  mpc::NumberOfParties threshold() const noexcept;

  friend bool operator==(const Ed25519SecretShare& a, const Ed25519SecretShare& b);
};

ShareText encode_ed25519_key_share(const Ed25519SecretShare& share);
Result<Ed25519SecretShare, SecretShareDecodeError> decode_ed25519_secret_share(std::string_view text);

// The chain code of a format-0 share: BLAKE3 key derivation with
// "Ed25519 SecretShareV1->V2 chaincode" over the compressed group key.
std::array<std::uint8_t, 32> ed25519_v1_chain_code(const crypto::EdPoint& public_key);
// The FrostKeyShare of a share of any format, format 0 with its derived chain code.
frost_ed25519::FrostKeyShare ed25519_share_v1_to_v2_chaincode(const Ed25519SecretShare& share);

// ---- Exportable Ed25519 ----

struct ExportableEd25519SecretShare {
  frost_ed25519::ExportableKeyShare key_share;
  noise::TransportKeypair transport_keypair;
  PartyPublicKeyMap partyid_pubkey_map;

  const crypto::EdPoint& public_key() const noexcept { return key_share.key_share.group_public_key; }
  mpc::NumberOfParties party_count() const noexcept { return key_share.party_count; }
  mpc::NumberOfParties threshold() const noexcept { return key_share.threshold; }

  friend bool operator==(const ExportableEd25519SecretShare& a, const ExportableEd25519SecretShare& b);
};

ShareText encode_exportable_key_share(const ExportableEd25519SecretShare& share);
// Besides the party checks above, both parts must name this party by the
// same id: the one its transport key has in the map.
Result<ExportableEd25519SecretShare, SecretShareDecodeError> decode_exportable_secret_share(std::string_view text);

}  // namespace lumenar::executor

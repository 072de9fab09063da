// Local key utilities of the current ECDSA generation: SEC1 point forms,
// non-hardened child derivation of the group key, extended private keys in
// their Base58Check text form, DER signatures and one-party key pairs for
// import. Pure functions of their arguments: no randomness, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/base58.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keypair.hpp"

namespace lumenar::ecdsa {

using ChainCode = std::array<std::uint8_t, 32>;
using Fingerprint = std::array<std::uint8_t, 4>;
// Child indices; only those below kHardenedIndex can be derived from a public key.
using DerivationPath = std::vector<std::uint32_t>;

inline constexpr std::uint32_t kHardenedIndex = 0x80000000u;
// Version bytes 04 88 AD E4 of a mainnet extended private key.
inline constexpr std::uint32_t kXprvVersion = 0x0488ADE4u;
inline constexpr std::size_t kXprvRecordSize = 78;
// Base58 of 82 bytes (record and checksum) never needs more characters.
inline constexpr std::size_t kXprvMaxTextSize = 112;

using lumenar::SecretString;

// SEC1 02/03 + x. The identity has no such form: asking for it is a bug.
std::array<std::uint8_t, 33> encode_point_compressed(const crypto::Point& point);
// SEC1 04 + x + y. The identity has no such form: asking for it is a bug.
std::array<std::uint8_t, 65> encode_point_uncompressed(const crypto::Point& point);

// The first 4 bytes of RIPEMD-160(SHA-256(compressed point)): how a child
// names its parent.
Fingerprint key_fingerprint(const crypto::Point& point);

struct ExtendedPublicKey {
  ChainCode chain_code{};
  crypto::Point public_key;
  std::uint32_t child_number = 0;
  Fingerprint parent_fingerprint{};
  std::uint8_t depth = 0;

  friend bool operator==(const ExtendedPublicKey&, const ExtendedPublicKey&) = default;
};

struct DerivedPublicKey {
  ExtendedPublicKey key;
  // The sum of the steps' left halves mod n: what every share holder adds
  // to its share to hold a share of the child key.
  crypto::Scalar tweak;
};

// Non-hardened public derivation, one step per index. Fails (nullopt,
// without saying why) on a hardened index, on a step past depth 255, on a
// left half of zero or >= n, on a child at infinity, and on a start key at
// infinity. An empty path gives the input back with a zero tweak.
std::optional<DerivedPublicKey> derive_along_path(const ExtendedPublicKey& parent,
                                                  std::span<const std::uint32_t> path);

struct ExtendedPrivateKey {
  crypto::Scalar key;  // 1..n-1
  SecretArray<32> chain_code;
  std::uint32_t child_number = 0;
  Fingerprint parent_fingerprint{};
  std::uint8_t depth = 0;

  friend bool operator==(const ExtendedPrivateKey&, const ExtendedPrivateKey&) = default;
};

// The public half: key * G with the same chain code and position.
ExtendedPublicKey to_extended_public_key(const ExtendedPrivateKey& xprv);

// Non-hardened private derivation: the public derivation from the key's
// public half, with the tweak added to the key. Fails where the public
// derivation fails, and when the child key would be zero. The depth limit
// counts from the key's own depth; a caller that treats the key as a root
// resets depth, fingerprint and child number first.
std::optional<ExtendedPrivateKey> derive_private_along_path(const ExtendedPrivateKey& parent,
                                                            std::span<const std::uint32_t> path);

// Why a text did not decode as base58 with checksum. Unlike the decoder's
// own error it keeps neither the offending character nor the checksums:
// the text is a private key, and this error reaches logs.
class XprvBase58Error final : public Error {
 public:
  using Kind = crypto::Base58Error::Kind;

  explicit XprvBase58Error(const crypto::Base58Error& e) noexcept
      : kind_(e.kind()), index_(e.index()) {}

  Kind kind() const noexcept { return kind_; }
  // Byte position of the offending character (InvalidCharacter, NonAsciiCharacter).
  std::size_t index() const noexcept { return index_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

  friend bool operator==(const XprvBase58Error& a, const XprvBase58Error& b) noexcept {
    return a.kind_ == b.kind_ && a.index_ == b.index_;
  }

 private:
  Kind kind_;
  std::size_t index_;
};

class XprvDecodeError final : public Error {
 public:
  enum class Kind : std::uint8_t { WrongLength, Base58, WrongVersion, InvalidKey };

  static XprvDecodeError wrong_length(std::size_t length) noexcept {
    XprvDecodeError e(Kind::WrongLength);
    e.length_ = length;
    return e;
  }
  static XprvDecodeError base58(const crypto::Base58Error& inner) noexcept {
    XprvDecodeError e(Kind::Base58);
    e.base58_ = XprvBase58Error(inner);
    return e;
  }
  static XprvDecodeError wrong_version(std::uint32_t found) noexcept {
    XprvDecodeError e(Kind::WrongVersion);
    e.version_ = found;
    return e;
  }
  static XprvDecodeError invalid_key() noexcept { return XprvDecodeError(Kind::InvalidKey); }

  Kind kind() const noexcept { return kind_; }
  // The decoded length (WrongLength).
  std::size_t length() const noexcept { return length_; }
  // The version found, read big-endian (WrongVersion).
  std::uint32_t found_version() const noexcept { return version_; }
  // The decoder's failure (Base58).
  const std::optional<XprvBase58Error>& base58_error() const noexcept { return base58_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override;

  friend bool operator==(const XprvDecodeError& a, const XprvDecodeError& b) noexcept {
    return a.kind_ == b.kind_ && a.length_ == b.length_ && a.version_ == b.version_ &&
           a.base58_ == b.base58_;
  }

 private:
  explicit XprvDecodeError(Kind kind) noexcept : kind_(kind) {}
  Kind kind_;
  std::size_t length_ = 0;
  std::uint32_t version_ = 0;
  std::optional<XprvBase58Error> base58_;
};

// The 78-byte record in Base58Check (at most 112 characters).
SecretString encode_xprv(const ExtendedPrivateKey& xprv);
// Checks, in order: base58 and checksum (a payload over 78 bytes fails
// here), length, version, key in 1..n-1. Byte 45 is not examined.
Result<ExtendedPrivateKey, XprvDecodeError> decode_xprv(std::string_view text);

// BLAKE3 (derive-key "KARVO ECDSA KEYSHARE HASH") of the 103-byte record:
// any change of any field, a refresh included, changes it.
crypto::Digest32 keyshare_hash(const KeyPair& key_pair);

// The one-party sharing of a whole private key (party 1 of 1, threshold 1)
// that import reshares. Nullopt for 0 and for values not below n.
std::optional<KeyPair> key_from_secret(std::span<const std::uint8_t, 32> secret,
                                       const ChainCode& chain_code);

// DER of an ECDSA signature (at most 72 bytes). r and s must be non-zero:
// a finished signature always is, so anything else is a bug.
std::vector<std::uint8_t> signature_to_der(const crypto::Scalar& r, const crypto::Scalar& s);

}  // namespace lumenar::ecdsa

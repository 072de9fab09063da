/*
 * Handles public key encodings, fingerprints and BIP32 extended keys, plus two small key
 * utilities. derive_along_path walks a non-hardened path on the public key and sums the left
 * halves of each HMAC-SHA512 output into a tweak. derive_private_along_path reuses that walk on
 * the public form of a private key, then adds the tweak to the private key, so it accepts the same
 * paths only. encode_xprv and decode_xprv map a 78-byte record to and from base58check, with
 * errors that can be displayed and debugged. The file also hashes a key share, builds a one-party
 * key from a raw secret, and encodes signatures as DER through libsecp256k1.
 */
#include "ecdsa/keys.hpp"

#include <secp256k1.h>

#include <algorithm>
#include <cstring>

#include "base/fatal.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa {
namespace {

// Offsets in the 78-byte record: 4-byte version, 1-byte depth, 4-byte parent fingerprint, 4-byte
// child number, 32-byte chain code, then one zero byte at 45 before the 32-byte key at 46 (46 + 32
// = 78).
constexpr std::size_t kVersionAt = 0;
constexpr std::size_t kDepthAt = 4;
constexpr std::size_t kFingerprintAt = 5;
constexpr std::size_t kChildNumberAt = 9;
constexpr std::size_t kChainCodeAt = 13;
constexpr std::size_t kKeyAt = 46;

// Most significant byte first, as the record format uses.
void put_u32_be(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get_u32_be(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) << 24 | static_cast<std::uint32_t>(in[1]) << 16 |
         static_cast<std::uint32_t>(in[2]) << 8 | static_cast<std::uint32_t>(in[3]);
}

// Upper-case hexadecimal without prefix or leading zeros.
void append_upper_hex(std::string& out, std::uint32_t v) {
  // Eight slots hold every nibble of a 32-bit value. Digits come out least significant first and
  // are pushed back reversed. The do-while writes "0" for zero, and 0xAB gives "AB".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buf[8];
  std::size_t n = 0;
  do {
    buf[n++] = kDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

// First four bytes of RIPEMD160(SHA256(compressed key)).
Fingerprint fingerprint_of(const std::array<std::uint8_t, 33>& compressed) {
  const auto digest = crypto::ripemd160(crypto::sha256(compressed));
  return {digest[0], digest[1], digest[2], digest[3]};
}

}  // namespace

std::array<std::uint8_t, 33> encode_point_compressed(const crypto::Point& point) {
  // The identity has no 33-byte form.
  LUMENAR_ASSERT(!point.is_identity(), "Compressed public key should always be 33 bytes");
  return point.to_compressed();
}

std::array<std::uint8_t, 65> encode_point_uncompressed(const crypto::Point& point) {
  auto bytes = point.to_uncompressed();
  LUMENAR_ASSERT(bytes.has_value(), "Uncompressed public key should always be 65 bytes");
  return *bytes;
}

Fingerprint key_fingerprint(const crypto::Point& point) {
  return fingerprint_of(encode_point_compressed(point));
}

std::optional<DerivedPublicKey> derive_along_path(const ExtendedPublicKey& parent,
                                                  std::span<const std::uint32_t> path) {
  // The tweak starts at zero, so an empty path returns the parent unchanged with a zero tweak.
  DerivedPublicKey out{parent, crypto::Scalar::zero()};
  if (path.empty()) return out;
  // A key at infinity has no SEC1 form to hash; no child of it is usable.
  if (parent.public_key.is_identity()) return std::nullopt;

  ExtendedPublicKey& key = out.key;
  for (const std::uint32_t index : path) {
    // Depth is one byte; a key at 255 can have no child.
    if (key.depth == 255) return std::nullopt;  // one byte, never wrapped
    // Hardened children need the private key, so public derivation fails on them. The private path
    // inherits that refusal.
    if (index >= kHardenedIndex) return std::nullopt;

    const auto parent_bytes = key.public_key.to_compressed();
    // HMAC input: compressed parent key followed by the big-endian index, 33 + 4 bytes.
    std::array<std::uint8_t, 37> data;
    std::copy(parent_bytes.begin(), parent_bytes.end(), data.begin());
    put_u32_be(data.data() + 33, index);
    crypto::Digest64 mac = crypto::hmac_sha512(key.chain_code, data);
    const auto left = crypto::Scalar::from_bytes(std::span<const std::uint8_t, 32>(mac.data(), 32));
    // A left half that is out of range or zero fails the whole derivation rather than moving on to
    // another index.
    if (!left || left->is_zero()) {
      secure_wipe(mac.data(), mac.size());
      return std::nullopt;
    }
    // child = parent + left·G.
    const crypto::Point child = key.public_key + crypto::Point::mul_generator(*left);
    if (child.is_identity()) {
      secure_wipe(mac.data(), mac.size());
      return std::nullopt;
    }
    // Each step adds left·G, so the final key is the starting key plus tweak·G.
    // derive_private_along_path relies on this.
    out.tweak += *left;
    // The fingerprint is of this step's parent, not of the root.
    key.parent_fingerprint = fingerprint_of(parent_bytes);
    key.public_key = child;
    // The right half of the HMAC output becomes the child's chain code.
    std::copy(mac.begin() + 32, mac.end(), key.chain_code.begin());
    key.child_number = index;
    ++key.depth;
    secure_wipe(mac.data(), mac.size());
  }
  return out;
}

// Only the key is transformed. The chain code and metadata are copied as they are.
ExtendedPublicKey to_extended_public_key(const ExtendedPrivateKey& xprv) {
  ExtendedPublicKey pub;
  std::copy(xprv.chain_code.begin(), xprv.chain_code.end(), pub.chain_code.begin());
  pub.public_key = crypto::Point::mul_generator(xprv.key);
  pub.child_number = xprv.child_number;
  pub.parent_fingerprint = xprv.parent_fingerprint;
  pub.depth = xprv.depth;
  return pub;
}

std::optional<ExtendedPrivateKey> derive_private_along_path(const ExtendedPrivateKey& parent,
                                                            std::span<const std::uint32_t> path) {
  const auto derived = derive_along_path(to_extended_public_key(parent), path);
  if (!derived) return std::nullopt;
  ExtendedPrivateKey child;
  // The public walk ended at parent·G + tweak·G, so parent.key + tweak is its private key.
  child.key = parent.key + derived->tweak;
  // key + tweak = 0 would hand out the zero key, which is no key at all.
  if (declassified(child.key.is_zero())) return std::nullopt;
  child.chain_code = SecretArray<32>(std::span<const std::uint8_t, 32>(derived->key.chain_code));
  child.child_number = derived->key.child_number;
  child.parent_fingerprint = derived->key.parent_fingerprint;
  child.depth = derived->key.depth;
  return child;
}

// Human-readable text for each base58 failure. Index-carrying kinds append the byte position.
void XprvBase58Error::display(std::string& out) const {
  using K = Kind;
  switch (kind_) {
    case K::BufferTooSmall:
      out += "buffer provided to decode base58 encoded string into was too small";
      return;
    case K::InvalidCharacter:
      out += "provided string contained invalid character at byte ";
      out += std::to_string(index_);
      return;
    case K::NonAsciiCharacter:
      out += "provided string contained non-ascii character starting at byte ";
      out += std::to_string(index_);
      return;
    case K::InvalidChecksum:
      out += "base58ck checksum does not match calculated checksum";
      return;
    case K::NoChecksum:
      out += "provided string is too small to contain a checksum";
      return;
  }
}

// Unit kinds print as bare names. Index kinds print as a record with an "index" field.
void XprvBase58Error::debug(DebugWriter& w) const {
  using K = Kind;
  switch (kind_) {
    case K::BufferTooSmall: w.raw("BufferTooSmall"); return;
    case K::InvalidCharacter: w.record("InvalidCharacter").field("index", index_).finish(); return;
    case K::NonAsciiCharacter: w.record("NonAsciiCharacter").field("index", index_).finish(); return;
    case K::InvalidChecksum: w.raw("InvalidChecksum"); return;
    case K::NoChecksum: w.raw("NoChecksum"); return;
  }
}

// WrongVersion prints both the found and the expected version in upper-case hex.
void XprvDecodeError::display(std::string& out) const {
  switch (kind_) {
    case Kind::WrongLength:
      out += "Invalid decoded xpriv length, expected 78 bytes, got ";
      out += std::to_string(length_);
      return;
    case Kind::Base58:
      out += "Invalid base58 encoding: ";
      base58_->display(out);
      return;
    case Kind::WrongVersion:
      out += "Invalid version: ";
      append_upper_hex(out, version_);
      out += ", expected: ";
      append_upper_hex(out, kXprvVersion);
      return;
    case Kind::InvalidKey:
      out += "The encoded private key is invalid";
      return;
  }
}

void XprvDecodeError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::WrongLength: w.tuple("WrongLength").field(length_).finish(); return;
    case Kind::Base58: w.tuple("Base58").field(*base58_).finish(); return;
    case Kind::WrongVersion: w.tuple("WrongVersion").field(version_).finish(); return;
    case Kind::InvalidKey: w.raw("InvalidKey"); return;
  }
}

// Only a base58 failure has an underlying error to expose.
const Error* XprvDecodeError::source() const noexcept {
  return kind_ == Kind::Base58 ? &*base58_ : nullptr;
}

SecretString encode_xprv(const ExtendedPrivateKey& xprv) {
  // decode_xprv and derive_private_along_path both refuse the zero key, so one here is treated as
  // a bug.
  LUMENAR_ASSERT(!declassified(xprv.key.is_zero()), "An extended private key never holds the zero key. Bug!");
  SecretArray<kXprvRecordSize> record;
  put_u32_be(record.data() + kVersionAt, kXprvVersion);
  record[kDepthAt] = xprv.depth;
  std::copy(xprv.parent_fingerprint.begin(), xprv.parent_fingerprint.end(),
            record.data() + kFingerprintAt);
  put_u32_be(record.data() + kChildNumberAt, xprv.child_number);
  std::copy(xprv.chain_code.begin(), xprv.chain_code.end(), record.data() + kChainCodeAt);
  // The byte before the private key is the zero pad of the record format.
  record[kKeyAt - 1] = 0;
  xprv.key.write_bytes(std::span<std::uint8_t, 32>(record.data() + kKeyAt, 32));

  std::string text = crypto::base58check_encode(record.span());
  LUMENAR_ASSERT(text.size() <= kXprvMaxTextSize, "Extended key text longer than 112 bytes. Bug!");
  // The text moves into secret storage, and the ordinary string's buffer is wiped before it is
  // freed.
  SecretString out(text.begin(), text.end());
  secure_wipe(text.data(), text.size());
  return out;
}

Result<ExtendedPrivateKey, XprvDecodeError> decode_xprv(std::string_view text) {
  SecretArray<kXprvRecordSize> record;
  // Decoding writes into a fixed 78-byte buffer, so a longer payload fails here as a base58 error.
  auto decoded = crypto::base58check_decode_into(text, record.span());
  if (!decoded) return Err(XprvDecodeError::base58(decoded.error()));
  // A longer payload does not fit and already failed as base58.
  if (*decoded != kXprvRecordSize) return Err(XprvDecodeError::wrong_length(*decoded));

  // The version is a format constant, and a wrong one is reported.
  const std::uint32_t version = declassified(get_u32_be(record.data() + kVersionAt));
  if (version != kXprvVersion) return Err(XprvDecodeError::wrong_version(version));

  // An out-of-range key or the zero key is rejected; this matches what encode_xprv asserts.
  auto key = crypto::Scalar::from_bytes(std::span<const std::uint8_t, 32>(record.data() + kKeyAt, 32));
  if (!key || declassified(key->is_zero())) return Err(XprvDecodeError::invalid_key());

  ExtendedPrivateKey out;
  out.key = *key;
  // The remaining fields are copied as stored, without range checks.
  out.depth = record[kDepthAt];
  std::copy_n(record.data() + kFingerprintAt, 4, out.parent_fingerprint.begin());
  out.child_number = get_u32_be(record.data() + kChildNumberAt);
  std::copy_n(record.data() + kChainCodeAt, 32, out.chain_code.begin());
  return out;
}

crypto::Digest32 keyshare_hash(const KeyPair& key_pair) {
  // Hash with a BLAKE3 key derived from a context string, over the pellam encoding of the whole
  // key pair. Any changed field gives another hash.
  auto hash = crypto::Blake3::derive_key("KARVO ECDSA KEYSHARE HASH");
  LUMENAR_ASSERT(pellam::encode_into(hash, key_pair).ok(), "Can't fail: key pair record");
  return hash.finalize();
}

std::optional<KeyPair> key_from_secret(std::span<const std::uint8_t, 32> secret,
                                       const ChainCode& chain_code) {
  auto scalar = crypto::Scalar::from_bytes(secret);
  // Only whether the key is valid is public: the tests themselves are constant time.
  if (!scalar || declassified(scalar->is_zero())) return std::nullopt;
  // The whole secret becomes the share of one party with id 1, threshold 1 and count 1.
  const auto one = mpc::NumberOfParties::create(1);
  LUMENAR_ASSERT(one.ok(), "Can't fail: one party");
  return KeyPair{
      .secret_share = *scalar,
      .public_key = crypto::Point::mul_generator(*scalar),
      .chain_code = chain_code,
      .party_id = mpc::PartyId(1),
      .threshold = *one,
      .party_count = *one,
  };
}

// r and s as a 64-byte big-endian compact signature, which libsecp256k1 parses and serializes as
// DER of at most 72 bytes.
std::vector<std::uint8_t> signature_to_der(const crypto::Scalar& r, const crypto::Scalar& s) {
  LUMENAR_ASSERT(!r.is_zero() && !s.is_zero(), "Always a valid signature");
  std::array<std::uint8_t, 64> compact;
  r.write_bytes(std::span<std::uint8_t, 32>(compact.data(), 32));
  s.write_bytes(std::span<std::uint8_t, 32>(compact.data() + 32, 32));

  const secp256k1_context* ctx = crypto::secp256k1_ctx();
  secp256k1_ecdsa_signature sig;
  LUMENAR_ASSERT(secp256k1_ecdsa_signature_parse_compact(ctx, &sig, compact.data()) == 1,
                 "Always a valid signature");
  std::array<std::uint8_t, 72> der;
  std::size_t len = der.size();
  LUMENAR_ASSERT(secp256k1_ecdsa_signature_serialize_der(ctx, der.data(), &len, &sig) == 1,
                 "DER encoding error");

  // Read it back: the bytes must parse and carry the same (r, s).
  secp256k1_ecdsa_signature back;
  // Round trip: DER back to compact must give the same 64 bytes.
  std::array<std::uint8_t, 64> back_compact;
  LUMENAR_ASSERT(secp256k1_ecdsa_signature_parse_der(ctx, &back, der.data(), len) == 1 &&
                     secp256k1_ecdsa_signature_serialize_compact(ctx, back_compact.data(), &back) == 1 &&
                     back_compact == compact,
                 "DER encoding error");
  // Only the first len bytes are DER output.
  return std::vector<std::uint8_t>(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(len));
}

}  // namespace lumenar::ecdsa

// ECDSA shares: formats 0 and 1 (fixed-width), 2 (legacy key pair) and 3
// (current key pair).
#include <utility>

#include "compat/share_io.hpp"
#include "crypto/hash.hpp"
#include "executor/secret_share.hpp"
#include "pellam/codec.hpp"
#include "pellam/writer.hpp"

namespace lumenar::executor {

using compat::PellamError;
using ecdsa_share::Latest;
using ecdsa_share::Legacy;
using ecdsa_share::SecretShareV1;
using ecdsa_share::SecretShareV2;

// ---- Accessors ----

const crypto::Point& EcdsaSecretShare::public_key() const noexcept {
  // The variant index doubles as the share's format number (0 to 3). Only the index-2 legacy
  // alternative keeps its fields nested under key_pair, so every accessor below reaches through it
  // there.
  switch (key.index()) {
    case 0: return std::get<0>(key).public_key;
    case 1: return std::get<1>(key).public_key;
    case 2: return std::get<2>(key).key_pair.public_key;
    default: return std::get<3>(key).public_key;
  }
}

mpc::PartyId EcdsaSecretShare::party_id() const noexcept {
  switch (key.index()) {
    case 0: return std::get<0>(key).party_id;
    case 1: return std::get<1>(key).party_id;
    case 2: return std::get<2>(key).key_pair.party_id;
    default: return std::get<3>(key).party_id;
  }
}

mpc::NumberOfParties EcdsaSecretShare::threshold() const noexcept {
  switch (key.index()) {
    case 0: return std::get<0>(key).threshold;
    case 1: return std::get<1>(key).threshold;
    case 2: return std::get<2>(key).key_pair.threshold;
    default: return std::get<3>(key).threshold;
  }
}

mpc::NumberOfParties EcdsaSecretShare::party_count() const noexcept {
  switch (key.index()) {
    case 0: return std::get<0>(key).party_count;
    case 1: return std::get<1>(key).party_count;
    case 2: return std::get<2>(key).key_pair.party_count;
    default: return std::get<3>(key).party_count;
  }
}

// Two shares are equal only when the key variants hold the same alternative with equal fields and
// compat::same_transport also agrees.
bool operator==(const EcdsaSecretShare& a, const EcdsaSecretShare& b) {
  return a.key == b.key && compat::same_transport(a, b);
}

// ---- Writing ----

namespace {

// Length of the compressed SEC1 public key that write_fixed_width emits; the reader accepts any
// declared length and leaves the size check to the SEC1 parser.
constexpr std::size_t kPublicKeySize = 33;

// Formats 0 and 1 share everything but the chain code.
void write_fixed_width(SecretBytes& out, std::uint32_t format, const crypto::Scalar& secret,
                       const crypto::Point& public_key, const std::array<std::uint8_t, 32>* chain_code,
                       mpc::PartyId party_id, mpc::NumberOfParties threshold, mpc::NumberOfParties party_count,
                       const noise::TransportKeypair& keypair, const PartyPublicKeyMap& map) {
  // The reservation mirrors the layout written below: u32 format, 32-byte secret, 8-byte length
  // plus 33-byte key, optional 32-byte chain code, three u16 fields, 32-byte transport secret,
  // then the map. For format 1 that is 4+32+8+33+32+6+32 = 147 bytes before the map; format 0
  // drops the chain code for 115.
  out.reserve(4 + 32 + 8 + kPublicKeySize + (chain_code ? 32 : 0) + 6 + 32 + compat::fixed_width_map_size(map));
  compat::FixedWidthWriter w(out);
  w.u32(format);
  SecretArray<32> secret_bytes;
  // The scalar is serialized into a 32-byte SecretArray first, and that buffer is then copied into
  // out.
  secret.write_bytes(secret_bytes.span());
  w.bytes(secret_bytes.span());
  w.length_prefixed(public_key.to_compressed());
  // The chain code sits between the public key and the party fields, which is exactly where
  // read_fixed_width_key expects it when with_chain_code is set.
  if (chain_code) w.bytes(*chain_code);
  // The order is party id, threshold, party count, and the reader takes the three u16 values in
  // that order. The Ed25519 fixed-width layout swaps the last two, so the two layouts must not be
  // mixed.
  w.u16(party_id.value());
  w.u16(threshold.value());
  w.u16(party_count.value());
  w.bytes(keypair.secret());
  compat::write_fixed_width_map(w, map);
}

// The format number, the key part in the compact encoding, then the tail.
template <class... Parts>
void write_compact(SecretBytes& out, std::uint32_t format, const EcdsaSecretShare& share, const Parts&... parts) {
  // The fold adds up the codec size of every part, so one reservation aims to cover the format
  // number, all parts and the tail.
  out.reserve(4 + (pellam::Codec<Parts>::size(parts) + ...) + compat::compact_tail_size(share.partyid_pubkey_map));
  // The format number stays plain fixed-width and is written before the compact writer exists, so
  // only the parts after it use the compact encoding.
  compat::FixedWidthWriter(out).u32(format);
  pellam::Writer w(out);
  // The && fold writes the parts left to right and stops at the first one that fails. Any failure
  // trips the assertion instead of returning an error.
  const bool written = (pellam::Codec<Parts>::write(w, parts).ok() && ...);
  LUMENAR_ASSERT(written, "Serialization of keypair failed. Bug!");
  // The tail goes into out after every part, matching read_compact_tail, which runs after the key
  // parts on the read side.
  compat::write_compact_tail(out, share.transport_keypair, share.partyid_pubkey_map);
}

}  // namespace

ShareText encode_ecdsa_key_share(const EcdsaSecretShare& share) {
  SecretBytes out;
  // The format number written is the variant index, which read_ecdsa_share maps back to the same
  // alternative.
  switch (share.key.index()) {
    case 0: {
      const auto& k = std::get<0>(share.key);
      write_fixed_width(out, 0, k.secret_share, k.public_key, nullptr, k.party_id, k.threshold, k.party_count,
                        share.transport_keypair, share.partyid_pubkey_map);
      break;
    }
    case 1: {
      const auto& k = std::get<1>(share.key);
      write_fixed_width(out, 1, k.secret_share, k.public_key, &k.chain_code, k.party_id, k.threshold,
                        k.party_count, share.transport_keypair, share.partyid_pubkey_map);
      break;
    }
    case 2: {
      // The key pair, then the multiplier maps as an optional value.
      const auto& k = std::get<2>(share.key);
      // Format 2 is the only format whose key spans two codec parts; read_compact_share reads them
      // back in this order when legacy is true.
      write_compact(out, 2, share, k.key_pair, k.multiplier_maps);
      break;
    }
    default:
      write_compact(out, 3, share, std::get<3>(share.key));
      break;
  }
  // The whole buffer, secret scalar included, is returned as hex text.
  return compat::hex_encode(out);
}

// ---- Reading ----

namespace {

// The fixed-width key part of formats 0 and 1, before the range checks that
// the format itself never made.
struct FixedWidthKey {
  crypto::Scalar secret_share;
  crypto::Point public_key;
  std::array<std::uint8_t, 32> chain_code{};
  mpc::PartyId party_id;
  // These are raw u16 values, left unconverted until to_party_counts checks them together in
  // read_fixed_width_share.
  std::uint16_t threshold;
  std::uint16_t party_count;
};

Result<FixedWidthKey, PellamError> read_fixed_width_key(compat::FixedWidthReader& r, bool with_chain_code) {
  // Every read failure or rejected value below collapses into the same fixed_width_failure, so the
  // caller cannot tell which field was bad.
  const auto secret_bytes = r.fixed<32>();
  if (!secret_bytes) return Err(compat::fixed_width_failure());
  auto secret = crypto::Scalar::from_bytes(*secret_bytes);
  // A 32-byte string that Scalar::from_bytes does not accept ends the read here.
  if (!secret) return Err(compat::fixed_width_failure());

  // Any 64-bit length; SEC1 itself then wants 33 (02/03) or 65 (04) bytes.
  const auto length = r.u64();
  if (!length) return Err(compat::fixed_width_failure());
  const auto sec1 = r.bytes(*length);
  if (!sec1) return Err(compat::fixed_width_failure());
  const auto public_key = crypto::Point::from_sec1(*sec1);
  if (!public_key) return Err(compat::fixed_width_failure());

  // The helper is told whether this format carries a chain code. Its error propagates unchanged
  // rather than becoming fixed_width_failure.
  const auto chain_code = LUMENAR_TRY(compat::read_fixed_width_chain_code(r, with_chain_code));

  const auto party_id = r.u16();
  const auto threshold = r.u16();
  const auto party_count = r.u16();
  if (!party_id || !threshold || !party_count) return Err(compat::fixed_width_failure());
  // Zero is rejected for all three values. As a result, PartyId::from_u16 below is reached only
  // with a non-zero id before its result is dereferenced.
  if (*party_id == 0 || *threshold == 0 || *party_count == 0) return Err(compat::fixed_width_failure());

  return FixedWidthKey{
      .secret_share = std::move(*secret),
      .public_key = *public_key,
      .chain_code = chain_code,
      .party_id = *mpc::PartyId::from_u16(*party_id),
      .threshold = *threshold,
      .party_count = *party_count,
  };
}

Result<EcdsaSecretShare, PellamError> read_fixed_width_share(std::span<const std::uint8_t> body,
                                                             bool with_chain_code) {
  compat::FixedWidthReader r(body);
  auto key = LUMENAR_TRY(read_fixed_width_key(r, with_chain_code));
  auto tail = LUMENAR_TRY(compat::read_fixed_width_tail(r));
  // Threshold and party count are validated as a pair here, only after the tail has been read, so
  // a bad pair is reported once the whole body has parsed.
  const auto counts = LUMENAR_TRY(compat::to_party_counts(key.threshold, key.party_count));

  // with_chain_code picks the alternative. Format 1 builds SecretShareV2 with the chain code;
  // format 0 builds SecretShareV1 and leaves the chain code out.
  EcdsaSecretShare::Key k = with_chain_code
      ? EcdsaSecretShare::Key(SecretShareV2{
            .secret_share = std::move(key.secret_share),
            .public_key = key.public_key,
            .chain_code = key.chain_code,
            .party_id = key.party_id,
            .threshold = counts.threshold,
            .party_count = counts.party_count,
        })
      : EcdsaSecretShare::Key(SecretShareV1{
            .secret_share = std::move(key.secret_share),
            .public_key = key.public_key,
            .party_id = key.party_id,
            .threshold = counts.threshold,
            .party_count = counts.party_count,
        });
  return EcdsaSecretShare{.key = std::move(k),
                          .transport_keypair = std::move(tail.transport_keypair),
                          .partyid_pubkey_map = std::move(tail.partyid_pubkey_map)};
}

Result<EcdsaSecretShare, PellamError> read_compact_share(std::span<const std::uint8_t> body, bool legacy) {
  // The compact reader runs with Budget::Unlimited over the body that follows the format number.
  pellam::Reader r(body, pellam::Budget::Unlimited);
  // The key is held in an optional so each branch can emplace its alternative after LUMENAR_TRY
  // has already returned on failure.
  std::optional<EcdsaSecretShare::Key> key;
  if (legacy) {
    auto key_pair = LUMENAR_TRY(pellam::Codec<ecdsa_legacy::LegacyKeyPair>::read(r));
    // The maps are read after the key pair, the same order write_compact used for format 2.
    auto maps = LUMENAR_TRY(pellam::Codec<std::optional<ecdsa_legacy::MultiplierMaps>>::read(r));
    key.emplace(Legacy{.key_pair = std::move(key_pair), .multiplier_maps = std::move(maps)});
  } else {
    key.emplace(LUMENAR_TRY(pellam::Codec<Latest>::read(r)));
  }
  // Both compact formats share this tail reader for the transport keypair and party map.
  auto tail = LUMENAR_TRY(compat::read_compact_tail(r));
  return EcdsaSecretShare{.key = std::move(*key),
                          .transport_keypair = std::move(tail.transport_keypair),
                          .partyid_pubkey_map = std::move(tail.partyid_pubkey_map)};
}

Result<EcdsaSecretShare, PellamError> read_ecdsa_share(std::span<const std::uint8_t> bytes) {
  // The first four bytes select the format; the body handed to each reader starts right after
  // them.
  const std::uint32_t format = LUMENAR_TRY(compat::read_format_number(bytes));
  const auto body = bytes.subspan(4);
  std::optional<EcdsaSecretShare> share;
  switch (format) {
    case 0: share.emplace(LUMENAR_TRY(read_fixed_width_share(body, false))); break;
    case 1: share.emplace(LUMENAR_TRY(read_fixed_width_share(body, true))); break;
    case 2: share.emplace(LUMENAR_TRY(read_compact_share(body, true))); break;
    case 3: share.emplace(LUMENAR_TRY(read_compact_share(body, false))); break;
    // Any format number above 3 is reported as an invalid discriminant.
    default: return Err(PellamError::custom(pellam::kInvalidDiscriminant));
  }
  // Party consistency is checked once here for every format, after decoding, rather than inside
  // each reader.
  LUMENAR_TRY(compat::check_share_parties(*share));
  return std::move(*share);
}

}  // namespace

Result<EcdsaSecretShare, SecretShareDecodeError> decode_ecdsa_secret_share(std::string_view text) {
  // decode_share_text handles the text layer and error mapping; read_ecdsa_share supplies the
  // byte-level parse.
  return compat::decode_share_text<EcdsaSecretShare>(text, read_ecdsa_share);
}

// ---- Conversions ----

SecretShareV2 ecdsa_share_v1_to_v2_chaincode(const SecretShareV1& share) {
  // The chain code is hashed from the 65-byte uncompressed key. Every holder of a share of the
  // same public key therefore derives the same chain code, and repeated conversions of one share
  // agree.
  const auto uncompressed = share.public_key.to_uncompressed();
  LUMENAR_ASSERT(uncompressed.has_value(), "Uncompressed public key should always be 65 bytes");
  return SecretShareV2{
      .secret_share = share.secret_share,
      .public_key = share.public_key,
      .chain_code = crypto::blake3_derive_key("ECDSA SecretShareV1->V2 chaincode", *uncompressed),
      .party_id = share.party_id,
      .threshold = share.threshold,
      .party_count = share.party_count,
  };
}

namespace {

// This is a field-by-field copy, since SecretShareV2 already holds every KeyPair field.
ecdsa::KeyPair keypair_of(const SecretShareV2& k) {
  return ecdsa::KeyPair{.secret_share = k.secret_share,
                        .public_key = k.public_key,
                        .chain_code = k.chain_code,
                        .party_id = k.party_id,
                        .threshold = k.threshold,
                        .party_count = k.party_count};
}

}  // namespace

ecdsa::KeyPair convert_share_to_keypair(const EcdsaSecretShare& share) {
  switch (share.key.index()) {
    // Format 0 has no chain code, so one is derived from the public key first.
    case 0: return keypair_of(ecdsa_share_v1_to_v2_chaincode(std::get<0>(share.key)));
    case 1: return keypair_of(std::get<1>(share.key));
    case 2: {
      const auto& k = std::get<2>(share.key).key_pair;
      // The legacy pair names its scalar secret. Its multiplier maps are not carried into the key
      // pair.
      return ecdsa::KeyPair{.secret_share = k.secret,
                            .public_key = k.public_key,
                            .chain_code = k.chain_code,
                            .party_id = k.party_id,
                            .threshold = k.threshold,
                            .party_count = k.party_count};
    }
    // The current alternative is returned as the key pair directly.
    default: return std::get<3>(share.key);
  }
}

std::optional<ecdsa_legacy::LegacyKeyPair> convert_share_to_legacy_keypair(const EcdsaSecretShare& share) {
  if (share.key.index() == 3) return std::nullopt;  // too new for the legacy generation
  // A legacy share returns its stored key pair unchanged. Formats 0 and 1 go through
  // convert_share_to_keypair, so format 0 also gets the derived chain code.
  if (share.key.index() == 2) return std::get<2>(share.key).key_pair;
  auto k = convert_share_to_keypair(share);
  return ecdsa_legacy::LegacyKeyPair{.secret = std::move(k.secret_share),
                                     .public_key = k.public_key,
                                     .chain_code = k.chain_code,
                                     .party_id = k.party_id,
                                     .threshold = k.threshold,
                                     .party_count = k.party_count};
}

std::array<std::uint8_t, 65> uncompressed_public_key(const EcdsaSecretShare& share) {
  const auto out = share.public_key().to_uncompressed();
  LUMENAR_ASSERT(out.has_value(), "Uncompressed public key should always be 65 bytes");
  return *out;
}

std::optional<ExtendedKeyPair> derive_share_keypair(const EcdsaSecretShare& share,
                                                    std::span<const std::uint32_t> path) {
  // Derivation uses only the chain code and public key, both public, so every party computes the
  // same tweak for the same path.
  auto key_pair = convert_share_to_keypair(share);
  const ecdsa::ExtendedPublicKey start{.chain_code = key_pair.chain_code, .public_key = key_pair.public_key};
  const auto derived = ecdsa::derive_along_path(start, path);
  if (!derived) return std::nullopt;
  // Each party adds that tweak to its own share. The derived child public key and chain code then
  // replace the parent ones.
  auto secret = key_pair.secret_share + derived->tweak;
  // A zero result is rejected. The test is declassified because branching on it reveals only
  // whether the sum is zero.
  if (declassified(secret.is_zero())) return std::nullopt;
  key_pair.secret_share = std::move(secret);
  key_pair.public_key = derived->key.public_key;
  key_pair.chain_code = derived->key.chain_code;
  return ExtendedKeyPair{.key_pair = std::move(key_pair),
                         .child_number = derived->key.child_number,
                         .parent_fingerprint = derived->key.parent_fingerprint,
                         .depth = derived->key.depth};
}

}  // namespace lumenar::executor

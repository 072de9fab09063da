// Ed25519 shares (formats 0 and 1 fixed-width, 2 compact) and the one
// format of exportable Ed25519 shares.
#include <utility>

#include "compat/share_io.hpp"
#include "crypto/hash.hpp"
#include "executor/secret_share.hpp"
#include "pellam/codec.hpp"
#include "pellam/writer.hpp"

namespace lumenar::executor {

using compat::PellamError;
using ed25519_share::Latest;
using ed25519_share::SecretShareV1;
using ed25519_share::SecretShareV2;

// ---- Accessors ----

const crypto::EdPoint& Ed25519SecretShare::public_key() const noexcept {
  // Only the compact alternative (index 2) names the key group_public_key, so this accessor cannot
  // use std::visit like the ones below.
  switch (key.index()) {
    case 0: return std::get<0>(key).public_key;
    case 1: return std::get<1>(key).public_key;
    default: return std::get<2>(key).group_public_key;
  }
}

mpc::PartyId Ed25519SecretShare::party_id() const noexcept {
  // Every alternative exposes party_id, party_count and threshold under the same names, so
  // std::visit reads them without a switch.
  return std::visit([](const auto& k) { return k.party_id; }, key);
}

mpc::NumberOfParties Ed25519SecretShare::party_count() const noexcept {
  return std::visit([](const auto& k) { return k.party_count; }, key);
}

mpc::NumberOfParties Ed25519SecretShare::threshold() const noexcept {
  return std::visit([](const auto& k) { return k.threshold; }, key);
}

bool operator==(const Ed25519SecretShare& a, const Ed25519SecretShare& b) {
  return a.key == b.key && compat::same_transport(a, b);
}

// Exportable shares compare the whole key share plus the transport side.
bool operator==(const ExportableEd25519SecretShare& a, const ExportableEd25519SecretShare& b) {
  return a.key_share == b.key_share && compat::same_transport(a, b);
}

// ---- Ed25519 writing ----

namespace {

// Serializes the scalar into a 32-byte SecretArray and copies that into the writer.
void write_secret_scalar(compat::FixedWidthWriter& w, const crypto::EdScalar& s) {
  SecretArray<32> bytes;
  s.write_bytes(bytes.span());
  w.bytes(bytes.span());
}

// Formats 0 and 1 share everything but the chain code.
void write_fixed_width(SecretBytes& out, std::uint32_t format, const crypto::EdPoint& public_key,
                       const std::array<std::uint8_t, 32>* chain_code, const crypto::EdScalar& secret,
                       mpc::PartyId party_id, mpc::NumberOfParties party_count, mpc::NumberOfParties threshold,
                       const Ed25519SecretShare& share) {
  // The reservation follows the write order below: u32 format, 32-byte public key, optional
  // 32-byte chain code, 32-byte secret, three u16 fields, 32-byte transport secret, then the map.
  // Format 1 is 4+32+32+32+6+32 = 138 bytes before the map; format 0 is 106.
  out.reserve(4 + 32 + (chain_code ? 32 : 0) + 32 + 6 + 32 + compat::fixed_width_map_size(share.partyid_pubkey_map));
  compat::FixedWidthWriter w(out);
  w.u32(format);
  // Unlike the ECDSA layout, the public key comes first, as 32 bytes with no length prefix, and
  // the secret follows it.
  w.bytes(public_key.to_bytes());
  if (chain_code) w.bytes(*chain_code);
  write_secret_scalar(w, secret);
  w.u16(party_id.value());
  // Party count precedes threshold here, the reverse of the ECDSA fixed-width order;
  // read_fixed_width_key reads them in this same order.
  w.u16(party_count.value());
  w.u16(threshold.value());
  w.bytes(share.transport_keypair.secret());
  compat::write_fixed_width_map(w, share.partyid_pubkey_map);
}

}  // namespace

ShareText encode_ed25519_key_share(const Ed25519SecretShare& share) {
  SecretBytes out;
  switch (share.key.index()) {
    case 0: {
      const auto& k = std::get<0>(share.key);
      write_fixed_width(out, 0, k.public_key, nullptr, k.secret_share, k.party_id, k.party_count, k.threshold,
                        share);
      break;
    }
    case 1: {
      const auto& k = std::get<1>(share.key);
      write_fixed_width(out, 1, k.public_key, &k.chain_code, k.secret_share, k.party_id, k.party_count,
                        k.threshold, share);
      break;
    }
    default: {
      const auto& k = std::get<2>(share.key);
      // Format 2 uses a fixed record size, so the reservation needs no per-part codec sizes.
      out.reserve(4 + Latest::kRecordSize + compat::compact_tail_size(share.partyid_pubkey_map));
      // The format number is written fixed-width before the compact writer is created.
      compat::FixedWidthWriter(out).u32(2);
      pellam::Writer w(out);
      LUMENAR_ASSERT(pellam::Codec<Latest>::write(w, k).ok(), "Can't fail");
      // The tail follows the record, which is the order read_compact_share expects.
      compat::write_compact_tail(out, share.transport_keypair, share.partyid_pubkey_map);
      break;
    }
  }
  return compat::hex_encode(out);
}

// ---- Ed25519 reading ----

namespace {

// Same role as the ECDSA struct, but in this format's field order; party_count and threshold stay
// raw u16 until to_party_counts checks them.
struct FixedWidthKey {
  crypto::EdPoint public_key;
  std::array<std::uint8_t, 32> chain_code{};
  crypto::EdScalar secret_share;
  mpc::PartyId party_id;
  std::uint16_t party_count;
  std::uint16_t threshold;
};

Result<FixedWidthKey, PellamError> read_fixed_width_key(compat::FixedWidthReader& r, bool with_chain_code) {
  // The 32 bytes are the encoded point. A short read or a rejected point gives
  // fixed_width_failure.
  const auto point_bytes = r.fixed<32>();
  if (!point_bytes) return Err(compat::fixed_width_failure());
  // On the curve and in the prime-order subgroup.
  const auto public_key = crypto::EdPoint::from_bytes(*point_bytes);
  if (!public_key) return Err(compat::fixed_width_failure());

  // When present, the chain code sits between the public key and the secret.
  const auto chain_code = LUMENAR_TRY(compat::read_fixed_width_chain_code(r, with_chain_code));

  const auto secret_bytes = r.fixed<32>();
  if (!secret_bytes) return Err(compat::fixed_width_failure());
  auto secret = crypto::EdScalar::from_bytes(*secret_bytes);
  // A 32-byte string that EdScalar::from_bytes rejects ends the read.
  if (!secret) return Err(compat::fixed_width_failure());

  const auto party_id = r.u16();
  const auto party_count = r.u16();
  const auto threshold = r.u16();
  if (!party_id || !party_count || !threshold) return Err(compat::fixed_width_failure());
  // Zero for any of the three values is rejected before PartyId::from_u16 is dereferenced below.
  if (*party_id == 0 || *party_count == 0 || *threshold == 0) return Err(compat::fixed_width_failure());

  return FixedWidthKey{
      .public_key = *public_key,
      .chain_code = chain_code,
      .secret_share = std::move(*secret),
      .party_id = *mpc::PartyId::from_u16(*party_id),
      .party_count = *party_count,
      .threshold = *threshold,
  };
}

Result<Ed25519SecretShare, PellamError> read_fixed_width_share(std::span<const std::uint8_t> body,
                                                               bool with_chain_code) {
  compat::FixedWidthReader r(body);
  auto key = LUMENAR_TRY(read_fixed_width_key(r, with_chain_code));
  auto tail = LUMENAR_TRY(compat::read_fixed_width_tail(r));
  // The raw counts are converted after the tail is read. The helper takes threshold first, even
  // though the bytes store party count first.
  const auto counts = LUMENAR_TRY(compat::to_party_counts(key.threshold, key.party_count));

  // Format 1 becomes SecretShareV2 with its chain code; format 0 becomes SecretShareV1 without
  // one.
  Ed25519SecretShare::Key k = with_chain_code
      ? Ed25519SecretShare::Key(SecretShareV2{
            .public_key = key.public_key,
            .chain_code = key.chain_code,
            .secret_share = std::move(key.secret_share),
            .party_id = key.party_id,
            .party_count = counts.party_count,
            .threshold = counts.threshold,
        })
      : Ed25519SecretShare::Key(SecretShareV1{
            .public_key = key.public_key,
            .secret_share = std::move(key.secret_share),
            .party_id = key.party_id,
            .party_count = counts.party_count,
            .threshold = counts.threshold,
        });
  return Ed25519SecretShare{.key = std::move(k),
                            .transport_keypair = std::move(tail.transport_keypair),
                            .partyid_pubkey_map = std::move(tail.partyid_pubkey_map)};
}

Result<Ed25519SecretShare, PellamError> read_compact_share(std::span<const std::uint8_t> body) {
  pellam::Reader r(body, pellam::Budget::Unlimited);
  // Format 2 reads one Latest record, then the shared compact tail.
  auto key = LUMENAR_TRY(pellam::Codec<Latest>::read(r));
  auto tail = LUMENAR_TRY(compat::read_compact_tail(r));
  return Ed25519SecretShare{.key = std::move(key),
                            .transport_keypair = std::move(tail.transport_keypair),
                            .partyid_pubkey_map = std::move(tail.partyid_pubkey_map)};
}

Result<Ed25519SecretShare, PellamError> read_ed25519_share(std::span<const std::uint8_t> bytes) {
  // The first four bytes give the format; the body starts right after them.
  const std::uint32_t format = LUMENAR_TRY(compat::read_format_number(bytes));
  const auto body = bytes.subspan(4);
  std::optional<Ed25519SecretShare> share;
  switch (format) {
    case 0: share.emplace(LUMENAR_TRY(read_fixed_width_share(body, false))); break;
    case 1: share.emplace(LUMENAR_TRY(read_fixed_width_share(body, true))); break;
    case 2: share.emplace(LUMENAR_TRY(read_compact_share(body))); break;
    // Format numbers above 2 are rejected as an invalid discriminant.
    default: return Err(PellamError::custom(pellam::kInvalidDiscriminant));
  }
  // Party checks run once here for every decoded format.
  LUMENAR_TRY(compat::check_share_parties(*share));
  return std::move(*share);
}

}  // namespace

Result<Ed25519SecretShare, SecretShareDecodeError> decode_ed25519_secret_share(std::string_view text) {
  return compat::decode_share_text<Ed25519SecretShare>(text, read_ed25519_share);
}

// ---- Ed25519 conversion ----

std::array<std::uint8_t, 32> ed25519_v1_chain_code(const crypto::EdPoint& public_key) {
  // The chain code is hashed from the 32-byte encoded public key under an Ed25519-specific context
  // string. It is therefore the same for every share of one public key and differs from the ECDSA
  // derivation.
  return crypto::blake3_derive_key("Ed25519 SecretShareV1->V2 chaincode", public_key.to_bytes());
}

// Every format is lifted to a FrostKeyShare. Format 0 gets the derived chain code, format 1 keeps
// its own, and format 2 is returned directly.
frost_ed25519::FrostKeyShare ed25519_share_v1_to_v2_chaincode(const Ed25519SecretShare& share) {
  switch (share.key.index()) {
    case 0: {
      const auto& k = std::get<0>(share.key);
      return frost_ed25519::FrostKeyShare{.group_public_key = k.public_key,
                                          .chain_code = ed25519_v1_chain_code(k.public_key),
                                          .secret_share = k.secret_share,
                                          .party_id = k.party_id,
                                          .party_count = k.party_count,
                                          .threshold = k.threshold};
    }
    case 1: {
      const auto& k = std::get<1>(share.key);
      return frost_ed25519::FrostKeyShare{.group_public_key = k.public_key,
                                          .chain_code = k.chain_code,
                                          .secret_share = k.secret_share,
                                          .party_id = k.party_id,
                                          .party_count = k.party_count,
                                          .threshold = k.threshold};
    }
    default: return std::get<2>(share.key);
  }
}

// ---- Exportable ----

namespace {

using frost_ed25519::ExportableKeyShare;

// The tag of the format's only variant.
constexpr std::uint32_t kExportableVariants = 1;

Result<ExportableEd25519SecretShare, PellamError> read_exportable_share(std::span<const std::uint8_t> bytes) {
  pellam::Reader r(bytes, pellam::Budget::Unlimited);
  // A single tag precedes the key share, with no four-byte format number;
  // encode_exportable_key_share writes that tag as 0.
  LUMENAR_TRY(r.discriminant(kExportableVariants));
  auto key_share = LUMENAR_TRY(pellam::Codec<ExportableKeyShare>::read(r));
  // The tail follows the key share directly, as in the compact formats.
  auto tail = LUMENAR_TRY(compat::read_compact_tail(r));

  // The two sharings name this party by the same session id: the one its
  // transport key has in the map.
  LUMENAR_TRY(compat::check_parties(key_share.share_id, key_share.threshold, key_share.party_count,
                                    tail.transport_keypair, tail.partyid_pubkey_map));
  const auto& ed = key_share.key_share;
  // The inner Ed25519 sharing is checked against the same transport key and map, so a mismatch in
  // either sharing rejects the share.
  LUMENAR_TRY(compat::check_parties(ed.party_id, ed.threshold, ed.party_count, tail.transport_keypair,
                                    tail.partyid_pubkey_map));
  return ExportableEd25519SecretShare{.key_share = std::move(key_share),
                                      .transport_keypair = std::move(tail.transport_keypair),
                                      .partyid_pubkey_map = std::move(tail.partyid_pubkey_map)};
}

}  // namespace

ShareText encode_exportable_key_share(const ExportableEd25519SecretShare& share) {
  SecretBytes out;
  // The reservation covers one byte for the tag, the fixed record and the tail.
  out.reserve(1 + ExportableKeyShare::kRecordSize + compat::compact_tail_size(share.partyid_pubkey_map));
  pellam::Writer w(out);
  LUMENAR_ASSERT(w.discriminant(0).ok() && pellam::Codec<ExportableKeyShare>::write(w, share.key_share).ok(),
                 "Can't fail");
  compat::write_compact_tail(out, share.transport_keypair, share.partyid_pubkey_map);
  return compat::hex_encode(out);
}

Result<ExportableEd25519SecretShare, SecretShareDecodeError> decode_exportable_secret_share(std::string_view text) {
  return compat::decode_share_text<ExportableEd25519SecretShare>(text, read_exportable_share);
}

}  // namespace lumenar::executor

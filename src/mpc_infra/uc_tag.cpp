/*
 * Derives 32-byte tags as a chain of BLAKE3 derive-key hashes under kUcTagContext: a root hashed
 * from eight zero bytes, then each child from its parent tag followed by a label's bytes. A label
 * is a byte string built from a pellam text form and little-endian 16-bit values, in argument
 * order. A separate coin-toss digest under kGenerateUcTagContext absorbs each party's id and bytes
 * in the given order, and derive_generated_tag folds that digest into a child of the parent tag.
 */
#include "mpc_infra/uc_tag.hpp"

#include "base/fatal.hpp"
#include "pellam/writer.hpp"

namespace lumenar::mpc {
namespace {

// Low byte first: 0x0102 is written as 02 01.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  pellam::Writer w(out);
  // A writer failure ends the process rather than yielding a partial label.
  if (!w.text(text).ok()) fatal("Failed to serialize tag");
}

}  // namespace

UcLabel UcLabel::text(std::string_view text) {
  UcLabel label;
  put_text(label.bytes_, text);
  return label;
}

UcLabel UcLabel::text_u16(std::string_view text, std::uint16_t a) {
  UcLabel label;
  put_text(label.bytes_, text);
  put_u16(label.bytes_, a);
  return label;
}

UcLabel UcLabel::text_u16_u16(std::string_view text, std::uint16_t a, std::uint16_t b) {
  UcLabel label;
  put_text(label.bytes_, text);
  put_u16(label.bytes_, a);
  put_u16(label.bytes_, b);
  return label;
}

UcLabel UcLabel::u16_pair(std::uint16_t a, std::uint16_t b) {
  UcLabel label;
  put_u16(label.bytes_, a);
  put_u16(label.bytes_, b);
  return label;
}

// The text's length goes out as a u64, followed by its raw bytes.
UcLabel UcLabel::version() {
  UcLabel label;
  pellam::Writer w(label.bytes_);
  w.u64(kVersionLabelText.size());
  w.bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kVersionLabelText.data()),
                                        kVersionLabelText.size()));
  return label;
}

UcTag root_uc_tag() {
  const std::uint8_t zeros[8] = {};
  return crypto::blake3_derive_key(kUcTagContext, zeros);
}

UcTag derive_child_tag(const UcTag& parent, const UcLabel& label) {
  auto hash = crypto::Blake3::derive_key(kUcTagContext);
  hash.update(parent);
  hash.update(label.bytes());
  return hash.finalize();
}

UcTag derive_uc_tag(const UcTag& parent, std::string_view label) {
  return derive_child_tag(parent, UcLabel::text(label));
}

// Each id goes in as two little-endian bytes ahead of its bytes. Reordering the span changes the
// digest, so every party must pass the contributions in the same order to arrive at the same
// digest.
crypto::Digest32 coin_toss_digest(std::span<const TagContribution> contributions) {
  auto hash = crypto::Blake3::derive_key(kGenerateUcTagContext);
  for (const auto& [id, bytes] : contributions) {
    const std::uint8_t le[2] = {static_cast<std::uint8_t>(id.value()), static_cast<std::uint8_t>(id.value() >> 8)};
    hash.update(le);
    hash.update(bytes);
  }
  return hash.finalize();
}

UcTag derive_generated_tag(const UcTag& parent, const crypto::Digest32& digest) {
  auto hash = crypto::Blake3::derive_key(kUcTagContext);
  hash.update(parent);
  hash.update(digest);
  return hash.finalize();
}

}  // namespace lumenar::mpc

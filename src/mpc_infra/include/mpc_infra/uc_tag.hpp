// Tags of protocol instances. Every party derives them locally: the root tag
// from a fixed context, each child tag from its parent and a label known to
// all parties, so the tags agree byte for byte without being sent.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/hash.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::mpc {

// The 32-byte identifier of one protocol instance; every message of the
// instance ends with it.
using UcTag = std::array<std::uint8_t, 32>;

// BLAKE3 key-derivation context of every tag.
inline constexpr std::string_view kUcTagContext = "UC_TAG KARVO v0.1";
// Context of the digest of a coin toss for a fresh tag.
inline constexpr std::string_view kGenerateUcTagContext = "KARVO Generating UCTag V0";
// The label of the version agreement's instance.
inline constexpr std::string_view kVersionLabelText = "Karvo Version";

// The label of a child instance, in one of five shapes. Its bytes are what
// the derivation hashes after the parent tag.
class UcLabel {
 public:
  // Pellam text: compact length, then the UTF-8 bytes.
  static UcLabel text(std::string_view text);
  // Pellam text, then the number as 2 bytes little-endian.
  static UcLabel text_u16(std::string_view text, std::uint16_t a);
  // Pellam text, then both numbers, 2 bytes little-endian each, in argument order.
  static UcLabel text_u16_u16(std::string_view text, std::uint16_t a, std::uint16_t b);
  // Both numbers, 2 bytes little-endian each, in argument order (callers
  // fix the order, for example the smaller PartyId first).
  static UcLabel u16_pair(std::uint16_t a, std::uint16_t b);
  static UcLabel parties(PartyId a, PartyId b) { return u16_pair(a.value(), b.value()); }
  // The version label: its length as 8 bytes little-endian (13), then "Karvo Version".
  static UcLabel version();

  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

 private:
  UcLabel() = default;
  std::vector<std::uint8_t> bytes_;
};

// The session's first tag: the derivation over eight zero bytes.
UcTag root_uc_tag();
// The child of `parent` under `label`.
UcTag derive_child_tag(const UcTag& parent, const UcLabel& label);
// The child of `parent` under a text label.
UcTag derive_uc_tag(const UcTag& parent, std::string_view label);

// One party's contribution to a coin-tossed tag.
using TagContribution = std::pair<PartyId, std::array<std::uint8_t, 32>>;
// The digest of every party's contribution, in the order given (callers
// sort by PartyId): per party its id (2 bytes little-endian), then its 32 bytes.
crypto::Digest32 coin_toss_digest(std::span<const TagContribution> contributions);
// The tag agreed by a coin toss under `parent`.
UcTag derive_generated_tag(const UcTag& parent, const crypto::Digest32& digest);

}  // namespace lumenar::mpc

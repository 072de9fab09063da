// The messages the engine's operations read themselves, around the
// protocols: the first byte picks the reader:
//   0  version agreement: the versions of the other parties (a count, then
//      one byte each), their minimum and the handler chosen for it;
//   1  transport-key refresh: a peer's new X25519 public key;
//   2  ECDSA reshare: holders' announcements (absent, or key and chain
//      code), adopted as a new party adopts them;
//   3  ECDSA import: the importer's announcement, checked as a recipient does;
//   4  Ed25519 reshare and import announcements;
//   5  Ed25519 export: the other holders' weighted shares, summed and checked
//      against a fixed 2-of-3 key at the export target.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/ed25519.hpp"
#include "crypto/secp256k1.hpp"
#include "crypto/x25519.hpp"
#include "ecdsa/share_handlers.hpp"
#include "executor/version_agreement.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/keys.hpp"
#include "fuzz_support.hpp"
#include "pellam/curves.hpp"
#include "server_tools/version.hpp"

namespace {

using namespace lumenar;
using crypto::EdPoint;
using crypto::EdScalar;
using fuzz::check;
using fuzz::Input;
using fuzz::Seed;
using mpc::PartyId;

using EdAnnouncement = std::optional<std::array<std::uint8_t, 64>>;

// The Ed25519 export's message, field for field as the operation sends it.
struct ExtractionMessage {
  PartyId sender;
  PartyId recipient;
  EdScalar weighted_share;
  LUMENAR_PELLAM_RECORD(ExtractionMessage, sender, recipient, weighted_share)
};

void versions(Input& in) {
  relay::Version agreed = executor::kOwnVersion;
  for (std::uint8_t n = in.u8() % 8; n > 0; --n) {
    auto v = fuzz::read_message<relay::Version>(in.take(1));
    if (!v.ok()) return;
    agreed = std::min(agreed, *v);
  }
  const std::array<relay::Version, 2> registered = {relay::Version::v1_1_0(), relay::Version::v1_5_0()};
  const auto chosen = executor::choose_handler_version(agreed, registered);
  if (chosen) check(*chosen <= agreed);
}

void transport_key(std::span<const std::uint8_t> payload) {
  auto key = fuzz::read_message<pellam::X25519PublicKey>(payload);
  if (key.ok()) check(!crypto::x25519_is_low_order(key->bytes));
}

void ecdsa_reshare(Input& in) {
  std::optional<std::array<std::uint8_t, 65>> adopted;
  for (std::uint8_t n = in.u8() % 4; n > 0; --n) {
    auto announced = fuzz::read_message<executor::ReshareAnnouncement>(in.piece());
    if (!announced.ok()) return;
    if (!*announced) continue;
    if (!adopted) {
      std::array<std::uint8_t, 33> key{};
      std::copy_n((*announced)->begin() + 32, 33, key.begin());
      if (!executor::check_announced_key(key).ok()) return;
      // Only a point in its strict compressed form is adopted.
      check(key[0] == 2 || key[0] == 3);
      adopted = **announced;
    } else if (*adopted != **announced) {
      return;
    }
  }
}

void ecdsa_import(std::span<const std::uint8_t> payload) {
  auto announced = fuzz::read_message<executor::ImportAnnouncement>(payload);
  if (!announced.ok()) return;
  std::array<std::uint8_t, 33> key{};
  std::copy_n(announced->begin(), 33, key.begin());
  if (executor::check_announced_key(key).ok()) {
    auto point = crypto::Point::from_compressed(key);
    check(point.has_value() && point->to_compressed() == key);
  }
}

void ed25519_announcements(Input& in) {
  auto reshare = fuzz::read_message<EdAnnouncement>(in.piece());
  auto import = fuzz::read_message<std::array<std::uint8_t, 64>>(in.rest());
  if (reshare.ok() && *reshare) check((*reshare)->size() == 64);
  (void)import;
}

// Party 1's share of a 2-of-3 key (a + b x with a = 1000, b = 77), and the
// other parties' Lagrange-weighted shares over the holders {1, 2}.
frost_ed25519::FrostKeyShare export_target() {
  const EdScalar a = EdScalar::from_u64(1000), b = EdScalar::from_u64(77);
  return frost_ed25519::FrostKeyShare{.group_public_key = EdPoint::mul_base(a),
                                      .chain_code = {},
                                      .secret_share = a + b,
                                      .party_id = PartyId(1),
                                      .party_count = mpc::NumberOfParties::create(3).value(),
                                      .threshold = mpc::NumberOfParties::create(2).value()};
}

EdScalar weighted(std::uint16_t id, const std::vector<PartyId>& holders) {
  const EdScalar share = EdScalar::from_u64(1000) + EdScalar::from_u64(77) * EdScalar::from_u64(id);
  return frost_ed25519::lagrange_coefficient(PartyId(id), holders) * share;
}

void ed25519_export(Input& in) {
  static const frost_ed25519::FrostKeyShare share = export_target();
  const std::vector<PartyId> holders = {PartyId(1), PartyId(2)};
  const EdScalar own = weighted(1, holders);
  std::vector<frost_ed25519::ExtractionShare> received;
  for (std::uint8_t n = in.u8() % 4; n > 0; --n) {
    auto m = fuzz::read_message<ExtractionMessage>(in.piece());
    if (!m.ok()) return;
    received.push_back(frost_ed25519::ExtractionShare{m->sender, m->weighted_share});
  }
  auto key = frost_ed25519::extract_private_key(share, own, std::move(received));
  if (!key.ok()) return;
  check(EdPoint::mul_base(key->key) == share.group_public_key);
  (void)frost_ed25519::encode_ed25519_xprv(*key);
}

fuzz::Seeds make_seeds() {
  fuzz::Seeds seeds;
  seeds.emplace_back("versions", std::move(Seed(0)
                                               .u8(3)
                                               .u8(relay::Version::v1_5_0().byte())
                                               .u8(relay::Version::v1_1_0().byte())
                                               .u8(relay::Version::v1_2_0().byte())));
  pellam::X25519PublicKey key;
  key.bytes.fill(0x42);
  seeds.emplace_back("transport-key", std::move(Seed(1).message(key)));

  std::array<std::uint8_t, 65> ecdsa{};
  ecdsa.fill(0x11);
  const auto point = crypto::Point::mul_generator(crypto::Scalar::from_u64(5)).to_compressed();
  std::copy(point.begin(), point.end(), ecdsa.begin() + 32);
  seeds.emplace_back("ecdsa-reshare", std::move(Seed(2)
                                                    .u8(3)
                                                    .message_piece(executor::ReshareAnnouncement())
                                                    .message_piece(executor::ReshareAnnouncement(ecdsa))
                                                    .message_piece(executor::ReshareAnnouncement(ecdsa))));
  std::array<std::uint8_t, 65> imported{};
  std::copy(point.begin(), point.end(), imported.begin());
  seeds.emplace_back("ecdsa-import", std::move(Seed(3).message(imported)));

  std::array<std::uint8_t, 64> ed{};
  const auto ed_key = EdPoint::mul_base(EdScalar::from_u64(5)).to_bytes();
  std::copy(ed_key.begin(), ed_key.end(), ed.begin());
  seeds.emplace_back("ed25519-announcements", std::move(Seed(4).message_piece(EdAnnouncement(ed)).message(ed)));

  const std::vector<PartyId> holders = {PartyId(1), PartyId(2)};
  seeds.emplace_back(
      "ed25519-export",
      std::move(Seed(5).u8(1).message_piece(ExtractionMessage{PartyId(2), PartyId(1), weighted(2, holders)})));
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::write_seeds_if_asked(make_seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  switch (in.u8() % 6) {
    case 0:
      versions(in);
      break;
    case 1:
      transport_key(in.rest());
      break;
    case 2:
      ecdsa_reshare(in);
      break;
    case 3:
      ecdsa_import(in.rest());
      break;
    case 4:
      ed25519_announcements(in);
      break;
    case 5:
      ed25519_export(in);
      break;
  }
  return 0;
}

/*
 * Builds, redistributes and recovers an exportable Ed25519 key share: a FROST key share paired
 * with a verifiable sharing of the key's seed, masked with a BLAKE3 derive_key output taken over
 * the group public key. build_exportable_key starts a one-party share from a seed. Current holders
 * run exportable_reshare_key and new parties run exportable_receive_shares in the same session. An
 * announcement broadcast fixes the group key and chain code, then two child executors run the seed
 * dealing and the FROST reshare or keygen together through mpc::join. recover_exported_seed
 * interpolates a threshold of shares back to the masked seed, checks it against its commitment,
 * unmasks it and confirms it derives the group key.
 */
#include "frost_ed25519/exportable.hpp"

#include <algorithm>
#include <utility>

#include "base/fatal.hpp"
#include "crypto/hash.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/keys.hpp"
#include "mpc_infra/broadcast.hpp"
#include "mpc_infra/join.hpp"
#include "mpc_infra/secret_sharing.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::frost_ed25519 {

namespace asio = boost::asio;
using crypto::EdPoint;
using mpc::Executor;
using mpc::PartyId;

namespace {

// (compressed group key, chain code), or nothing from a party without a share.
using Announcement = std::optional<std::array<std::uint8_t, 64>>;

ExportableRoundError inner(ExportableKeyError e) { return ExportableRoundError(std::move(e)); }

// Every broadcast failure, detected cheating included, surfaces as the BroadcastError variant of
// ExportableKeyError.
ExportableRoundError broadcast_failure(mpc::InfraError e) {
  return inner(ExportableKeyError::make<ExportableKeyError::BroadcastError>(std::move(e)));
}

ExportableRoundError cheating() { return broadcast_failure(mpc::InfraError::cheating_detected()); }

// The FROST side's failures keep their texts: its own error as ReshareError,
// malicious data and communication failures as the same variants here.
ExportableRoundError from_frost(FrostReshareRoundError e) {
  // Inner becomes ReshareError and malicious data keeps its variant. The default branch reads the
  // CommunicationError payload.
  switch (e.kind()) {
    case FrostProtocolErrorKind::Inner:
      return inner(ExportableKeyError::make<ExportableKeyError::ReshareError>(*e.template get<FrostProtocolErrorKind::Inner>()));
    case FrostProtocolErrorKind::ReceivedMaliciousdData:
      return ExportableRoundError::make<FrostProtocolErrorKind::ReceivedMaliciousdData>(*e.template get<FrostProtocolErrorKind::ReceivedMaliciousdData>());
    default:
      return ExportableRoundError::make<FrostProtocolErrorKind::CommunicationError>(*e.template get<FrostProtocolErrorKind::CommunicationError>());
  }
}

// The group key bytes go at the start and the 32-byte chain code at offset 32. Parties compare the
// 64 bytes as a whole, so one differing byte in either half counts as cheating.
Announcement announcement_of(const FrostKeyShare& key) {
  std::array<std::uint8_t, 64> pair{};
  const auto a = key.group_public_key.to_bytes();
  std::copy(a.begin(), a.end(), pair.begin());
  std::copy(key.chain_code.begin(), key.chain_code.end(), pair.begin() + 32);
  return pair;
}

// The secp256k1 side of both forms.
asio::awaitable<Result<mpc::VssDealing, ExportableRoundError>> preimage_side(Executor exec,
                                                                            std::optional<crypto::Point> point,
                                                                            crypto::Scalar weighted,
                                                                            mpc::NumberOfParties threshold) {
  // A holder passes its committed masked-seed point and its weighted share. A receiver passes no
  // point and a zero scalar.
  auto dealing = mpc::vss_broadcast_metadata(std::move(exec), std::move(point), std::move(weighted), threshold.value());
  auto dealt = co_await std::move(dealing);
  // The sharing's own failure, with its own text: a resharing error, not a
  // communication failure of the FROST side.
  if (!dealt.ok()) {
    co_return Err(inner(ExportableKeyError::make<ExportableKeyError::ReshareError>(
        FrostReshareError::make<FrostReshareError::InfraReshareError>(std::move(dealt).error()))));
  }
  co_return std::move(dealt).value();
}

asio::awaitable<Result<FrostKeyShare, ExportableRoundError>> holder_keypair_side(Executor exec, FrostKeyShare key,
                                                                                 std::vector<PartyId> holders,
                                                                                 mpc::NumberOfParties threshold) {
  auto reshare = frost_reshare_two_rounds(std::move(exec), std::move(key), std::move(holders), threshold);
  auto share = co_await std::move(reshare);
  // FROST failures go through from_frost so their variants survive the wrapping.
  if (!share.ok()) co_return Err(from_frost(std::move(share).error()));
  co_return std::move(share).value();
}

asio::awaitable<Result<FrostKeyShare, ExportableRoundError>> receiver_keypair_side(
    Executor exec, std::array<std::uint8_t, 32> key, std::array<std::uint8_t, 32> chain_code,
    mpc::NumberOfParties threshold) {
  auto keygen = frost_keygen_two_rounds(std::move(exec), key, chain_code, threshold);
  auto share = co_await std::move(keygen);
  if (!share.ok()) co_return Err(from_frost(std::move(share).error()));
  co_return std::move(share).value();
}

// The share id, commitment point, threshold and party count come from the seed dealing, and the
// Ed25519 part comes from the FROST side. The counts are unwrapped with value(), which relies on
// the dealing carrying valid ones.
ExportableKeyShare joined_share(mpc::VssDealing preimage, FrostKeyShare key_share) {
  return ExportableKeyShare{
      .masked_seed_share = std::move(preimage.share.value),
      .share_id = preimage.share.id,
      .threshold = mpc::NumberOfParties::create(preimage.share.threshold).value(),
      .party_count = mpc::NumberOfParties::create(preimage.share.parties).value(),
      .masked_seed_point = preimage.public_point,
      .key_share = std::move(key_share),
  };
}

}  // namespace

// XORs the 32 bytes with a mask derived from the group key under kMaskContext. XOR is its own
// inverse, so this one function masks the seed in build_exportable_key and unmasks it in
// recover_exported_seed, as long as both use the same group key.
SecretArray<32> seed_mask(std::span<const std::uint8_t, 32> bytes, const EdPoint& group_key) {
  const auto key = group_key.to_bytes();
  crypto::Digest32 mask = crypto::blake3_derive_key(kMaskContext, key);
  SecretArray<32> out;
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(bytes[i] ^ mask[i]);
  secure_wipe(mask.data(), mask.size());
  return out;
}

std::optional<ExportableKeyShare> build_exportable_key(std::span<const std::uint8_t, 32> seed) {
  Ed25519PrivateKey key{Ed25519PrivateKey::Form::Seed, SecretArray<32>()};
  std::copy(seed.begin(), seed.end(), key.bytes.begin());
  // Derives the FROST key share from the seed. The copy of the seed in key is wiped straight
  // after, before the result is checked.
  auto made = signing_key_from_private_key(key, std::array<std::uint8_t, 32>{});
  key.bytes.wipe();
  LUMENAR_ASSERT(made.ok(), "This should not fail");
  FrostKeyShare key_share = std::move(made).value();

  // The seed is masked with the derived key's own group key, so recovery needs that same group key
  // to unmask it.
  SecretArray<32> masked = seed_mask(seed, key_share.group_public_key);
  // from_bytes refuses a value not below n without branching on its bytes.
  std::optional<crypto::Scalar> m = crypto::Scalar::from_bytes(masked.span());
  masked.wipe();
  // A masked value at or above n gives the caller nullopt instead of a share.
  if (!m) return std::nullopt;
  const auto one = mpc::NumberOfParties::create(1).value();
  // m·G is the public commitment that recover_exported_seed later checks the interpolated value
  // against. With one party, id 1 holds the whole masked seed as its share.
  crypto::Point point = crypto::Point::mul_generator(*m);
  return ExportableKeyShare{
      .masked_seed_share = std::move(*m),
      .share_id = PartyId(1),
      .threshold = one,
      .party_count = one,
      .masked_seed_point = std::move(point),
      .key_share = std::move(key_share),
  };
}

Result<Ed25519SigningKey, BoxedError> recover_exported_seed(std::span<const ExportableKeyShare> shares,
                                                           const EdPoint& group_key,
                                                           const crypto::Point& masked_seed_point) {
  auto refuse = [](ShareReconstructionError e) { return Err(BoxedError(RecoveryError(std::move(e)))); };
  // Empty input is refused before front() is read.
  if (shares.empty()) return refuse(ShareReconstructionError(ShareReconstructionError::InsufficientShares));
  const ExportableKeyShare& first = shares.front();
  const std::size_t t = first.threshold.value();
  // Commitment points of the first t shares are compared before the count is checked. For example,
  // t = 3 with two shares whose points differ gives SharesMismatch, not InsufficientShares.
  for (std::size_t i = 0; i < std::min(shares.size(), t); ++i) {
    if (!(shares[i].masked_seed_point == first.masked_seed_point)) return refuse(ShareReconstructionError(ShareReconstructionError::SharesMismatch));
  }
  if (shares.size() < t) return refuse(ShareReconstructionError(ShareReconstructionError::InsufficientShares));
  std::vector<PartyId> ids;
  ids.reserve(t);
  // Only the ids of the first t shares form the interpolation set, and shares past t are ignored.
  // For example, t = 2 with ids 3 and 3 gives RepeatedShares, while ids 1 and 3 go on.
  for (std::size_t i = 0; i < t; ++i) ids.push_back(shares[i].share_id);
  {
    std::vector<PartyId> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      return refuse(ShareReconstructionError(ShareReconstructionError::RepeatedShares));
    }
  }
  // Each share is weighted at zero over ids and the results are summed into m. Threshold and party
  // count are compared with the first share's as the loop goes.
  crypto::Scalar m = weight_share_at_zero(first.masked_seed_share, first.share_id, ids);
  for (std::size_t i = 1; i < t; ++i) {
    if (shares[i].threshold != first.threshold || shares[i].party_count != first.party_count) {
      return refuse(ShareReconstructionError(ShareReconstructionError::SharesMismatch));
    }
    m += weight_share_at_zero(shares[i].masked_seed_share, shares[i].share_id, ids);
  }

  const auto failed = [] {
    return Err(BoxedError(ExportableRoundError(ExportableKeyError(ExportableKeyError::ReconstructionFailed))));
  };
  // Wrong values that pass the checks above give some other m: it must be
  // the one every holder committed to when the key was dealt.
  if (!(crypto::Point::mul_generator(m) == masked_seed_point)) return failed();

  // m is cleared once its bytes are taken. The unmasked seed then re-derives the key, and that
  // key's public point must equal group_key, so a wrong group_key also ends in
  // ReconstructionFailed.
  SecretArray<32> masked = m.to_bytes();
  m = crypto::Scalar();
  Ed25519SigningKey key{.seed = seed_mask(masked.span(), group_key), .public_key = {}, .public_point = EdPoint()};
  masked.wipe();
  Ed25519PrivateKey as_seed{Ed25519PrivateKey::Form::Seed, key.seed};
  auto signing = signing_key_from_private_key(as_seed, std::array<std::uint8_t, 32>{});
  as_seed.bytes.wipe();
  if (!signing.ok()) return failed();
  key.public_point = signing.value().group_public_key;
  key.public_key = key.public_point.to_bytes();
  if (!(key.public_point == group_key)) return failed();
  return key;
}

SecretBytes encode_export_share_message(const ExportableKeyShare& share) {
  SecretBytes bytes;
  // Encoding must succeed and produce exactly kExportShareMessageSize bytes; any other outcome
  // trips an assertion rather than returning an error.
  LUMENAR_ASSERT(pellam::encode_into(bytes, share).ok() && bytes.size() == kExportShareMessageSize,
                 "An exportable key share is 173 bytes. Bug!");
  return bytes;
}

Result<ExportableKeyShare, pellam::PellamError> decode_export_share_message(std::span<const std::uint8_t> bytes) {
  return pellam::decode_message<ExportableKeyShare>(bytes);
}

asio::awaitable<Result<ExportableKeyShare, ExportableRoundError>> exportable_reshare_key(
    Executor exec, ExportableKeyShare share, std::vector<PartyId> holders, mpc::NumberOfParties threshold) {
  {
    // Checks run on a sorted copy, so holders keeps its order for the weighting and reshare below.
    // The sort lets adjacent_find catch duplicates and binary_search work.
    std::vector<PartyId> sorted = holders;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      co_return Err(inner(ExportableKeyError(ExportableKeyError::PartiesInvalid)));
    }
    // The FROST side weights by the Ed25519 share's id: both must be listed.
    if (!std::binary_search(sorted.begin(), sorted.end(), share.share_id) ||
        !std::binary_search(sorted.begin(), sorted.end(), share.key_share.party_id)) {
      co_return Err(inner(ExportableKeyError(ExportableKeyError::PartiesInvalid)));
    }
  }
  // The threshold is bounded by every party on the executor, receivers included, not by the holder
  // count.
  const std::size_t n = exec.parties().size();
  LUMENAR_ASSERT(n >= 1 && n <= mpc::kMaxParties, "Too many parties! Bug!");
  const auto parties = mpc::NumberOfParties::create(static_cast<std::uint16_t>(n)).value();
  if (threshold > parties) {
    co_return Err(inner(ExportableKeyError::make<ExportableKeyError::ThresholdGreaterThanParties>(threshold, parties)));
  }

  const Announcement own = announcement_of(share.key_share);
  // Every party broadcasts. Holders send their pair and receivers send an empty announcement.
  auto announce = mpc::broadcast_everyone(mpc::child_executor(exec, kAnnounceLabel), own);
  auto announced = co_await std::move(announce);
  if (!announced.ok()) co_return Err(broadcast_failure(std::move(announced).error()));
  // Each non-empty announcement must equal this holder's own, and their number must equal the
  // holder count. For example, 3 listed holders with only 2 pairs announced fails as cheating.
  std::size_t pairs = 0;
  for (const auto& [id, pair] : announced.value()) {
    if (!pair) continue;
    if (*pair != *own) co_return Err(cheating());
    ++pairs;
  }
  if (pairs != holders.size()) co_return Err(cheating());

  // This holder's masked-seed share, weighted at zero over the holder set, is the value it deals,
  // with its commitment point as the dealing's public point.
  crypto::Scalar weighted = weight_share_at_zero(share.masked_seed_share, share.share_id, holders);
  Executor preimage = mpc::child_executor(exec, kPreimageShareLabel);
  Executor keypair = mpc::child_executor(exec, kKeypairLabel);
  { Executor released = std::move(exec); }
  // Both sides run concurrently. A failure from either is returned as it is; on success the dealt
  // seed share and the new FROST share are combined.
  auto both = mpc::join(preimage_side(std::move(preimage), share.masked_seed_point, std::move(weighted), threshold),
                        holder_keypair_side(std::move(keypair), std::move(share.key_share), std::move(holders), threshold));
  auto joined = co_await std::move(both);
  if (!joined.ok()) co_return joined.take_error();
  co_return joined_share(std::move(joined->first), std::move(joined->second));
}

asio::awaitable<Result<ExportableKeyShare, ExportableRoundError>> exportable_receive_shares(
    Executor exec, mpc::NumberOfParties threshold, std::optional<std::size_t> announcers) {
  // A receiver announces nothing and adopts the first pair it sees. Any differing pair is
  // cheating, and no pair at all gives InsufficientShares. When announcers is given, the number of
  // pairs must equal it.
  auto announce = mpc::broadcast_everyone(mpc::child_executor(exec, kAnnounceLabel), Announcement());
  auto announced = co_await std::move(announce);
  if (!announced.ok()) co_return Err(broadcast_failure(std::move(announced).error()));
  Announcement reference;
  std::size_t pairs = 0;
  for (const auto& [id, pair] : announced.value()) {
    if (!pair) continue;
    ++pairs;
    if (!reference) {
      reference = pair;
    } else if (*pair != *reference) {
      co_return Err(cheating());
    }
  }
  if (!reference) co_return Err(inner(ExportableKeyError(ExportableKeyError::InsufficientShares)));
  if (announcers && pairs != *announcers) co_return Err(cheating());
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 32> chain_code{};
  // The first 32 bytes are the group key and the last 32 the chain code, in the layout
  // announcement_of writes.
  std::copy_n(reference->begin(), 32, key.begin());
  std::copy_n(reference->begin() + 32, 32, chain_code.begin());

  Executor preimage = mpc::child_executor(exec, kPreimageShareLabel);
  Executor keypair = mpc::child_executor(exec, kKeypairLabel);
  { Executor released = std::move(exec); }
  // The receiver joins the dealing with no point and a zero scalar, and runs a FROST keygen with
  // the announced key and chain code.
  auto both = mpc::join(preimage_side(std::move(preimage), std::nullopt, crypto::Scalar::zero(), threshold),
                        receiver_keypair_side(std::move(keypair), key, chain_code, threshold));
  auto joined = co_await std::move(both);
  if (!joined.ok()) co_return joined.take_error();
  co_return joined_share(std::move(joined->first), std::move(joined->second));
}

asio::awaitable<Result<ExportableKeyShare, BoxedError>> exportable_receive_key_latest(Executor session,
                                                                                     mpc::NumberOfParties threshold) {
  // A fresh UC tag yields the executor that the receive runs on. A failure from either step is
  // returned as a BoxedError.
  auto toss = mpc::generate_uc_tag(std::move(session));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return fresh.take_error();
  auto receive = exportable_receive_shares(std::move(fresh).value(), threshold);
  auto share = co_await std::move(receive);
  if (!share.ok()) co_return Err(BoxedError(std::move(share).error()));
  co_return std::move(share).value();
}

}  // namespace lumenar::frost_ed25519

/*
 * Turns the joined result of a share handler's two tasks, fresh transport keys and the resharing,
 * into a stored ECDSA share in either generation's format. It also holds small helpers those
 * handlers use: the legacy key pair lookup, the threshold check, the announced-key check, a
 * party-count error, and the output of an import announcement error. share_from_steps reports the
 * first failure in a fixed order, so the error a party reports does not depend on which task
 * finished first.
 */
#include "sub_tasks.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "share_handlers.hpp"

namespace lumenar::executor {

namespace {

// MakeKey wraps the resharing's key pair into the share's key variant; the transport key pair and
// party map come from the keys task.
template <class Outcome, class MakeKey>
Result<EcdsaSecretShare, Error> share_from_steps(JoinedStepsOf<Outcome> joined, std::optional<BoxedError> conflict,
                                                 ResharingFailure failure, MakeKey make_key) {
  if (!joined.ok()) return Err(Error(EngineError::join_failed(JoinError(BoxedError(std::move(joined).error())))));
  auto& [keys, resharing] = joined.value();
  // Only in JoinFailed mode does a failed resharing come before a failed transport-key task or a
  // conflict, and it is wrapped as a join failure rather than as an executor error.
  if (failure == ResharingFailure::JoinFailed && !resharing.ok()) {
    return Err(Error(EngineError::join_failed(JoinError(BoxedError(std::move(resharing).error())))));
  }
  if (!keys.ok()) return Err(Error(EngineError::executor(std::move(keys).error())));
  // A conflict between announcements is reported even when both tasks succeeded.
  if (conflict) return Err(Error(EngineError::executor(std::move(*conflict))));
  if (!resharing.ok()) return Err(Error(EngineError::executor(BoxedError(std::move(resharing).error()))));
  NewTransportKeys& fresh = keys.value();
  return EcdsaSecretShare{
      .key = make_key(std::move(resharing).value()),
      .transport_keypair = std::move(fresh.keypair),
      .partyid_pubkey_map = std::move(fresh.party_keys),
  };
}

}  // namespace

Result<EcdsaSecretShare, Error> new_share_from_steps(JoinedSteps joined, std::optional<BoxedError> conflict,
                                                     ResharingFailure failure) {
  return share_from_steps<ResharingOutcome>(std::move(joined), std::move(conflict), failure,
                                            [](ecdsa::KeyPair k) {
                                              // Index 3 holds the current generation's key pair.
                                              return EcdsaSecretShare::Key(std::in_place_index<3>, std::move(k));
                                            });
}

Result<EcdsaSecretShare, Error> new_share_from_steps(LegacyJoinedSteps joined, std::optional<BoxedError> conflict,
                                                     ResharingFailure failure) {
  return share_from_steps<LegacyResharingOutcome>(
      std::move(joined), std::move(conflict), failure, [](ecdsa_legacy::LegacyKeyPair k) {
        // Index 2 holds the legacy key pair, with its second field left empty.
        return EcdsaSecretShare::Key(std::in_place_index<2>, ecdsa_share::Legacy{std::move(k), std::nullopt});
      });
}

Result<ecdsa_legacy::LegacyKeyPair, Error> legacy_key_pair(const EcdsaSecretShare& share) {
  std::optional<ecdsa_legacy::LegacyKeyPair> key_pair = convert_share_to_legacy_keypair(share);
  if (!key_pair) return Err(Error(EngineError(EngineError::SecretShareIsTooNewForThisVersion)));
  return std::move(*key_pair);
}

Result<mpc::NumberOfParties, Error> checked_threshold(std::uint16_t threshold) {
  auto t = mpc::NumberOfParties::create(threshold);
  // create refuses counts out of range, and its error is passed on as is.
  if (!t.ok()) return Err(Error(EngineError::number_of_parties_too_high(t.error())));
  return t.value();
}

Result<void, pellam::PellamError> check_announced_key(std::span<const std::uint8_t, 33> key) {
  // from_sec1 decides which encodings are accepted; every refused one maps to the same custom
  // kInvalidPoint error.
  if (!crypto::Point::from_sec1(key)) return Err(pellam::PellamError::custom(pellam::kInvalidPoint));
  return {};
}

Error too_many_parties(std::size_t n) {
  // Counts above the 16-bit range are clamped so they still fit the error, e.g. 70000 is shown as
  // 65535.
  const auto shown = static_cast<std::uint16_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint16_t>::max()));
  return Error(EngineError::number_of_parties_too_high(mpc::InvalidNumberOfParties(shown)));
}

void ImportAnnouncementError::display(std::string& out) const {
  if (kind_ == Kind::SecondAnnouncer) {
    out += "Parties " + first_.to_string() + " and " + second_.to_string() + " both announced an imported key";
  } else {
    out += "No other party can announce an imported key";
  }
}

void ImportAnnouncementError::debug(DebugWriter& w) const {
  if (kind_ == Kind::SecondAnnouncer) {
    w.record("SecondAnnouncer").field("first", first_).field("second", second_).finish();
  } else {
    w.raw("NoImporter");
  }
}

}  // namespace lumenar::executor

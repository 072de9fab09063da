/*
 * Rebuilds the whole private key of a legacy key pair at one target party. Each party scales its
 * share by its Lagrange fraction over the session's parties. Every non-target sends that value to
 * the target and returns an empty optional. The target adds what it receives to its own value,
 * then checks the sum against the group public key before returning it with the chain code.
 */
#include "ecdsa_legacy/extract.hpp"

#include <algorithm>
#include <utility>

#include "base/fatal.hpp"
#include "mpc_infra/infra_error.hpp"
#include "mpc_infra/lagrange.hpp"

namespace lumenar::ecdsa_legacy {

namespace {

// Boxes any transport failure as the CommunicationError variant.
ExtractError communication(BoxedError e) { return ExtractError::make<ExtractError::CommunicationError>(std::move(e)); }

}  // namespace

boost::asio::awaitable<Result<std::optional<LegacyExtractedKey>, ExtractError>> legacy_extract_key(
    mpc::Executor exec, const LegacyKeyPair& key_pair, mpc::PartyId target) {
  const auto parties = exec.parties();
  // Rules out an empty list or more than kMaxParties, so the uint16_t cast and the value() call on
  // the next line are safe.
  if (parties.empty() || parties.size() > mpc::kMaxParties) fatal("Too many parties! Bug!");
  const auto m = mpc::NumberOfParties::create(static_cast<std::uint16_t>(parties.size())).value();
  // The session must have exactly the key's threshold of parties, neither more nor fewer.
  if (m != key_pair.threshold) {
    co_return Err(ExtractError::make<ExtractError::InvalidNumberOfParticipants>(key_pair.threshold, m));
  }
  // A target outside the session has nobody to receive the shares: every
  // party sees the same list and stops here before sending anything.
  if (!std::binary_search(parties.begin(), parties.end(), target)) {
    co_return Err(communication(BoxedError(mpc::InfraError::no_such_party(target))));
  }

  const mpc::PartyId me = exec.party_id();
  // Computes the own fraction over all session parties, starting from one. It is inverted only
  // once, at the next step.
  const mpc::LagrangeFraction fraction = mpc::lagrange_fold(parties, me, mpc::LagrangeFraction::one());
  LUMENAR_ASSERT(!fraction.denominator.is_zero(), "Should never see a repeated party id");
  crypto::Scalar weighted = fraction.numerator * fraction.denominator.invert() * key_pair.secret;

  if (me != target) {
    if (auto sent = mpc::send_to_party(exec, target, weighted); !sent.ok()) {
      co_return Err(communication(std::move(sent).error()));
    }
    // A non-target's part ends once its single weighted share is sent.
    co_return std::nullopt;
  }

  auto stream = mpc::receive_from_others<crypto::Scalar>(exec);
  // Each other party's weighted share is added to the target's own. The first failed receive ends
  // the run with CommunicationError.
  while (auto item = co_await stream.next()) {
    if (!item->ok()) co_return Err(communication(std::move(*item).error()));
    weighted += item->value().value;
  }
  // A bad share from any party makes the sum miss the public key. The error does not say which
  // party sent it.
  if (!(crypto::Point::mul_generator(weighted) == key_pair.public_key)) {
    co_return Err(ExtractError(ExtractError::ReceivedInvalidPrivateKey));
  }
  LegacyExtractedKey out{std::move(weighted),
                         SecretArray<32>(std::span<const std::uint8_t, 32>(key_pair.chain_code))};
  co_return std::optional<LegacyExtractedKey>(std::move(out));
}

}  // namespace lumenar::ecdsa_legacy

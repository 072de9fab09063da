/*
 * Reconstructs a threshold ECDSA secret key at one chosen party. Every party checks that the
 * session holds exactly the key's threshold of parties and that the target is among them, then
 * scales its secret share by its Lagrange coefficient over the session's party ids. Non-targets
 * send that value to the target and end with no key; the target adds every received value to its
 * own, checks the sum against the public key and returns it with the chain code.
 * ecdsa_extract_latest runs this under a freshly generated UC tag and a child executor labelled
 * kExtractLabel, boxing any error.
 */
#include "ecdsa/extract.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/fatal.hpp"
#include "mpc_infra/infra_error.hpp"
#include "mpc_infra/lagrange.hpp"

namespace lumenar::ecdsa {

namespace {

using crypto::Point;
using crypto::Scalar;
using mpc::Executor;
using mpc::PartyId;

ExtractError communication(BoxedError e) { return ExtractError::make<ExtractError::CommunicationError>(std::move(e)); }

}  // namespace

boost::asio::awaitable<Result<std::optional<ExtractedKey>, ExtractError>> extract_protocol(Executor exec,
                                                                                          KeyPair key_pair,
                                                                                          PartyId target) {
  const auto parties = exec.parties();
  if (parties.empty() || parties.size() > mpc::kMaxParties) fatal("Too many parties! Bug!");
  const auto n = mpc::NumberOfParties::create(static_cast<std::uint16_t>(parties.size())).value();
  // Exactly threshold parties must take part: e.g. threshold 3 with 4 parties in the session fails
  // with (3, 4).
  if (n != key_pair.threshold) {
    co_return Err(ExtractError::make<ExtractError::InvalidNumberOfParticipants>(key_pair.threshold, n));
  }
  // A target outside the session would have nobody to send to; every party
  // sees the same list and stops here alike.
  if (!std::binary_search(parties.begin(), parties.end(), target)) {
    co_return Err(communication(BoxedError(mpc::InfraError::no_such_party(target))));
  }

  const PartyId me = key_pair.party_id;
  const mpc::LagrangeFraction fraction = mpc::lagrange_fold(parties, me, mpc::LagrangeFraction::one());
  // The weighted shares of the n parties add up to the value that the target multiplies by the
  // generator and compares with the public key.
  Scalar weighted = fraction.numerator * fraction.denominator.invert() * key_pair.secret_share;

  if (exec.party_id() != target) {
    if (auto sent = mpc::send_to_party(exec, target, weighted); !sent.ok()) {
      co_return Err(communication(std::move(sent).error()));
    }
    co_return std::nullopt;
  }

  auto stream = mpc::receive_from_others<Scalar>(exec);
  while (auto item = co_await stream.next()) {
    // One failed receive ends the extraction with a CommunicationError and the partial sum is
    // dropped.
    if (!item->ok()) co_return Err(communication(std::move(*item).error()));
    weighted += item->value().value;
  }
  if (!(Point::mul_generator(weighted) == key_pair.public_key)) {
    co_return Err(ExtractError(ExtractError::ReceivedInvalidPrivateKey));
  }
  ExtractedKey out{std::move(weighted), SecretArray<32>(std::span<const std::uint8_t, 32>(key_pair.chain_code))};
  co_return std::optional<ExtractedKey>(std::move(out));
}

boost::asio::awaitable<Result<std::optional<ExtractedKey>, BoxedError>> ecdsa_extract_latest(Executor session,
                                                                                             KeyPair key_pair,
                                                                                             PartyId target) {
  auto fresh = co_await mpc::generate_uc_tag(std::move(session));
  if (!fresh.ok()) co_return fresh.take_error();
  Executor exec = mpc::child_executor(*fresh, kExtractLabel);
  auto result = co_await extract_protocol(std::move(exec), std::move(key_pair), target);
  if (!result.ok()) co_return Err(BoxedError(std::move(result).error()));
  co_return std::move(result).value();
}

}  // namespace lumenar::ecdsa

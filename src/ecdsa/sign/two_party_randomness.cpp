#include "ecdsa/sign/two_party_randomness.hpp"

#include <utility>

namespace lumenar::ecdsa {

namespace asio = boost::asio;

namespace {

SignerInitError receive_failed(BoxedError e) {
  return SignerInitError::make<SignerInitError::ReceiveFailed>(std::move(e));
}

}  // namespace

crypto::Digest32 two_party_randomness_commitment(std::span<const std::uint8_t, 32> contribution) {
  return crypto::blake3_derive_key(kTwoPartyRandomnessContext, contribution);
}

asio::awaitable<Result<EcdsaZetaSeed, SignerInitError>> two_party_randomness(mpc::TwoPartyExecutor exec) {
  EcdsaZetaSeed own;
  exec.executor().rng().fill(own.span());
  const crypto::Digest32 own_commitment = two_party_randomness_commitment(own.span());
  if (auto sent = mpc::send_to_party(exec, own_commitment); !sent.ok()) {
    co_return Err(receive_failed(std::move(sent).error()));
  }
  auto peer_commitment = co_await mpc::receive_from_parties<crypto::Digest32>(exec);
  if (!peer_commitment.ok()) co_return Err(receive_failed(std::move(peer_commitment).error()));

  // Opened only now that the peer is bound to its contribution.
  if (auto sent = mpc::send_to_party(exec, own); !sent.ok()) co_return Err(receive_failed(std::move(sent).error()));
  auto peer = co_await mpc::receive_from_parties<EcdsaZetaSeed>(exec);
  if (!peer.ok()) co_return Err(receive_failed(std::move(peer).error()));
  const crypto::Digest32 expected = two_party_randomness_commitment(peer->span());
  if (!constant_time_equal(expected, peer_commitment.value())) {
    co_return Err(SignerInitError(SignerInitError::InvalidZetaCommitment));
  }
  EcdsaZetaSeed seed;
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(own[i] ^ peer.value()[i]);
  co_return seed;
}

}  // namespace lumenar::ecdsa

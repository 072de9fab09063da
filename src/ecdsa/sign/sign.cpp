// The signing handler: fresh tag, signer initialisation, presigning with its
// checks, and the signing round.
#include "ecdsa/sign/sign.hpp"

#include <string>
#include <utility>

#include "base/fatal.hpp"
#include "ecdsa/keygen.hpp"
#include "ecdsa/sign/labels.hpp"
#include "ecdsa/sign/nonce_commitment.hpp"
#include "ecdsa/sign/rvole_session.hpp"
#include "mpc_infra/join.hpp"
#include "mpc_infra/zero_shares.hpp"

namespace lumenar::ecdsa {

namespace asio = boost::asio;
using crypto::Point;
using crypto::Scalar;
using mpc::PartyId;

crypto::Scalar signer_lagrange_coefficient(PartyId own, std::span<const PartyId> ids) {
  return lagrange_coefficient_at_zero(own, ids);
}

asio::awaitable<Result<SignerSetup, SignerInitError>> signer_init(mpc::Executor init) {
  auto sample_zetas = mpc::child_executor(init, kSampleZetasLabel);
  auto rvoles_init = mpc::child_executor(init, kRvolesInitLabel);
  co_return co_await signer_pairwise_setup(std::move(sample_zetas), std::move(rvoles_init));
}

namespace {

PresignError malicious(PartyId from) { return PresignError::make<PresignError::MaliciousMessage>(from); }
PresignError communication(BoxedError e) { return PresignError::make<PresignError::CommunicationError>(std::move(e)); }

}  // namespace

asio::awaitable<Result<std::vector<PreSignature>, PresignError>> presign(mpc::Executor exec, SignerSetup setup,
                                                                        const KeyPair& key_pair,
                                                                        std::size_t count) {
  if (count > kMaxPresignatures) co_return Err(PresignError(PresignError::RequestedPresignaturesExceedsAmount));
  const PartyId own = exec.party_id();
  const std::vector<PartyId> ids(exec.parties().begin(), exec.parties().end());
  LUMENAR_ASSERT(ids.size() <= mpc::kMaxParties, "Too many parties! Bug!");
  const auto required = mpc::NumberOfParties::create(static_cast<std::uint16_t>(ids.size()));
  LUMENAR_ASSERT(required.ok(), "Too many parties! Bug!");

  std::vector<Scalar> k, phi;
  for (std::size_t v = 0; v < count; ++v) k.push_back(Scalar::random(exec.rng()));
  for (std::size_t v = 0; v < count; ++v) phi.push_back(Scalar::random(exec.rng()));
  NoncePoints own_nonces;
  for (const Scalar& kv : k) own_nonces.points.push_back(Point::mul_generator(kv));
  const std::vector<Point> own_points = own_nonces.points;

  auto streams = mpc::obtain_zero_shares(exec, setup.seeds, exec.tag());

  auto commit = mpc::child_executor(exec, kCommitNonceLabel);
  auto samples = mpc::child_executor(exec, kAliceBobSamplesLabel);
  auto first = co_await mpc::join(presign_commit_phase(std::move(commit), std::move(own_nonces)),
                                  rvole_init_all_peers(samples, setup.ote, 2 * count));
  if (!first.ok()) co_return std::move(first).take_error();
  auto& [commitments, inits] = first.value();

  const Scalar lambda = signer_lagrange_coefficient(own, ids);
  const Scalar weighted = lambda * key_pair.secret_share;
  std::vector<Scalar> zeta;
  std::vector<Point> public_shares;
  for (std::size_t v = 0; v < count; ++v) {
    zeta.push_back(weighted + mpc::next_zero_share(streams, own));
    public_shares.push_back(Point::mul_generator(zeta.back()));
  }

  std::vector<RvoleSenderState> senders;
  std::vector<RvoleReceiverState> receivers;
  mpc::PartyMap<Scalar> b;
  for (auto& init_state : inits) {
    b.insert(init_state.peer, init_state.receiver.b());
    senders.push_back(std::move(init_state.sender));
    receivers.push_back(std::move(init_state.receiver));
  }
  auto c = co_await collect_rvole_outputs_async(std::move(senders), k, zeta);
  if (!c.ok()) co_return Err(communication(std::move(c).error()));

  for (const auto& [peer, cs] : c.value()) {
    PresignMessage message;
    message.entries.reserve(count);
    for (std::size_t v = 0; v < count; ++v) {
      message.entries.push_back(PresignEntry{Point::mul_generator(cs[2 * v]), Point::mul_generator(cs[2 * v + 1]),
                                             public_shares[v], phi[v] - *b.get(peer)});
    }
    if (auto sent = mpc::send_to_party(exec, peer, message); !sent.ok()) {
      co_return Err(communication(std::move(sent).error()));
    }
  }

  auto round = co_await presign_commit_round(std::move(commitments), std::move(receivers));
  if (!round.ok()) co_return std::move(round).take_error();
  for (const auto& [peer, opened] : round->openings) {
    if (opened.size() != count) co_return Err(malicious(peer));
  }

  auto messages = co_await mpc::collect_party_map(mpc::receive_from_others<PresignMessage>(exec));
  if (!messages.ok()) co_return Err(communication(std::move(messages).error()));
  for (const auto& [peer, message] : messages.value()) {
    if (message.entries.size() != count) co_return Err(malicious(peer));
  }

  for (const auto& [peer, message] : messages.value()) {
    const auto* opened = round->openings.get(peer);
    const auto* d = round->receiver_outputs.get(peer);
    const Scalar* bj = b.get(peer);
    LUMENAR_ASSERT(opened != nullptr && d != nullptr && bj != nullptr, "Every peer answered every round. Bug!");
    if (d->size() != 2 * count) co_return Err(malicious(peer));
    for (std::size_t v = 0; v < count; ++v) {
      const PresignEntry& e = message.entries[v];
      if (!(Point::mul_generator((*d)[2 * v]) == (*opened)[v] * *bj - e.gamma_u) ||
          !(Point::mul_generator((*d)[2 * v + 1]) == e.public_share * *bj - e.gamma_v)) {
        co_return Err(malicious(peer));
      }
    }
  }

  for (std::size_t v = 0; v < count; ++v) {
    Point sum = public_shares[v];
    for (const auto& [peer, message] : messages.value()) sum += message.entries[v].public_share;
    if (!(sum == key_pair.public_key)) co_return Err(PresignError(PresignError::GlobalCheckFailed));
  }

  const PresignAssemblyInputs inputs{
      .own_nonce_points = own_points,
      .peer_nonce_points = round->openings,
      .phi = phi,
      .peer_messages = messages.value(),
      .sender_outputs = c.value(),
      .receiver_outputs = round->receiver_outputs,
      .k = k,
      .zeta = zeta,
      .key_pair = key_pair,
      .signer_count = required.value(),
  };
  co_return assemble_presignatures(inputs, 0, count);
}

asio::awaitable<Result<std::vector<std::uint8_t>, BoxedError>> ecdsa_sign_latest(mpc::Executor exec,
                                                                                 KeyPair key_pair,
                                                                                 MessageHash message_hash) {
  auto tagged = co_await mpc::generate_uc_tag(std::move(exec));
  if (!tagged.ok()) co_return std::move(tagged).take_error();
  mpc::Executor t = std::move(tagged).value();

  auto setup = co_await signer_init(mpc::child_executor(t, kSignerInitLabel));
  if (!setup.ok()) co_return Err(BoxedError(std::move(setup).error()));

  auto presignatures =
      co_await presign(mpc::child_executor(t, kPresignLabel), std::move(setup).value(), key_pair, 1);
  if (!presignatures.ok()) co_return Err(BoxedError(std::move(presignatures).error()));
  if (presignatures->size() != 1) {
    fatal("We should have exactly one presignature, instead: " + std::to_string(presignatures->size()));
  }

  auto sig = co_await sign_with_presignature(mpc::child_executor(t, kSignLabel),
                                             std::move(presignatures->front()), key_pair, message_hash, {});
  if (!sig.ok()) co_return Err(BoxedError(std::move(sig).error()));
  co_return signature_bytes(sig.value());
}

}  // namespace lumenar::ecdsa

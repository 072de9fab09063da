#include "ecdsa/sign/nonce_commitment.hpp"

#include <algorithm>
#include <utility>

#include "mpc_infra/join.hpp"
#include "pellam/curves.hpp"

namespace lumenar::ecdsa {

namespace asio = boost::asio;

namespace {

PresignError communication(BoxedError e) {
  return PresignError::make<PresignError::CommunicationError>(std::move(e));
}

PresignError decommit(mpc::CommitError e) { return PresignError::make<PresignError::DecommitError>(std::move(e)); }

asio::awaitable<Result<PresignRoundOutputs::ReceiverOutputs, BaseOtError>> all_receiver_rounds(
    std::vector<RvoleReceiverState> receivers) {
  std::vector<asio::awaitable<Result<RvoleOutput, BaseOtError>>> rounds;
  rounds.reserve(receivers.size());
  for (auto& r : receivers) rounds.push_back(rvole_receiver_round(std::move(r)));
  receivers.clear();
  auto outputs = co_await mpc::join_all(std::move(rounds));
  if (!outputs.ok()) co_return outputs.take_error();
  PresignRoundOutputs::ReceiverOutputs out;
  for (auto& o : outputs.value()) out.insert(o.peer, std::move(o.values));
  co_return out;
}

}  // namespace

asio::awaitable<Result<NonceCommitments, PresignError>> presign_commit_phase(mpc::Executor exec, NoncePoints own) {
  const mpc::Commitment commitment = mpc::commitment_hash(exec.tag(), exec.party_id(), exec.parties(), own);
  if (auto sent = mpc::broadcast(exec, commitment); !sent.ok()) co_return Err(communication(std::move(sent).error()));
  auto commitments = co_await mpc::collect_party_map(mpc::receive_from_others<mpc::Commitment>(exec));
  if (!commitments.ok()) co_return Err(communication(std::move(commitments).error()));
  co_return NonceCommitments{std::move(exec), std::move(commitments).value(), std::move(own)};
}

asio::awaitable<Result<mpc::PartyMap<std::vector<crypto::Point>>, PresignError>> presign_open_phase(
    NonceCommitments round) {
  mpc::Executor exec = std::move(round.exec);
  if (auto sent = mpc::broadcast(exec, round.own); !sent.ok()) {
    co_return Err(decommit(mpc::commit_receive_failed(std::move(sent).error())));
  }
  auto opened = co_await mpc::verify_decommitments<NoncePoints>(exec, round.commitments);
  if (!opened.ok()) co_return Err(decommit(std::move(opened).error()));
  mpc::PartyMap<std::vector<crypto::Point>> out;
  for (auto& [peer, nonces] : opened.value()) out.insert(peer, std::move(nonces.points));
  co_return out;
}

asio::awaitable<Result<PresignRoundOutputs, PresignError>> presign_commit_round(
    NonceCommitments round, std::vector<RvoleReceiverState> receivers) {
  auto both = co_await mpc::join(presign_open_phase(std::move(round)),
                                 mpc::map_error(all_receiver_rounds(std::move(receivers)), [](BaseOtError e) {
                                   return PresignError::make<PresignError::BobError>(std::move(e));
                                 }));
  if (!both.ok()) co_return both.take_error();
  co_return PresignRoundOutputs{std::move(both->first), std::move(both->second)};
}

}  // namespace lumenar::ecdsa

namespace lumenar::pellam {

Result<void, PellamWriteError> Codec<ecdsa::NoncePoints>::write(Writer& w, const ecdsa::NoncePoints& v) {
  LUMENAR_TRY(w.compact(v.points.size()));
  for (const auto& p : v.points) LUMENAR_TRY(Codec<crypto::Point>::write(w, p));
  return {};
}

Result<ecdsa::NoncePoints, PellamError> Codec<ecdsa::NoncePoints>::read(Reader& r) {
  const std::uint32_t count = LUMENAR_TRY(r.compact());
  LUMENAR_TRY(r.charge(count, ecdsa::NoncePoints::kHeapPerPoint));
  ecdsa::NoncePoints out;
  // Charged above, so the announced count is bounded; the bytes still decide.
  out.points.reserve(std::min<std::size_t>(count, r.remaining() / 33));
  for (std::uint32_t i = 0; i < count; ++i) out.points.push_back(LUMENAR_TRY(Codec<crypto::Point>::read(r)));
  return out;
}

}  // namespace lumenar::pellam

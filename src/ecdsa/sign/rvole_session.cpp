#include "ecdsa/sign/rvole_session.hpp"

#include <algorithm>
#include <utility>

namespace lumenar::ecdsa {

namespace asio = boost::asio;

namespace {

// The random-VOLE instance of a pair instance: its "rvole init" child,
// restricted to the peer. The pair instance itself is dropped.
mpc::TwoPartyExecutor rvole_instance(mpc::TwoPartyExecutor pair, mpc::PartyId peer) {
  return mpc::two_party_executor(mpc::child_executor(pair.executor(), rvole::kRvoleInitLabel), peer);
}

}  // namespace

asio::awaitable<Result<RvoleSenderState, PresignError>> rvole_sender_init(mpc::TwoPartyExecutor pair,
                                                                          mpc::PartyId peer, std::size_t m,
                                                                          OteSenderSetupBox setup) {
  LUMENAR_ASSERT(setup != nullptr, "Should never initialise without an OT-extension set-up");
  auto exec = rvole_instance(std::move(pair), peer);
  auto rows = co_await ote_sender_extend(*setup, exec);
  setup.reset();  // each set-up serves one extension
  if (!rows.ok()) co_return Err(PresignError::make<PresignError::AliceError>(std::move(rows).error()));
  auto pads = rvole::rvole_sender_pads(rows.value(), m);
  co_return RvoleSenderState{peer, std::move(pads), std::move(exec)};
}

asio::awaitable<Result<RvoleReceiverState, PresignError>> rvole_receiver_init(mpc::TwoPartyExecutor pair,
                                                                              mpc::PartyId peer, std::size_t m,
                                                                              OteReceiverSetupBox setup) {
  LUMENAR_ASSERT(setup != nullptr, "Should never initialise without an OT-extension set-up");
  auto exec = rvole_instance(std::move(pair), peer);
  auto rows = ote_receiver_extend(*setup, exec);
  setup.reset();
  if (!rows.ok()) {
    co_return Err(PresignError::make<PresignError::BobError>(BaseOtError::make<BaseOtError::BaseOTSenderError>(
        OtMessageError::make<OtMessageError::CommunicationError>(std::move(rows).error()))));
  }
  auto pads = rvole::rvole_receiver_pads(rows.value(), m);
  co_return RvoleReceiverState{peer, std::move(pads), std::move(exec)};
}

Result<RvoleOutput, BoxedError> random_vole(RvoleSenderState&& state, std::span<const crypto::Scalar> x) {
  // Taken over here, so the instance and the pads go when the round ends.
  RvoleSenderState s = std::move(state);
  mpc::Executor& exec = s.exec.executor();
  auto round = rvole::random_vole(std::move(s.pads), x, exec.tag(), exec.rng());
  if (!round.ok()) return Err(BoxedError(std::move(round).error()));
  LUMENAR_TRY(mpc::send_to_party(s.exec, round->message));
  return RvoleOutput{s.peer, std::move(round->c)};
}

Result<mpc::PartyMap<std::vector<crypto::Scalar>>, BoxedError> collect_rvole_outputs(
    std::vector<RvoleSenderState>&& states, std::span<const crypto::Scalar> k, std::span<const crypto::Scalar> zeta) {
  std::vector<RvoleSenderState> owned = std::move(states);
  const std::vector<crypto::Scalar> x = rvole::rvole_sender_input(k, zeta);
  std::vector<RvoleOutput> outputs;
  outputs.reserve(owned.size());
  for (auto& state : owned) {
    // A failure drops the states not yet used with `owned`.
    outputs.push_back(LUMENAR_TRY(random_vole(std::move(state), x)));
  }
  std::stable_sort(outputs.begin(), outputs.end(),
                   [](const RvoleOutput& a, const RvoleOutput& b) { return a.peer < b.peer; });
  mpc::PartyMap<std::vector<crypto::Scalar>> out;
  for (auto& o : outputs) out.insert(o.peer, std::move(o.values));
  return out;
}

asio::awaitable<Result<RvoleOutput, BaseOtError>> rvole_receiver_round(RvoleReceiverState state) {
  auto message = co_await mpc::receive_from_parties<rvole::RvoleMessage>(state.exec);
  const mpc::UcTag tag = state.exec.executor().tag();
  {
    [[maybe_unused]] mpc::TwoPartyExecutor gone = std::move(state.exec);
  }
  if (!message.ok()) co_return Err(BaseOtError::make<BaseOtError::CommError>(std::move(message).error()));
  auto d = rvole::rvole_receiver_round(std::move(state.pads), tag, message.value());
  if (!d.ok()) co_return d.take_error();
  co_return RvoleOutput{state.peer, std::move(d).value()};
}

}  // namespace lumenar::ecdsa

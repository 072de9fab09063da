#include "ecdsa/sign/rvole_session.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "sign/parallel.hpp"

namespace lumenar::ecdsa {

namespace asio = boost::asio;

namespace {

// Matrix rows per piece of pool work when the pads expand: four pieces.
constexpr std::size_t kPadRowsPerPiece = 128;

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
  // Lambdas below reach the coroutine's parameters through locals only.
  const std::size_t width = m;
  std::optional<rvole::RvoleSenderPadsBuilder> pads;
  co_await detail::run_off_strand([&pads, &rows, width] { pads.emplace(rows.value(), width); });
  co_await detail::run_ranges(rvole::kRows, kPadRowsPerPiece,
                              [&pads](std::size_t b, std::size_t e) { pads->expand(b, e); });
  co_return RvoleSenderState{peer, std::move(*pads).take(), std::move(exec)};
}

asio::awaitable<Result<RvoleReceiverState, PresignError>> rvole_receiver_init(mpc::TwoPartyExecutor pair,
                                                                              mpc::PartyId peer, std::size_t m,
                                                                              OteReceiverSetupBox setup) {
  LUMENAR_ASSERT(setup != nullptr, "Should never initialise without an OT-extension set-up");
  auto exec = rvole_instance(std::move(pair), peer);
  const mpc::UcTag tag = exec.executor().tag();
  // Lambdas below reach the coroutine's parameters through locals only.
  const std::size_t width = m;
  OteReceiverSetupBox own = std::move(setup);
  const ote::OteReceiverSetup* base = own.get();
  // The expansion off the strand; both messages go out as soon as it is done.
  std::optional<ote::OteReceiverExtension> extension;
  co_await detail::run_off_strand(
      [&extension, base, &tag] { extension.emplace(ote::ote_receiver_extend(*base, tag)); });
  own.reset();
  auto sent = mpc::send_to_party(exec, extension->corrections);
  if (sent.ok()) sent = mpc::send_to_party(exec, extension->check);
  if (!sent.ok()) {
    co_return Err(PresignError::make<PresignError::BobError>(BaseOtError::make<BaseOtError::BaseOTSenderError>(
        OtMessageError::make<OtMessageError::CommunicationError>(std::move(sent).error()))));
  }
  std::optional<rvole::RvoleReceiverPadsBuilder> pads;
  co_await detail::run_off_strand([&pads, &extension, width] { pads.emplace(extension->rows, width); });
  co_await detail::run_ranges(rvole::kRows, kPadRowsPerPiece,
                              [&pads](std::size_t b, std::size_t e) { pads->expand(b, e); });
  co_return RvoleReceiverState{peer, std::move(*pads).take(), std::move(exec)};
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

asio::awaitable<Result<mpc::PartyMap<std::vector<crypto::Scalar>>, BoxedError>> collect_rvole_outputs_async(
    std::vector<RvoleSenderState>&& states, std::span<const crypto::Scalar> k, std::span<const crypto::Scalar> zeta) {
  std::vector<RvoleSenderState> owned = std::move(states);
  const std::vector<crypto::Scalar> x = rvole::rvole_sender_input(k, zeta);
  // Each round draws only from its own instance's generator, so the rounds
  // of all peers can be made at once; the messages still go out in order.
  std::vector<std::optional<Result<rvole::RvoleSenderRound, pellam::PellamWriteError>>> rounds(owned.size());
  std::vector<mpc::UcTag> tags;
  tags.reserve(owned.size());
  for (const auto& state : owned) tags.push_back(state.exec.executor().tag());
  co_await detail::run_pieces(owned.size(), [&owned, &rounds, &tags, &x](std::size_t i) {
    rounds[i].emplace(rvole::random_vole(std::move(owned[i].pads), x, tags[i], owned[i].exec.executor().rng()));
  });
  std::vector<RvoleOutput> outputs;
  outputs.reserve(owned.size());
  for (std::size_t i = 0; i < owned.size(); ++i) {
    // A failure drops the states not yet used with `owned`.
    if (!rounds[i]->ok()) co_return Err(BoxedError(std::move(*rounds[i]).error()));
    RvoleSenderState state = std::move(owned[i]);
    if (auto sent = mpc::send_to_party(state.exec, (*rounds[i])->message); !sent.ok()) {
      co_return Err(std::move(sent).error());
    }
    outputs.push_back(RvoleOutput{state.peer, std::move((*rounds[i])->c)});
    rounds[i].reset();
  }
  std::stable_sort(outputs.begin(), outputs.end(),
                   [](const RvoleOutput& a, const RvoleOutput& b) { return a.peer < b.peer; });
  mpc::PartyMap<std::vector<crypto::Scalar>> out;
  for (auto& o : outputs) out.insert(o.peer, std::move(o.values));
  co_return out;
}

asio::awaitable<Result<RvoleOutput, BaseOtError>> rvole_receiver_round(RvoleReceiverState state) {
  auto message = co_await mpc::receive_from_parties<rvole::RvoleMessage>(state.exec);
  const mpc::UcTag tag = state.exec.executor().tag();
  const mpc::PartyId peer = state.peer;
  {
    [[maybe_unused]] mpc::TwoPartyExecutor gone = std::move(state.exec);
  }
  // Taken out of the parameter: lambdas reach only locals.
  rvole::RvoleReceiverPads pads = std::move(state.pads);
  if (!message.ok()) co_return Err(BaseOtError::make<BaseOtError::CommError>(std::move(message).error()));
  std::optional<Result<std::vector<crypto::Scalar>, BaseOtError>> d;
  co_await detail::run_off_strand([&d, &pads, &tag, &message] {
    d.emplace(rvole::rvole_receiver_round(std::move(pads), tag, message.value()));
  });
  if (!d->ok()) co_return d->take_error();
  co_return RvoleOutput{peer, std::move(*d).value()};
}

}  // namespace lumenar::ecdsa

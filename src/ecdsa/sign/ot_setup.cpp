#include "ecdsa/sign/ot_setup.hpp"

#include <optional>
#include <utility>

#include "sign/parallel.hpp"

namespace lumenar::ecdsa {

namespace asio = boost::asio;

namespace {

OtMessageError communication(BoxedError e) {
  return OtMessageError::make<OtMessageError::CommunicationError>(std::move(e));
}

// OTs of a batch per piece of pool work: the receiver's side in four
// pieces of 32 combs, the sender's (the heavier, ladders) in eight pieces of
// 32 ladders; large enough that waking a pool thread costs little beside
// the piece.
constexpr std::size_t kReceiverOtsPerPiece = 32;
constexpr std::size_t kSenderOtsPerPiece = 16;

// Drops an instance handle now rather than at the end of the coroutine.
void release(mpc::TwoPartyExecutor& exec) { [[maybe_unused]] mpc::TwoPartyExecutor gone = std::move(exec); }

}  // namespace

mpc::TwoPartyExecutor base_ot_subexecutor(const mpc::Executor& parent, mpc::PartyId peer) {
  return mpc::two_party_executor(mpc::child_executor(parent, ot::kBaseOtLabel), peer);
}

asio::awaitable<Result<ot::BaseOtReceiverOutput, OtMessageError>> batch_ot_receive(mpc::TwoPartyExecutor& exec,
                                                                                   BatchOtWire* wire) {
  auto receiver = ot::BatchOtReceiver::draw(exec.executor().tag(), exec.executor().rng());
  co_await detail::run_ranges(ot::kBatchOtCount, kReceiverOtsPerPiece,
                              [&receiver](std::size_t b, std::size_t e) { receiver.compute_programs(b, e); });
  if (auto sent = mpc::send_to_party(exec, receiver.message()); !sent.ok()) {
    co_return Err(communication(std::move(sent).error()));
  }
  auto keys = co_await mpc::receive_from_parties<ot::BatchOtPublicKeys>(exec);
  if (!keys.ok()) co_return Err(communication(std::move(keys).error()));
  if (auto accepted = receiver.accept(keys.value()); !accepted.ok()) co_return accepted.take_error();
  co_await detail::run_ranges(ot::kBatchOtCount, kReceiverOtsPerPiece,
                              [&receiver](std::size_t b, std::size_t e) { receiver.derive_keys(b, e); });
  if (wire != nullptr) *wire = BatchOtWire{keys.value(), receiver.message()};
  co_return std::move(receiver).take_output();
}

asio::awaitable<Result<ot::BaseOtSenderKeys, OtMessageError>> batch_ot_send(mpc::TwoPartyExecutor& exec,
                                                                            BatchOtWire* wire) {
  ot::BatchOtSender sender(exec.executor().tag(), exec.executor().rng());
  if (auto sent = mpc::send_to_party(exec, sender.message()); !sent.ok()) {
    co_return Err(communication(std::move(sent).error()));
  }
  auto programs = co_await mpc::receive_from_parties<ot::BatchOtPrograms>(exec);
  if (!programs.ok()) co_return Err(communication(std::move(programs).error()));
  if (wire != nullptr) wire->programs = programs.value();
  if (auto accepted = sender.accept(std::move(programs).value()); !accepted.ok()) co_return accepted.take_error();
  co_await detail::run_ranges(ot::kBatchOtCount, kSenderOtsPerPiece,
                              [&sender](std::size_t b, std::size_t e) { sender.derive_keys(b, e); });
  if (wire != nullptr) wire->public_keys = sender.message();
  co_return std::move(sender).take_output();
}

asio::awaitable<Result<OteSenderSetupBox, OtMessageError>> ote_sender_setup(mpc::TwoPartyExecutor exec) {
  auto base_exec = base_ot_subexecutor(exec.executor(), exec.peer());
  auto base = co_await batch_ot_receive(base_exec);
  release(base_exec);
  if (!base.ok()) co_return base.take_error();
  auto trees = co_await mpc::receive_from_parties<ote::PprfTreeMessage>(exec);
  if (!trees.ok()) co_return Err(communication(std::move(trees).error()));
  // Built in place: the set-up is some 12 KiB of fixed arrays.
  OteSenderSetupBox setup;
  co_await detail::run_off_strand([&setup, &base, &trees] {
    setup.reset(new ote::OteSenderSetup(ote::ote_sender_setup_from_base_ot(base.value(), trees.value())));
  });
  co_return setup;
}

asio::awaitable<Result<OteReceiverSetupBox, OtMessageError>> ote_receiver_setup(mpc::TwoPartyExecutor exec) {
  auto base_exec = base_ot_subexecutor(exec.executor(), exec.peer());
  auto keys = co_await batch_ot_send(base_exec);
  release(base_exec);
  if (!keys.ok()) co_return keys.take_error();
  std::optional<ote::OteReceiverSetupResult> built;
  co_await detail::run_off_strand(
      [&built, &keys] { built.emplace(ote::ote_receiver_setup_from_base_ot(keys.value())); });
  if (auto sent = mpc::send_to_party(exec, built->message); !sent.ok()) {
    co_return Err(communication(std::move(sent).error()));
  }
  co_return std::make_unique<ote::OteReceiverSetup>(std::move(built->setup));
}

asio::awaitable<Result<ote::OteSenderRows, OteError>> ote_sender_extend(const ote::OteSenderSetup& setup,
                                                                       mpc::TwoPartyExecutor& exec) {
  auto corrections = co_await mpc::receive_from_parties<ote::OteCorrections>(exec);
  if (!corrections.ok()) {
    co_return Err(OteError::make<OteError::CommunicationError>(std::move(corrections).error()));
  }
  // Lambdas below reach the coroutine's parameters through locals only.
  const ote::OteSenderSetup* own = &setup;
  const mpc::UcTag tag = exec.executor().tag();
  std::optional<Result<ote::OteSenderExtension, OteError>> step;
  co_await detail::run_off_strand([&step, own, &tag, &corrections] {
    step.emplace(ote::OteSenderExtension::receive_corrections(*own, tag, corrections.value()));
  });
  if (!step->ok()) co_return step->take_error();
  auto check = co_await mpc::receive_from_parties<ote::OteCheckMessage>(exec);
  if (!check.ok()) co_return Err(OteError::make<OteError::CommunicationError>(std::move(check).error()));
  co_return std::move(step->value()).receive_check(check.value());
}

Result<ote::OteReceiverRows, BoxedError> ote_receiver_extend(const ote::OteReceiverSetup& setup,
                                                             const mpc::TwoPartyExecutor& exec) {
  auto extension = ote::ote_receiver_extend(setup, exec.executor().tag());
  LUMENAR_TRY(mpc::send_to_party(exec, extension.corrections));
  LUMENAR_TRY(mpc::send_to_party(exec, extension.check));
  return std::move(extension.rows);
}

}  // namespace lumenar::ecdsa

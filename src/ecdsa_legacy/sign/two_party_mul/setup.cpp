// The multiplier set-up of one signer pair. Every draw comes from the base
// OT's instance E3; the set-up transcript holds the base-OT messages only,
// so both sides finish it with the same digest.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <utility>

#include "base/fatal.hpp"
#include "ecdsa/sign/ot_setup.hpp"
#include "ecdsa_legacy/mul_setup.hpp"
#include "mpc_infra/transcript.hpp"
#include "ot/base_ot.hpp"
#include "ote/pprf.hpp"

namespace lumenar::ecdsa_legacy {

namespace asio = boost::asio;

namespace {

// Wraps a transport failure as the communication variant of OtMessageError.
OtMessageError communication(BoxedError e) {
  return OtMessageError::make<OtMessageError::CommunicationError>(std::move(e));
}

// Derives a labelled child of the parent's executor with the same peer, so both ends derive
// matching instances from the same parent.
mpc::TwoPartyExecutor pair_child(const mpc::TwoPartyExecutor& parent, std::string_view label) {
  return mpc::two_party_executor(mpc::child_executor(parent.executor(), label), parent.peer());
}

// Drops an instance handle now rather than at the end of the coroutine.
void release(mpc::TwoPartyExecutor& exec) { [[maybe_unused]] mpc::TwoPartyExecutor gone = std::move(exec); }

// E1 and E2 for the whole set-up, E3 for the base OT alone.
struct SetupInstances {
  CoteExecutors cote;
  mpc::TwoPartyExecutor base;
};

// Aborts if the requested role disagrees with id order. It opens E1 and E2, then derives the
// base-OT instance E3 as a child of E2, not of the pair.
SetupInstances open_setup(const mpc::TwoPartyExecutor& exec, bool alice) {
  const bool smaller = exec.executor().party_id() < exec.peer();
  LUMENAR_ASSERT(smaller == alice, "The smaller id of a pair is Alice, the larger Bob. Bug!");
  CoteExecutors cote = open_cote_executors(exec);
  mpc::TwoPartyExecutor base = pair_child(cote.cote, kMulBaseOtLabel);
  return SetupInstances{std::move(cote), std::move(base)};
}

}  // namespace

// E2 is a child of E1, which is a child of the pair. Both ends must nest them the same way to
// reach the same instances.
CoteExecutors open_cote_executors(const mpc::TwoPartyExecutor& pair) {
  mpc::TwoPartyExecutor mul = pair_child(pair, kMulToCoteLabel);
  mpc::TwoPartyExecutor cote = pair_child(mul, kCoteToRoteLabel);
  return CoteExecutors{std::move(mul), std::move(cote)};
}

// Bob sends in the base OT, builds PPRF trees from the resulting keys and sends the tree message
// on E2. He then stores the digest of the base-OT messages in his record.
asio::awaitable<Result<PeerSetup<MulBob>, OtMessageError>> mul_bob_init(mpc::TwoPartyExecutor exec) {
  SetupInstances instances = open_setup(exec, false);
  mpc::Transcript transcript;

  ecdsa::BatchOtWire wire;
  auto keys = co_await ecdsa::batch_ot_send(instances.base, &wire);
  // The E3 handle is dropped before the result is checked, so it goes on both the success and the
  // failure path.
  release(instances.base);
  if (!keys.ok()) co_return Err(ot::legacy_ot_error(keys.error()));
  ot::append_base_ot(transcript, wire);

  auto trees = std::make_unique<ote::BobTrees>(ote::build_pprf_trees(keys.value()));
  if (auto sent = mpc::send_to_party(instances.cote.cote, trees->message); !sent.ok()) {
    co_return Err(communication(std::move(sent).error()));
  }
  // The tree message is never appended, so this digest covers the same base-OT wire as Alice's and
  // both records carry equal digests.
  const crypto::Digest32 digest = transcript.digest();
  std::ranges::copy(digest, trees->record.setup_digest().begin());
  co_return PeerSetup<MulBob>{exec.peer(), std::move(trees->record)};
}

// Alice receives in the base OT, then waits on E2 for Bob's tree message and rebuilds her record
// from her base-OT output and that message.
asio::awaitable<Result<PeerSetup<MulAlice>, OtMessageError>> mul_alice_init(mpc::TwoPartyExecutor exec) {
  SetupInstances instances = open_setup(exec, true);
  mpc::Transcript transcript;

  ecdsa::BatchOtWire wire;
  auto base = co_await ecdsa::batch_ot_receive(instances.base, &wire);
  release(instances.base);
  if (!base.ok()) co_return Err(ot::legacy_ot_error(base.error()));
  ot::append_base_ot(transcript, wire);

  auto message = co_await mpc::receive_from_parties<ote::PprfMessage>(instances.cote.cote);
  if (!message.ok()) co_return Err(communication(std::move(message).error()));
  MulAlice record = ote::rebuild_pprf_trees(base.value(), message.value());
  const crypto::Digest32 digest = transcript.digest();
  std::ranges::copy(digest, record.setup_digest().begin());
  co_return PeerSetup<MulAlice>{exec.peer(), std::move(record)};
}

}  // namespace lumenar::ecdsa_legacy

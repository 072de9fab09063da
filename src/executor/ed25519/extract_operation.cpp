// Export of the whole Ed25519 key to one party of a stored share: the target
// found in the share's map before anything else, then a session whose hash
// binds the group key and the target. Exactly threshold holders take part;
// every other one sends its Lagrange-weighted share to the target alone.
#include <algorithm>

#include "base/fatal.hpp"
#include "ed25519_run_common.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/errors.hpp"
#include "frost_ed25519/keys.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

using Extracted = std::optional<frost_ed25519::Ed25519ExtendedPrivateKey>;
using ExtractError = frost_ed25519::FrostProtocolError<frost_ed25519::FrostError>;

// 68 bytes on the wire: sender, recipient, the sender's weighted share.
struct ExtractionMessage {
  mpc::PartyId sender;
  mpc::PartyId recipient;
  crypto::EdScalar weighted_share;
  LUMENAR_PELLAM_RECORD(ExtractionMessage, sender, recipient, weighted_share)
};

Error executor_error(ExtractError e) { return Error(EngineError::executor(BoxedError(std::move(e)))); }
// A failed send or receive, or a message that does not decode, is reported as
// the executor or the decoder gave it, with no FROST wrapping around its text.
Error communication(BoxedError e) { return Error(EngineError::executor(std::move(e))); }

asio::awaitable<Result<Extracted, Error>> ed25519_extract_latest(mpc::Executor root, const Ed25519SecretShare& share,
                                                                 noise::PublicKey target_key, mpc::PartyId target) {
  const frost_ed25519::FrostKeyShare working = ed25519_share_v1_to_v2_chaincode(share);
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  mpc::Executor exec = mpc::child_executor(*fresh, ed25519_run::kExtractLabel);

  const std::vector<mpc::PartyId> present(exec.parties().begin(), exec.parties().end());
  if (present.size() != working.threshold.value()) {
    co_return Err(Error(EngineError::invalid_number_of_parties(working.threshold.value(), present.size())));
  }
  // A holder that did not come has nobody to rebuild the key for: every
  // party sees the same list and stops alike, before any message.
  if (!std::binary_search(present.begin(), present.end(), target)) {
    co_return Err(Error(EngineError::party_not_found(target_key)));
  }

  const mpc::PartyId me = exec.party_id();
  crypto::EdScalar weighted = frost_ed25519::lagrange_coefficient(me, present) * working.secret_share;

  if (me != target) {
    const ExtractionMessage message{me, target, std::move(weighted)};
    if (auto sent = mpc::send_to_party(exec, target, message); !sent.ok()) {
      co_return Err(communication(std::move(sent).error()));
    }
    co_return Extracted();
  }

  std::vector<frost_ed25519::ExtractionShare> received;
  received.reserve(present.size());
  {
    auto stream = mpc::receive_from_others<ExtractionMessage>(exec);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(communication(std::move(*item).error()));
      auto& got = item->value();
      if (got.value.sender != got.from) {
        co_return Err(executor_error(
            ExtractError::make<frost_ed25519::FrostProtocolErrorKind::ReceivedMaliciousdData>(got.from)));
      }
      received.push_back(frost_ed25519::ExtractionShare{got.from, std::move(got.value.weighted_share)});
    }
  }
  auto key = frost_ed25519::extract_private_key(working, weighted, std::move(received));
  if (!key.ok()) co_return Err(executor_error(ExtractError(std::move(key).error())));
  co_return Extracted(std::move(key).value());
}

}  // namespace

asio::awaitable<Result<Extracted, Error>> run_ed25519_extract(RoomArgs room, Ed25519ExportParams params) {
  LUMENAR_ASSERT(params.secret_share != nullptr, "An export run is given a share. Bug!");
  const Ed25519SecretShare* share = params.secret_share;

  auto open = run::open_export_session<Extracted>(room, *share, params.export_to, ed25519_run::kExtract,
                                                  share->public_key().to_bytes());
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<Extracted>& registry = opened->registry;

  registry.register_version_handler(Version::v1_1_0(),
                                    [share, key = params.export_to, target = opened->target](mpc::Executor root) {
                                      return ed25519_extract_latest(std::move(root), *share, key, target);
                                    });

  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

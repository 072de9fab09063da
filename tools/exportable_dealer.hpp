// The sampling side of exportable key reception, which the engine never runs
// (a server samples the key; the engine only receives): one party draws a
// seed and deals it as the only holder, in the same room, under the same
// operation name and session hash as the receivers. For tests and tools only.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/secret.hpp"
#include "executor/ecdsa_operations.hpp"
#include "executor/exportable_operations.hpp"
#include "executor/session.hpp"
#include "frost_ed25519/exportable.hpp"
#include "mpc_infra/executor.hpp"

namespace lumenar::tools {

namespace dealer_detail {

inline boost::asio::awaitable<Result<frost_ed25519::ExportableKeyShare, executor::Error>> deal_latest(
    mpc::Executor root, frost_ed25519::ExportableKeyShare one_party, mpc::NumberOfParties threshold) {
  auto fail = [](BoxedError e) { return Err(executor::Error(executor::EngineError::executor(std::move(e)))); };
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return fail(std::move(fresh).error());
  std::vector<mpc::PartyId> holders{one_party.share_id};
  auto deal = frost_ed25519::exportable_reshare_key(std::move(fresh).value(), std::move(one_party), std::move(holders),
                                                    threshold);
  auto dealt = co_await std::move(deal);
  if (!dealt.ok()) co_return fail(BoxedError(std::move(dealt).error()));
  co_return std::move(dealt).value();
}

inline std::array<std::uint8_t, 2> u16_le(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

}  // namespace dealer_detail

// Deals `seed` to the receivers of `params.keygen_ids`; the dealer ends with
// a share of its own, stored like a receiver's.
inline boost::asio::awaitable<Result<executor::ExportableEd25519SecretShare, executor::Error>> deal_exportable_key(
    executor::RoomArgs room, executor::KeygenParams params, SecretArray<32> seed) {
  using executor::EngineError;
  using executor::Error;
  auto one_party = frost_ed25519::build_exportable_key(seed.span());
  seed.wipe();
  if (!one_party) co_return Err(Error(EngineError(EngineError::InvalidImportedPrivateKey)));
  auto threshold = mpc::NumberOfParties::create(params.t);
  if (!threshold.ok()) co_return Err(Error(EngineError::number_of_parties_too_high(threshold.error())));

  std::vector<noise::PublicKey> ids(params.keygen_ids.begin(), params.keygen_ids.end());
  auto open = executor::open_session_party_set(room.server, room.room, params.own_keypair, std::move(ids),
                                               std::string(executor::exportable_run::kReceiveKey), params.n, params.t,
                                               room.config);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  executor::HandlerRegistry<frost_ed25519::ExportableKeyShare> registry(std::move(opened).value());
  registry.options = room.options;
  executor::PartyPublicKeyMap party_map;
  for (const auto& [id, key] : *registry.session().party_map) party_map.insert(id, pellam::X25519PublicKey{key.k});
  registry.extend_prologue(executor::exportable_run::kReceiveKey);
  registry.extend_prologue(dealer_detail::u16_le(params.n));
  registry.extend_prologue(dealer_detail::u16_le(params.t));
  registry.register_version_handler(executor::Version::v1_2_0(),
                                    [share = std::move(*one_party), t = *threshold](mpc::Executor root) {
                                      return dealer_detail::deal_latest(std::move(root), share, t);
                                    });
  auto run = executor::run_with_handlers(std::move(registry));
  auto dealt = co_await std::move(run);
  if (!dealt.ok()) co_return Err(std::move(dealt).error());
  co_return executor::ExportableEd25519SecretShare{.key_share = std::move(dealt).value(),
                                                   .transport_keypair = std::move(params.own_keypair),
                                                   .partyid_pubkey_map = std::move(party_map)};
}

}  // namespace lumenar::tools

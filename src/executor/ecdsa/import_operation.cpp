// Import: a whole private key held by one party (the importer) becomes a
// threshold sharing among every party of the session. The importer holds
// the key as a one-party share and reshares it like a reshare holder; every
// recipient deals zero and checks that the result is the announced key.

#include <algorithm>
#include <utility>
#include <vector>

#include "ecdsa/keygen.hpp"
#include "ecdsa/keys.hpp"
#include "ecdsa_run_common.hpp"
#include "generations.hpp"
#include "import_watch.hpp"
#include "share_handlers.hpp"
#include "sub_tasks.hpp"
#include "transport_keys.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

// Out of the template: g++ 12 cannot name the enumerator inside it.
Error invalid_imported_key() { return Error(EngineError(EngineError::InvalidImportedPrivateKey)); }

template <class G>
asio::awaitable<Result<EcdsaSecretShare, Error>> importer_steps(mpc::Executor root, mpc::NumberOfParties threshold,
                                                                SecretArray<32> private_key,
                                                                std::optional<std::array<std::uint8_t, 32>> chain_code,
                                                                std::vector<noise::PublicKey> session_keys) {
  const ecdsa::ChainCode chain = chain_code.value_or(ecdsa::ChainCode{});
  std::optional<typename G::KeyPair> one_party = G::from_secret(private_key.span(), chain);
  private_key.wipe();
  if (!one_party) co_return Err(invalid_imported_key());

  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  const mpc::Executor tag = std::move(fresh).value();

  auto keys_spawn = mpc::spawn_on_current_runtime(
      refresh_transport_keys(mpc::child_executor(tag, kTransportKeyRefreshLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);
  {
    // Sent before any resharing message, and the instance closed at once.
    const mpc::Executor broadcast = mpc::child_executor(tag, kImportBroadcastLabel);
    ImportAnnouncement announcement{};
    const auto compressed = one_party->public_key.to_compressed();
    std::copy(compressed.begin(), compressed.end(), announcement.begin());
    std::copy(chain.begin(), chain.end(), announcement.begin() + compressed.size());
    auto sent = mpc::broadcast(broadcast, announcement);
    if (!sent.ok()) co_return Err(Error(EngineError::executor(std::move(sent).error())));
  }
  // The importer is the only holder: its weight over itself is 1, so it
  // deals the whole key.
  std::vector<mpc::PartyId> holders{one_party->party_id};
  auto reshare_spawn = mpc::spawn_on_current_runtime(G::holder(mpc::child_executor(tag, kImportReshareLabel),
                                                               std::move(*one_party), std::move(holders), threshold));
  one_party.reset();
  auto reshare_task = co_await std::move(reshare_spawn);

  auto joining = join_both(std::move(keys_task), std::move(reshare_task));
  auto joined = co_await std::move(joining);
  co_return new_share_from_steps(std::move(joined), std::nullopt, G::kImportFailure);
}

template <class G>
asio::awaitable<Result<EcdsaSecretShare, Error>> recipient_steps(mpc::Executor root, mpc::NumberOfParties threshold,
                                                                 std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto fresh = co_await std::move(toss);
  if (!fresh.ok()) co_return Err(Error(EngineError::executor(std::move(fresh).error())));
  const mpc::Executor tag = std::move(fresh).value();

  auto keys_spawn = mpc::spawn_on_current_runtime(
      refresh_transport_keys(mpc::child_executor(tag, kTransportKeyRefreshLabel), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);

  // The first announcement from any party; its sender is taken as the importer.
  mpc::Executor broadcast = mpc::child_executor(tag, kImportBroadcastLabel);
  std::vector<mpc::PartyId> others;
  for (mpc::PartyId p : broadcast.parties()) {
    if (p != broadcast.party_id()) others.push_back(p);
  }
  if (others.empty()) {
    co_return Err(Error(EngineError::executor(BoxedError(ImportAnnouncementError::no_importer(tag.party_id())))));
  }
  broadcast.begin_receive(std::move(others));
  auto first = co_await broadcast.next_from_waited();
  if (!first.ok()) co_return Err(Error(EngineError::executor(BoxedError(std::move(first).error()))));
  const mpc::PartyId importer = first->from;
  auto decoded = pellam::decode_message<ImportAnnouncement>(first->payload);
  if (!decoded.ok()) co_return Err(Error(EngineError::executor(BoxedError(std::move(decoded).error()))));
  std::array<std::uint8_t, 33> expected_key{};
  std::array<std::uint8_t, 32> chain_code{};
  std::copy_n(decoded->begin(), expected_key.size(), expected_key.begin());
  std::copy_n(decoded->begin() + expected_key.size(), chain_code.size(), chain_code.begin());
  if (auto checked = check_announced_key(expected_key); !checked.ok()) {
    co_return Err(Error(EngineError::executor(BoxedError(std::move(checked).error()))));
  }

  auto reshare_spawn = mpc::spawn_on_current_runtime(
      G::new_party(mpc::child_executor(tag, kImportReshareLabel), threshold, expected_key, chain_code));
  auto reshare_task = co_await std::move(reshare_spawn);

  auto watching = join_watching_announcements(std::move(keys_task), std::move(reshare_task), &broadcast, importer);
  auto [joined, conflict] = co_await std::move(watching);
  co_return new_share_from_steps(std::move(joined), std::move(conflict), G::kImportFailure);
}

}  // namespace

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_importer_latest(
    mpc::Executor root, mpc::NumberOfParties threshold, SecretArray<32> private_key,
    std::optional<std::array<std::uint8_t, 32>> chain_code, std::vector<noise::PublicKey> session_keys) {
  return importer_steps<CurrentGeneration>(std::move(root), threshold, std::move(private_key), chain_code,
                                           std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_importer_v1_1_0(
    mpc::Executor root, mpc::NumberOfParties threshold, SecretArray<32> private_key,
    std::optional<std::array<std::uint8_t, 32>> chain_code, std::vector<noise::PublicKey> session_keys) {
  return importer_steps<LegacyGeneration>(std::move(root), threshold, std::move(private_key), chain_code,
                                          std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_recipient_latest(
    mpc::Executor root, mpc::NumberOfParties threshold, std::vector<noise::PublicKey> session_keys) {
  return recipient_steps<CurrentGeneration>(std::move(root), threshold, std::move(session_keys));
}

asio::awaitable<Result<EcdsaSecretShare, Error>> ecdsa_import_recipient_v1_1_0(
    mpc::Executor root, mpc::NumberOfParties threshold, std::vector<noise::PublicKey> session_keys) {
  return recipient_steps<LegacyGeneration>(std::move(root), threshold, std::move(session_keys));
}

// ---- Runs ----

namespace {

// The parties of an import: the given keys and the own one, each once.
Result<std::vector<noise::PublicKey>, Error> import_parties(const noise::TransportKeypair& own, KeygenIds keygen_ids) {
  keygen_ids.insert(own.public_key());
  if (keygen_ids.size() > mpc::kMaxParties) return Err(too_many_parties(keygen_ids.size()));
  return std::vector<noise::PublicKey>(keygen_ids.begin(), keygen_ids.end());
}

// Either role: the parties and the threshold checked, the session opened,
// then the handlers that `handler_for(generation, t, parties)` makes.
template <class MakeHandler>
asio::awaitable<Result<EcdsaSecretShare, Error>> run_import(RoomArgs room, std::uint16_t threshold,
                                                            noise::TransportKeypair own_keypair, KeygenIds keygen_ids,
                                                            MakeHandler handler_for) {
  auto parties = import_parties(own_keypair, std::move(keygen_ids));
  if (!parties.ok()) co_return parties.take_error();
  auto t = checked_threshold(threshold);
  if (!t.ok()) co_return t.take_error();

  auto open = open_session_party_set(room.server, room.room, std::move(own_keypair), *parties,
                                     std::string(ecdsa_run::kImport.operation),
                                     static_cast<std::uint16_t>(parties->size()), threshold, room.config);
  auto opened = co_await std::move(open);
  if (!opened.ok()) co_return Err(std::move(opened).error());
  HandlerRegistry<EcdsaSecretShare> registry(std::move(opened).value());
  registry.options = room.options;
  registry.extend_prologue(ecdsa_run::kImport.stage);
  registry.register_version_handler(Version::v1_5_0(), handler_for(CurrentGeneration{}, *t, *parties));
  registry.register_version_handler(Version::v1_1_0(), handler_for(LegacyGeneration{}, *t, *parties));
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

}  // namespace

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_import_importer(
    RoomArgs room, std::uint16_t threshold, SecretArray<32> private_key,
    std::optional<std::array<std::uint8_t, 32>> chain_code, noise::TransportKeypair own_keypair,
    KeygenIds keygen_ids) {
  auto run = run_import(std::move(room), threshold, std::move(own_keypair), std::move(keygen_ids),
                        [key = std::move(private_key), chain_code]<class G>(G, mpc::NumberOfParties t,
                                                                            std::vector<noise::PublicKey> keys) {
                          // Each handler holds its own copy, wiped with it.
                          return [t, key, chain_code, keys = std::move(keys)](mpc::Executor root) {
                            return importer_steps<G>(std::move(root), t, key, chain_code, keys);
                          };
                        });
  co_return co_await std::move(run);
}

asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_import_recipient(RoomArgs room, std::uint16_t threshold,
                                                                            noise::TransportKeypair own_keypair,
                                                                            KeygenIds keygen_ids) {
  auto run = run_import(std::move(room), threshold, std::move(own_keypair), std::move(keygen_ids),
                        []<class G>(G, mpc::NumberOfParties t, std::vector<noise::PublicKey> keys) {
                          return [t, keys = std::move(keys)](mpc::Executor root) {
                            return recipient_steps<G>(std::move(root), t, keys);
                          };
                        });
  co_return co_await std::move(run);
}

}  // namespace lumenar::executor

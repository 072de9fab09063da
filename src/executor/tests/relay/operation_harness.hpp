// Engine operations through the project's local relay, for the relay tests
// of every operation: one relay per test binary, a room per run, and the
// parties' runs side by side on single-threaded contexts, each on its own
// strand, as the engine runs its tasks.
//
//   const auto keys = sorted_keypairs(3);
//   RoomArgs room = new_room(3);
//   std::vector<asio::awaitable<Result<EcdsaSecretShare, Error>>> runs;
//   for (const auto& k : keys) runs.push_back(run_ecdsa_keygen(room, {3, 2, k, keygen_ids(keys)}));
//   auto results = run_parties(std::move(runs));  // in the order given
//
// A run that throws (an internal error) rethrows from run_parties once every
// party has ended, so the test fails with its text.
//
// Benchmarks define LUMENAR_RELAY_PROCESS_ONLY before including it: the
// relay then starts on first use without GoogleTest and stops at exit.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#ifndef LUMENAR_RELAY_PROCESS_ONLY
#include <gtest/gtest.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../../run/sub_tasks.hpp"
#include "../../run/transport_keys.hpp"
#include "../../ed25519/ed25519_run_common.hpp"
#include "executor/ecdsa_operations.hpp"
#include "executor/secret_share.hpp"
#include "executor/session.hpp"
#include "frost_ed25519/sign.hpp"
#include "local_relay.hpp"
#include "server_tools/room_creation.hpp"

namespace lumenar::executor::testing {

namespace asio = boost::asio;

// A fresh room for n parties, with the given limits.
inline RoomArgs new_room(std::uint16_t n, SessionConfig config = {}) {
  return RoomArgs{relay_server(), create_room(n), config, {}};
}

// Limits short enough for a test that waits for a party who never comes or
// never speaks: the roster, every read after it, and connection retries.
// Where every party comes, `roster` may be long: joining (TLS and the
// WebSocket upgrade, for every party at once) is the slowest step of a
// session on a busy machine, and a wait that only ends in a fault.
inline SessionConfig short_limits(std::chrono::milliseconds limit, std::chrono::milliseconds roster) {
  SessionConfig config;
  config.link.roster_limit = roster;
  config.link.session_limit = limit;
  config.connect.first_pause = std::chrono::milliseconds(10);
  config.connect.pause_limit = std::chrono::milliseconds(20);
  return config;
}
inline SessionConfig short_limits(std::chrono::milliseconds limit) { return short_limits(limit, limit); }

inline KeygenIds keygen_ids(const std::vector<noise::TransportKeypair>& pairs) {
  KeygenIds out;
  for (const auto& p : pairs) out.insert(p.public_key());
  return out;
}

namespace detail {
template <class T>
asio::awaitable<std::optional<Result<T, Error>>> boxed(asio::awaitable<Result<T, Error>> run) {
  co_return co_await std::move(run);
}
}  // namespace detail

// Runs every party's operation concurrently, as the engine runs its tasks:
// `threads` single-threaded contexts, the parties spread over them in turn,
// each on a strand of its own. Returns their results in the order given.
template <class T>
std::vector<Result<T, Error>> run_parties(std::vector<asio::awaitable<Result<T, Error>>> runs, int threads = 4) {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (int i = 0; i < threads; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  std::vector<std::future<std::optional<Result<T, Error>>>> futures;
  futures.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    asio::io_context& io = *contexts[i % contexts.size()];
    futures.push_back(asio::co_spawn(asio::make_strand(io), detail::boxed(std::move(runs[i])), asio::use_future));
  }
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> pool;
  for (auto& io : contexts) {
    guards.push_back(asio::make_work_guard(*io));
    pool.emplace_back([&ctx = *io] { ctx.run(); });
  }
  for (auto& f : futures) f.wait();
  guards.clear();
  for (auto& io : contexts) io->stop();
  for (auto& t : pool) t.join();
  std::vector<Result<T, Error>> out;
  out.reserve(futures.size());
  for (auto& f : futures) out.push_back(std::move(*f.get()));
  return out;
}

// The display text of a failed run, or "ok".
template <class T>
std::string outcome_text(const Result<T, Error>& r) {
  return r.ok() ? std::string("ok") : r.error().to_string();
}

template <class T>
std::vector<std::string> outcome_texts(const std::vector<Result<T, Error>>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(outcome_text(r));
  return out;
}

// ---- ECDSA keys for the operations on stored shares ----

struct EcdsaKey {
  std::vector<noise::TransportKeypair> keypairs;  // index i: PartyId i+1
  std::vector<EcdsaSecretShare> shares;           // index i: PartyId i+1
};

// A t-of-n key generated through the relay (with the given transport keys,
// if any); throws if any party fails.
inline EcdsaKey generate_ecdsa_key(std::uint16_t n, std::uint16_t t,
                                   std::vector<noise::TransportKeypair> keypairs = {}) {
  EcdsaKey key;
  key.keypairs = keypairs.empty() ? sorted_keypairs(n) : std::move(keypairs);
  std::sort(key.keypairs.begin(), key.keypairs.end(),
            [](const auto& a, const auto& b) { return a.public_key() < b.public_key(); });
  const RoomArgs room = new_room(n);
  std::vector<asio::awaitable<Result<EcdsaSecretShare, Error>>> runs;
  for (const auto& pair : key.keypairs) {
    runs.push_back(run_ecdsa_keygen(room, KeygenParams{n, t, pair, keygen_ids(key.keypairs)}));
  }
  for (auto& r : run_parties(std::move(runs))) {
    if (!r.ok()) throw std::runtime_error("key generation failed: " + r.error().to_string());
    key.shares.push_back(std::move(*r));
  }
  return key;
}

// ---- Peers built by hand ----
//
// A peer that opens its session with the session layer directly, writes an
// operation's hash inputs out byte by byte and runs the operation's handler
// itself: it completes its handshakes with the runs only if they absorb
// exactly these bytes.

template <class T, class F>
asio::awaitable<Result<T, Error>> hand_built_peer(asio::awaitable<Result<RoomHandshake, Error>> open,
                                                  std::vector<std::uint8_t> hash_inputs, F handler) {
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<T> registry(std::move(*opened));
  registry.extend_prologue(hash_inputs);
  registry.register_version_handler(Version::v1_5_0(), std::move(handler));
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

// The handler of a party that stops at once, sending nothing, as a refresh
// run stops when a holder is missing.
template <class T>
asio::awaitable<Result<T, Error>> stop_at_once(mpc::Executor root, std::uint16_t holders) {
  co_return Err(Error(EngineError::invalid_number_of_parties(holders, root.parties().size())));
}

inline std::vector<std::uint8_t> bytes_of(std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The session map of a stored share of any scheme, as the session layer takes it.
template <class Share>
mpc::PartyMap<noise::PublicKey> session_map(const Share& share) {
  mpc::PartyMap<noise::PublicKey> out;
  for (const auto& [id, key] : share.partyid_pubkey_map) out.insert(id, noise::PublicKey{key.bytes});
  return out;
}

// Holder `share` in a refresh session (`operation`, hashing `hash_inputs`)
// that stops at once: a party that waited for its coin would wait until the
// session ends, so only a run that counts the holders before its coin toss
// ends with its own count.
template <class Share>
asio::awaitable<Result<Share, Error>> silent_refresh_peer(const RoomArgs& room, const Share& share,
                                                          std::string operation,
                                                          std::vector<std::uint8_t> hash_inputs) {
  const std::uint16_t holders = share.party_count().value();
  return hand_built_peer<Share>(
      open_session_key_share(room.server, room.room, share.transport_keypair, session_map(share), std::move(operation),
                             holders, share.threshold().value(), room.config),
      std::move(hash_inputs), [holders](mpc::Executor root) { return stop_at_once<Share>(std::move(root), holders); });
}

inline mpc::NumberOfParties count(std::uint16_t n) { return mpc::NumberOfParties::create(n).value(); }

// A FROST signer of either Ed25519 scheme: the signature as the runs return it.
inline asio::awaitable<Result<Ed25519SignatureBytes, Error>> frost_signer(mpc::Executor root,
                                                                          std::vector<std::uint8_t> message,
                                                                          frost_ed25519::FrostKeyShare share) {
  auto signing = frost_ed25519::frost_sign(std::move(root), std::move(message), std::move(share));
  auto signature = co_await std::move(signing);
  if (!signature.ok()) co_return Err(Error(EngineError::executor(BoxedError(std::move(signature).error()))));
  co_return signature->to_bytes();
}

// A run's result as `project` sees it, so that runs of different result
// types (a stored share and a hand-built peer's key) meet in one run_parties.
template <class U, class T, class F>
asio::awaitable<Result<U, Error>> projected(asio::awaitable<Result<T, Error>> run, F project) {
  auto result = co_await std::move(run);
  if (!result.ok()) co_return Err(std::move(result).error());
  co_return project(*result);
}

// The two sub-protocols a share-producing peer runs under its tossed tag, as
// two tasks: the transport-key step on `keys` beside `resharing`. The peer
// ends with the resharing's key, or the first failure.
template <class Key, class E>
asio::awaitable<Result<Key, Error>> transport_keys_beside(mpc::Executor keys,
                                                          std::vector<noise::PublicKey> session_keys,
                                                          asio::awaitable<Result<Key, E>> resharing) {
  auto keys_spawn = mpc::spawn_on_current_runtime(run::refresh_transport_keys(std::move(keys), std::move(session_keys)));
  auto keys_task = co_await std::move(keys_spawn);
  auto resharing_spawn = mpc::spawn_on_current_runtime(std::move(resharing));
  auto resharing_task = co_await std::move(resharing_spawn);
  auto joining = run::join_both(std::move(keys_task), std::move(resharing_task));
  auto joined = co_await std::move(joining);
  auto outcome = run::steps_outcome(std::move(joined));
  if (!outcome.ok()) co_return outcome.take_error();
  co_return std::move(outcome.value().second);
}

}  // namespace lumenar::executor::testing

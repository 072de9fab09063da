// The message executor: one broadcast round among n in-process parties
// (each party broadcasts a value and collects every other party's), over the
// plaintext network and over the in-process relay with Noise encryption.
// Sessions are set up once; an iteration is one round on a child instance.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "mpc_infra/encrypted_transport.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/in_process.hpp"

namespace {

namespace asio = boost::asio;
using namespace lumenar::mpc;  // NOLINT

struct Party {
  asio::strand<asio::io_context::executor_type> strand;
  std::optional<Executor> root;
};

void fail_on_exception(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

asio::awaitable<void> start_party(std::shared_ptr<SessionTransport> transport, std::vector<PartyId> all, Party* party) {
  ExecutorConfig config = ExecutorConfig::for_session(transport, all.size());
  party->root = build_executor(config, root_uc_tag(), all);
  (void)co_await executor_task(std::move(config));
}

asio::awaitable<void> start_encrypted_party(std::shared_ptr<RelayLink> link, ClientId me, RoomRoster roster,
                                            std::vector<lumenar::noise::PublicKey> keys,
                                            const lumenar::noise::TransportKeypair* own, Party* party) {
  auto parties = noise_parties_from_keys(keys);
  auto transport = EncryptedTransport::create(link, me, roster, *parties, *own);
  if (!transport.ok()) throw std::runtime_error("set-up");
  if (!(co_await noise_handshake_all(**transport)).ok()) throw std::runtime_error("handshake");
  co_await start_party(*transport, parties->ids, party);
}

asio::awaitable<void> one_round(Executor* root, std::size_t n, std::size_t* remaining) {
  Executor round = child_executor(*root, "round");
  if (!broadcast(round, std::uint64_t{root->party_id().value()}).ok()) throw std::runtime_error("broadcast");
  auto all = co_await collect_party_map(receive_from_others<std::uint64_t>(round));
  if (!all.ok() || all->size() != n - 1) throw std::runtime_error("receive");
  --*remaining;
}

void BM_BroadcastRound(benchmark::State& state) {
  const auto n = static_cast<std::uint16_t>(state.range(0));
  const bool encrypted = state.range(1) != 0;
  asio::io_context io;
  std::vector<Party> parties;
  for (std::uint16_t i = 0; i < n; ++i) parties.push_back(Party{asio::make_strand(io), std::nullopt});
  std::vector<PartyId> all;
  for (std::uint16_t i = 1; i <= n; ++i) all.emplace_back(i);

  std::shared_ptr<InProcessNetwork> network;
  std::shared_ptr<InProcessRelay> relay;
  std::vector<lumenar::noise::TransportKeypair> keys;
  if (!encrypted) {
    network = InProcessNetwork::create(n);
    for (std::uint16_t i = 0; i < n; ++i) {
      asio::co_spawn(parties[i].strand, start_party(network->transport(all[i]), all, &parties[i]), fail_on_exception);
    }
  } else {
    relay = InProcessRelay::create();
    RoomRoster roster;
    std::vector<lumenar::noise::PublicKey> public_keys;
    for (std::uint16_t i = 0; i < n; ++i) {
      keys.push_back(lumenar::noise::generate_keypair());
      public_keys.push_back(keys.back().public_key());
      roster.emplace(*ClientId::from_u16(i + 1), public_keys.back().k);
    }
    for (std::uint16_t i = 0; i < n; ++i) {
      const ClientId me = *ClientId::from_u16(i + 1);
      asio::co_spawn(parties[i].strand,
                     start_encrypted_party(relay->connect(me), me, roster, public_keys, &keys[i], &parties[i]),
                     fail_on_exception);
    }
  }
  auto ready = [&] { return std::all_of(parties.begin(), parties.end(), [](const Party& p) { return p.root.has_value(); }); };
  while (!ready()) io.run_one();

  for (auto _ : state) {
    std::size_t remaining = n;
    for (auto& p : parties) asio::co_spawn(p.strand, one_round(&*p.root, n, &remaining), fail_on_exception);
    while (remaining > 0) io.run_one();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n * (n - 1));

  // Dropping the roots ends every run loop.
  for (auto& p : parties) asio::post(p.strand, [&p] { p.root.reset(); });
  io.run();
}
BENCHMARK(BM_BroadcastRound)
    ->ArgNames({"parties", "encrypted"})
    ->Args({3, 0})
    ->Args({16, 0})
    ->Args({3, 1})
    ->Args({16, 1});

}  // namespace


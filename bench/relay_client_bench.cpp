// Routed frames between two clients through the local relay over TLS on
// loopback: round-trip (reported also as one-way latency) and streaming
// throughput, for 100-byte and 64 KiB payloads. Starts relay/lumenar_relay.py
// itself; without python3-aiohttp it says so and runs nothing.
#define LUMENAR_RELAY_PROCESS_ONLY
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <random>

#include "relay_process.hpp"
#include "server_tools/framing.hpp"
#include "server_tools/room_creation.hpp"
#include "server_tools/timeout_socket.hpp"
#include "server_tools/trust.hpp"
#include "server_tools/ws_connect.hpp"

namespace asio = boost::asio;
using namespace lumenar;
using namespace lumenar::relay;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Party {
  std::unique_ptr<TimeoutSocket> socket;
  ClientId own = kRelayClientId;
  mpc::PartyMap<ClientId> peer;  // the other party as PartyId 1
  asio::any_io_executor strand() const { return socket->connection().get_executor(); }
};

struct Link {
  asio::io_context ioc;
  Party a, b;

  template <class T>
  T wait(std::future<T>& f) {
    while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ioc.run_one_for(std::chrono::milliseconds(50));
      if (ioc.stopped()) ioc.restart();
    }
    return f.get();
  }
};

Link* g_link = nullptr;

asio::awaitable<bool> send(Party* p, const Bytes* payload, int count) {
  for (int i = 0; i < count; ++i) {
    OutgoingMessage m{*payload, mpc::PartyId(1)};
    auto r = co_await websocket_sink_send(*p->socket, p->own, p->peer, std::move(m));
    if (!r) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> receive(Party* p, std::size_t size, int count) {
  for (int i = 0; i < count; ++i) {
    TimedRelayRead got = co_await p->socket->receive_relay_message();
    auto* m = std::get_if<RoutedMessage>(&got);
    if (m == nullptr || m->payload.size() != size) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> echo(Party* p, std::size_t size) {
  TimedRelayRead got = co_await p->socket->receive_relay_message();
  auto* m = std::get_if<RoutedMessage>(&got);
  if (m == nullptr || m->payload.size() != size) co_return false;
  OutgoingMessage back{std::move(m->payload), mpc::PartyId(1)};
  auto r = co_await websocket_sink_send(*p->socket, p->own, p->peer, std::move(back));
  co_return r.ok();
}

asio::awaitable<bool> ping(Party* p, const Bytes* payload) {
  bool sent = co_await send(p, payload, 1);
  if (!sent) co_return false;
  bool got = co_await receive(p, payload->size(), 1);
  co_return got;
}

void BM_RoundTrip(benchmark::State& state) {
  Link& link = *g_link;
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    auto echoed = asio::co_spawn(link.b.strand(), echo(&link.b, payload.size()), asio::use_future);
    auto pinged = asio::co_spawn(link.a.strand(), ping(&link.a, &payload), asio::use_future);
    if (!link.wait(pinged) || !link.wait(echoed)) {
      state.SkipWithError("the round trip failed");
      break;
    }
  }
  // Two hops per round trip: seconds per hop.
  state.counters["one_way"] = benchmark::Counter(static_cast<double>(2 * state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Throughput(benchmark::State& state) {
  Link& link = *g_link;
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0xA5);
  constexpr int kBatch = 32;
  for (auto _ : state) {
    auto received = asio::co_spawn(link.b.strand(), receive(&link.b, payload.size(), kBatch), asio::use_future);
    auto sent = asio::co_spawn(link.a.strand(), send(&link.a, &payload, kBatch), asio::use_future);
    if (!link.wait(sent) || !link.wait(received)) {
      state.SkipWithError("streaming failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<std::int64_t>(payload.size()));
}

BENCHMARK(BM_RoundTrip)->Arg(100)->Arg(64 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Throughput)->Arg(100)->Arg(64 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Futures need a default-constructible value.
asio::awaitable<std::optional<Result<RoomUuid, RoomError>>> create(RoomServer server, std::string key,
                                                                   asio::any_io_executor blocking) {
  Result<RoomUuid, RoomError> room = co_await create_room(std::move(server), 2, std::move(key), blocking);
  co_return std::optional<Result<RoomUuid, RoomError>>(std::move(room));
}

asio::awaitable<std::string> join(Party* p, Uri uri) {
  auto socket = co_await connect_ws_with_backoff(std::move(uri));
  if (!socket) co_return socket.error().to_string();
  p->socket = std::make_unique<TimeoutSocket>(std::move(*socket));
  auto roster = co_await receive_room_clients(*p->socket);
  if (!roster) co_return roster.error().to_string();
  p->own = roster->first;
  for (const auto& [id, key] : roster->second)
    if (id != p->own) p->peer.insert(mpc::PartyId(1), id);
  co_return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<testing::RelayProcess> relay;
  try {
    relay = std::make_unique<testing::RelayProcess>();
  } catch (const std::exception& e) {
    std::printf("relay_client_bench: the local relay is not available (%s); nothing measured\n", e.what());
    return 0;
  }
  setenv(kExtraCaFileVariable, relay->ca_file().c_str(), 1);

  auto server = RoomServer::from_host(relay->host());
  Link link;
  {
    asio::thread_pool blocking(1);
    auto created = asio::co_spawn(asio::make_strand(link.ioc), create(*server, relay->api_key(), blocking.get_executor()),
                                  asio::use_future);
    auto room = *link.wait(created);
    blocking.join();
    if (!room) {
      std::printf("relay_client_bench: %s\n", room.error().to_string().c_str());
      return 1;
    }
    std::mt19937_64 rng(std::random_device{}());
    std::array<std::uint8_t, 32> ka, kb;
    for (auto& x : ka) x = static_cast<std::uint8_t>(rng());
    for (auto& x : kb) x = static_cast<std::uint8_t>(rng());
    auto query = JoinRoomQuery::for_operation("bench", 2, 2);
    auto ja = asio::co_spawn(asio::make_strand(link.ioc), join(&link.a, join_room_uri(*server, *room, ka, query)),
                             asio::use_future);
    auto jb = asio::co_spawn(asio::make_strand(link.ioc), join(&link.b, join_room_uri(*server, *room, kb, query)),
                             asio::use_future);
    std::string ea = link.wait(ja), eb = link.wait(jb);
    if (!ea.empty() || !eb.empty()) {
      std::printf("relay_client_bench: joining failed: %s %s\n", ea.c_str(), eb.c_str());
      return 1;
    }
  }
  g_link = &link;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_link = nullptr;
  return 0;
}

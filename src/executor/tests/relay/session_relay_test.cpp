// Sessions through the project's local relay over TLS: room creation,
// joining, the roster, the Noise handshakes, version agreement and a
// handler's broadcast round, and the set-up's failures on a real link.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "executor/session.hpp"
#include "executor/ws_relay_link.hpp"
#include "relay_process.hpp"
#include "server_tools/room_creation.hpp"

namespace lumenar::executor {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using relay::testing::RelayEnvironment;
using Outcome = Result<std::string, Error>;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RelayEnvironment);

relay::RoomServer relay_server() { return *relay::RoomServer::from_host(RelayEnvironment::relay().host()); }

relay::RoomUuid create_room(std::uint16_t n) {
  asio::io_context io;
  asio::thread_pool blocking(1);
  // Futures need a default-constructible value.
  auto task = [](std::uint16_t count, asio::any_io_executor pool) -> asio::awaitable<std::optional<relay::RoomUuid>> {
    auto create = relay::create_room(relay_server(), count, RelayEnvironment::relay().api_key(), pool);
    auto room = co_await std::move(create);
    if (!room.ok()) throw std::runtime_error(room.error().to_string());
    co_return *room;
  };
  auto future = asio::co_spawn(io, task(n, blocking.get_executor()), asio::use_future);
  io.run();
  blocking.join();
  return *future.get();
}

// Key pairs sorted by public key: index i is PartyId i+1 of a keygen.
std::vector<noise::TransportKeypair> sorted_keypairs(std::size_t n) {
  std::vector<noise::TransportKeypair> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(noise::generate_keypair());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.public_key() < b.public_key(); });
  return out;
}

std::vector<noise::PublicKey> public_keys(const std::vector<noise::TransportKeypair>& pairs) {
  std::vector<noise::PublicKey> out;
  for (const auto& p : pairs) out.push_back(p.public_key());
  return out;
}

// Broadcasts ten times the own PartyId and collects the others': "at 2: 1=10 3=30".
asio::awaitable<Outcome> broadcast_round(mpc::Executor root) {
  mpc::Executor round = mpc::child_executor(root, "relay round");
  const auto mine = static_cast<std::uint16_t>(root.party_id().value() * 10);
  auto sent = mpc::broadcast(round, mine);
  if (!sent) co_return Err(Error(EngineError::executor(std::move(sent).error())));
  auto stream = mpc::receive_from_others<std::uint16_t>(round);
  auto collect = mpc::collect_party_map(std::move(stream));
  auto got = co_await std::move(collect);
  if (!got) co_return Err(Error(EngineError::executor(std::move(got).error())));
  std::string text = "at " + root.party_id().to_string() + ":";
  for (const auto& [id, value] : *got) text += " " + id.to_string() + "=" + std::to_string(value);
  co_return text;
}

std::string text_of(const Outcome& r) { return r.ok() ? r.value() : r.error().to_string(); }

asio::awaitable<Outcome> run_opened(Result<RoomHandshake, Error> opened) {
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<std::string> registry(std::move(*opened));
  registry.extend_prologue("RELAY TEST");
  registry.register_version_handler(Version::v1_5_0(), broadcast_round);
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

asio::awaitable<Outcome> keygen_party(relay::RoomUuid room, noise::TransportKeypair keys,
                                      std::vector<noise::PublicKey> ids, std::uint16_t n, SessionConfig config = {}) {
  auto open = open_session_party_set(relay_server(), room, std::move(keys), std::move(ids), "ecdsa_keygen", n, 2,
                                     config);
  auto opened = co_await std::move(open);
  auto run = run_opened(std::move(opened));
  co_return co_await std::move(run);
}

asio::awaitable<Outcome> share_party(relay::RoomUuid room, noise::TransportKeypair keys,
                                     mpc::PartyMap<noise::PublicKey> share, SessionConfig config = {}) {
  auto open = open_session_key_share(relay_server(), room, std::move(keys), std::move(share), "ecdsa_sign", 3, 2,
                                     config);
  auto opened = co_await std::move(open);
  auto run = run_opened(std::move(opened));
  co_return co_await std::move(run);
}

// A connection that joins the room and reads its roster but never speaks.
struct Bystander {
  std::unique_ptr<relay::TimeoutSocket> socket;
  mpc::ClientId own = relay::kRelayClientId;
};

asio::awaitable<std::string> join_silently(relay::RoomUuid room, Bystander* out,
                                           noise::PublicKey key = noise::generate_keypair().public_key()) {
  auto uri = relay::join_room_uri(relay_server(), room, key.k, relay::JoinRoomQuery::for_operation("ecdsa_sign", 2, 3));
  auto connected = co_await relay::connect_ws_with_backoff(std::move(uri));
  if (!connected) co_return connected.error().to_string();
  out->socket = std::make_unique<relay::TimeoutSocket>(std::move(*connected));
  auto roster = co_await relay::receive_room_clients(*out->socket);
  if (!roster) co_return roster.error().to_string();
  out->own = roster->first;
  co_return std::string();
}

// Runs tasks on strands of `io` (three threads) until every one is done.
template <class T>
std::vector<T> run_all(asio::io_context& io, std::vector<asio::awaitable<T>> tasks) {
  std::vector<std::future<T>> futures;
  for (auto& task : tasks) futures.push_back(asio::co_spawn(asio::make_strand(io), std::move(task), asio::use_future));
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&io] { io.run(); });
  std::vector<T> out;
  for (auto& f : futures) out.push_back(f.get());
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
  io.restart();
  return out;
}

// Result<...> has no default constructor; futures need one.
asio::awaitable<std::string> as_text(asio::awaitable<Outcome> task) {
  Outcome r = co_await std::move(task);
  co_return text_of(r);
}

TEST(SessionRelayTest, ThreePartiesCreateJoinAgreeAndBroadcast) {
  const auto room = create_room(3);
  const auto pairs = sorted_keypairs(3);
  const auto keys = public_keys(pairs);
  asio::io_context io;
  std::vector<asio::awaitable<std::string>> tasks;
  for (std::size_t i = 0; i < 3; ++i) {
    // Each party lists the others only, in an order of its own.
    std::vector<noise::PublicKey> others;
    for (std::size_t j = 3; j-- > 0;) {
      if (j != i) others.push_back(keys[j]);
    }
    tasks.push_back(as_text(keygen_party(room, pairs[i], others, 3)));
  }
  const auto got = run_all(io, std::move(tasks));
  EXPECT_EQ(got, (std::vector<std::string>{"at 1: 2=20 3=30", "at 2: 1=10 3=30", "at 3: 1=10 2=20"}));
}

TEST(SessionRelayTest, ShareSubsetKeepsItsIdsAndStrangersAreRefused) {
  const auto pairs = sorted_keypairs(3);
  mpc::PartyMap<noise::PublicKey> share;
  for (std::uint16_t i = 0; i < 3; ++i) share.insert(mpc::PartyId(i + 1), pairs[i].public_key());

  // Parties 1 and 3 of the share sign in a room of two.
  {
    const auto room = create_room(2);
    asio::io_context io;
    std::vector<asio::awaitable<std::string>> tasks;
    tasks.push_back(as_text(share_party(room, pairs[0], share)));
    tasks.push_back(as_text(share_party(room, pairs[2], share)));
    EXPECT_EQ(run_all(io, std::move(tasks)), (std::vector<std::string>{"at 1: 3=30", "at 3: 1=10"}));
  }

  // A connection whose key is not in the share: the set-up fails before any
  // Noise message, so the share's other member (listening) only hears the
  // relay report the failed party's disconnect.
  {
    const auto room = create_room(3);
    asio::io_context io;
    Bystander listener, stranger;
    std::vector<asio::awaitable<std::string>> tasks;
    tasks.push_back(as_text(share_party(room, pairs[0], share)));
    tasks.push_back(join_silently(room, &listener));
    tasks.push_back(join_silently(room, &stranger));
    const auto got = run_all(io, std::move(tasks));
    EXPECT_EQ(got, (std::vector<std::string>{"Mismatch between the public keys of the server and the ones provided",
                                             "", ""}));
    auto first_frame = [](relay::TimeoutSocket* s) -> asio::awaitable<std::string> {
      relay::TimedRelayRead read = co_await s->receive_relay_message();
      if (auto* e = std::get_if<relay::RelayMessageError>(&read)) co_return e->debug_string();
      if (std::holds_alternative<relay::RoutedMessage>(read)) co_return std::string("a routed message");
      co_return std::string("no frame");
    };
    std::vector<asio::awaitable<std::string>> reads;
    reads.push_back(first_frame(listener.socket.get()));
    const auto heard = run_all(io, std::move(reads));
    EXPECT_EQ(heard[0].rfind("ServerError(\"ClientId(", 0), 0u) << heard[0];
    EXPECT_NE(heard[0].find("disconnected; the room is closed"), std::string::npos) << heard[0];
    listener.socket.reset();
    stranger.socket.reset();
  }
}

TEST(SessionRelayTest, APeerSilentInTheHandshakeTimesOut) {
  const auto pairs = sorted_keypairs(2);
  mpc::PartyMap<noise::PublicKey> share;
  share.insert(mpc::PartyId(1), pairs[0].public_key());
  share.insert(mpc::PartyId(2), pairs[1].public_key());
  const auto room = create_room(2);
  asio::io_context io;
  Bystander silent;
  SessionConfig config;
  config.link.session_limit = 300ms;
  std::vector<asio::awaitable<std::string>> tasks;
  auto session = [](relay::RoomUuid r, noise::TransportKeypair keys, mpc::PartyMap<noise::PublicKey> s,
                    SessionConfig c) -> asio::awaitable<std::string> {
    auto task = share_party(r, std::move(keys), std::move(s), c);
    Outcome out = co_await std::move(task);
    co_return text_of(out) + " | " + (out.ok() ? std::string() : out.error().debug_string());
  };
  tasks.push_back(session(room, pairs[0], share, config));
  tasks.push_back(join_silently(room, &silent, pairs[1].public_key()));
  const auto got = run_all(io, std::move(tasks));
  EXPECT_EQ(got[0],
            "Failed to perform handshake: `Error while receiving: `The operation has timed out`` | Error { inner: "
            "Plugin(HandShakeFailed(CommunicationError(Receive(OperationTimedOut(TimedOut(300ms)))))), manager_err: "
            "None }");
  EXPECT_EQ(got[1], "");
  silent.socket.reset();
}

TEST(SessionRelayTest, TheLinkKeepsAbandonedFramesAndReportsRelayErrors) {
  using namespace asio::experimental::awaitable_operators;
  const auto room = create_room(2);
  asio::io_context io;
  Bystander a, b;
  // Both connections on one strand, so one coroutine may drive both links.
  auto both = [](relay::RoomUuid r, Bystander* x, Bystander* y) -> asio::awaitable<std::string> {
    auto join_x = join_silently(r, x);
    auto join_y = join_silently(r, y);
    auto joined = co_await (std::move(join_x) && std::move(join_y));
    if (!std::get<0>(joined).empty() || !std::get<1>(joined).empty()) co_return std::string("join failed");
    WsRelayLink link_x(std::move(x->socket), x->own);
    WsRelayLink link_y(std::move(y->socket), y->own);

    // A receive raced against a short timer and dropped while its read waits.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(50ms);
    auto receive = link_x.receive();
    auto wait = timer.async_wait(asio::use_awaitable);
    auto raced = co_await (std::move(receive) || std::move(wait));
    if (raced.index() == 0) co_return std::string("the receive completed early");

    auto send = link_y.send(link_x.own_client_id(), std::vector<std::uint8_t>{1, 2, 3, 4});
    auto sent = co_await std::move(send);
    if (!sent) co_return sent.error().to_string();
    auto receive_again = link_x.receive();
    auto received = co_await std::move(receive_again);
    if (!received) co_return received.error().to_string();
    if (!received->has_value()) co_return std::string("end of stream");
    const auto& routed = **received;
    std::string text = "from " + std::to_string(routed.from == link_y.own_client_id()) + ":";
    for (auto byte : routed.payload) text += " " + std::to_string(byte);
    // The relay's error frame comes back as a receive error around the relay's text.
    auto stray = link_x.send(*mpc::ClientId::from_u16(99), std::vector<std::uint8_t>{5});
    auto stray_sent = co_await std::move(stray);
    if (!stray_sent) co_return stray_sent.error().to_string();
    auto receive_error = link_x.receive();
    auto refused = co_await std::move(receive_error);
    if (refused.ok()) co_return std::string("the stray frame was not refused");
    text += " | " + refused.error().to_string() + " | " + refused.error().debug_string();
    auto close_x = link_x.close();
    auto closed_x = co_await std::move(close_x);
    auto close_y = link_y.close();
    auto closed_y = co_await std::move(close_y);
    co_return text + (closed_x && closed_y ? " closed" : " close failed");
  };
  std::vector<asio::awaitable<std::string>> tasks;
  tasks.push_back(both(room, &a, &b));
  EXPECT_EQ(run_all(io, std::move(tasks))[0],
            "from 1: 1 2 3 4 | Error while receiving: `Received an error message from the server: Unknown recipient: "
            "ClientId(99) is not in the room` | Receive(Websocket(ServerError(\"Unknown recipient: ClientId(99) is not "
            "in the room\"))) closed");
}

}  // namespace
}  // namespace lumenar::executor

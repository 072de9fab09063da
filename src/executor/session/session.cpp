#include "executor/session.hpp"

#include <algorithm>

namespace lumenar::executor {

namespace asio = boost::asio;

namespace {

void absorb_u16(mpc::NoiseParties& parties, std::uint16_t v) {
  const std::uint8_t le[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  parties.prologue_hasher.update(le);
}

}  // namespace

Result<RoomHandshake, Error> finish_party_set_opening(RoomHandshake handshake, std::uint16_t n, std::uint16_t t) {
  const std::size_t k = handshake.party_map ? handshake.party_map->size() : handshake.noise_parties.ids.size();
  if (k != n) return Err(Error(EngineError::invalid_number_of_parties(n, k)));
  absorb_u16(handshake.noise_parties, n);
  absorb_u16(handshake.noise_parties, t);
  return handshake;
}

RoomHandshake finish_key_share_opening(RoomHandshake handshake, std::uint16_t n, std::uint16_t t) {
  absorb_u16(handshake.noise_parties, n);
  absorb_u16(handshake.noise_parties, t);
  return handshake;
}

asio::awaitable<Result<RoomHandshake, Error>> open_session_party_set(relay::RoomServer server, relay::RoomUuid room,
                                                                     noise::TransportKeypair own_keypair,
                                                                     std::vector<noise::PublicKey> keygen_ids,
                                                                     std::string operation, std::uint16_t n,
                                                                     std::uint16_t t, SessionConfig config) {
  using Out = Result<RoomHandshake, Error>;
  // A set larger than any session cannot be the room's parties: refused
  // before the relay is contacted.
  {
    std::vector<noise::PublicKey> distinct = keygen_ids;
    distinct.push_back(own_keypair.public_key());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() > mpc::kMaxParties) {
      co_return Err(Error(EngineError::invalid_number_of_parties(n, distinct.size())));
    }
  }
  relay::Uri uri = relay::join_room_uri(server, room, own_keypair.public_key().k,
                                        relay::JoinRoomQuery::for_operation(std::move(operation), t, n));
  auto connected = co_await relay::connect_ws_with_backoff(std::move(uri), config.connect);
  if (!connected) co_return Err(Error(engine_error_from_relay(std::move(connected).error())));
  auto handshake = co_await handshake_party_set(std::move(*connected), std::move(own_keypair), std::move(keygen_ids),
                                                config.link);
  if (!handshake) co_return Err(Error(engine_error_from_relay(std::move(handshake).error())));
  Out out = finish_party_set_opening(std::move(*handshake), n, t);
  co_return out;
}

asio::awaitable<Result<RoomHandshake, Error>> open_session_key_share(relay::RoomServer server, relay::RoomUuid room,
                                                                     noise::TransportKeypair own_keypair,
                                                                     mpc::PartyMap<noise::PublicKey> share_parties,
                                                                     std::string operation, std::uint16_t n,
                                                                     std::uint16_t t, SessionConfig config) {
  relay::Uri uri = relay::join_room_uri(server, room, own_keypair.public_key().k,
                                        relay::JoinRoomQuery::for_operation(std::move(operation), t, n));
  auto connected = co_await relay::connect_ws_with_backoff(std::move(uri), config.connect);
  if (!connected) co_return Err(Error(engine_error_from_relay(std::move(connected).error())));
  auto handshake = co_await handshake_known_parties(std::move(*connected), std::move(own_keypair),
                                                    std::move(share_parties), config.link);
  if (!handshake) co_return Err(Error(engine_error_from_relay(std::move(handshake).error())));
  co_return finish_key_share_opening(std::move(*handshake), n, t);
}

asio::awaitable<Result<RunningSession, Error>> start_session(RoomHandshake session) {
  auto built = co_await build_executor(std::move(session));
  if (!built) co_return Err(Error(engine_error_from_relay(std::move(built).error())));
  mpc::Executor root = std::move(built->root);
  auto spawn = mpc::executor_task(std::move(built->config));
  LoopHandle loop = co_await std::move(spawn);
  co_return RunningSession{std::move(root), std::move(loop)};
}

}  // namespace lumenar::executor

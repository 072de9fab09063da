#include "executor/room_handshake.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/fatal.hpp"
#include "executor/ws_relay_link.hpp"
#include "mpc_infra/uc_tag.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;
using relay::RelayClientError;

Result<RoomHandshake, RelayClientError> room_handshake_known_parties(
    std::shared_ptr<mpc::RelayLink> connection, noise::TransportKeypair own_keypair, mpc::ClientId own_client_id,
    mpc::RoomRoster room_clients, const mpc::PartyMap<noise::PublicKey>& share_parties) {
  // Only the share's parties that joined the room take part. The roster's
  // keys are sorted once: the relay decides its size.
  std::vector<std::array<std::uint8_t, 32>> room_keys;
  room_keys.reserve(room_clients.size());
  for (const auto& client : room_clients) room_keys.push_back(client.second);
  std::sort(room_keys.begin(), room_keys.end());
  mpc::PartyMap<noise::PublicKey> present;
  for (const auto& [id, key] : share_parties) {
    if (std::binary_search(room_keys.begin(), room_keys.end(), key.k)) present.insert(id, key);
  }
  // More parties than a session can hold cannot be the room's parties.
  auto parties = mpc::noise_parties_from_map(present);
  if (!parties) return Err(RelayClientError::public_key_mismatch());
  return RoomHandshake{std::move(own_keypair), std::move(connection), own_client_id, std::move(room_clients),
                       std::move(*parties), std::nullopt};
}

Result<RoomHandshake, RelayClientError> room_handshake_party_set(
    std::shared_ptr<mpc::RelayLink> connection, noise::TransportKeypair own_keypair, mpc::ClientId own_client_id,
    mpc::RoomRoster room_clients, std::span<const noise::PublicKey> other_keys) {
  std::vector<noise::PublicKey> keys(other_keys.begin(), other_keys.end());
  keys.push_back(own_keypair.public_key());  // counted once if given already
  auto parties = mpc::noise_parties_from_keys(keys);
  if (!parties) return Err(RelayClientError::public_key_mismatch());
  mpc::PartyMap<noise::PublicKey> map;
  for (std::size_t i = 0; i < parties->ids.size(); ++i) map.insert(parties->ids[i], parties->keys[i]);
  return RoomHandshake{std::move(own_keypair), std::move(connection), own_client_id, std::move(room_clients),
                       std::move(*parties), std::move(map)};
}

namespace {

struct Roster {
  std::shared_ptr<mpc::RelayLink> link;
  mpc::ClientId own;
  mpc::RoomRoster clients;
};

asio::awaitable<Result<Roster, RelayClientError>> read_roster(relay::RelaySocket connection,
                                                              relay::LinkConfig limits) {
  auto socket = std::make_unique<relay::TimeoutSocket>(std::move(connection), limits);
  auto roster = co_await relay::receive_room_clients(*socket);
  if (!roster) co_return Err(std::move(roster).error());
  const mpc::ClientId own = roster->first;
  std::shared_ptr<mpc::RelayLink> link = std::make_shared<WsRelayLink>(std::move(socket), own);
  co_return Roster{std::move(link), own, std::move(roster->second)};
}

}  // namespace

asio::awaitable<Result<RoomHandshake, RelayClientError>> handshake_known_parties(
    relay::RelaySocket connection, noise::TransportKeypair own_keypair, mpc::PartyMap<noise::PublicKey> share_parties,
    relay::LinkConfig limits) {
  auto roster = co_await read_roster(std::move(connection), limits);
  if (!roster) co_return Err(std::move(roster).error());
  Result<RoomHandshake, RelayClientError> out = room_handshake_known_parties(
      std::move(roster->link), std::move(own_keypair), roster->own, std::move(roster->clients), share_parties);
  co_return out;
}

asio::awaitable<Result<RoomHandshake, RelayClientError>> handshake_party_set(relay::RelaySocket connection,
                                                                             noise::TransportKeypair own_keypair,
                                                                             std::vector<noise::PublicKey> other_keys,
                                                                             relay::LinkConfig limits) {
  auto roster = co_await read_roster(std::move(connection), limits);
  if (!roster) co_return Err(std::move(roster).error());
  Result<RoomHandshake, RelayClientError> out = room_handshake_party_set(
      std::move(roster->link), std::move(own_keypair), roster->own, std::move(roster->clients), other_keys);
  co_return out;
}

namespace {

// The room holds exactly the session's parties: its keys, sorted, are the
// session's keys (which ascend), so the counts agree, every client's key is
// a party's, and no key sits at two connections. And the relay's entry for
// this connection carries the own key: without it there is no own party to
// start the Noise states from.
bool room_matches(const RoomHandshake& h) {
  const auto& keys = h.noise_parties.keys;
  if (h.room_clients.size() != keys.size()) return false;
  std::vector<noise::PublicKey> room_keys;
  room_keys.reserve(h.room_clients.size());
  for (const auto& client : h.room_clients) room_keys.push_back(noise::PublicKey{client.second});
  std::sort(room_keys.begin(), room_keys.end());
  if (room_keys != keys) return false;
  const auto own = h.room_clients.find(h.own_client_id);
  return own != h.room_clients.end() && own->second == h.own_keypair.public_key().k;
}

}  // namespace

asio::awaitable<Result<BuiltExecutor, RelayClientError>> build_executor(RoomHandshake handshake) {
  if (!room_matches(handshake)) co_return Err(RelayClientError::public_key_mismatch());

  // Noise states (this fixes the own PartyId) and the client maps. After the
  // check above the only failure left is a party list naming the own key
  // twice (a malformed share): no session can be set up from it.
  auto created = mpc::EncryptedTransport::create(handshake.connection, handshake.own_client_id,
                                                 handshake.room_clients, handshake.noise_parties,
                                                 handshake.own_keypair);
  if (!created) co_return Err(RelayClientError::public_key_mismatch());
  std::shared_ptr<mpc::EncryptedTransport> transport = std::move(*created);
  const std::vector<mpc::PartyId> all_parties = handshake.noise_parties.ids;
  // Nothing else holds the connection from here on.
  handshake.connection.reset();

  auto shaken = co_await mpc::noise_handshake_all(*transport);
  if (!shaken) co_return Err(RelayClientError::handshake_failed(BoxedError(std::move(shaken).error())));

  mpc::ExecutorConfig config = mpc::ExecutorConfig::for_session(transport, all_parties.size());
  auto root = mpc::build_executor(config, mpc::root_uc_tag(), all_parties);
  LUMENAR_ASSERT(root.has_value(), "We only call `build_executor` once");
  co_return BuiltExecutor{std::move(*root), std::move(config)};
}

}  // namespace lumenar::executor

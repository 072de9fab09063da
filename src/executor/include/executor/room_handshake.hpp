// From an open relay connection to the session's running-ready executor:
// the room handshake (roster, parties, PartyIds) and the encrypted executor
// over the relay (roster check, Noise KK with every peer, root handle).
//
// Every coroutine here runs on the session's strand, the one the connection
// was opened on.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/result.hpp"
#include "mpc_infra/encrypted_transport.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/relay_link.hpp"
#include "noise_kk/noise.hpp"
#include "server_tools/relay_errors.hpp"
#include "server_tools/timeout_socket.hpp"
#include "server_tools/ws_connect.hpp"

namespace lumenar::executor {

// What the room handshake learnt, handed whole to build_executor.
struct RoomHandshake {
  noise::TransportKeypair own_keypair;
  // The connection, under the session limit since the roster was read.
  std::shared_ptr<mpc::RelayLink> connection;
  mpc::ClientId own_client_id;
  // Every connection of the room, the own one included.
  mpc::RoomRoster room_clients;
  // The session's parties; its prologue hasher stays open until build_executor.
  mpc::NoiseParties noise_parties;
  // Parties given by keys only: PartyId i to the i-th key.
  std::optional<mpc::PartyMap<noise::PublicKey>> party_map;
};

// ---- Without I/O, from a roster already read ----

// The share's parties that are in the room (exact key match), with their
// stored PartyIds. More than 8192 of them is PublicKeyMismatch.
Result<RoomHandshake, relay::RelayClientError> room_handshake_known_parties(
    std::shared_ptr<mpc::RelayLink> connection, noise::TransportKeypair own_keypair, mpc::ClientId own_client_id,
    mpc::RoomRoster room_clients, const mpc::PartyMap<noise::PublicKey>& share_parties);

// The given keys and the own key (each counted once), PartyIds 1..=k in
// bytewise key order. More than 8192 keys is PublicKeyMismatch.
Result<RoomHandshake, relay::RelayClientError> room_handshake_party_set(
    std::shared_ptr<mpc::RelayLink> connection, noise::TransportKeypair own_keypair, mpc::ClientId own_client_id,
    mpc::RoomRoster room_clients, std::span<const noise::PublicKey> other_keys);

// ---- Over the relay WebSocket ----

// Puts the connection under the link limits and reads the roster (900 s by
// default), then as room_handshake_known_parties.
boost::asio::awaitable<Result<RoomHandshake, relay::RelayClientError>> handshake_known_parties(
    relay::RelaySocket connection, noise::TransportKeypair own_keypair, mpc::PartyMap<noise::PublicKey> share_parties,
    relay::LinkConfig limits = {});

// Puts the connection under the link limits and reads the roster, then as
// room_handshake_party_set.
boost::asio::awaitable<Result<RoomHandshake, relay::RelayClientError>> handshake_party_set(
    relay::RelaySocket connection, noise::TransportKeypair own_keypair, std::vector<noise::PublicKey> other_keys,
    relay::LinkConfig limits = {});

// ---- The encrypted executor ----

struct BuiltExecutor {
  mpc::Executor root;
  // Holds the built manager state; the run loop takes it.
  mpc::ExecutorConfig config;
};

// The room must hold exactly the session's parties, the own connection with
// the own key (PublicKeyMismatch otherwise, before any Noise message); then
// the Noise KK handshakes with every peer (HandShakeFailed) and the root
// handle on the root tag. The executor is built but not running.
boost::asio::awaitable<Result<BuiltExecutor, relay::RelayClientError>> build_executor(RoomHandshake handshake);

}  // namespace lumenar::executor

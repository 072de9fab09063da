// What the ECDSA operation runs share: their names, the party maps between
// a stored share and a session, and the session opened from a stored share.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "executor/ecdsa_operations.hpp"
#include "executor/engine_error.hpp"
#include "executor/secret_share.hpp"
#include "executor/session.hpp"
#include "mpc_infra/party.hpp"
#include "noise_kk/noise.hpp"

namespace lumenar::executor::ecdsa_run {

// The operation name goes to the relay as the join request's `op`; the stage
// name closes the session hash. Both must match between parties byte for
// byte, and both roles of a two-role operation use the same pair.
struct OperationName {
  std::string_view operation;
  std::string_view stage;
};

inline constexpr OperationName kKeygen{"ecdsa_keygen", "ECDSA KEYGEN"};
inline constexpr OperationName kSign{"ecdsa_sign", "ECDSA SIGNING"};
inline constexpr OperationName kRefresh{"ecdsa_refresh", "ECDSA REFRESH"};
inline constexpr OperationName kReshare{"ecdsa_reshare", "ECDSA RESHARE"};
inline constexpr OperationName kExtract{"ecdsa_extract", "ECDSA Full private-key extraction"};
inline constexpr OperationName kImport{"ecdsa_import", "ECDSA Full Private Key Import"};

// A stored share's map as the session takes it, and back.
mpc::PartyMap<noise::PublicKey> session_parties(const PartyPublicKeyMap& map);
PartyPublicKeyMap share_parties(const mpc::PartyMap<noise::PublicKey>& map);

// A fixed-width word of the session hash.
inline std::array<std::uint8_t, 8> u64_le(std::uint64_t v) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

// A protocol failure as the run reports it.
inline Error executor_error(BoxedError e) { return Error(EngineError::executor(std::move(e))); }

// Opens the session of a run on a stored share (of either scheme): the
// share's parties present in the room, with the share's party count and
// threshold in the join request and the session hash. The registry carries
// the room's run options.
template <class T, class Share = EcdsaSecretShare>
boost::asio::awaitable<Result<HandlerRegistry<T>, Error>> open_share_session(const RoomArgs& room,
                                                                             const Share& share,
                                                                             OperationName name) {
  auto open = open_session_key_share(room.server, room.room, share.transport_keypair,
                                     session_parties(share.partyid_pubkey_map), std::string(name.operation),
                                     share.party_count().value(), share.threshold().value(), room.config);
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(std::move(opened).error());
  HandlerRegistry<T> registry(std::move(*opened));
  registry.options = room.options;
  co_return registry;
}

}  // namespace lumenar::executor::ecdsa_run

// The ECDSA room operations, over a table of the engine functions they call:
// the engine's own for Ecdsa, recorders in tests (which see exactly what
// would cross the C interface).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "room_calls.hpp"
#include "wrapper/ecdsa.hpp"

namespace lumenar::wrapper::detail {

using EcdsaFunctions = Engine<Ecdsa>::Functions;

// The engine's functions.
inline constexpr const EcdsaFunctions& kEngineEcdsa = Engine<Ecdsa>::rooms;

// Each takes its arguments by value (the awaitable owns them) and makes one
// call of its function; `fns` must outlive the awaitable.
inline constexpr auto& ecdsa_keygen = RoomCalls<Ecdsa>::keygen;
inline constexpr auto& ecdsa_sign = RoomCalls<Ecdsa>::sign;
inline constexpr auto& ecdsa_refresh = RoomCalls<Ecdsa>::refresh;
inline constexpr auto& ecdsa_reshare_new_party = RoomCalls<Ecdsa>::reshare_new_party;
inline constexpr auto& ecdsa_reshare_remaining_party = RoomCalls<Ecdsa>::reshare_remaining_party;
inline constexpr auto& ecdsa_import_private_key_recipient = RoomCalls<Ecdsa>::import_private_key_recipient;
inline constexpr auto& ecdsa_export_full_private_key = RoomCalls<Ecdsa>::export_full_private_key;

// Without a chain code: the engine picks the imported key's own.
boost::asio::awaitable<Result<Ecdsa::KeyShareResult, KarvoError>> ecdsa_import_private_key_importer(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, std::uint16_t threshold,
    SecretArray<32> private_key, KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids);

}  // namespace lumenar::wrapper::detail

// The relay's number for one connection in a room. The type is the one the
// encrypted transport routes by; the relay client only adds the relay's own number.
#pragma once

#include "mpc_infra/relay_link.hpp"

namespace lumenar::relay {

// Non-zero by construction; 2 bytes little-endian on the wire; debug form ClientId(n).
using ClientId = mpc::ClientId;

// The relay itself sends as 0xFFFF.
inline constexpr ClientId kRelayClientId = *ClientId::from_u16(0xFFFF);

}  // namespace lumenar::relay

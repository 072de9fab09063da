// Pairwise streams of scalars from which parties form shares of zero.
//
// Each pair of parties expands the 32-byte seed it shares, bound to a
// session value common to the run, into the same stream of scalars. For each
// draw a party adds the scalars of its streams with smaller ids and subtracts
// those with larger ids; every pair's two contributions cancel, so the draws
// of all parties sum to zero.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::mpc {

// BLAKE3 key-derivation context of every stream.
inline constexpr std::string_view kZeroSharesContext = "KARVO OBTAIN ZERO SHARES V0";

using SessionValue = std::array<std::uint8_t, 32>;

// The stream shared with one other party: BLAKE3 extendable output over the
// pair's seed and the session value, read from its start. Secret: its state
// is wiped when dropped.
class ZeroShareStream {
 public:
  ZeroShareStream(PartyId peer, std::span<const std::uint8_t, 32> seed, const SessionValue& session);

  PartyId peer() const noexcept { return peer_; }

 private:
  friend crypto::Scalar next_scalar_from_xof(ZeroShareStream& stream);
  PartyId peer_;
  crypto::Blake3 output_;
  std::uint64_t offset_ = 0;  // next unread byte of the output
  std::optional<SecretArray<32>> cached_;
};

// The stream's next scalar: call k returns output bytes 32k..32k+31 read
// big-endian, less n when not below n. Bytes are read 64 at a time, the
// second half kept for the following call.
crypto::Scalar next_scalar_from_xof(ZeroShareStream& stream);

// One stream for every party of `parties` (ascending) but `own`, in list
// order. `seeds` must hold a seed for each of them (a caller's bug otherwise).
std::vector<ZeroShareStream> obtain_zero_shares(std::span<const PartyId> parties, PartyId own,
                                                const PartyMap<SecretArray<32>>& seeds, const SessionValue& session);
std::vector<ZeroShareStream> obtain_zero_shares(const Executor& exec, const PartyMap<SecretArray<32>>& seeds,
                                                const SessionValue& session);

// One draw of `own`'s share of zero: the next scalar of every stream, added
// for peers below `own` and subtracted for peers above.
crypto::Scalar next_zero_share(std::span<ZeroShareStream> streams, PartyId own);

}  // namespace lumenar::mpc

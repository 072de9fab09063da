/*
 * Produces pairwise zero shares. Each ZeroShareStream is a BLAKE3 derive-key hash of one pair's
 * seed and the session value, read as extendable output. next_scalar_from_xof serves 32-byte
 * blocks by reading 64 bytes at a time and caching the second half. next_zero_share adds one draw
 * per peer with a sign set by id order, so the shares of all parties cancel. Every party must draw
 * the same number of times for the streams to stay aligned.
 */
#include "mpc_infra/zero_shares.hpp"

#include <algorithm>

namespace lumenar::mpc {

ZeroShareStream::ZeroShareStream(PartyId peer, std::span<const std::uint8_t, 32> seed, const SessionValue& session)
    : peer_(peer), output_(crypto::Blake3::derive_key(kZeroSharesContext)) {
  output_.update(seed);
  output_.update(session);
}

// offset_ advances by 64 per read, so consecutive calls return consecutive 32-byte blocks of the
// output.
crypto::Scalar next_scalar_from_xof(ZeroShareStream& stream) {
  SecretArray<32> block;
  if (stream.cached_) {
    block = *stream.cached_;
    stream.cached_.reset();
  } else {
    SecretArray<64> read;
    stream.output_.finalize_xof(std::span<std::uint8_t>(read.data(), read.size()), stream.offset_);
    stream.offset_ += read.size();
    std::copy(read.begin(), read.begin() + 32, block.begin());
    stream.cached_.emplace(std::span<const std::uint8_t, 32>(read.data() + 32, 32));
  }
  // Below 2^256 < 2n, so reducing is one subtraction at most.
  return crypto::Scalar::from_bytes_reduced(block.span());
}

std::vector<ZeroShareStream> obtain_zero_shares(std::span<const PartyId> parties, PartyId own,
                                                const PartyMap<SecretArray<32>>& seeds, const SessionValue& session) {
  std::vector<PartyId> peers;
  peers.reserve(parties.size());
  for (PartyId p : parties) {
    if (p != own) peers.push_back(p);
  }
  std::vector<ZeroShareStream> out;
  out.reserve(peers.size());
  for (const auto& [peer, seed] : party_map_filter(seeds, std::move(peers))) {
    out.emplace_back(peer, seed.span(), session);
  }
  return out;
}

std::vector<ZeroShareStream> obtain_zero_shares(const Executor& exec, const PartyMap<SecretArray<32>>& seeds,
                                                const SessionValue& session) {
  return obtain_zero_shares(exec.parties(), exec.party_id(), seeds, session);
}

// Example with parties 1 and 2 both drawing s: party 1 subtracts it, since its peer is higher, and
// party 2 adds it.
crypto::Scalar next_zero_share(std::span<ZeroShareStream> streams, PartyId own) {
  crypto::Scalar share;
  for (auto& stream : streams) {
    const crypto::Scalar s = next_scalar_from_xof(stream);
    if (stream.peer() < own) {
      share += s;
    } else {
      share -= s;
    }
  }
  return share;
}

}  // namespace lumenar::mpc

#include "ecdsa/sign/presignature.hpp"

#include "base/fatal.hpp"
#include "ecdsa/keys.hpp"

namespace lumenar::ecdsa {

namespace {

template <class T>
const T& entry(std::span<const T> v, std::size_t i) {
  LUMENAR_ASSERT(i < v.size(), "Presignature input shorter than its range. Bug!");
  return v[i];
}

template <class T>
const T& entry(const std::vector<T>& v, std::size_t i) {
  return entry(std::span<const T>(v), i);
}

// The sum of entry `i` of every peer's vector; each map on its own.
crypto::Scalar sum_at(const mpc::PartyMap<std::vector<crypto::Scalar>>& outputs, std::size_t i) {
  crypto::Scalar acc;
  for (const auto& [peer, values] : outputs) acc += entry(values, i);
  return acc;
}

}  // namespace

std::vector<PreSignature> assemble_presignatures(const PresignAssemblyInputs& in, std::size_t start,
                                                 std::size_t end) {
  std::vector<PreSignature> out;
  if (end <= start) return out;
  out.reserve(end - start);
  const crypto::Digest32 fingerprint = keyshare_hash(in.key_pair);
  for (std::size_t p = start; p < end; ++p) {
    crypto::Point r = entry(in.own_nonce_points, p);
    for (const auto& [peer, points] : in.peer_nonce_points) r += entry(points, p);

    crypto::Scalar s = entry(in.phi, p);
    for (const auto& [peer, message] : in.peer_messages) s += entry(message.entries, p).psi;

    const crypto::Scalar u = entry(in.k, p) * s + sum_at(in.sender_outputs, 2 * p) + sum_at(in.receiver_outputs, 2 * p);
    const crypto::Scalar v =
        entry(in.zeta, p) * s + sum_at(in.sender_outputs, 2 * p + 1) + sum_at(in.receiver_outputs, 2 * p + 1);
    out.push_back(PreSignature{entry(in.k, p), entry(in.phi, p), v, u, r, fingerprint, in.signer_count});
  }
  return out;
}

}  // namespace lumenar::ecdsa

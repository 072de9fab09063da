#include "ecdsa_run_common.hpp"

namespace lumenar::executor::ecdsa_run {

mpc::PartyMap<noise::PublicKey> session_parties(const PartyPublicKeyMap& map) {
  mpc::PartyMap<noise::PublicKey> out;
  for (const auto& [id, key] : map) out.insert(id, noise::PublicKey{key.bytes});
  return out;
}

PartyPublicKeyMap share_parties(const mpc::PartyMap<noise::PublicKey>& map) {
  PartyPublicKeyMap out;
  for (const auto& [id, key] : map) out.insert(id, pellam::X25519PublicKey{key.k});
  return out;
}

}  // namespace lumenar::executor::ecdsa_run

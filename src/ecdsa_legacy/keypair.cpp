#include "ecdsa_legacy/keypair.hpp"

#include "ecdsa/keypair.hpp"

namespace lumenar::ecdsa_legacy {

Result<LegacyKeyPair, pellam::PellamError> LegacyKeyPair::pellam_read(pellam::Reader& r) {
  return ecdsa::key_record::read_as<LegacyKeyPair>(r);
}

void debug_fmt(DebugWriter& w, const LegacyKeyPair& key_pair) {
  ecdsa::key_record::debug_as(w, "LegacyKeyPair", "secret", key_pair);
}

}  // namespace lumenar::ecdsa_legacy

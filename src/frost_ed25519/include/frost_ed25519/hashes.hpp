// The hashes of FROST(Ed25519, SHA-512) as revision 11 of the CFRG draft
// defines them: SHA-512 over the context string, a short suffix and the
// input. The prefixes are absorbed once per process; users copy the state.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "crypto/ed25519.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "frost_ed25519/key_share.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::frost_ed25519 {

// Revision 11's context string, not the final RFC's: peers hash with it.
inline constexpr std::string_view kFrostContext = "FROST-ED25519-SHA512-v11";

// SHA-512 states that have absorbed the context string and their suffix
// ("rho", "nonce", "msg", "com", "coeff", "PoDL") and nothing else. Shared
// and never written after they are built: copy, then absorb.
const crypto::Sha512& frost_hash_rho();
const crypto::Sha512& frost_hash_nonce();
const crypto::Sha512& frost_hash_msg();
const crypto::Sha512& frost_hash_com();
const crypto::Sha512& frost_hash_coeff();
const crypto::Sha512& frost_hash_podl();

// Finishes the state and reduces the 64-byte digest, read little-endian, modulo l.
crypto::EdScalar sha512_to_scalar(const crypto::Sha512& state);

// A party id as it enters every FROST hash: the 32-byte scalar of its value.
std::array<std::uint8_t, 32> identifier_bytes(mpc::PartyId id);

// A signing nonce: H3(32 fresh bytes from `rng` || the share's secret scalar).
crypto::EdScalar frost_nonce_generate(crypto::ChaCha8Rng& rng, const FrostKeyShare& share);

}  // namespace lumenar::frost_ed25519

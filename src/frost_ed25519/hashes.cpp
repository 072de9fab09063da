#include "frost_ed25519/hashes.hpp"

#include <span>

#include "base/secret.hpp"

namespace lumenar::frost_ed25519 {
namespace {

crypto::Bytes text_bytes(std::string_view s) {
  return crypto::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

crypto::Sha512 prefixed(std::string_view suffix) {
  crypto::Sha512 state;
  state.update(text_bytes(kFrostContext));
  state.update(text_bytes(suffix));
  return state;
}

}  // namespace

// Function-local statics: built once on first use, even when several
// threads get there together. Held through a pointer that is never freed:
// a static object would be wiped by its destructor at exit while engine
// threads may still be signing with it.
const crypto::Sha512& frost_hash_rho() {
  static const crypto::Sha512* const state = new crypto::Sha512(prefixed("rho"));
  return *state;
}
const crypto::Sha512& frost_hash_nonce() {
  static const crypto::Sha512* const state = new crypto::Sha512(prefixed("nonce"));
  return *state;
}
const crypto::Sha512& frost_hash_msg() {
  static const crypto::Sha512* const state = new crypto::Sha512(prefixed("msg"));
  return *state;
}
const crypto::Sha512& frost_hash_com() {
  static const crypto::Sha512* const state = new crypto::Sha512(prefixed("com"));
  return *state;
}
const crypto::Sha512& frost_hash_coeff() {
  static const crypto::Sha512* const state = new crypto::Sha512(prefixed("coeff"));
  return *state;
}
const crypto::Sha512& frost_hash_podl() {
  static const crypto::Sha512* const state = new crypto::Sha512(prefixed("PoDL"));
  return *state;
}

crypto::EdScalar sha512_to_scalar(const crypto::Sha512& state) {
  // The digest may be derived from secrets (nonces, coefficients).
  SecretArray<64> digest;
  crypto::Digest64 d = state.finalize();
  std::copy(d.begin(), d.end(), digest.begin());
  secure_wipe(d.data(), d.size());
  return crypto::EdScalar::from_wide_bytes_reduced(digest.span());
}

std::array<std::uint8_t, 32> identifier_bytes(mpc::PartyId id) {
  std::array<std::uint8_t, 32> out{};
  out[0] = static_cast<std::uint8_t>(id.value());
  out[1] = static_cast<std::uint8_t>(id.value() >> 8);
  return out;
}

crypto::EdScalar frost_nonce_generate(crypto::ChaCha8Rng& rng, const FrostKeyShare& share) {
  SecretArray<32> random;
  rng.fill(random.span());
  crypto::Sha512 state = frost_hash_nonce();
  state.update(random.span());
  state.update(share.secret_share.to_bytes().span());
  crypto::EdScalar nonce = sha512_to_scalar(state);
  return nonce;
}

}  // namespace lumenar::frost_ed25519

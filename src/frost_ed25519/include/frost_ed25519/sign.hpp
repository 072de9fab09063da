// Two-round FROST(Ed25519, SHA-512) signing: every party of the instance
// signs, and every party ends with the same standard Ed25519 signature.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "crypto/ed25519.hpp"
#include "frost_ed25519/errors.hpp"
#include "frost_ed25519/key_share.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::frost_ed25519 {

using FrostSignError = FrostProtocolError<InvalidSignature>;

// Round 1, 66 bytes: the hiding and binding nonce commitments and the sender.
struct SigningCommitment {
  crypto::EdPoint hiding;   // D = d B
  crypto::EdPoint binding;  // E = e B
  mpc::PartyId identifier;

  LUMENAR_PELLAM_RECORD(SigningCommitment, hiding, binding, identifier)
};

// Round 2, 64 bytes: the sender's response and the group commitment it computed.
struct SignatureShare {
  crypto::EdScalar response;
  crypto::EdPoint group_commitment;

  LUMENAR_PELLAM_RECORD(SignatureShare, response, group_commitment)
};

// R || z, as any Ed25519 verifier reads it.
struct Ed25519Signature {
  crypto::EdPoint r;
  crypto::EdScalar z;

  std::array<std::uint8_t, 64> to_bytes() const;
};

// The binding factor of every entry of a commitment list sorted by
// identifier, over the message: H1(H4(msg) || H5(list) || id).
std::vector<crypto::EdScalar> binding_factors(std::span<const SigningCommitment> sorted,
                                              std::span<const std::uint8_t> message);

// Strict Ed25519 verification: canonical z, neither A nor R of small order,
// and [z]B - [k]A encoding to R's bytes.
bool verify_ed25519(const crypto::EdPoint& public_key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature);

// Signs `message` with every party of `exec`, whose party list is the
// signer set; `key_share` is this party's share (its id that of `exec`).
boost::asio::awaitable<Result<Ed25519Signature, FrostSignError>> frost_sign(mpc::Executor exec,
                                                                            std::vector<std::uint8_t> message,
                                                                            FrostKeyShare key_share);

}  // namespace lumenar::frost_ed25519

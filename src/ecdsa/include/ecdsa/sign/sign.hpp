// One threshold ECDSA signature from start to end: a fresh tag, signer
// initialisation, presigning of one presignature, and the signing round in
// which every signer broadcasts its partial signature and combines all of
// them into (r, s, v). Every signer of the session ends with the same
// signature, or with the first error it met.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/errors.hpp"
#include "ecdsa/keypair.hpp"
#include "ecdsa/keys.hpp"
#include "ecdsa/sign/presignature.hpp"
#include "ecdsa/sign/signer_setup.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::ecdsa {

using MessageHash = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kPresignRandomizerContext = "KARVO ECDSA HASH FOR PRESIGN RANDOMIZER V0";

// The one message of the signing round, 164 bytes.
struct PartialSignature {
  crypto::Scalar w;                         // z·φ_i + r·v_i'
  crypto::Scalar u;                         // u_i + φ_i·δ
  crypto::Point nonce;                      // R' = R + δ·G
  std::array<std::uint8_t, 33> public_key{};  // raw, compared bytewise only
  MessageHash message_hash{};
  mpc::NumberOfParties required;
  LUMENAR_PELLAM_RECORD(PartialSignature, w, u, nonce, public_key, message_hash, required)
};

struct RecoverableSignature {
  crypto::Scalar r;
  crypto::Scalar s;    // low form: s <= (n-1)/2
  std::uint8_t v = 0;  // 0..=3: bit 0 the parity of R's y (after low-s), bit 1 set when x(R) >= n
};

// The signature with nonce point `nonce` (never the identity) and combined
// s: r = x(R) mod n, s in its low form, and v from R's y parity, the flip
// and whether x(R) was reduced.
RecoverableSignature recoverable_signature(const crypto::Point& nonce, crypto::Scalar s);

// Whether (r, s, v) recovers, for `hash`, a key under which it verifies and
// which is `expected_key`. Public data only.
bool signature_recovers_to(const crypto::Scalar& r, const crypto::Scalar& s, std::uint8_t v, const MessageHash& hash,
                           std::span<const std::uint8_t, 33> expected_key);

// r (32) || s (32) || v (1) || DER(r, s).
std::vector<std::uint8_t> signature_bytes(const RecoverableSignature& sig);

// Pure: the first record is the reference; the others must agree with it.
Result<RecoverableSignature, SignError> combine_partial_signatures(std::span<const PartialSignature> records);

// The signing round on the "ECDSA Sign" instance with one presignature,
// which it consumes. `path` is applied to the key pair's public key (the
// signing handler passes an empty one).
boost::asio::awaitable<Result<RecoverableSignature, SignError>> sign_with_presignature(
    mpc::Executor exec, PreSignature presignature, const KeyPair& key_pair, MessageHash message_hash,
    DerivationPath path);

// λ_i at zero over `ids`.
crypto::Scalar signer_lagrange_coefficient(mpc::PartyId own, std::span<const mpc::PartyId> ids);

// Signer initialisation on "ECDSA Signer Init".
boost::asio::awaitable<Result<SignerSetup, SignerInitError>> signer_init(mpc::Executor signer_init_exec);

// Presigning of `count` presignatures on "ECDSA Presign".
boost::asio::awaitable<Result<std::vector<PreSignature>, PresignError>> presign(mpc::Executor presign_exec,
                                                                               SignerSetup setup,
                                                                               const KeyPair& key_pair,
                                                                               std::size_t count);

// The signing handler: one signature of `message_hash` with `key_pair`
// (already derived), all session parties signing. Yields r || s || v || DER;
// the error is a SignerInitError, PresignError, SignError or the tag
// coin toss's error.
boost::asio::awaitable<Result<std::vector<std::uint8_t>, BoxedError>> ecdsa_sign_latest(mpc::Executor exec,
                                                                                       KeyPair key_pair,
                                                                                       MessageHash message_hash);

}  // namespace lumenar::ecdsa

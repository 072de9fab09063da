// The signing round: re-randomise the presignature with a hash of the
// message, broadcast the partial signature, and combine everyone's.
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <utility>

#include "base/fatal.hpp"
#include "ecdsa/sign/sign.hpp"

namespace lumenar::ecdsa {

namespace asio = boost::asio;
using crypto::Point;
using crypto::Scalar;

namespace {

// (n - 1) / 2, big-endian: the largest low s.
constexpr std::array<std::uint8_t, 32> kHalfOrder = {
    0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x5D, 0x57, 0x6E, 0x73, 0x57, 0xA4, 0x50, 0x1D, 0xDF, 0xE9, 0x2F, 0x46, 0x68, 0x1B, 0x20, 0xA0};

std::array<std::uint8_t, 32> big_endian(const Scalar& s) {
  std::array<std::uint8_t, 32> out{};
  s.write_bytes(out);
  return out;
}

SignError combine_error(CombineSignaturesError inner) {
  return SignError::make<SignError::PartialSignatureError>(std::move(inner));
}

}  // namespace

bool signature_recovers_to(const Scalar& r, const Scalar& s, std::uint8_t v, const MessageHash& hash,
                           std::span<const std::uint8_t, 33> expected_key) {
  if (r.is_zero() || s.is_zero()) return false;
  const auto expected = Point::from_compressed(expected_key);
  if (!expected || expected->is_identity()) return false;
  std::array<std::uint8_t, 64> compact{};
  r.write_bytes(std::span<std::uint8_t, 32>(compact.data(), 32));
  s.write_bytes(std::span<std::uint8_t, 32>(compact.data() + 32, 32));
  const secp256k1_context* ctx = crypto::secp256k1_ctx();
  secp256k1_ecdsa_recoverable_signature recoverable;
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &recoverable, compact.data(), v) != 1) return false;
  secp256k1_pubkey recovered;
  if (secp256k1_ecdsa_recover(ctx, &recovered, &recoverable, hash.data()) != 1) return false;
  secp256k1_ecdsa_signature plain;
  if (secp256k1_ecdsa_signature_parse_compact(ctx, &plain, compact.data()) != 1) return false;
  if (secp256k1_ecdsa_verify(ctx, &plain, hash.data(), &recovered) != 1) return false;
  return Point::from_raw(recovered) == *expected;
}

RecoverableSignature recoverable_signature(const Point& nonce, Scalar s) {
  LUMENAR_ASSERT(!nonce.is_identity(), "A nonce point is never the identity here. Bug!");
  const bool high = big_endian(s) > kHalfOrder;
  if (high) s = -s;
  const auto compressed = nonce.to_compressed();
  const std::span<const std::uint8_t, 32> x(compressed.data() + 1, 32);
  const Scalar r = Scalar::from_bytes_reduced(x);
  const bool x_reduced = !std::equal(x.begin(), x.end(), big_endian(r).begin());
  const bool odd = compressed[0] == 0x03;
  const auto v = static_cast<std::uint8_t>(2 * static_cast<unsigned>(x_reduced) + static_cast<unsigned>(odd != high));
  return RecoverableSignature{r, std::move(s), v};
}

std::vector<std::uint8_t> signature_bytes(const RecoverableSignature& sig) {
  std::vector<std::uint8_t> out(65);
  sig.r.write_bytes(std::span<std::uint8_t, 32>(out.data(), 32));
  sig.s.write_bytes(std::span<std::uint8_t, 32>(out.data() + 32, 32));
  out[64] = sig.v;
  const auto der = signature_to_der(sig.r, sig.s);
  out.insert(out.end(), der.begin(), der.end());
  return out;
}

Result<RecoverableSignature, SignError> combine_partial_signatures(std::span<const PartialSignature> records) {
  using K = CombineSignaturesError;
  if (records.empty()) return Err(combine_error(K(K::InsufficientPartialSignatures)));
  const PartialSignature& ref = records.front();
  const auto others = static_cast<std::uint16_t>(records.size() - 1);
  if (records.size() - 1 > 0xFFFF || others != static_cast<std::uint16_t>(ref.required.value() - 1)) {
    return Err(combine_error(K(K::InsufficientPartialSignatures)));
  }
  for (const PartialSignature& p : records.subspan(1)) {
    if (p.public_key != ref.public_key) return Err(combine_error(K(K::PublicKeyMismatch)));
    if (p.message_hash != ref.message_hash) return Err(combine_error(K(K::MessageHashMismatch)));
    if (!(p.nonce == ref.nonce)) return Err(combine_error(K(K::PublicNonceMismatch)));
    if (p.required != ref.required) return Err(combine_error(K(K::PartialSignaturesRequiredMismatch)));
  }

  Scalar w_sum, u_sum;
  for (const PartialSignature& p : records) {
    w_sum += p.w;
    u_sum += p.u;
  }
  if (u_sum.is_zero()) return Err(SignError(SignError::ZeroPhiK));

  if (ref.nonce.is_identity()) return Err(combine_error(K(K::IncorrectResultingSignature)));
  RecoverableSignature sig = recoverable_signature(ref.nonce, w_sum * u_sum.invert());
  if (!signature_recovers_to(sig.r, sig.s, sig.v, ref.message_hash, ref.public_key)) {
    return Err(combine_error(K(K::IncorrectResultingSignature)));
  }
  return sig;
}

asio::awaitable<Result<RecoverableSignature, SignError>> sign_with_presignature(mpc::Executor exec,
                                                                                PreSignature presignature,
                                                                                const KeyPair& key_pair,
                                                                                MessageHash message_hash,
                                                                                DerivationPath path) {
  if (keyshare_hash(key_pair) != presignature.keyshare_hash) {
    co_return Err(SignError(SignError::KeyPairDoesNotMatchPreSignature));
  }
  const Scalar z = Scalar::from_bytes_reduced(message_hash);
  if (z.is_zero()) co_return Err(SignError(SignError::ZeroMessageHash));

  const ExtendedPublicKey parent{key_pair.chain_code, key_pair.public_key, 0, {}, 0};
  const auto derived = derive_along_path(parent, path);
  if (!derived) co_return Err(SignError(SignError::InvalidDerivationPath));
  const Scalar& tweak = derived->tweak;
  const Point& q = derived->key.public_key;

  // R sums the signers' committed nonce points; the identity has no encoding.
  if (presignature.r.is_identity()) co_return Err(SignError(SignError::Unknown));
  const auto r_bytes = presignature.r.to_compressed();
  const auto tweak_bytes = big_endian(tweak);
  std::vector<std::uint8_t> material(message_hash.begin(), message_hash.end());
  material.insert(material.end(), r_bytes.begin(), r_bytes.end());
  material.insert(material.end(), tweak_bytes.begin(), tweak_bytes.end());
  const Scalar rho = Scalar::from_bytes_reduced(crypto::blake3_derive_key(kPresignRandomizerContext, material));

  const Scalar t = Scalar::from_u64(key_pair.threshold.value());
  LUMENAR_ASSERT(!t.is_zero(), "Threshold is not zero");
  const Scalar delta = rho * t.invert();

  const Scalar v_tweaked = presignature.v + presignature.phi * tweak;
  const Scalar u_tweaked = presignature.u + presignature.phi * delta;
  const Point nonce = presignature.r + Point::mul_generator(delta);
  if (nonce.is_identity()) co_return Err(SignError(SignError::Unknown));
  const auto nonce_bytes = nonce.to_compressed();
  const Scalar r = Scalar::from_bytes_reduced(std::span<const std::uint8_t, 32>(nonce_bytes.data() + 1, 32));
  const Scalar w = z * presignature.phi + r * v_tweaked;

  if (q.is_identity()) fatal("Compressed public key should always be 33 bytes");
  PartialSignature own{w, u_tweaked, nonce, encode_point_compressed(q), message_hash, presignature.required};

  if (auto sent = mpc::broadcast(exec, own); !sent.ok()) {
    co_return Err(SignError::make<SignError::CommunicationError>(std::move(sent).error()));
  }
  std::vector<PartialSignature> records;
  records.reserve(exec.parties().size());
  auto stream = mpc::receive_from_others<PartialSignature>(exec);
  while (auto item = co_await stream.next()) {
    if (!item->ok()) co_return Err(SignError::make<SignError::CommunicationError>(std::move(*item).error()));
    records.push_back(std::move(item->value().value));
  }
  records.push_back(std::move(own));
  co_return combine_partial_signatures(records);
}

}  // namespace lumenar::ecdsa

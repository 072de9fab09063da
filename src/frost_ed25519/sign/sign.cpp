/*
 * Produces an Ed25519 signature with FROST in two broadcast rounds. In round one each party
 * commits to two nonces. All commitments, own included, are sorted by identifier and hashed with
 * the message into one binding factor per party, which fixes the group commitment R. In round two
 * each party broadcasts its response together with the R it computed. The responses are summed
 * into z, and (R, z) is returned only if the plain Ed25519 verification equation accepts it under
 * the group key.
 */
#include "frost_ed25519/sign.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "crypto/hash.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/hashes.hpp"

namespace lumenar::frost_ed25519 {

using crypto::EdPoint;
using crypto::EdScalar;
using mpc::Executor;
using mpc::PartyId;

namespace {

FrostSignError communication(BoxedError e) {
  return FrostSignError::make<FrostProtocolErrorKind::CommunicationError>(std::move(e));
}

FrostSignError invalid_signature() { return FrostSignError(InvalidSignature()); }

}  // namespace

// The 64-byte encoding is R's 32 bytes followed by z's 32 bytes.
std::array<std::uint8_t, 64> Ed25519Signature::to_bytes() const {
  std::array<std::uint8_t, 64> out{};
  const auto r_bytes = r.to_bytes();
  std::copy(r_bytes.begin(), r_bytes.end(), out.begin());
  z.write_bytes(std::span<std::uint8_t, 32>(out.data() + 32, 32));
  return out;
}

// The output lines up index by index with `sorted`, and every party must pass the same order and
// the same list to get the same factors. Each factor hashes the rho prefix, H(message), H(all
// identifiers and commitments) and the party's own identifier.
std::vector<EdScalar> binding_factors(std::span<const SigningCommitment> sorted,
                                      std::span<const std::uint8_t> message) {
  crypto::Sha512 msg = frost_hash_msg();
  msg.update(message);
  const crypto::Digest64 msg_hash = msg.finalize();  // used unreduced
  crypto::Sha512 com = frost_hash_com();
  for (const SigningCommitment& c : sorted) {
    com.update(identifier_bytes(c.identifier));
    com.update(c.hiding.to_bytes());
    com.update(c.binding.to_bytes());
  }
  const crypto::Digest64 com_hash = com.finalize();
  // The common prefix is absorbed once; each party's hash starts from a copy of that state and
  // adds only its identifier.
  crypto::Sha512 common = frost_hash_rho();
  common.update(msg_hash);
  common.update(com_hash);
  std::vector<EdScalar> out;
  out.reserve(sorted.size());
  for (const SigningCommitment& c : sorted) {
    crypto::Sha512 h = common;
    h.update(identifier_bytes(c.identifier));
    out.push_back(sha512_to_scalar(h));
  }
  return out;
}

namespace {

// The challenge is SHA-512(R || A || M) reduced, with no domain prefix, the same form plain
// Ed25519 verifiers compute.
EdScalar challenge(const EdPoint& r, const EdPoint& a, std::span<const std::uint8_t> message) {
  crypto::Sha512 h;
  h.update(r.to_bytes());
  h.update(a.to_bytes());
  h.update(message);
  return sha512_to_scalar(h);
}

}  // namespace

bool verify_ed25519(const EdPoint& public_key, std::span<const std::uint8_t> message, const Ed25519Signature& sig) {
  // Held scalars are canonical and held points are in the prime-order
  // subgroup, so of the small-order points only the identity is left.
  if (public_key.is_identity() || sig.r.is_identity()) return false;
  const EdScalar k = challenge(sig.r, public_key, message);
  // Computes z·B − k·A. A valid signature gives back exactly R.
  const EdPoint check = EdPoint::mul_base_add_vartime(sig.z, -k, public_key);
  return check.to_bytes() == sig.r.to_bytes();
}

boost::asio::awaitable<Result<Ed25519Signature, FrostSignError>> frost_sign(Executor exec,
                                                                            std::vector<std::uint8_t> message,
                                                                            FrostKeyShare key_share) {
  const PartyId me = key_share.party_id;
  // The id comes from a stored share and the session's from the party map:
  // a share that disagrees would sign under another party's id, so it
  // fails here, before any nonce is drawn or anything is sent.
  if (me != exec.party_id()) co_return Err(invalid_signature());

  // Round 1: nonces (d first) and their commitments.
  EdScalar d = frost_nonce_generate(exec.rng(), key_share);
  EdScalar e = frost_nonce_generate(exec.rng(), key_share);
  const SigningCommitment own{.hiding = EdPoint::mul_base(d), .binding = EdPoint::mul_base(e), .identifier = me};
  if (auto sent = mpc::broadcast(exec, own); !sent.ok()) co_return Err(communication(std::move(sent).error()));

  std::vector<SigningCommitment> list;
  list.reserve(exec.parties().size());
  {
    auto stream = mpc::receive_from_others<SigningCommitment>(exec);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(communication(std::move(*item).error()));
      auto& got = item->value();
      // A commitment must carry the identifier of the party that sent it. Otherwise one party
      // could place its commitment under another's id in the sorted list.
      if (got.value.identifier != got.from) {
        co_return Err(FrostSignError::make<FrostProtocolErrorKind::ReceivedMaliciousdData>(got.from));
      }
      LUMENAR_ASSERT(got.value.identifier != me, "We shouldn't have our own message in the list");
      list.push_back(std::move(got.value));
    }
  }
  // Our own commitment joins only after the others have been received, and the sort then puts it
  // in identifier order.
  list.push_back(own);
  std::sort(list.begin(), list.end(),
            [](const SigningCommitment& a, const SigningCommitment& b) { return a.identifier < b.identifier; });

  const std::vector<EdScalar> rho = binding_factors(list, message);
  // The list is sorted and holds our own entry, so lower_bound finds our index. That index selects
  // our binding factor from rho.
  const auto own_at = static_cast<std::size_t>(
      std::lower_bound(list.begin(), list.end(), me,
                       [](const SigningCommitment& c, PartyId id) { return c.identifier < id; }) -
      list.begin());

  // R = sum D_i + sum rho_i E_i: the hiding commitments added one by one,
  // the binding part one multi-scalar product.
  EdPoint hiding_sum;
  std::vector<EdPoint> bindings;
  std::vector<PartyId> ids;
  bindings.reserve(list.size());
  ids.reserve(list.size());
  for (const SigningCommitment& c : list) {
    hiding_sum += c.hiding;
    bindings.push_back(c.binding);
    ids.push_back(c.identifier);
  }
  // The binding commitments are scaled by their rho factors in one multi-scalar product and added
  // to the plain sum of hiding commitments.
  const EdPoint group_commitment = hiding_sum + EdPoint::multi_mul_vartime(rho, bindings);

  // Lagrange weights are taken over the ids that actually committed, so the signing set is whoever
  // took part in round one.
  const EdScalar lambda = lagrange_coefficient(me, ids);
  const EdScalar c = challenge(group_commitment, key_share.group_public_key, message);
  // z_i = d_i + e_i·ρ_i + λ_i·s_i·c. Summed over all signers this gives Σd + Σρe + c·Σλs, the
  // discrete log of R plus c times the group secret, which is exactly what verification needs.
  EdScalar own_response = d + e * rho[own_at] + lambda * key_share.secret_share * c;
  d = EdScalar();
  e = EdScalar();

  // Round 2.
  const SignatureShare own_share{.response = own_response, .group_commitment = group_commitment};
  if (auto sent = mpc::broadcast(exec, own_share); !sent.ok()) co_return Err(communication(std::move(sent).error()));
  std::vector<SignatureShare> shares;
  shares.reserve(list.size());
  // Our own share goes in first, so the sum below includes it without another receive.
  shares.push_back(own_share);
  {
    auto stream = mpc::receive_from_others<SignatureShare>(exec);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(communication(std::move(*item).error()));
      shares.push_back(std::move(item->value().value));
    }
  }
  // A party that saw other commitments, or lies about R, names nobody.
  for (const SignatureShare& s : shares) {
    if (!(s.group_commitment == group_commitment)) co_return Err(invalid_signature());
  }
  EdScalar z;
  for (const SignatureShare& s : shares) z += s.response;

  Ed25519Signature signature{.r = group_commitment, .z = std::move(z)};
  // A wrong response from any party only shows up here as a failed verification, and the error
  // does not say which party sent it.
  if (!verify_ed25519(key_share.group_public_key, message, signature)) co_return Err(invalid_signature());
  co_return signature;
}

}  // namespace lumenar::frost_ed25519

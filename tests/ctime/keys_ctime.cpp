// Key handling above the primitives: sampling scalars from a secret seed,
// keys from secrets, child derivation of a secret share, extended private
// keys and key shares as text, and the Noise KK channel from secret static
// keys.
#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/ed25519.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "ctime.hpp"
#include "ecdsa/keys.hpp"
#include "frost_ed25519/key_share.hpp"
#include "frost_ed25519/keys.hpp"
#include "noise_kk/noise.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ctime {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

// Draws 32 random bytes until Scalar::from_bytes accepts them and the scalar is nonzero; rejected
// or zero draws are thrown away and redrawn, so the loop ends only with a usable nonzero scalar.
crypto::Scalar k1_scalar() {
  for (;;) {
    const auto b = random_array<32>();
    if (auto s = crypto::Scalar::from_bytes(b); s && !s->is_zero()) return *s;
  }
}

// The reference draws come from a generator seeded with the unmarked seed; a second generator with
// the same seed runs after marking. Both take a secp256k1 scalar first and an Ed25519 scalar
// second, so the two runs must match byte for byte.
LUMENAR_CTIME("scalar sampling from a secret seed") {
  auto seed = random_array<32>();
  crypto::ChaCha8Rng plain(seed);
  Bytes32 ref_k1, ref_ed;
  crypto::Scalar::random(plain).write_bytes(ref_k1);
  crypto::EdScalar::random(plain).write_bytes(ref_ed);
  // The seed is marked only after the reference draws, so only the second generator works from
  // marked data.
  secret(seed);
  crypto::ChaCha8Rng rng(seed);
  Bytes32 k1, ed;
  crypto::Scalar::random(rng).write_bytes(k1);
  crypto::EdScalar::random(rng).write_bytes(ed);
  // Only the written scalars are revealed, because the comparison below has to read them.
  reveal(k1);
  reveal(ed);
  expect(k1 == ref_k1 && ed == ref_ed, "the draws of an unmarked generator of the same seed");
}

LUMENAR_CTIME("secp256k1 key from a secret") {
  // The reference public key comes from the unmarked scalar before its bytes are marked.
  const crypto::Scalar pk = k1_scalar();
  Bytes32 bytes;
  pk.write_bytes(bytes);
  const auto ref = crypto::Point::mul_generator(pk).to_compressed();
  ecdsa::ChainCode chain_code{};
  secret(bytes);
  auto key = ecdsa::key_from_secret(bytes, chain_code);
  std::array<std::uint8_t, 33> pub{};
  Bytes32 back{};
  // If key_from_secret fails, pub and back stay zero and the has_value check in the expectation
  // records the failure.
  if (key) {
    pub = key->public_key.to_compressed();
    key->secret_share.write_bytes(back);
  }
  reveal(back);
  // The input bytes were marked as well, and the comparison back == bytes reads them, so they are
  // revealed too.
  reveal(bytes);
  expect(key.has_value() && pub == ref && back == bytes, "the key pair of the secret");
}

LUMENAR_CTIME("secp256k1 extended private key derivation") {
  ecdsa::ExtendedPrivateKey parent;
  parent.key = k1_scalar();
  const auto code = random_array<32>();
  parent.chain_code = SecretArray<32>(std::span<const std::uint8_t, 32>(code));
  // The path runs through three children, the last index being 2^31 - 1.
  const std::uint32_t path[] = {1, 7, 0x7fffffff};
  const auto ref = ecdsa::derive_private_along_path(parent, path);
  expect(ref.has_value(), "the path derives");
  // Without a reference there is nothing to compare against, so the test stops after expect has
  // recorded the failure.
  if (!ref) return;
  Bytes32 ref_key;
  ref->key.write_bytes(ref_key);
  // Only the parent scalar is marked; the chain code stays unmarked.
  secret(parent.key);
  auto child = ecdsa::derive_private_along_path(parent, path);
  Bytes32 key{};
  if (child) child->key.write_bytes(key);
  reveal(key);
  expect(child.has_value() && key == ref_key, "the child key");
}

// Builds a one-of-one share whose group public key is the base point times its own secret share,
// so the share is consistent for derivation; party id 1, count 1, threshold 1.
frost_ed25519::FrostKeyShare ed_share() {
  const auto one = mpc::NumberOfParties::create(1).value();
  crypto::EdScalar s = crypto::EdScalar::random();
  return frost_ed25519::FrostKeyShare{.group_public_key = crypto::EdPoint::mul_base(s),
                                      .chain_code = random_array<32>(),
                                      .secret_share = s,
                                      .party_id = mpc::PartyId(1),
                                      .party_count = one,
                                      .threshold = one};
}

LUMENAR_CTIME("ed25519 key import and share derivation") {
  frost_ed25519::Ed25519PrivateKey seed_key{.form = frost_ed25519::Ed25519PrivateKey::Form::Seed, .bytes = {}};
  random_bytes(seed_key.bytes.span());
  const Bytes32 chain_code = random_array<32>();
  const auto ref_import = frost_ed25519::signing_key_from_private_key(seed_key, chain_code);
  frost_ed25519::FrostKeyShare share = ed_share();
  const std::uint32_t path[] = {3, 0x7fffffff};
  const auto ref_derived = frost_ed25519::derive_key_share(share, path);
  expect(ref_import.ok() && ref_derived.has_value(), "import and derivation succeed");
  // Both references must exist before anything is marked, or the comparisons below would read
  // empty results.
  if (!ref_import.ok() || !ref_derived) return;
  secret(seed_key.bytes);
  secret(share.secret_share);
  const auto imported = frost_ed25519::signing_key_from_private_key(seed_key, chain_code);
  const auto derived = frost_ed25519::derive_key_share(share, path);
  // ref_secret is filled from the unmarked reference, so unlike the other two buffers it needs no
  // reveal.
  Bytes32 imported_pub{}, derived_secret{}, ref_secret;
  if (imported.ok()) imported_pub = imported->group_public_key.to_bytes();
  if (derived) derived->secret_share.write_bytes(derived_secret);
  ref_derived->secret_share.write_bytes(ref_secret);
  reveal(imported_pub);
  reveal(derived_secret);
  expect(imported.ok() && imported_pub == ref_import->group_public_key.to_bytes(), "the imported seed's key");
  expect(derived.has_value() && derived_secret == ref_secret, "the derived share");
}

LUMENAR_CTIME("ed25519 extended private key and key share text") {
  frost_ed25519::Ed25519ExtendedPrivateKey key{.key = crypto::EdScalar::random(), .chain_code = random_array<32>()};
  const SecretString ref_text = frost_ed25519::encode_ed25519_xprv(key);
  frost_ed25519::FrostKeyShare share = ed_share();
  // The reference record comes from pellam::encode, while the marked run uses encode_secret, so
  // the two encoders must produce the same bytes.
  const auto ref_record = pellam::encode(share);
  expect(ref_record.ok(), "the share encodes");
  if (!ref_record.ok()) return;
  // Hex takes two characters per byte, so the buffer is sized before to_hex_into writes into it.
  std::string ref_hex(2 * ref_record->size(), '\0');
  crypto::to_hex_into(*ref_record, ref_hex);
  secret(key.key);
  secret(key.chain_code);
  secret(share.secret_share);
  const SecretString text = frost_ed25519::encode_ed25519_xprv(key);
  const auto record = pellam::encode_secret(share);
  // This buffer is sized from the reference record; if encode_secret fails it keeps its NUL
  // characters and the hex comparison fails.
  std::string hex(2 * ref_record->size(), '\0');
  if (record.ok()) crypto::to_hex_into(*record, hex);
  reveal(text.data(), text.size());
  reveal(hex.data(), hex.size());
  expect(text == ref_text, "the extended key's text");
  expect(hex == ref_hex, "the share record's hex");
}

// A whole KK handshake and one transport message each way; the static
// secrets are secret, the ephemeral ones come fresh from the system.
LUMENAR_CTIME("noise KK channel") {
  auto a_secret = random_array<32>();
  auto b_secret = random_array<32>();
  // The unmarked key pairs only supply the public keys, which each side of a KK handshake must
  // know in advance.
  const auto a_plain = noise::keypair_from_secret(a_secret);
  const auto b_plain = noise::keypair_from_secret(b_secret);
  expect(a_plain.ok() && b_plain.ok(), "key pairs");
  if (!a_plain.ok() || !b_plain.ok()) return;
  const noise::PublicKey a_pub = a_plain->public_key();
  const noise::PublicKey b_pub = b_plain->public_key();
  secret(a_secret);
  secret(b_secret);
  // The handshake itself uses only the pairs rebuilt from the marked secrets.
  auto a_pair = noise::keypair_from_secret(a_secret);
  auto b_pair = noise::keypair_from_secret(b_secret);
  expect(a_pair.ok() && b_pair.ok(), "key pairs from secrets");
  if (!a_pair.ok() || !b_pair.ok()) return;
  // Both states must receive the same prologue for their handshakes to agree.
  const std::array<std::uint8_t, 32> prologue{};
  noise::NoiseState a(prologue, *a_pair, b_pub, noise::Role::Initiator);
  noise::NoiseState b(prologue, *b_pair, a_pub, noise::Role::Responder);
  // What goes on the wire is public.
  std::array<std::uint8_t, noise::kHandshakeMessageSize> m1{}, m2{};
  // Initiator writes, responder reads, responder writes, initiator reads; each && skips the
  // remaining steps after the first failure.
  bool ok = a.write_message(m1, {}).ok();
  reveal(m1);
  ok = ok && b.read_message(m1, {}).ok();
  ok = ok && b.write_message(m2, {}).ok();
  reveal(m2);
  ok = ok && a.read_message(m2, {}).ok();
  expect(ok, "the handshake");
  auto plaintext = random_array<40>();
  const auto ref = plaintext;
  // The buffer holds the 40-byte plaintext followed by room for the tag; after read_message the
  // test expects the plaintext back in its first 40 bytes.
  std::array<std::uint8_t, 40 + noise::kTagSize> t{};
  std::copy(plaintext.begin(), plaintext.end(), t.begin());
  // Only the plaintext part is marked, not the tag room.
  secret(t.data(), plaintext.size());
  const std::array<std::uint8_t, 4> ad = {0, 1, 0, 2};
  ok = a.write_message(t, ad).ok();
  reveal(t);
  ok = ok && b.read_message(t, ad).ok();
  reveal(t);
  // Equal handshake hashes show that both sides processed the same transcript.
  auto h_a = a.handshake_hash();
  auto h_b = b.handshake_hash();
  reveal(h_a);
  reveal(h_b);
  expect(ok && std::equal(ref.begin(), ref.end(), t.begin()) && h_a == h_b, "a transport message, both hashes");
}

}  // namespace
}  // namespace lumenar::ctime

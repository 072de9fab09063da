// The crypto component: the field under both Curve25519 forms, the Edwards
// group, the scalar types, X25519, ChaCha, Keccak and the text encoders.
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/secret.hpp"
#include "chacha_core.hpp"
#include "crypto/aead.hpp"
#include "crypto/base58.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/field25519.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "crypto/x25519.hpp"
#include "ctime.hpp"
#include "edwards25519.hpp"

namespace lumenar::ctime {
namespace {

using namespace crypto::field25519;  // NOLINT
using Bytes32 = std::array<std::uint8_t, 32>;

// Encodes a field element as 32 bytes; every field result in this file is compared in this byte
// form rather than as an Fe.
Bytes32 fe_bytes(const Fe& f) {
  Bytes32 out;
  fe_to_bytes(out, f);
  return out;
}

// A public draw: callers mark the result with secret() only after taking unmarked byte copies to
// use as the reference.
Fe fe_random() {
  const auto bytes = random_array<32>();
  return fe_from_bytes(bytes);
}

// Little-endian bytes below l (the top bits cleared and a rejection loop,
// on public draws).
Bytes32 ed_scalar_bytes() {
  // The loop repeats only when from_bytes rejects the draw. With the top four bits of byte 31
  // cleared the value is below 2^252, so nearly every draw is accepted. The bytes themselves are
  // returned so that a test can hand the same value to libsodium and to ed_scalar.
  for (;;) {
    auto b = random_array<32>();
    b[31] &= 0x0f;
    if (auto s = crypto::EdScalar::from_bytes(b)) return b;
  }
}

// Unwraps the optional without a check, so the bytes must already be accepted by
// EdScalar::from_bytes, as ed_scalar_bytes guarantees.
crypto::EdScalar ed_scalar(const Bytes32& b) { return *crypto::EdScalar::from_bytes(b); }

// Redraws until the bytes decode and the scalar is non-zero, so the inverse test always has an
// invertible input.
crypto::Scalar k1_scalar() {
  for (;;) {
    const auto b = random_array<32>();
    if (auto s = crypto::Scalar::from_bytes(b); s && !s->is_zero()) return *s;
  }
}

// The 32-byte form in which secp256k1 scalars are compared and revealed.
Bytes32 k1_bytes(const crypto::Scalar& s) {
  Bytes32 out;
  s.write_bytes(out);
  return out;
}

// ---- field25519 ----

LUMENAR_CTIME("field25519 arithmetic") {
  // The same random bytes are decoded twice: once before marking, for the reference values plain_a
  // and plain_b, and once after, so a and b carry memcheck's undefined state.
  auto in = random_array<32>();
  auto in2 = random_array<32>();
  const Fe plain_a = fe_from_bytes(in);
  const Fe plain_b = fe_from_bytes(in2);
  secret(in);
  secret(in2);
  const Fe a = fe_from_bytes(in);
  const Fe b = fe_from_bytes(in2);
  // (a + b)(a - b) = a^2 - b^2, a a^-1 = 1, chi(a^2) = 1.
  const Bytes32 lhs = fe_bytes(fe_mul(fe_carry(fe_add(a, b)), fe_carry(fe_sub(a, b))));
  const Bytes32 rhs = fe_bytes(fe_sub(fe_sq(a), fe_carry(fe_sq(b))));
  const Bytes32 one = fe_bytes(fe_mul(a, fe_invert(a)));
  const Bytes32 chi = fe_bytes(fe_chi(fe_sq(a)));
  const Bytes32 root_part = fe_bytes(fe_pow22523(b));
  // The two zero tests are joined with a bitwise OR rather than ||, so no short-circuit branch
  // depends on the secret results.
  const std::uint64_t zero = fe_is_zero(a) | fe_is_zero(fe_sub(a, b));
  const Bytes32 small = fe_bytes(fe_mul_small(a, 121666));
  // Every output is revealed before expect() compares it, because that comparison is itself a
  // branch.
  reveal(lhs);
  reveal(rhs);
  reveal(one);
  reveal(chi);
  reveal(root_part);
  reveal(zero);
  reveal(small);
  expect(lhs == rhs, "(a + b)(a - b) = a^2 - b^2");
  expect(one == fe_bytes(fe_one()) && chi == fe_bytes(fe_one()), "a / a = 1 and chi(a^2) = 1");
  // The reference is computed on plain_b, which was never marked, so it cannot hide a
  // secret-dependent branch.
  expect(root_part == fe_bytes(fe_pow22523(plain_b)), "z^(2^252 - 3)");
  expect(zero == 0, "neither a nor a - b is zero");
  expect(small == fe_bytes(fe_mul(plain_a, fe_small(121666))), "a times a small constant");
}

LUMENAR_CTIME("field25519 conditional swap and move") {
  Fe a = fe_random();
  Fe b = fe_random();
  const Bytes32 a0 = fe_bytes(a), b0 = fe_bytes(b);
  // The bit is copied into plain_bit before marking, so the expected values can be picked by
  // branching on the copy.
  std::uint64_t bit = random_array<1>()[0] & 1;
  const std::uint64_t plain_bit = bit;
  secret(a);
  secret(b);
  secret(bit);
  fe_cswap(a, b, bit);
  // c starts as the swapped a and is then moved from the swapped b under the same bit. With bit 1,
  // a holds b0 and b holds a0, so c becomes a0. With bit 0 nothing moves and c is a0. Either way c
  // ends as a0.
  Fe c = a;
  fe_cmov(c, b, bit);
  const Bytes32 a1 = fe_bytes(a), b1 = fe_bytes(b), c1 = fe_bytes(c);
  reveal(a1);
  reveal(b1);
  reveal(c1);
  expect(a1 == (plain_bit ? b0 : a0) && b1 == (plain_bit ? a0 : b0), "swapped by the bit");
  expect(c1 == a0, "moved by the bit");
}

// ---- Edwards group and Ed25519 scalars ----

LUMENAR_CTIME("ed25519 base multiplication") {
  Bytes32 k = ed_scalar_bytes();
  Bytes32 expected;
  // libsodium's reference uses the unclamped base multiplication on the same public bytes, before
  // anything is marked.
  const bool ok = crypto_scalarmult_ed25519_base_noclamp(expected.data(), k.data()) == 0;
  expect(ok, "libsodium base multiplication");
  crypto::EdScalar s = ed_scalar(k);
  // The scalar is marked after decoding, so only mul_base, the encoding and the identity test run
  // on the marked value.
  secret(s);
  const crypto::EdPoint p = crypto::EdPoint::mul_base(s);
  const Bytes32 enc = p.to_bytes();
  const bool identity = p.is_identity();
  reveal(enc);
  reveal(identity);
  expect(enc == expected && !identity, "k B as libsodium computes it");
}

LUMENAR_CTIME("ed25519 variable-base multiplication") {
  const Bytes32 k = ed_scalar_bytes();
  const Bytes32 m = ed_scalar_bytes();
  // The base point is a public multiple of B; its encoding is what libsodium receives as the
  // point.
  const crypto::EdPoint base = crypto::EdPoint::mul_base(ed_scalar(m));
  Bytes32 expected;
  const Bytes32 base_enc = base.to_bytes();
  expect(crypto_scalarmult_ed25519_noclamp(expected.data(), k.data(), base_enc.data()) == 0,
         "libsodium multiplication");
  crypto::EdScalar s = ed_scalar(k);
  secret(s);
  const crypto::EdPoint p = base * s;
  const Bytes32 enc = p.to_bytes();
  reveal(enc);
  expect(enc == expected, "k P as libsodium computes it");
}

LUMENAR_CTIME("ed25519 point arithmetic on secret points") {
  const Bytes32 a = ed_scalar_bytes();
  const Bytes32 b = ed_scalar_bytes();
  crypto::EdPoint p = crypto::EdPoint::mul_base(ed_scalar(a));
  crypto::EdPoint q = crypto::EdPoint::mul_base(ed_scalar(b));
  // The expected sum and difference come from scalar addition and subtraction followed by one base
  // multiplication, all on unmarked scalars.
  const Bytes32 sum_expected = crypto::EdPoint::mul_base(ed_scalar(a) + ed_scalar(b)).to_bytes();
  const Bytes32 diff_expected = crypto::EdPoint::mul_base(ed_scalar(a) - ed_scalar(b)).to_bytes();
  // Here the points rather than the scalars are marked, so addition, negation, subtraction and
  // equality all run on secret coordinates.
  secret(p);
  secret(q);
  const Bytes32 sum = (p + q).to_bytes();
  const Bytes32 diff = (p + (-q)).to_bytes();
  const Bytes32 diff2 = (p - q).to_bytes();
  // Equality is checked both ways round, and its boolean is revealed before expect reads it.
  const bool equal = (p + q) == (q + p);
  reveal(sum);
  reveal(diff);
  reveal(diff2);
  reveal(equal);
  expect(sum == sum_expected && diff == diff_expected && diff2 == diff_expected && equal, "a B + b B, a B - b B");
}

LUMENAR_CTIME("ed25519 multi-scalar multiplication") {
  std::array<crypto::EdScalar, 3> scalars;
  std::array<crypto::EdPoint, 3> points;
  for (std::size_t i = 0; i < 3; ++i) {
    scalars[i] = ed_scalar(ed_scalar_bytes());
    points[i] = crypto::EdPoint::mul_base(ed_scalar(ed_scalar_bytes()));
  }
  // The reference is the variable-time sum, computed before marking. Only the scalars are marked
  // afterwards; the points stay public.
  const Bytes32 expected = crypto::EdPoint::multi_mul_vartime(scalars, points).to_bytes();
  secret(scalars);
  const Bytes32 got = crypto::EdPoint::multi_mul(scalars, points).to_bytes();
  reveal(got);
  expect(got == expected, "the constant-time sum equals the public one");
}

LUMENAR_CTIME("ed25519 scalar arithmetic") {
  const Bytes32 ab = ed_scalar_bytes();
  const Bytes32 bb = ed_scalar_bytes();
  // The wide and narrow inputs are arbitrary bytes that may exceed l, so that the reductions have
  // real work to do.
  auto wide = random_array<64>();
  auto narrow = random_array<32>();
  Bytes32 ref_sum, ref_prod, ref_inv, ref_wide, ref_neg;
  crypto_core_ed25519_scalar_add(ref_sum.data(), ab.data(), bb.data());
  crypto_core_ed25519_scalar_mul(ref_prod.data(), ab.data(), bb.data());
  crypto_core_ed25519_scalar_invert(ref_inv.data(), ab.data());
  crypto_core_ed25519_scalar_reduce(ref_wide.data(), wide.data());
  crypto_core_ed25519_scalar_negate(ref_neg.data(), ab.data());
  crypto::EdScalar a = ed_scalar(ab);
  crypto::EdScalar b = ed_scalar(bb);
  // The 32-byte reduction's reference is taken before narrow is marked.
  const crypto::EdScalar plain_narrow = crypto::EdScalar::from_bytes_reduced(narrow);
  secret(a);
  secret(b);
  secret(wide);
  secret(narrow);
  Bytes32 sum, prod, inv, red, neg, diff, red32;
  (a + b).write_bytes(sum);
  (a * b).write_bytes(prod);
  a.invert().write_bytes(inv);
  crypto::EdScalar::from_wide_bytes_reduced(wide).write_bytes(red);
  (-a).write_bytes(neg);
  (a - a).write_bytes(diff);
  crypto::EdScalar::from_bytes_reduced(narrow).write_bytes(red32);
  // a and b come from independent draws, so the test expects eq to be false.
  const bool eq = a == b;
  const bool zero = (a - a).is_zero();
  // Reveals each output array in turn through a pointer to it.
  for (auto* v : {&sum, &prod, &inv, &red, &neg, &diff, &red32}) reveal(*v);
  reveal(eq);
  reveal(zero);
  Bytes32 plain_red32;
  plain_narrow.write_bytes(plain_red32);
  expect(sum == ref_sum && prod == ref_prod && inv == ref_inv && red == ref_wide && neg == ref_neg,
         "sum, product, inverse, reduction and negation as libsodium computes them");
  // Bytes32{} is the all-zero encoding, which a - a must produce.
  expect(diff == Bytes32{} && zero && !eq && red32 == plain_red32, "a - a = 0, a != b, 32-byte reduction");
}

LUMENAR_CTIME("ed25519 scalar decoding") {
  Bytes32 b = ed_scalar_bytes();
  secret(b);
  const auto s = crypto::EdScalar::from_bytes(b);
  Bytes32 back{};
  if (s) s->write_bytes(back);
  reveal(back);
  // b is revealed too, because the final comparison back == b reads it.
  reveal(b);
  expect(s.has_value() && back == b, "a scalar below l decodes");
}

// ---- secp256k1 scalars (libsecp256k1 and GMP behind the project's type) ----

LUMENAR_CTIME("secp256k1 scalar arithmetic") {
  const crypto::Scalar pa = k1_scalar();
  const crypto::Scalar pb = k1_scalar();
  // All reference values are computed on pa and pb, which are never marked.
  const Bytes32 ref_sum = k1_bytes(pa + pb), ref_prod = k1_bytes(pa * pb), ref_neg = k1_bytes(-pa);
  crypto::Scalar a = pa;
  crypto::Scalar b = pb;
  secret(a);
  secret(b);
  // a - b + b must give back a, which is checked against pa's bytes.
  const Bytes32 sum = k1_bytes(a + b), prod = k1_bytes(a * b), neg = k1_bytes(-a), diff = k1_bytes(a - b + b);
  const Bytes32 zero = k1_bytes(a - a);
  const bool eq = a == b;
  for (auto* v : {&sum, &prod, &neg, &diff, &zero}) reveal(*v);
  reveal(eq);
  expect(sum == ref_sum && prod == ref_prod && neg == ref_neg && diff == k1_bytes(pa), "sum, product, negation");
  expect(zero == Bytes32{} && !eq, "a - a = 0, a != b");
}

LUMENAR_CTIME("secp256k1 scalar inverse") {
  const crypto::Scalar pa = k1_scalar();
  crypto::Scalar a = pa;
  secret(a);
  const crypto::Scalar inv = a.invert();
  // A default-constructed scalar is marked and inverted; the test expects all-zero bytes as the
  // result.
  crypto::Scalar zero;
  secret(zero);
  const Bytes32 inv_zero = k1_bytes(zero.invert());
  Bytes32 inv_bytes = k1_bytes(inv);
  reveal(inv_bytes);
  reveal(inv_zero);
  // The revealed inverse is decoded again and multiplied by the unmarked pa; the product must
  // equal one.
  const crypto::Scalar plain_inv = *crypto::Scalar::from_bytes(inv_bytes);
  expect(k1_bytes(pa * plain_inv) == k1_bytes(crypto::Scalar::one()), "a a^-1 = 1");
  expect(inv_zero == Bytes32{}, "0^-1 = 0");
}

LUMENAR_CTIME("secp256k1 scalar decoding and reduction") {
  // in and wide are arbitrary bytes, whereas valid is the encoding of an accepted scalar. A copy
  // of valid is kept in valid_plain before marking.
  auto in = random_array<32>();
  auto wide = random_array<64>();
  const Bytes32 ref = k1_bytes(crypto::Scalar::from_bytes_reduced(in));
  const Bytes32 ref_wide = k1_bytes(crypto::Scalar::from_wide_bytes_reduced(wide));
  Bytes32 valid = k1_bytes(k1_scalar());
  const Bytes32 valid_plain = valid;
  secret(in);
  secret(wide);
  secret(valid);
  const Bytes32 reduced = k1_bytes(crypto::Scalar::from_bytes_reduced(in));
  const Bytes32 reduced_wide = k1_bytes(crypto::Scalar::from_wide_bytes_reduced(wide));
  const auto decoded = crypto::Scalar::from_bytes(valid);
  Bytes32 back{};
  // back stays all zero if decoding fails, so the second expect then fails.
  if (decoded) back = k1_bytes(*decoded);
  reveal(reduced);
  reveal(reduced_wide);
  reveal(back);
  expect(reduced == ref && reduced_wide == ref_wide, "32- and 64-byte reductions");
  expect(decoded.has_value() && back == valid_plain, "a scalar below n decodes");
}

LUMENAR_CTIME("secp256k1 multiplication by a secret scalar") {
  const crypto::Scalar pk = k1_scalar();
  const crypto::Point base = crypto::Point::mul_generator(k1_scalar());
  // Both reference encodings are computed from pk before k is marked.
  const auto ref_gen = crypto::Point::mul_generator(pk).to_compressed();
  const auto ref_var = (base * pk).to_compressed();
  crypto::Scalar k = pk;
  secret(k);
  const crypto::Point gen = crypto::Point::mul_generator(k);
  const crypto::Point var = base * k;
  // Points are public values (their own code is variable time): the products are outputs.
  reveal(gen);
  reveal(var);
  expect(gen.to_compressed() == ref_gen && var.to_compressed() == ref_var, "k G and k P");
}

// ---- X25519 ----

LUMENAR_CTIME("x25519") {
  // The raw 32 bytes go unchanged to both libsodium and x25519; the peer key is public and comes
  // from a separate draw.
  auto sk = random_array<32>();
  const auto peer = crypto::x25519_base(random_array<32>());
  Bytes32 ref, ref_pub;
  expect(crypto_scalarmult(ref.data(), sk.data(), peer.data()) == 0, "libsodium X25519");
  crypto_scalarmult_base(ref_pub.data(), sk.data());
  secret(sk);
  // The shared secret is copied into a plain array so that it can be revealed and compared like
  // the other outputs.
  const SecretArray<32> shared = crypto::x25519(sk, peer);
  const Bytes32 pub = crypto::x25519_base(sk);
  Bytes32 out;
  std::copy(shared.begin(), shared.end(), out.begin());
  reveal(out);
  reveal(pub);
  expect(out == ref && pub == ref_pub, "shared secret and public key as libsodium computes them");
}

// ---- ChaCha ----

LUMENAR_CTIME("chacha block function") {
  std::uint32_t key[8];
  // The eight key words are filled through a byte view of the array.
  random_bytes(std::span(reinterpret_cast<std::uint8_t*>(key), sizeof key));
  // The counter and nonce are public constants; only the key is marked.
  const std::uint64_t counter = 5;
  const std::uint64_t nonce = 0x0102030405060708ull;
  // libsodium's ChaCha20 of the same layout (64-bit counter and nonce).
  std::array<std::uint8_t, 256> ref{};
  std::array<std::uint8_t, 32> key_bytes;
  // The key and nonce are copied byte for byte from the words, so libsodium sees them in the
  // host's memory order.
  std::memcpy(key_bytes.data(), key, 32);
  std::array<std::uint8_t, 8> nonce_bytes;
  std::memcpy(nonce_bytes.data(), &nonce, 8);
  // XOR over a zeroed buffer leaves the bare keystream. Its 256 bytes are four 64-byte blocks
  // starting at counter 5, matching the 64 words that chacha_blocks4 writes.
  crypto_stream_chacha20_xor_ic(ref.data(), ref.data(), ref.size(), nonce_bytes.data(), counter, key_bytes.data());
  std::uint32_t plain8[64];
  // The 8-round output has no libsodium reference here, so it is checked against the same function
  // run on the unmarked key.
  crypto::detail::chacha_blocks4<8>(key, counter, nonce, plain8);
  secret(key);
  std::uint32_t out20[64];
  std::uint32_t out8[64];
  crypto::detail::chacha_blocks4<20>(key, counter, nonce, out20);
  crypto::detail::chacha_blocks4<8>(key, counter, nonce, out8);
  reveal(out20);
  reveal(out8);
  expect(std::memcmp(out20, ref.data(), 256) == 0, "20 rounds as libsodium's ChaCha20");
  expect(std::memcmp(out8, plain8, 256) == 0, "8 rounds");
}

LUMENAR_CTIME("chacha8 generator") {
  auto seed = random_array<32>();
  // The reference generator gets the same seed before marking. Filling 300 bytes, which is four
  // 64-byte blocks plus 44 bytes, makes next_u64 continue from the middle of a block.
  crypto::ChaCha8Rng plain(seed);
  std::array<std::uint8_t, 300> ref;
  plain.fill(ref);
  const std::uint64_t ref64 = plain.next_u64();
  secret(seed);
  crypto::ChaCha8Rng rng(seed);
  std::array<std::uint8_t, 300> out;
  rng.fill(out);
  std::uint64_t v = rng.next_u64();
  reveal(out);
  reveal(v);
  expect(out == ref && v == ref64, "the stream of an unmarked generator of the same seed");
}

LUMENAR_CTIME("chacha20 stream") {
  auto key = random_array<32>();
  const auto nonce = random_array<12>();
  std::array<std::uint8_t, 100> ref{};
  // The IETF variant takes a 12-byte nonce. Starting at counter 1, its 100 bytes span one full
  // block and 36 bytes of the next.
  crypto_stream_chacha20_ietf_xor_ic(ref.data(), ref.data(), ref.size(), nonce.data(), 1, key.data());
  secret(key);
  std::array<std::uint8_t, 100> out{};
  crypto::chacha20_xor(key, nonce, 1, out);
  reveal(out);
  expect(out == ref, "the key stream");
}

// ---- Keccak ----

LUMENAR_CTIME("keccak256") {
  // Keccak-256("abc"), the original padding.
  static constexpr Bytes32 kAbc = {0x4e, 0x03, 0x65, 0x7a, 0xea, 0x45, 0xa9, 0x4f, 0xc7, 0xd4, 0x7b,
                                   0xa8, 0x26, 0xc8, 0xd6, 0x67, 0xc0, 0xd1, 0xe6, 0xe3, 0x3a, 0x64,
                                   0xa0, 0x36, 0xec, 0x44, 0xf5, 0x8f, 0xa1, 0x2d, 0x6c, 0x45};
  // The three-byte message is marked and its digest compared with the known answer in kAbc.
  std::array<std::uint8_t, 3> abc = {'a', 'b', 'c'};
  secret(abc);
  auto digest = crypto::keccak256(abc);
  reveal(digest);
  expect(digest == kAbc, "Keccak-256(\"abc\")");
  // Across the rate: a full block plus a partial one.
  auto data = random_array<200>();
  // At the 136-byte rate of Keccak-256, 200 bytes are one full block and 64 more; the reference is
  // hashed before marking.
  const auto ref = crypto::keccak256(data);
  secret(data);
  auto long_digest = crypto::keccak256(data);
  reveal(long_digest);
  expect(long_digest == ref, "200 bytes");
}

// ---- Text encoders ----

LUMENAR_CTIME("hex encoding and decoding") {
  auto bytes = random_array<40>();
  char ref[81];
  // Each snprintf writes two digits and a terminator, which the next call overwrites. The 81st
  // byte holds the final terminator, and the comparison uses only the first 80 bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) std::snprintf(ref + 2 * i, 3, "%02x", bytes[i]);
  secret(bytes);
  std::array<char, 80> text;
  // to_hex_into fills exactly 80 characters with no terminator, which is why the comparison uses
  // memcmp over 80 bytes.
  crypto::to_hex_into(bytes, text);
  std::array<std::uint8_t, 40> back{};
  const auto decoded = crypto::from_hex_into(std::string_view(text.data(), text.size()), back);
  const bool ok = decoded.ok();
  reveal(text);
  reveal(back);
  // bytes is revealed because the final comparison back == bytes reads it.
  reveal(bytes);
  expect(std::memcmp(text.data(), ref, 80) == 0, "lowercase digits as printf writes them");
  expect(ok && back == bytes, "the text decodes back");
}

LUMENAR_CTIME("base58check encoding") {
  // BIP32 test vector 1, the master key: the extended-key record of 78 bytes.
  static constexpr std::string_view kXprv =
      "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
  // The record is decoded from the public vector with an expected length of 78 and unwrapped
  // without a check. Only the re-encoding runs on the marked copy.
  auto record = *crypto::base58check_decode(kXprv, 78);
  secret(record.data(), record.size());
  const std::string text = crypto::base58check_encode(record);
  reveal(text.data(), text.size());
  expect(text == kXprv, "the BIP32 master key");
  // Random values of a secret's size, leading zero bytes included.
  auto bytes = random_array<64>();
  // A leading zero byte exercises the encoder's separate handling of leading zeros.
  bytes[0] = 0;
  // The reference encoding is made before the bytes are marked.
  const std::string ref = crypto::base58_encode(bytes);
  secret(bytes);
  const std::string out = crypto::base58_encode(bytes);
  reveal(out.data(), out.size());
  expect(out == ref, "64 bytes with a leading zero");
}

}  // namespace
}  // namespace lumenar::ctime

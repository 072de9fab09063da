// SHA-2 and HMAC-SHA512 through libsodium; BLAKE2s and RIPEMD-160 through
// OpenSSL's EVP interface.
#include "crypto/hash.hpp"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sodium.h>

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "base/fatal.hpp"
#include "sodium_support.hpp"

namespace lumenar::crypto {
namespace {

// The byte storage that sha512_state reinterprets must hold libsodium's state with its alignment;
// these checks fail the build instead of letting init write past it.
static_assert(sizeof(crypto_hash_sha512_state) <= sizeof(std::uint8_t[256]),
              "Sha512 storage too small for libsodium's state");
static_assert(alignof(crypto_hash_sha512_state) <= 16, "Sha512 storage under-aligned");

const std::uint8_t* ptr(Bytes data) {
  // libsodium and OpenSSL accept a null pointer only with length 0; give them a real one.
  static const std::uint8_t kEmpty = 0;
  return data.empty() ? &kEmpty : data.data();
}

// Fetched once: an implicit fetch on every call costs more than a short hash.
const EVP_MD* fetch_md(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) {
    // Older OpenSSL 3.0 releases keep RIPEMD-160 in the legacy provider only.
    // Loading a provider by hand stops the default one from loading by itself.
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
    md = EVP_MD_fetch(nullptr, name, nullptr);
  }
  // Reached only when neither the plain fetch nor the fetch after loading the providers finds the
  // digest.
  if (md == nullptr) fatal(std::string("OpenSSL provides no ") + name + " digest");
  return md;
}

const EVP_MD* blake2s_md() {
  // Fetched on the first call and then kept.
  static const EVP_MD* md = fetch_md("BLAKE2S-256");
  return md;
}

const EVP_MD* ripemd160_md() {
  static const EVP_MD* md = fetch_md("RIPEMD160");
  return md;
}

// Owns one digest context for one hash: init in the constructor, any number of update calls, then
// one finish. Copying is deleted so the context is freed exactly once. Library failures are
// assertions, while allocation failure throws bad_alloc.
class MdCtx {
 public:
  explicit MdCtx(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) throw std::bad_alloc();
    LUMENAR_ASSERT(EVP_DigestInit_ex2(ctx_, md, nullptr) == 1, "EVP_DigestInit failed");
  }
  MdCtx(const MdCtx&) = delete;
  MdCtx& operator=(const MdCtx&) = delete;
  ~MdCtx() { EVP_MD_CTX_free(ctx_); }  // clears the state before freeing

  void update(Bytes data) {
    LUMENAR_ASSERT(EVP_DigestUpdate(ctx_, ptr(data), data.size()) == 1, "EVP_DigestUpdate failed");
  }
  // The length check confirms the digest has exactly the size that the caller's buffer was made
  // for.
  void finish(std::uint8_t* out, unsigned expected_len) {
    unsigned len = 0;
    LUMENAR_ASSERT(EVP_DigestFinal_ex(ctx_, out, &len) == 1 && len == expected_len,
                   "EVP_DigestFinal failed");
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Hashes the concatenation of the parts without joining them in memory; hmac_blake2s uses it to
// feed a pad and then the message.
Digest32 blake2s_parts(std::initializer_list<Bytes> parts) {
  MdCtx ctx(blake2s_md());
  for (Bytes p : parts) ctx.update(p);
  Digest32 out;
  ctx.finish(out.data(), 32);
  return out;
}

// The byte storage viewed as libsodium's state; the static_asserts above cover its size and
// alignment.
crypto_hash_sha512_state* sha512_state(std::uint8_t* storage) {
  return reinterpret_cast<crypto_hash_sha512_state*>(storage);
}

}  // namespace

Digest32 sha256(Bytes data) {
  detail::ensure_sodium();
  Digest32 out;
  crypto_hash_sha256(out.data(), ptr(data), data.size());
  return out;
}

Digest64 sha512(Bytes data) {
  detail::ensure_sodium();
  Digest64 out;
  crypto_hash_sha512(out.data(), ptr(data), data.size());
  return out;
}

Digest64 hmac_sha512(Bytes key, Bytes data) {
  detail::ensure_sodium();
  crypto_auth_hmacsha512_state state;
  crypto_auth_hmacsha512_init(&state, ptr(key), key.size());
  crypto_auth_hmacsha512_update(&state, ptr(data), data.size());
  Digest64 out;
  crypto_auth_hmacsha512_final(&state, out.data());
  // The state is derived from the key, so it is wiped after final.
  secure_wipe(&state, sizeof state);
  return out;
}

Digest32 blake2s256(Bytes data) { return blake2s_parts({data}); }

// HMAC over BLAKE2s with a 64-byte block, built from two hashes: inner = H((k xor 0x36..) || data)
// and out = H((k xor 0x5c..) || inner). A key longer than 64 bytes is hashed first; a 100-byte key
// becomes its 32-byte digest followed by 32 zeros. Shorter keys are zero padded directly.
Digest32 hmac_blake2s(Bytes key, Bytes data) {
  constexpr std::size_t kBlock = 64;
  SecretArray<kBlock> k;  // zero padded
  if (key.size() > kBlock) {
    Digest32 hashed = blake2s256(key);
    std::copy(hashed.begin(), hashed.end(), k.begin());
    secure_wipe(hashed.data(), hashed.size());
  } else {
    std::copy(key.begin(), key.end(), k.begin());
  }
  SecretArray<kBlock> pad;
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
  Digest32 inner = blake2s_parts({pad.span(), data});
  // The same buffer now takes the outer pad, overwriting the inner one.
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
  Digest32 out = blake2s_parts({pad.span(), inner});
  secure_wipe(inner.data(), inner.size());
  return out;
}

std::array<std::uint8_t, 20> ripemd160(Bytes data) {
  MdCtx ctx(ripemd160_md());
  ctx.update(data);
  std::array<std::uint8_t, 20> out;
  ctx.finish(out.data(), 20);
  return out;
}

Sha512::Sha512() {
  detail::ensure_sodium();
  crypto_hash_sha512_init(sha512_state(state_));
}

// The state depends on the hashed data, so it is wiped on destruction.
Sha512::~Sha512() { secure_wipe(state_, sizeof state_); }

Sha512& Sha512::update(Bytes data) {
  crypto_hash_sha512_update(sha512_state(state_), ptr(data), data.size());
  return *this;
}

// Finalises a copy of the state, so the object can keep taking updates. For example, update(a),
// finalize(), update(b), finalize() gives the hash of a, then the hash of a followed by b.
Digest64 Sha512::finalize() const {
  crypto_hash_sha512_state copy;
  std::memcpy(&copy, state_, sizeof copy);
  Digest64 out;
  crypto_hash_sha512_final(&copy, out.data());
  secure_wipe(&copy, sizeof copy);
  return out;
}

}  // namespace lumenar::crypto

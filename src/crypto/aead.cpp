#include "crypto/aead.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/fatal.hpp"
#include "base/secret.hpp"
#include "sodium_support.hpp"

namespace lumenar::crypto {
namespace {

// libsodium wants real pointers even for empty inputs.
std::uint8_t kEmpty[1];
template <class T>
auto* ptr(std::span<T> s) {
  return s.empty() ? kEmpty : s.data();
}
const std::uint8_t* cptr(std::span<const std::uint8_t> s) { return s.empty() ? kEmpty : s.data(); }

// Plaintexts this size or smaller are opened on the stack.
constexpr std::size_t kStackScratch = 4096;

}  // namespace

void aead_seal(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> ad,
               std::span<std::uint8_t> data, std::span<std::uint8_t, 16> tag) {
  detail::ensure_sodium();
  // libsodium aborts the process beyond this size; ours is a bug, not an abort.
  LUMENAR_ASSERT(data.size() <= crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX,
                 "AEAD message too long. Bug!");
  unsigned long long tag_len = 0;
  // In place: libsodium reads each block before it writes it.
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(ptr(data), tag.data(), &tag_len, ptr(data),
                                                     data.size(), cptr(ad), ad.size(), nullptr,
                                                     nonce.data(), key.data());
  LUMENAR_ASSERT(tag_len == kAeadTagSize, "AEAD tag length. Bug!");
}

bool aead_open(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> ad,
               std::span<std::uint8_t> data, std::span<const std::uint8_t, 16> tag) {
  detail::ensure_sodium();
  if (data.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) return false;
  // libsodium clears its output when the tag does not match, so decrypt into
  // scratch space and copy only after success: the caller's bytes stay intact.
  auto open_into = [&](std::uint8_t* scratch) {
    const int rc = crypto_aead_chacha20poly1305_ietf_decrypt_detached(
        scratch, nullptr, cptr(data), data.size(), tag.data(), cptr(ad), ad.size(), nonce.data(),
        key.data());
    // A forged message is refused for all to see: the tag check's outcome is public.
    if (declassified(rc) != 0) return false;
    std::copy(scratch, scratch + data.size(), data.begin());
    return true;
  };
  if (data.size() <= kStackScratch) {
    std::uint8_t scratch[kStackScratch];
    const bool ok = open_into(scratch);
    secure_wipe(scratch, data.size());
    return ok;
  }
  SecretBytes scratch(data.size());
  return open_into(scratch.data());
}

void chacha20_xor(AeadKey key, AeadNonce nonce, std::uint32_t counter, std::span<std::uint8_t> data) {
  detail::ensure_sodium();
  // The 32-bit block counter must not wrap; libsodium would abort the process.
  const std::uint64_t blocks = (static_cast<std::uint64_t>(data.size()) + 63) / 64;
  LUMENAR_ASSERT(blocks <= (std::uint64_t{1} << 32) - counter, "ChaCha20 block counter would wrap. Bug!");
  if (data.empty()) return;
  crypto_stream_chacha20_ietf_xor_ic(data.data(), data.data(), data.size(), nonce.data(), counter,
                                     key.data());
}

}  // namespace lumenar::crypto

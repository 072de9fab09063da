// The ChaCha block function in its original layout (64-bit block counter,
// 64-bit nonce), four blocks at a time. Kept apart so that it can be checked
// with 20 rounds against libsodium's ChaCha20 of the same layout.
#pragma once

#include <cstdint>

namespace lumenar::crypto::detail {

// Blocks counter .. counter+3 as 64 words: word w of block b at out[16 * b + w].
// The key stream is these words written little-endian. Rounds: 8 or 20.
template <int Rounds>
void chacha_blocks4(const std::uint32_t key[8], std::uint64_t counter, std::uint64_t nonce,
                    std::uint32_t out[64]);

extern template void chacha_blocks4<8>(const std::uint32_t*, std::uint64_t, std::uint64_t, std::uint32_t*);
extern template void chacha_blocks4<20>(const std::uint32_t*, std::uint64_t, std::uint64_t, std::uint32_t*);

}  // namespace lumenar::crypto::detail

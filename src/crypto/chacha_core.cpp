/*
 * Produces four consecutive ChaCha blocks in one pass. Each state word is held as a four-lane
 * vector, and lane b computes the block for counter + b. The state holds the constants, eight key
 * words, a 64-bit counter split across words 12 and 13, and a 64-bit nonce across words 14 and 15.
 * After the rounds each word is added back to its input and written to out as block b, word w.
 * Only the 8- and 20-round forms are instantiated.
 */
#include "chacha_core.hpp"

#include "base/secret.hpp"

namespace lumenar::crypto::detail {
namespace {

// One lane per block: the four blocks run side by side in vector registers.
typedef std::uint32_t Lanes __attribute__((vector_size(16)));

inline Lanes splat(std::uint32_t v) { return Lanes{v, v, v, v}; }

template <int N>
inline Lanes rotl(Lanes v) {
  // Shifts act per lane, and N runs from 7 to 16, so neither shift count reaches 32.
  return (v << N) | (v >> (32 - N));
}

inline void quarter_round(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  a += b; d ^= a; d = rotl<16>(d);
  c += d; b ^= c; b = rotl<12>(b);
  a += b; d ^= a; d = rotl<8>(d);
  c += d; b ^= c; b = rotl<7>(b);
}

}  // namespace

template <int Rounds>
void chacha_blocks4(const std::uint32_t key[8], std::uint64_t counter, std::uint64_t nonce,
                    std::uint32_t out[64]) {
  // Each pass of the loop runs a column round and then a diagonal round, so Rounds must be even.
  static_assert(Rounds % 2 == 0 && Rounds > 0);
  Lanes init[16];
  init[0] = splat(0x61707865);  // "expand 32-byte k"
  init[1] = splat(0x3320646e);
  init[2] = splat(0x79622d32);
  init[3] = splat(0x6b206574);
  for (int i = 0; i < 8; ++i) init[4 + i] = splat(key[i]);
  // The counters are 64-bit so a carry reaches word 13. With counter 0xFFFFFFFF the low words are
  // FFFFFFFF, 0, 1, 2 and the high words are 0, 1, 1, 1.
  std::uint64_t c[4] = {counter, counter + 1, counter + 2, counter + 3};
  init[12] = Lanes{static_cast<std::uint32_t>(c[0]), static_cast<std::uint32_t>(c[1]),
                   static_cast<std::uint32_t>(c[2]), static_cast<std::uint32_t>(c[3])};
  init[13] = Lanes{static_cast<std::uint32_t>(c[0] >> 32), static_cast<std::uint32_t>(c[1] >> 32),
                   static_cast<std::uint32_t>(c[2] >> 32), static_cast<std::uint32_t>(c[3] >> 32)};
  init[14] = splat(static_cast<std::uint32_t>(nonce));
  init[15] = splat(static_cast<std::uint32_t>(nonce >> 32));

  Lanes x[16];
  for (int i = 0; i < 16; ++i) x[i] = init[i];
  for (int r = 0; r < Rounds; r += 2) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  for (int w = 0; w < 16; ++w) {
    const Lanes v = x[w] + init[w];
    // Lane b goes to block b, so out holds the four 16-word blocks one after another.
    for (int b = 0; b < 4; ++b) out[16 * b + w] = v[b];
  }
  // The working state comes from the key and is wiped before returning.
  secure_wipe(x, sizeof x);
  secure_wipe(init, sizeof init);
}

template void chacha_blocks4<8>(const std::uint32_t*, std::uint64_t, std::uint64_t, std::uint32_t*);
template void chacha_blocks4<20>(const std::uint32_t*, std::uint64_t, std::uint64_t, std::uint32_t*);

}  // namespace lumenar::crypto::detail

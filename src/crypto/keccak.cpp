// Keccak-256 as first submitted (domain pad byte 0x01), which Ethereum kept;
// SHA3-256 differs only in that byte (0x06). No packaged library offers it.
#include <bit>
#include <cstring>

#include "base/secret.hpp"
#include "crypto/hash.hpp"

namespace lumenar::crypto {
namespace {

// One constant per round: the loop in keccak_f1600 runs once per entry, so there are 24 rounds,
// and each constant is XORed into lane 0 as the last step of its round.
constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};
// Rho rotations and pi positions, in the order the combined rho-pi step visits lanes.
constexpr int kRotations[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                                27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
// Lanes are indexed x + 5*y. Entry i says where the lane carried out of the previous position
// lands and kRotations[i] how far it turns. The walk starts from a[1] and visits each of the other
// 24 lanes once; lane 0 is never moved.
constexpr int kPiLanes[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                              15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// Applies all 24 rounds in place to the 25-lane state; a caller XORs a block into the state and
// then calls this.
void keccak_f1600(std::uint64_t a[25]) {
  for (std::uint64_t rc : kRoundConstants) {
    std::uint64_t c[5];
    // Theta: c[x] is the parity of column x over all five rows.
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      // (x + 4) % 5 is column x - 1 without going negative. Every lane of column x is XORed with
      // that column's parity and with the parity of column x + 1 turned left by one bit.
      const std::uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    // Rho and pi in one pass: each lane read out is held in `carried` and written, rotated, into
    // the next position, so no second state array is needed.
    std::uint64_t carried = a[1];
    for (int i = 0; i < 24; ++i) {
      const int j = kPiLanes[i];
      const std::uint64_t next = a[j];
      a[j] = std::rotl(carried, kRotations[i]);
      carried = next;
    }
    // Chi works on each row of five lanes. The row is copied first because writing a[y + x] would
    // otherwise change the inputs still needed for x - 1 and x - 2.
    for (int y = 0; y < 25; y += 5) {
      std::uint64_t row[5];
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    a[0] ^= rc;
  }
}

// Reads the bytes as little-endian whatever the host's byte order. For example 01 02 00 00 00 00
// 00 00 gives 0x0201.
std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

Digest32 keccak256(Bytes data) {
  constexpr std::size_t kRate = 136;  // 1600 - 2 * 256 bits
  std::uint64_t state[25] = {};
  std::size_t offset = 0;
  // Absorbs each full 136-byte block. Input shorter than one block, including empty input, skips
  // the loop with offset 0.
  for (; data.size() - offset >= kRate; offset += kRate) {
    for (std::size_t i = 0; i < kRate / 8; ++i) state[i] ^= load_le64(data.data() + offset + 8 * i);
    keccak_f1600(state);
  }
  std::uint8_t last[kRate] = {};
  // rest is always below kRate, so the pad byte written below stays inside `last`.
  const std::size_t rest = data.size() - offset;
  if (rest != 0) std::memcpy(last, data.data() + offset, rest);
  // The pad byte goes right after the data and 0x80 into the last byte of the block. When rest is
  // 135 both land in the same byte, which becomes 0x81. For empty input the block is 01, then
  // zeros, then 80.
  last[rest] ^= 0x01;
  last[kRate - 1] ^= 0x80;
  for (std::size_t i = 0; i < kRate / 8; ++i) state[i] ^= load_le64(last + 8 * i);
  keccak_f1600(state);

  Digest32 out;
  // Squeezes the first 32 bytes, lane by lane, little-endian. The rate is larger than 32 bytes, so
  // one permutation gives the whole digest.
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(state[i / 8] >> (8 * (i % 8)));
  // The state and the padded tail both came from the input, so both are wiped before returning.
  secure_wipe(state, sizeof state);
  secure_wipe(last, sizeof last);
  return out;
}

}  // namespace lumenar::crypto

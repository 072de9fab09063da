// Eight ladders, or eight comb multiplications, in the lanes of AVX-512
// registers, for processors with the IFMA instructions. The functions are
// compiled for those instructions alone; everything else runs anywhere.
#pragma once

namespace lumenar::ecdsa::ot::detail {

struct CombTable;

// Whether this processor (and its operating system) runs ladder8_ifma,
// and the vector path is not switched off.
bool ifma_available();

// Switches the vector path off (or back on where the processor has it),
// so that tests reach the portable path on any machine.
void set_ifma_enabled(bool enabled);

// scalars: 8 × 32 bytes, big-endian; us: 8 × 32 bytes, little-endian (bit
// 255 ignored). Writes each lane's projective result (x2, z2) as five
// 51-bit limbs (each below 2^52): x_out and z_out hold 8 × 5 words. Call
// only when ifma_available().
void ladder8_ifma(const unsigned char* scalars, const unsigned char* us, unsigned long long* x_out,
                  unsigned long long* z_out);

// comb_multiply in eight lanes: scalars 8 × 32 bytes (big-endian, below
// 2^255), on_curve 8 flags (0 or 1); the fractions num / den as five limbs
// per lane. Call only when ifma_available().
void comb8_ifma(const CombTable& curve, const CombTable& twist, const unsigned char* scalars,
                const unsigned char* on_curve, unsigned long long* num_out, unsigned long long* den_out);

}  // namespace lumenar::ecdsa::ot::detail

// The OT extension proper (SoftSpokenOT with digits 0 to 3). Columns are
// kept as two bit planes (low and high bit of every row's digit), which is
// the form the universal hash reads; the interleaved digit layout appears
// only where it is observable: column hashes and transposed rows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "base/secret.hpp"
#include "ecdsa/ote.hpp"
#include "ote/bits.hpp"
#include "ote/gf128.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa::ote {

using detail::Gf128;
using Words = std::array<std::uint64_t, kWords>;
using ColumnHash = std::array<std::uint64_t, 4>;
using Coefficients = std::array<std::array<std::uint8_t, 16>, kChunks>;

namespace {

const crypto::Blake3& vole_prg_hasher() {
  static const crypto::Blake3 h = crypto::Blake3::derive_key(kVolePrgContext);
  return h;
}
const crypto::Blake3& ot_ext_prg_hasher() {
  static const crypto::Blake3 h = crypto::Blake3::derive_key(kOtExtPrgContext);
  return h;
}
const crypto::Blake3& zero_key_row_hasher() {
  static const crypto::Blake3 h = [] {
    const std::array<std::uint8_t, 32> key{};
    return crypto::Blake3::keyed(key);
  }();
  return h;
}

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void store_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The column hash as four words: bit 2i = bit i of A, bit 2i + 1 = bit i of B.
ColumnHash column_hash_words(const std::uint64_t* low, const std::uint64_t* high, const Coefficients& chi) {
  Gf128 a;
  Gf128 b;
  for (std::size_t k = 0; k < kChunks; ++k) {
    const Gf128 c = detail::gf128_load(chi[k]);
    a ^= detail::gf128_mul(c, Gf128{low[2 * k], low[2 * k + 1]});
    b ^= detail::gf128_mul(c, Gf128{high[2 * k], high[2 * k + 1]});
  }
  return {detail::interleave32(a.lo, b.lo), detail::interleave32(a.lo >> 32, b.lo >> 32),
          detail::interleave32(a.hi, b.hi), detail::interleave32(a.hi >> 32, b.hi >> 32)};
}

Bytes32 column_hash_bytes(const ColumnHash& w) {
  Bytes32 out;
  for (std::size_t i = 0; i < 4; ++i) store_le64(out.data() + 8 * i, w[i]);
  return out;
}

Bytes32 digest_of(const std::array<ColumnHash, kTrees>& hashes) {
  crypto::Blake3 h = crypto::Blake3::derive_key(kCoteDigestContext);
  for (const auto& w : hashes) h.update(column_hash_bytes(w));
  return h.finalize();
}

void copy_planes(detail::RowPlanes& planes, const std::array<Words, kTrees>& low,
                 const std::array<Words, kTrees>& high, std::span<const std::uint8_t, 16> sigma) {
  for (std::size_t t = 0; t < kTrees; ++t) {
    std::copy_n(low[t].begin(), kOtCount / 64, planes.low[t].begin());
    std::copy_n(high[t].begin(), kOtCount / 64, planes.high[t].begin());
  }
  const Gf128 s = detail::gf128_load(sigma);
  planes.sigma_lo = s.lo;
  planes.sigma_hi = s.hi;
  planes.next_row = 0;
}

// The first 16 bytes of BLAKE3 keyed by (j / 1024 as u32 LE, 28 zero bytes) over x.
void row_hash(std::size_t j, std::span<const std::uint8_t, 16> x, std::span<std::uint8_t, 16> out) {
  const std::size_t epoch = j / 1024;
  crypto::Blake3 h = [&] {
    if (epoch == 0) return zero_key_row_hasher();
    std::array<std::uint8_t, 32> key{};
    for (int i = 0; i < 4; ++i) key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(epoch >> (8 * i));
    return crypto::Blake3::keyed(key);
  }();
  h.update(x);
  h.finalize_xof(out);
}

}  // namespace

// ---- Supporting operations ----

std::array<std::uint64_t, kWords> ote_vole_prg(const mpc::UcTag& tau, std::span<const std::uint8_t, 32> seed) {
  crypto::Blake3 h = vole_prg_hasher();
  h.update(tau);
  h.update(seed);
  SecretArray<8 * kWords> bytes;
  static_assert(8 * kWords <= 1024, "expansion is read in pieces of at most 1024 bytes");
  h.finalize_xof(bytes.span());
  std::array<std::uint64_t, kWords> out;
  for (std::size_t i = 0; i < kWords; ++i) out[i] = load_le64(bytes.data() + 8 * i);
  return out;
}

void ote_vole_prg(const mpc::UcTag& tau, std::span<const std::uint8_t, 32> seed, std::span<std::uint64_t> out) {
  crypto::Blake3 h = vole_prg_hasher();
  h.update(tau);
  h.update(seed);
  // The stream is read in pieces so that the buffer stays small whatever the length.
  SecretArray<1024> bytes;
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min<std::size_t>(out.size() - done, bytes.size() / 8);
    h.finalize_xof(bytes.span().first(8 * n), 8 * done);
    for (std::size_t i = 0; i < n; ++i) out[done + i] = load_le64(bytes.data() + 8 * i);
    done += n;
  }
}

FiatShamirChallenge ot_ext_fiat_shamir_challenge(const mpc::UcTag& tau, const crypto::Digest32& batch_hash,
                                                 const OteCorrections& corrections) {
  crypto::Blake3 h = crypto::Blake3::derive_key(kFiatShamirContext);
  h.update(tau);
  h.update(batch_hash);
  // Cannot fail: ten words per vector.
  LUMENAR_ASSERT(pellam::encode_into(h, corrections).ok(), "Can't fail: correction vectors are short");
  std::array<std::uint8_t, 48> f;
  h.finalize_xof(f);
  FiatShamirChallenge out;
  std::copy_n(f.begin(), 32, out.chi_seed.begin());
  std::copy_n(f.begin() + 32, 16, out.sigma.begin());
  return out;
}

std::array<std::array<std::uint8_t, 16>, kChunks> ot_ext_universal_hash_coefficients(const Bytes32& chi_seed) {
  crypto::Blake3 h = crypto::Blake3::derive_key(kUniversalHashContext);
  h.update(chi_seed);
  std::array<std::uint8_t, 16 * kChunks> bytes;
  h.finalize_xof(bytes);
  Coefficients out;
  for (std::size_t k = 0; k < kChunks; ++k) std::copy_n(bytes.begin() + 16 * k, 16, out[k].begin());
  return out;
}

Bytes32 column_universal_hash(const std::array<std::uint64_t, kWords>& low,
                              const std::array<std::uint64_t, kWords>& high, const Coefficients& chi) {
  return column_hash_bytes(column_hash_words(low.data(), high.data(), chi));
}

Bytes32 cote_universal_hash_v0(const std::array<Bytes32, kTrees>& column_hashes) {
  crypto::Blake3 h = crypto::Blake3::derive_key(kCoteDigestContext);
  for (const auto& c : column_hashes) h.update(c);
  return h.finalize();
}

crypto::Blake3 ot_ext_prg_v1(std::span<const std::uint8_t, 16> seed) {
  crypto::Blake3 h = ot_ext_prg_hasher();
  h.update(seed);
  return h;
}

// ---- Row readers ----

void detail::RowPlanes::wipe() noexcept {
  secure_wipe(low.data(), sizeof low);
  secure_wipe(high.data(), sizeof high);
  secure_wipe(block.data(), sizeof block);
}

void detail::RowPlanes::next_tweaked(std::span<std::uint8_t, 16> out) {
  LUMENAR_ASSERT(next_row < kOtCount, "Row read past the end. Bug!");
  const std::size_t j = next_row;
  if (j % 64 == 0) {
    // Gather the next 64 rows of every column and transpose them.
    std::uint64_t lo[64];
    std::uint64_t hi[64];
    for (std::size_t t = 0; t < kTrees; ++t) {
      lo[t] = low[t][j / 64];
      hi[t] = high[t][j / 64];
    }
    detail::transpose64(lo);
    detail::transpose64(hi);
    for (std::size_t r = 0; r < 64; ++r) {
      block[r] = {detail::interleave32(lo[r], hi[r]), detail::interleave32(lo[r] >> 32, hi[r] >> 32)};
    }
    secure_wipe(lo, sizeof lo);
    secure_wipe(hi, sizeof hi);
  }
  // Tweak T_j = sigma * (j + 1).
  const Gf128 tweak = detail::gf128_mul(Gf128{sigma_lo, sigma_hi}, Gf128{static_cast<std::uint64_t>(j + 1), 0});
  const auto& row = block[j % 64];
  store_le64(out.data(), row[0] ^ tweak.lo);
  store_le64(out.data() + 8, row[1] ^ tweak.hi);
  ++next_row;
}

OteReceiverRows::~OteReceiverRows() {
  planes_.wipe();
  secure_wipe(choices_.data(), sizeof choices_);
}

bool OteReceiverRows::next(OteReceiverRow& out) {
  if (planes_.next_row >= kOtCount) return false;
  const std::size_t j = planes_.next_row;
  SecretArray<16> x;
  planes_.next_tweaked(x.span());
  row_hash(j, x.span(), out.seed.span());
  out.choice = static_cast<std::uint8_t>((choices_[j / 64] >> (j % 64)) & 1);
  return true;
}

OteSenderRows::~OteSenderRows() {
  planes_.wipe();
  secure_wipe(&delta_lo_, sizeof delta_lo_);
  secure_wipe(&delta_hi_, sizeof delta_hi_);
}

bool OteSenderRows::next(OteSenderRow& out) {
  if (planes_.next_row >= kOtCount) return false;
  const std::size_t j = planes_.next_row;
  SecretArray<16> x;
  planes_.next_tweaked(x.span());
  row_hash(j, x.span(), out.seed0.span());
  store_le64(x.data(), load_le64(x.data()) ^ delta_lo_);
  store_le64(x.data() + 8, load_le64(x.data() + 8) ^ delta_hi_);
  row_hash(j, x.span(), out.seed1.span());
  return true;
}

// ---- Receiver ----

OteReceiverExtension ote_receiver_extend(const OteReceiverSetup& setup, const mpc::UcTag& tau) {
  OteReceiverExtension out;
  std::array<Words, kTrees> low{};
  std::array<Words, kTrees> high{};
  std::array<Words, kTrees> u{};
  for (std::size_t t = 0; t < kTrees; ++t) {
    for (std::size_t x = 0; x < kLeaves; ++x) {
      Words r = ote_vole_prg(tau, setup.seeds[kLeaves * t + x].span());
      for (std::size_t w = 0; w < kWords; ++w) {
        u[t][w] ^= r[w];
        if (x & 1) low[t][w] ^= r[w];
        if (x & 2) high[t][w] ^= r[w];
      }
      secure_wipe(r.data(), sizeof r);
    }
  }
  // Corrections move every tree onto the choice vector u = u_63.
  const Words& choice = u[kTrees - 1];
  for (std::size_t t = 0; t < kCorrections; ++t) {
    for (std::size_t w = 0; w < kWords; ++w) out.corrections.vectors[t][w] = u[t][w] ^ choice[w];
  }
  out.corrections.well_formed = true;

  const FiatShamirChallenge fs = ot_ext_fiat_shamir_challenge(tau, setup.batch_hash, out.corrections);
  const Coefficients chi = ot_ext_universal_hash_coefficients(fs.chi_seed);
  Gf128 u_tilde;
  for (std::size_t k = 0; k < kChunks; ++k) {
    u_tilde ^= detail::gf128_mul(detail::gf128_load(chi[k]), Gf128{choice[2 * k], choice[2 * k + 1]});
  }
  detail::gf128_store(out.check.u_tilde, u_tilde);
  std::array<ColumnHash, kTrees> hashes;
  for (std::size_t t = 0; t < kTrees; ++t) hashes[t] = column_hash_words(low[t].data(), high[t].data(), chi);
  out.check.digest = digest_of(hashes);

  copy_planes(out.rows.planes_, low, high, fs.sigma);
  std::copy_n(choice.begin(), kOtCount / 64, out.rows.choices_.begin());
  secure_wipe(low.data(), sizeof low);
  secure_wipe(high.data(), sizeof high);
  secure_wipe(u.data(), sizeof u);
  return out;
}

// ---- Sender ----

OteSenderExtension::~OteSenderExtension() {
  secure_wipe(low_.data(), sizeof low_);
  secure_wipe(high_.data(), sizeof high_);
  secure_wipe(punctured_.data(), sizeof punctured_);
  secure_wipe(column_hashes_.data(), sizeof column_hashes_);
}

Result<OteSenderExtension, OteError> OteSenderExtension::receive_corrections(const OteSenderSetup& setup,
                                                                             const mpc::UcTag& tau,
                                                                             const OteCorrections& corrections) {
  // A vector of the wrong length is refused before any expansion, under the
  // same error as a tree-hash mismatch.
  if (!corrections.well_formed) return Err(OteError(OteError::InvalidPprfHash));
  OteSenderExtension ext;
  const FiatShamirChallenge fs = ot_ext_fiat_shamir_challenge(tau, setup.batch_hash, corrections);
  ext.sigma_ = fs.sigma;
  ext.chi_ = ot_ext_universal_hash_coefficients(fs.chi_seed);

  for (std::size_t t = 0; t < kTrees; ++t) {
    const PuncturedTree& tree = setup.trees[t];
    const std::uint8_t p = tree.punctured & 3;
    ext.punctured_[t] = p;
    Words& low = ext.low_[t];
    Words& high = ext.high_[t];
    // W_t = sum over x != p of (x XOR p) * r_x. With x = p XOR d the digit d
    // is public; only the seed is picked by the secret p, by mask.
    for (std::uint8_t d = 1; d < kLeaves; ++d) {
      SecretArray<32> seed;
      for (std::uint8_t x = 0; x < kLeaves; ++x) {
        const unsigned equal = ((static_cast<unsigned>(x ^ p ^ d)) - 1) >> 8 & 1;
        const auto mask = static_cast<std::uint8_t>(0u - equal);
        for (std::size_t i = 0; i < 32; ++i) seed[i] |= tree.seeds[x][i] & mask;
      }
      Words r = ote_vole_prg(tau, seed.span());
      for (std::size_t w = 0; w < kWords; ++w) {
        if (d & 1) low[w] ^= r[w];
        if (d & 2) high[w] ^= r[w];
      }
      secure_wipe(r.data(), sizeof r);
    }
    if (t < kCorrections) {
      const std::uint64_t m_lo = detail::mask64(p);
      const std::uint64_t m_hi = detail::mask64(p >> 1);
      for (std::size_t w = 0; w < kWords; ++w) {
        low[w] ^= m_lo & corrections.vectors[t][w];
        high[w] ^= m_hi & corrections.vectors[t][w];
      }
    }
    ext.column_hashes_[t] = column_hash_words(low.data(), high.data(), ext.chi_);
  }

  // Decided now, reported after the check message as the order of checks requires.
  std::uint8_t diff = 0;
  for (std::size_t t = 0; t < kTrees; ++t) {
    for (std::size_t i = 0; i < 32; ++i) diff |= setup.received_hashes[t][i] ^ setup.computed_hashes[t][i];
  }
  ext.pprf_hashes_match_ = diff == 0;
  return ext;
}

Result<OteSenderRows, OteError> OteSenderExtension::receive_check(const OteCheckMessage& check) && {
  const Gf128 u_tilde = detail::gf128_load(check.u_tilde);
  std::array<ColumnHash, kTrees> hashes;
  for (std::size_t t = 0; t < kTrees; ++t) {
    // g_t XOR p_t * u~: the low bit of p_t into the even bits, the high bit into the odd ones.
    const std::uint64_t m_lo = detail::mask64(punctured_[t]);
    const std::uint64_t m_hi = detail::mask64(punctured_[t] >> 1);
    const Gf128 a{u_tilde.lo & m_lo, u_tilde.hi & m_lo};
    const Gf128 b{u_tilde.lo & m_hi, u_tilde.hi & m_hi};
    hashes[t] = column_hashes_[t];
    hashes[t][0] ^= detail::interleave32(a.lo, b.lo);
    hashes[t][1] ^= detail::interleave32(a.lo >> 32, b.lo >> 32);
    hashes[t][2] ^= detail::interleave32(a.hi, b.hi);
    hashes[t][3] ^= detail::interleave32(a.hi >> 32, b.hi >> 32);
  }
  const Bytes32 digest = digest_of(hashes);
  // Both checks are made in full; only their outcome, which ends the session
  // for all to see, is public.
  if (!declassified(pprf_hashes_match_)) return Err(OteError(OteError::InvalidPprfHash));
  if (!declassified(constant_time_equal(digest, check.digest))) {
    return Err(OteError(OteError::InvalidChallengeResponse));
  }

  OteSenderRows rows;
  copy_planes(rows.planes_, low_, high_, sigma_);
  std::uint64_t delta[2] = {0, 0};
  for (std::size_t t = 0; t < kTrees; ++t) {
    delta[t / 32] |= static_cast<std::uint64_t>(punctured_[t] & 3) << (2 * (t % 32));
  }
  rows.delta_lo_ = delta[0];
  rows.delta_hi_ = delta[1];
  secure_wipe(delta, sizeof delta);
  return rows;
}

}  // namespace lumenar::ecdsa::ote

namespace lumenar::pellam {

using ecdsa::ote::kCorrections;
using ecdsa::ote::kWords;

Result<void, PellamWriteError> Codec<ecdsa::ote::OteCorrections>::write(Writer& w,
                                                                        const ecdsa::ote::OteCorrections& v) {
  for (const auto& vec : v.vectors) {
    LUMENAR_TRY(w.compact(kWords));
    std::uint8_t bytes[8 * kWords];
    for (std::size_t i = 0; i < kWords; ++i) {
      for (int b = 0; b < 8; ++b) bytes[8 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(vec[i] >> (8 * b));
    }
    w.bytes(bytes);
  }
  return {};
}

Result<ecdsa::ote::OteCorrections, PellamError> Codec<ecdsa::ote::OteCorrections>::read(Reader& r) {
  ecdsa::ote::OteCorrections out;
  for (auto& vec : out.vectors) {
    const std::uint32_t count = LUMENAR_TRY(r.compact());
    LUMENAR_TRY(r.charge(count, 8));
    const auto bytes = LUMENAR_TRY(r.fixed(std::size_t{8} * count));
    if (count != kWords) {
      out.well_formed = false;
      continue;
    }
    for (std::size_t i = 0; i < kWords; ++i) {
      std::uint64_t word = 0;
      for (int b = 7; b >= 0; --b) word = (word << 8) | bytes[8 * i + static_cast<std::size_t>(b)];
      vec[i] = word;
    }
  }
  return out;
}

}  // namespace lumenar::pellam

#include "ote/cote.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/fatal.hpp"
#include "crypto/aead.hpp"
#include "ecdsa/ote.hpp"
#include "ecdsa/ote/bits.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa_legacy::ote {

namespace {

namespace gf = ecdsa::ote::detail;

std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void store_le64(std::uint8_t* p, std::uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Prepared once and never freed: engine threads may still hash while the
// process exits.
const crypto::Blake3& cote_prg_hasher() {
  static const crypto::Blake3* h = new crypto::Blake3(crypto::Blake3::derive_key(kCotePrgContext));
  return *h;
}

// The first bytes of the ChaCha20 stream (zero nonce, block 0) under `key`.
template <std::size_t N>
std::array<std::uint8_t, N> chacha20_prefix(std::span<const std::uint8_t, 32> key) {
  std::array<std::uint8_t, N> out{};
  const std::array<std::uint8_t, 12> nonce{};
  crypto::chacha20_xor(key, nonce, 0, out);
  return out;
}

// The extension's nonce-bound expansion of one leaf.
void expand_leaf(const mpc::UcTag& nonce, std::span<const std::uint8_t, 32> leaf, std::span<std::uint64_t> out) {
  ecdsa::ote::ote_vole_prg(nonce, leaf, out);
}

// Every whole group of 64 rows below `count`, transposed: calls
// f(row, block) in row order.
template <class F>
void for_each_row(const SecretWords& low, const SecretWords& high, std::size_t words, std::size_t count, F&& f) {
  Wiped<std::uint64_t[64]> lo;
  Wiped<std::uint64_t[64]> hi;
  Wiped<Block[64]> rows;
  for (std::size_t g = 0; 64 * g < count; ++g) {
    for (std::size_t j = 0; j < kTrees; ++j) {
      (*lo)[j] = low[j * words + g];
      (*hi)[j] = high[j * words + g];
    }
    transpose_planes(*lo, *hi, *rows);
    const std::size_t n = std::min<std::size_t>(64, count - 64 * g);
    for (std::size_t k = 0; k < n; ++k) f(64 * g + k, (*rows)[k]);
  }
}

// T_row = U * ((row + 1) mod 2^16).
Block row_tweak(const Block& u, std::size_t row) noexcept {
  return gf::gf128_mul(u, Block{static_cast<std::uint64_t>((row + 1) & 0xFFFF), 0});
}

// Keyed row hashing, the key prepared once per 1024 rows.
class RowHasher {
 public:
  Block hash(std::size_t row, const Block& y) {
    const std::size_t epoch = row / 1024;
    if (!ready_ || epoch != epoch_) {
      std::array<std::uint8_t, 32> key{};
      store_le64(key.data(), static_cast<std::uint64_t>(epoch));
      keyed_ = crypto::Blake3::keyed(key);
      epoch_ = epoch;
      ready_ = true;
    }
    crypto::Blake3 h = keyed_;
    SecretArray<16> bytes;
    store_le64(bytes.data(), y.lo);
    store_le64(bytes.data() + 8, y.hi);
    h.update(bytes.span());
    h.finalize_xof(bytes.span());
    return Block{load_le64(bytes.data()), load_le64(bytes.data() + 8)};
  }

 private:
  crypto::Blake3 keyed_;
  std::size_t epoch_ = 0;
  bool ready_ = false;
};

std::array<std::uint8_t, 16> consistency_label() {
  std::array<std::uint8_t, 16> label{};
  static_assert(kConsistencyLabel.size() == 16);
  std::memcpy(label.data(), kConsistencyLabel.data(), 16);
  return label;
}

}  // namespace

// ---- Records ----

crypto::Digest32 setup_digest_of(const MultiplierRecordA& record) {
  crypto::Digest32 d;
  std::copy_n(record.setup_digest().begin(), 32, d.begin());
  return d;
}

crypto::Digest32 setup_digest_of(const MultiplierRecordB& record) {
  crypto::Digest32 d;
  std::copy_n(record.setup_digest().begin(), 32, d.begin());
  return d;
}

CoteSizes cote_sizes(std::size_t ots) {
  // Far above what the 4 MiB message limits allow: a caller bug.
  LUMENAR_ASSERT(ots <= (std::size_t{1} << 26), "OT count out of range. Bug!");
  CoteSizes s;
  s.ots = ots;
  s.rows = (ots + 63) / 64 * 64 + kCheckRows;
  s.words = s.rows / 64;
  return s;
}

// ---- GF(2^64) ----

std::uint64_t gf64_reduce(Block wide) noexcept {
  // x^64 = x^4 + x^3 + x + 1 (0x1B). The first fold leaves at most four bits
  // above x^63, which the second fold brings down without overflowing.
  const std::uint64_t h = wide.hi;
  const std::uint64_t fold_lo = h ^ (h << 1) ^ (h << 3) ^ (h << 4);
  const std::uint64_t fold_hi = (h >> 63) ^ (h >> 61) ^ (h >> 60);
  const std::uint64_t second = fold_hi ^ (fold_hi << 1) ^ (fold_hi << 3) ^ (fold_hi << 4);
  return wide.lo ^ fold_lo ^ second;
}

std::uint64_t gf64_mul(std::uint64_t a, std::uint64_t b) noexcept { return gf64_reduce(gf::clmul64(a, b)); }

// ---- Supporting functions ----

std::vector<std::uint64_t> ote_universal_hash_vartime(std::span<const std::uint8_t, 32> seed,
                                                      std::span<const std::uint8_t, 16> label, std::size_t bits) {
  crypto::Blake3 h = crypto::Blake3::keyed(seed);
  h.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kUniversalHashContext.data()),
                                         kUniversalHashContext.size()));
  h.update(label);
  const crypto::Digest32 key = h.finalize();
  const auto stream = chacha20_prefix<8>(key);
  const std::uint64_t r = load_le64(stream.data());
  std::vector<std::uint64_t> chi((bits + 63) / 64);
  std::uint64_t power = r;
  for (auto& c : chi) {
    c = power;
    power = gf64_mul(power, r);
  }
  return chi;
}

Block digit_vector_hash(std::span<const std::uint64_t> chi, std::span<const std::uint64_t> low,
                        std::span<const std::uint64_t> high) noexcept {
  // On the sender's side the planes carry Delta: every partial sum is secret.
  Wiped<Block> a;
  Wiped<Block> b;
  const std::size_t n = std::min({chi.size(), low.size(), high.size()});
  for (std::size_t i = 0; i < n; ++i) {
    *a ^= gf::clmul64(chi[i], low[i]);
    *b ^= gf::clmul64(chi[i], high[i]);
  }
  const Wiped<std::uint64_t> h0 = gf64_reduce(a);
  const Wiped<std::uint64_t> h1 = gf64_reduce(b);
  return Block{gf::interleave32(h0, h1), gf::interleave32(*h0 >> 32, *h1 >> 32)};
}

crypto::Digest32 cote_universal_hash_v0(std::span<const Block, kTrees> blocks) {
  crypto::Blake3 h = crypto::Blake3::derive_key(kCoteDigestContext);
  Wiped<std::array<std::uint8_t, 16 * kTrees>> bytes;
  for (std::size_t j = 0; j < kTrees; ++j) {
    store_le64(bytes->data() + 16 * j, blocks[j].lo);
    store_le64(bytes->data() + 16 * j + 8, blocks[j].hi);
  }
  h.update(*bytes);
  return h.finalize();
}

Block random_ote_uniform_hash(std::span<const std::uint8_t, 32> seed) {
  const auto stream = chacha20_prefix<16>(seed);
  return Block{load_le64(stream.data()), load_le64(stream.data() + 8)};
}

Block ote_row_hash(std::size_t row, Block y) {
  RowHasher h;
  return h.hash(row, y);
}

SecretArray<64> cote_prg(std::uint64_t first, std::uint64_t second) {
  crypto::Blake3 h = cote_prg_hasher();
  SecretArray<16> in;
  store_le64(in.data(), first);
  store_le64(in.data() + 8, second);
  h.update(in.span());
  SecretArray<64> out;
  h.finalize_xof(out.span());
  return out;
}

void transpose_planes(std::uint64_t lo[64], std::uint64_t hi[64], Block out[64]) noexcept {
  gf::transpose64(lo);
  gf::transpose64(hi);
  for (std::size_t k = 0; k < 64; ++k) {
    out[k] = Block{gf::interleave32(lo[k], hi[k]), gf::interleave32(lo[k] >> 32, hi[k] >> 32)};
  }
}

// ---- Receiver ----

CoteReceiver cote_receiver_expand(const MultiplierRecordB& record, const mpc::UcTag& nonce, const CoteSizes& sizes) {
  const std::size_t w = sizes.words;
  CoteReceiver rx;
  rx.sizes = sizes;
  rx.low.assign(kTrees * w, 0);
  rx.high.assign(kTrees * w, 0);
  SecretWords u(kTrees * w, 0);
  SecretWords r(w, 0);
  for (std::size_t j = 0; j < kTrees; ++j) {
    for (std::size_t q = 0; q < kLeaves; ++q) {
      expand_leaf(nonce, record.leaf(j, q), r);
      // q * r(j, q): leaf 1 feeds the low plane, leaf 2 the high one, leaf 3 both.
      for (std::size_t i = 0; i < w; ++i) {
        u[j * w + i] ^= r[i];
        if (q & 1) rx.low[j * w + i] ^= r[i];
        if (q & 2) rx.high[j * w + i] ^= r[i];
      }
    }
  }
  rx.choice.assign(u.begin() + static_cast<std::ptrdiff_t>(kCorrections * w), u.end());
  rx.corrections.vectors.assign(kCorrections, std::vector<std::uint64_t>(w));
  for (std::size_t j = 0; j < kCorrections; ++j) {
    for (std::size_t i = 0; i < w; ++i) rx.corrections.vectors[j][i] = u[j * w + i] ^ rx.choice[i];
  }
  return rx;
}

OteCheckResponse cote_receiver_response(const CoteReceiver& rx, std::span<const std::uint8_t, 32> s1) {
  const std::size_t w = rx.sizes.words;
  const auto label = consistency_label();
  const std::vector<std::uint64_t> chi = ote_universal_hash_vartime(s1, label, rx.sizes.rows);
  Wiped<Block> acc;
  for (std::size_t i = 0; i < std::min(w, chi.size()); ++i) *acc ^= gf::clmul64(chi[i], rx.choice[i]);
  Wiped<std::array<Block, kTrees>> blocks;
  for (std::size_t j = 0; j < kTrees; ++j) {
    (*blocks)[j] = digit_vector_hash(chi, std::span(rx.low).subspan(j * w, w), std::span(rx.high).subspan(j * w, w));
  }
  return OteCheckResponse{gf64_reduce(acc), cote_universal_hash_v0(*blocks)};
}

ReceiverRows ote_rows_from_check(const CoteReceiver& rx, const Block& u) {
  ReceiverRows rows;
  const std::size_t count = std::min(rx.sizes.ots, rx.sizes.rows - kCheckRows);
  rows.reserve(count);
  RowHasher hasher;
  // Overwritten row after row, wiped once at the end.
  Wiped<Block> y;
  Wiped<ReceiverRow> out;
  for_each_row(rx.low, rx.high, rx.sizes.words, count, [&](std::size_t row, const Block& t) {
    y = t;
    *y ^= row_tweak(u, row);
    out = ReceiverRow{hasher.hash(row, y), (rx.choice[row / 64] >> (row % 64)) & 1};
    rows.push_back(out);
  });
  return rows;
}

// ---- Sender ----

CoteSender::~CoteSender() {
  secure_wipe(digits_.data(), sizeof digits_);
  secure_wipe(check_.data(), sizeof check_);
}

Result<CoteSender, OteError> cote_sender_extend(const MultiplierRecordA& record, const mpc::UcTag& nonce,
                                                const CoteSizes& sizes, const OteCorrectionMessage& corrections,
                                                std::span<const std::uint8_t, 32> s1,
                                                std::span<const std::uint8_t, 32> s2) {
  const std::size_t w = sizes.words;
  // A vector of the wrong length is refused before anything else, under the
  // same error as a mismatching tree hash.
  if (corrections.vectors.size() != kCorrections) return Err(OteError(OteError::InvalidPprfHash));
  for (const auto& v : corrections.vectors) {
    if (v.size() != w) return Err(OteError(OteError::InvalidPprfHash));
  }

  CoteSender tx;
  SecretWords low(kTrees * w, 0);
  SecretWords high(kTrees * w, 0);
  SecretWords r(w, 0);
  for (std::size_t j = 0; j < kTrees; ++j) {
    const auto tree = record.punctured_tree(j);
    // A stored record may hold any byte here; only its digit is read.
    const Wiped<std::uint8_t> p = static_cast<std::uint8_t>(record.punctured_index(j) & 3);
    tx.digits_[j] = p;
    // w_j = sum over x != p of (x ^ p) * r(j, x). With x = p ^ d the digit
    // d is public; only the leaf is picked by the secret p, by mask.
    Wiped<std::uint8_t> mask;
    for (std::uint8_t d = 1; d < kLeaves; ++d) {
      SecretArray<32> leaf;
      for (std::uint8_t x = 0; x < kLeaves; ++x) {
        mask = static_cast<std::uint8_t>(0u - ((static_cast<unsigned>(x ^ *p ^ d) - 1) >> 8 & 1));
        for (std::size_t i = 0; i < 32; ++i) leaf[i] |= tree[kTreeLeafSize * x + i] & *mask;
      }
      expand_leaf(nonce, leaf.span(), r);
      for (std::size_t i = 0; i < w; ++i) {
        if (d & 1) low[j * w + i] ^= r[i];
        if (d & 2) high[j * w + i] ^= r[i];
      }
    }
    if (j < kCorrections) {
      const Wiped<std::uint64_t> m_lo = gf::mask64(*p);
      const Wiped<std::uint64_t> m_hi = gf::mask64(*p >> 1);
      for (std::size_t i = 0; i < w; ++i) {
        low[j * w + i] ^= *m_lo & corrections.vectors[j][i];
        high[j * w + i] ^= *m_hi & corrections.vectors[j][i];
      }
    }
  }

  const auto label = consistency_label();
  const std::vector<std::uint64_t> chi = ote_universal_hash_vartime(s1, label, sizes.rows);
  for (std::size_t j = 0; j < kTrees; ++j) {
    tx.check_[j] = digit_vector_hash(chi, std::span(low).subspan(j * w, w), std::span(high).subspan(j * w, w));
  }

  Wiped<Block> delta;
  for (std::size_t j = 0; j < kTrees; ++j) {
    (j < 32 ? delta->lo : delta->hi) |= static_cast<std::uint64_t>(tx.digits_[j]) << (2 * (j % 32));
  }

  const Block u = random_ote_uniform_hash(s2);
  const std::size_t count = std::min(sizes.ots, sizes.rows - kCheckRows);
  tx.rows.reserve(count);
  RowHasher hasher;
  // Overwritten row after row, wiped once at the end.
  Wiped<Block> y;
  Wiped<SenderRow> out;
  for_each_row(low, high, w, count, [&](std::size_t row, const Block& q) {
    y = q;
    *y ^= row_tweak(u, row);
    out->m0 = hasher.hash(row, y);
    *y ^= delta;
    out->m1 = hasher.hash(row, y);
    tx.rows.push_back(out);
  });

  // Decided now without branching on the hashes, reported after the response.
  std::uint8_t diff = 0;
  for (std::size_t j = 0; j < kTrees; ++j) {
    const auto received = record.received_pprf_hash(j);
    const auto computed = record.computed_pprf_hash(j);
    for (std::size_t i = 0; i < 32; ++i) diff |= received[i] ^ computed[i];
  }
  // The verdict is public: a mismatch ends the extension with its error, which the peer sees.
  tx.pprf_hashes_match_ = declassified(diff == 0);
  return tx;
}

Result<void, OteError> cote_sender_check(const CoteSender& tx, const OteCheckResponse& response) {
  if (!tx.pprf_hashes_match_) return Err(OteError(OteError::InvalidPprfHash));
  Wiped<std::array<Block, kTrees>> expected;
  for (std::size_t j = 0; j < kTrees; ++j) {
    // h_j with Delta_j added to every row t whose bit of x~ is set: the low
    // digit bit into the even bits, the high one into the odd bits.
    const Wiped<std::uint64_t> a = response.x_tilde & gf::mask64(tx.digits_[j]);
    const Wiped<std::uint64_t> b = response.x_tilde & gf::mask64(tx.digits_[j] >> 1);
    (*expected)[j] = tx.check_[j];
    (*expected)[j] ^= Block{gf::interleave32(a, b), gf::interleave32(*a >> 32, *b >> 32)};
  }
  const crypto::Digest32 sigma = cote_universal_hash_v0(*expected);
  // Only the verdict leaves the comparison, and the peer learns it from the abort anyway.
  const bool answered = declassified(constant_time_equal(sigma, response.sigma));
  if (!answered) return Err(OteError(OteError::InvalidChallengeResponse));
  return {};
}

}  // namespace lumenar::ecdsa_legacy::ote

namespace lumenar::pellam {

using ecdsa_legacy::ote::kCorrections;
using ecdsa_legacy::ote::OteCorrectionMessage;

std::size_t Codec<OteCorrectionMessage>::size(const OteCorrectionMessage& v) {
  std::size_t n = 0;
  for (const auto& vec : v.vectors) n += compact_size(vec.size()) + 8 * vec.size();
  return n;
}

Result<void, PellamWriteError> Codec<OteCorrectionMessage>::write(Writer& w, const OteCorrectionMessage& v) {
  for (const auto& vec : v.vectors) {
    LUMENAR_TRY(w.compact(vec.size()));
    std::uint8_t bytes[8 * 64];
    for (std::size_t done = 0; done < vec.size();) {
      const std::size_t n = std::min<std::size_t>(vec.size() - done, 64);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t b = 0; b < 8; ++b) bytes[8 * i + b] = static_cast<std::uint8_t>(vec[done + i] >> (8 * b));
      }
      w.bytes(std::span<const std::uint8_t>(bytes, 8 * n));
      done += n;
    }
  }
  return {};
}

Result<OteCorrectionMessage, PellamError> Codec<OteCorrectionMessage>::read(Reader& r) {
  OteCorrectionMessage out;
  out.vectors.resize(kCorrections);
  for (auto& vec : out.vectors) {
    const std::uint32_t count = LUMENAR_TRY(r.compact());
    // Charged before anything is allocated, so the words of all vectors
    // together stay within the budget.
    LUMENAR_TRY(r.charge(count, 8));
    const auto bytes = LUMENAR_TRY(r.fixed(std::size_t{8} * count));
    vec.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t word = 0;
      for (int b = 7; b >= 0; --b) word = (word << 8) | bytes[8 * i + static_cast<std::size_t>(b)];
      vec[i] = word;
    }
  }
  return out;
}

}  // namespace lumenar::pellam

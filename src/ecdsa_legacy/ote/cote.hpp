// The legacy correlated OT extension (SoftSpokenOT over the field of four
// elements, 64 punctured trees of four leaves) and its consistency check,
// as computations without messaging: the multiplier's preprocessing moves
// the messages. Roles: the receiver (Bob) holds every leaf; the sender
// (Alice) holds three leaves per tree and the digits Delta_j.
//
//   Bob:    auto rx = cote_receiver_expand(record_b, tag, sizes);   // send rx.corrections
//           auto response = cote_receiver_response(rx, s1);         // send response
//           auto rows = ote_rows_from_check(rx, random_ote_uniform_hash(s2));
//   Alice:  auto tx = cote_sender_extend(record_a, tag, sizes, corrections, s1, s2);
//           LUMENAR_TRY(cote_sender_check(*tx, response));          // then use tx->rows
//
// Digit vectors are held as two bit planes (the low and the high bit of
// every row's digit), which is what the universal hash reads; the
// interleaved digit layout appears only where it is observable: the check
// blocks and the transposed rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "ecdsa/ote/gf128.hpp"
#include "ecdsa_legacy/errors.hpp"
#include "ecdsa_legacy/keypair.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/codec.hpp"

namespace lumenar::ecdsa_legacy::ote {

using Block = ecdsa::ote::detail::Gf128;  // lo = first word (bytes 0..7), hi = second
using SecretWords = std::vector<std::uint64_t, WipingAllocator<std::uint64_t>>;

inline constexpr std::size_t kTrees = 64;
inline constexpr std::size_t kLeaves = 4;
inline constexpr std::size_t kCorrections = kTrees - 1;
inline constexpr std::size_t kCheckRows = 64;

inline constexpr std::string_view kUniversalHashContext = "KARVO OTe SoftSpokenOT UniversalHash V0";
inline constexpr std::string_view kConsistencyLabel = "ConsistencyCheck";
inline constexpr std::string_view kCoteDigestContext = "COTe V_Universal_Hash SoftSpokenOT V0";
inline constexpr std::string_view kCotePrgContext = "KARVO cote prg-v0";

// Record layouts (the multiplier set-up's records).
inline constexpr std::size_t kTreeLeafSize = 32;
inline constexpr std::size_t kBobDigestOffset = kTrees * kLeaves * kTreeLeafSize;                   // 8192
inline constexpr std::size_t kAliceComputedOffset = kTrees * 32;                                    // 2048
inline constexpr std::size_t kAliceTreesOffset = 2 * kTrees * 32;                                   // 4096
inline constexpr std::size_t kPuncturedTreeSize = kLeaves * kTreeLeafSize + 1;                      // 129
inline constexpr std::size_t kAliceDigestOffset = kAliceTreesOffset + kTrees * kPuncturedTreeSize;  // 12352

crypto::Digest32 setup_digest_of(const MultiplierRecordA& record);
crypto::Digest32 setup_digest_of(const MultiplierRecordB& record);

// N, R and W of one extension.
struct CoteSizes {
  std::size_t ots = 0;    // N: rows that become random OTs
  std::size_t rows = 0;   // R: N rounded up to 64, plus the 64 check rows
  std::size_t words = 0;  // W = R / 64
};
// `ots` far beyond what any message can carry is a caller bug.
CoteSizes cote_sizes(std::size_t ots);

// ---- GF(2^64) modulo x^64 + x^4 + x^3 + x + 1 ----

// The 128-bit carry-less value folded twice with 0x1B.
std::uint64_t gf64_reduce(Block wide) noexcept;
std::uint64_t gf64_mul(std::uint64_t a, std::uint64_t b) noexcept;

// ---- Supporting functions ----

// chi_0 .. chi_(n-1) with n = ceil(bits / 64): successive powers r, r^2, ..
// of r, the first 8 ChaCha20 bytes under BLAKE3-keyed(seed) of the context
// and label. Public: the seed is sent in the clear.
std::vector<std::uint64_t> ote_universal_hash_vartime(std::span<const std::uint8_t, 32> seed,
                                                      std::span<const std::uint8_t, 16> label, std::size_t bits);

// The hash of a digit vector given as its planes (low[i], high[i] are the
// planes of block i); bit 2k of the result is bit k of the low plane's hash.
Block digit_vector_hash(std::span<const std::uint64_t> chi, std::span<const std::uint64_t> low,
                        std::span<const std::uint64_t> high) noexcept;

// Over the 64 blocks, 16 bytes each (both words little-endian).
crypto::Digest32 cote_universal_hash_v0(std::span<const Block, kTrees> blocks);

// U: the first 16 ChaCha20 bytes under the seed.
Block random_ote_uniform_hash(std::span<const std::uint8_t, 32> seed);

// The first 16 bytes of BLAKE3 keyed by (row / 1024 as u64 LE, 24 zeros) over y.
Block ote_row_hash(std::size_t row, Block y);

// 64 bytes from one random-OT block: the bytes of two scalars.
SecretArray<64> cote_prg(std::uint64_t first, std::uint64_t second);

// Block whose row k (bits 2k, 2k + 1) is the digit of the 64 x 128-bit
// block's column k: the 2-bit-entry transpose, from plane words. lo[j] and
// hi[j] are the low and high planes of row j; overwritten.
void transpose_planes(std::uint64_t lo[64], std::uint64_t hi[64], Block out[64]) noexcept;

// ---- Messages ----

// Bob to Alice: 63 vectors, no count in front; each its word count then the
// words. A reader keeps whatever lengths arrive (bounded by the 4 MiB heap
// budget); the sender checks them against W.
struct OteCorrectionMessage {
  std::vector<std::vector<std::uint64_t>> vectors;  // kCorrections of them
};

// Alice to Bob.
struct OteChallengeSeeds {
  std::array<std::uint8_t, 32> s1;  // consistency check
  std::array<std::uint8_t, 32> s2;  // output hash
  LUMENAR_PELLAM_RECORD(OteChallengeSeeds, s1, s2)
};

// Bob to Alice.
struct OteCheckResponse {
  std::uint64_t x_tilde;
  std::array<std::uint8_t, 32> sigma;
  LUMENAR_PELLAM_RECORD(OteCheckResponse, x_tilde, sigma)
};

// ---- Receiver (Bob) ----

struct CoteReceiver {
  CoteSizes sizes;
  SecretWords choice;  // u_63, W words
  SecretWords low;     // v_j's low plane: tree j at words [j W, (j + 1) W)
  SecretWords high;
  OteCorrectionMessage corrections;
};

struct ReceiverRow {
  Block t;
  std::uint64_t choice = 0;  // 0 or 1
};
using ReceiverRows = std::vector<ReceiverRow, WipingAllocator<ReceiverRow>>;

// Expands the 256 leaves and forms the corrections e_j = u_j ^ u_63.
CoteReceiver cote_receiver_expand(const MultiplierRecordB& record, const mpc::UcTag& nonce, const CoteSizes& sizes);

// x~ and sigma over the whole vectors, check rows included.
OteCheckResponse cote_receiver_response(const CoteReceiver& rx, std::span<const std::uint8_t, 32> s1);

// The first N rows (check rows dropped), tweaked by U = random_ote_uniform_hash(s2).
ReceiverRows ote_rows_from_check(const CoteReceiver& rx, const Block& u);

// ---- Sender (Alice) ----

struct SenderRow {
  Block m0;
  Block m1;
};
using SenderRows = std::vector<SenderRow, WipingAllocator<SenderRow>>;

class CoteSender {
 public:
  CoteSender() = default;
  CoteSender(CoteSender&&) noexcept = default;
  CoteSender& operator=(CoteSender&&) noexcept = default;
  CoteSender(const CoteSender&) = delete;
  CoteSender& operator=(const CoteSender&) = delete;
  ~CoteSender();

  SenderRows rows;  // the first N rows

 private:
  friend Result<CoteSender, OteError> cote_sender_extend(const MultiplierRecordA&, const mpc::UcTag&, const CoteSizes&,
                                                         const OteCorrectionMessage&, std::span<const std::uint8_t, 32>,
                                                         std::span<const std::uint8_t, 32>);
  friend Result<void, OteError> cote_sender_check(const CoteSender& tx, const OteCheckResponse& response);
  std::array<std::uint8_t, kTrees> digits_{};  // Delta_j
  std::array<Block, kTrees> check_{};          // h_j
  bool pprf_hashes_match_ = false;
};

// Refuses a correction vector of a length other than W (InvalidPprfHash)
// before any expansion; otherwise expands, corrects and derives the rows.
Result<CoteSender, OteError> cote_sender_extend(const MultiplierRecordA& record, const mpc::UcTag& nonce,
                                                const CoteSizes& sizes, const OteCorrectionMessage& corrections,
                                                std::span<const std::uint8_t, 32> s1,
                                                std::span<const std::uint8_t, 32> s2);

// The tree hashes first (InvalidPprfHash), then the response (InvalidChallengeResponse).
Result<void, OteError> cote_sender_check(const CoteSender& tx, const OteCheckResponse& response);

}  // namespace lumenar::ecdsa_legacy::ote

namespace lumenar::pellam {

template <>
struct Codec<ecdsa_legacy::ote::OteCorrectionMessage> {
  static constexpr std::size_t heap_size = sizeof(std::vector<std::uint64_t>);
  static std::size_t size(const ecdsa_legacy::ote::OteCorrectionMessage& v);
  static Result<void, PellamWriteError> write(Writer& w, const ecdsa_legacy::ote::OteCorrectionMessage& v);
  static Result<ecdsa_legacy::ote::OteCorrectionMessage, PellamError> read(Reader& r);
};

}  // namespace lumenar::pellam

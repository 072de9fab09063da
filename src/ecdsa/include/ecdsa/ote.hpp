// Oblivious-transfer extension: the set-up that turns one batch base OT into
// 64 punctured GGM trees of depth 2, and the extension proper (SoftSpokenOT
// over a subfield of 4 elements) that turns them into 512 random OTs.
//
// Message level, round by round. Roles: S is the extension sender (the
// batch-OT receiver of the set-up, and the holder of Delta), R the
// extension receiver.
//
//   set-up, R:  keys = BatchOtSender ... finish(programs)
//               auto [setup, message] = ote_receiver_setup_from_base_ot(keys);   // send message
//   set-up, S:  records = BatchOtReceiver ... finish(public_keys)
//               auto setup = ote_sender_setup_from_base_ot(records, received_message);
//   extension, R:  auto ext = ote_receiver_extend(setup, tau);   // send ext.corrections, ext.check
//   extension, S:  auto step = OteSenderExtension::receive_corrections(setup, tau, corrections);
//                  auto rows = std::move(*step).receive_check(check);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "ecdsa/base_ot.hpp"
#include "ecdsa/errors.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/codec.hpp"

namespace lumenar::ecdsa::ote {

inline constexpr std::size_t kTrees = 64;
inline constexpr std::size_t kLeaves = 4;
// Random OTs per extension (what random vector OLE asks for).
inline constexpr std::size_t kOtCount = 512;
// Rows extended: kOtCount rounded up to 128, plus 128 rows for the check.
inline constexpr std::size_t kRows = 128 * ((kOtCount + 127) / 128) + 128;
inline constexpr std::size_t kWords = kRows / 64;        // words of a bit vector
inline constexpr std::size_t kChunks = kRows / 128;      // universal-hash coefficients
inline constexpr std::size_t kCorrections = kTrees - 1;  // vectors in OteCorrections

inline constexpr std::string_view kDoublingPrgContext = "KARVO ote-length doubling prg-v0";
inline constexpr std::string_view kTriplingPrgContext = "KARVO ote-length tripling prg-v0";
inline constexpr std::string_view kPprfHashContext = "KARVO PPRF ote-hash V0";
inline constexpr std::string_view kVolePrgContext = "KARVO ote-vole prg-v0";
inline constexpr std::string_view kFiatShamirContext = "KARVO ROTe Fiat-Shamir Challenge V0";
inline constexpr std::string_view kUniversalHashContext = "KARVO OTe SoftSpokenOT UniversalHash V1";
inline constexpr std::string_view kCoteDigestContext = "COTe V_Universal_Hash SoftSpokenOT V0";
inline constexpr std::string_view kOtExtPrgContext = "KARVO ote prg-v1";

using Bytes32 = std::array<std::uint8_t, 32>;

// ---- Generators and hashes of the set-up ----

struct GgmChildren {
  SecretArray<32> left;
  SecretArray<32> right;
};
GgmChildren ggm_doubling_prg(std::span<const std::uint8_t, 32> node);

struct GgmLeafValues {
  Bytes32 h;
  Bytes32 x;
  SecretArray<32> seed;  // s', the leaf seed the extension expands
};
GgmLeafValues ggm_tripling_prg(std::span<const std::uint8_t, 32> leaf);

// Over h_0, x_0, .., h_3, x_3.
Bytes32 pprf_hash(const std::array<Bytes32, kLeaves>& h, const std::array<Bytes32, kLeaves>& x);

// ---- Set-up ----

// R to S, 10240 bytes of fixed arrays.
struct PprfTreeMessage {
  std::array<Bytes32, kTrees> hashes;          // H_j
  std::array<Bytes32, 2 * kTrees> encrypted;   // E0_j, E1_j
  std::array<Bytes32, 2 * kTrees> sums;        // SH_j, SX_j
  LUMENAR_PELLAM_RECORD(PprfTreeMessage, hashes, encrypted, sums)
};

struct OteReceiverSetup {
  // Tree-major, leaves in index order.
  std::array<SecretArray<32>, kTrees * kLeaves> seeds;
  crypto::Digest32 batch_hash{};
};

struct PuncturedTree {
  std::array<SecretArray<32>, kLeaves> seeds;  // zero at `punctured`
  std::uint8_t punctured = 0;                   // p_j, 0 to 3
};

struct OteSenderSetup {
  std::array<Bytes32, kTrees> received_hashes{};
  std::array<Bytes32, kTrees> computed_hashes{};
  std::array<PuncturedTree, kTrees> trees;
  crypto::Digest32 batch_hash{};

  OteSenderSetup() = default;
  OteSenderSetup(const OteSenderSetup&) = default;
  OteSenderSetup& operator=(const OteSenderSetup&) = default;
  // The punctured indices are Delta, S's secret.
  ~OteSenderSetup() {
    for (auto& t : trees) secure_wipe(&t.punctured, 1);
  }
};

struct OteReceiverSetupResult {
  OteReceiverSetup setup;
  PprfTreeMessage message;
};

// R, after its batch-OT send: the 64 full trees and the message for S.
OteReceiverSetupResult ote_receiver_setup_from_base_ot(const ot::BaseOtSenderKeys& keys);

// S, after its batch-OT receive and R's tree message. Accepts any content:
// a corrupted tree shows only as computed_hashes differing from received_hashes.
OteSenderSetup ote_sender_setup_from_base_ot(const ot::BaseOtReceiverOutput& base,
                                             const PprfTreeMessage& message);

// ---- Extension messages ----

// 63 Pellam vectors of 64-bit words, no count in front. A vector whose
// length is not kWords decodes (its words are skipped, still bounds- and
// heap-checked) but leaves the message `well_formed == false`, which the
// sender refuses before any expansion.
struct OteCorrections {
  std::array<std::array<std::uint64_t, kWords>, kCorrections> vectors{};
  bool well_formed = true;
};

struct OteCheckMessage {
  std::array<std::uint8_t, 16> u_tilde;  // a GF(2^128) element
  Bytes32 digest;                        // D
  LUMENAR_PELLAM_RECORD(OteCheckMessage, u_tilde, digest)
};

// ---- Supporting operations (both sides) ----

// One leaf seed expanded to a bit vector of kRows rows.
std::array<std::uint64_t, kWords> ote_vole_prg(const mpc::UcTag& tau, std::span<const std::uint8_t, 32> seed);
// The same expansion to any number of words (the legacy generation's lengths).
void ote_vole_prg(const mpc::UcTag& tau, std::span<const std::uint8_t, 32> seed, std::span<std::uint64_t> out);

struct FiatShamirChallenge {
  Bytes32 chi_seed;
  std::array<std::uint8_t, 16> sigma;
};
FiatShamirChallenge ot_ext_fiat_shamir_challenge(const mpc::UcTag& tau, const crypto::Digest32& batch_hash,
                                                 const OteCorrections& corrections);

// chi_0 .. chi_(kChunks-1), 16 bytes each.
std::array<std::array<std::uint8_t, 16>, kChunks> ot_ext_universal_hash_coefficients(const Bytes32& chi_seed);

// The hash of one column given as its two bit planes (bit r of `low` is the
// low bit of the digit of row r). Result: bit 2i = bit i of A, bit 2i+1 = bit i of B.
Bytes32 column_universal_hash(const std::array<std::uint64_t, kWords>& low,
                              const std::array<std::uint64_t, kWords>& high,
                              const std::array<std::array<std::uint8_t, 16>, kChunks>& chi);

Bytes32 cote_universal_hash_v0(const std::array<Bytes32, kTrees>& column_hashes);

// The stream of one 16-byte OT seed: a BLAKE3 state ready for finalize_xof.
crypto::Blake3 ot_ext_prg_v1(std::span<const std::uint8_t, 16> seed);

// ---- Row readers ----

struct OteReceiverExtension;
struct OteReceiverSetup;

struct OteReceiverRow {
  std::uint8_t choice = 0;  // b_j
  SecretArray<16> seed;     // m_j
};
struct OteSenderRow {
  SecretArray<16> seed0;  // m0_j
  SecretArray<16> seed1;  // m1_j
};

namespace detail {
// What both readers share: 64 columns of kOtCount rows as bit planes, the
// tweak base sigma, the row counter and the current 64-row block.
struct RowPlanes {
  std::array<std::array<std::uint64_t, kOtCount / 64>, kTrees> low{};
  std::array<std::array<std::uint64_t, kOtCount / 64>, kTrees> high{};
  std::array<std::array<std::uint64_t, 2>, 64> block{};  // rows of the current block
  std::uint64_t sigma_lo = 0;
  std::uint64_t sigma_hi = 0;
  std::size_t next_row = 0;
  void wipe() noexcept;
  // Row `next_row` XOR its tweak, as 16 bytes; moves to the next row.
  void next_tweaked(std::span<std::uint8_t, 16> out);
};
}  // namespace detail

// R's rows, in order, each read once.
class OteReceiverRows {
 public:
  OteReceiverRows() = default;
  OteReceiverRows(const OteReceiverRows&) = delete;
  OteReceiverRows& operator=(const OteReceiverRows&) = delete;
  OteReceiverRows(OteReceiverRows&&) noexcept = default;
  OteReceiverRows& operator=(OteReceiverRows&&) noexcept = default;
  ~OteReceiverRows();

  // False once all kOtCount rows have been read.
  bool next(OteReceiverRow& out);
  std::size_t position() const noexcept { return planes_.next_row; }

 private:
  friend OteReceiverExtension ote_receiver_extend(const OteReceiverSetup& setup, const mpc::UcTag& tau);
  detail::RowPlanes planes_;
  std::array<std::uint64_t, kOtCount / 64> choices_{};
};

// S's rows, in order, each read once.
class OteSenderRows {
 public:
  OteSenderRows() = default;
  OteSenderRows(const OteSenderRows&) = delete;
  OteSenderRows& operator=(const OteSenderRows&) = delete;
  OteSenderRows(OteSenderRows&&) noexcept = default;
  OteSenderRows& operator=(OteSenderRows&&) noexcept = default;
  ~OteSenderRows();

  bool next(OteSenderRow& out);
  std::size_t position() const noexcept { return planes_.next_row; }

 private:
  friend class OteSenderExtension;
  detail::RowPlanes planes_;
  std::uint64_t delta_lo_ = 0;
  std::uint64_t delta_hi_ = 0;
};

// ---- The extension ----

struct OteReceiverExtension {
  OteCorrections corrections;  // first message to S
  OteCheckMessage check;       // second message to S
  OteReceiverRows rows;
};

// R: expands all 256 leaves and builds both messages at once (R never waits).
OteReceiverExtension ote_receiver_extend(const OteReceiverSetup& setup, const mpc::UcTag& tau);

// S, step by step: corrections, then the check message.
class OteSenderExtension {
 public:
  // Refuses a malformed corrections message (InvalidPprfHash) before any expansion.
  static Result<OteSenderExtension, OteError> receive_corrections(const OteSenderSetup& setup,
                                                                  const mpc::UcTag& tau,
                                                                  const OteCorrections& corrections);
  // Compares the PPRF hashes, then the digest; on success yields the rows.
  Result<OteSenderRows, OteError> receive_check(const OteCheckMessage& check) &&;

  OteSenderExtension(const OteSenderExtension&) = delete;
  OteSenderExtension& operator=(const OteSenderExtension&) = delete;
  OteSenderExtension(OteSenderExtension&&) noexcept = default;
  OteSenderExtension& operator=(OteSenderExtension&&) noexcept = default;
  ~OteSenderExtension();

 private:
  OteSenderExtension() = default;
  std::array<std::array<std::uint64_t, kWords>, kTrees> low_{};
  std::array<std::array<std::uint64_t, kWords>, kTrees> high_{};
  std::array<std::uint8_t, kTrees> punctured_{};
  std::array<std::array<std::uint64_t, 4>, kTrees> column_hashes_{};  // g_t, before the u~ term
  std::array<std::array<std::uint8_t, 16>, kChunks> chi_{};
  std::array<std::uint8_t, 16> sigma_{};
  bool pprf_hashes_match_ = false;
};

}  // namespace lumenar::ecdsa::ote

namespace lumenar::pellam {

template <>
struct Codec<ecdsa::ote::OteCorrections> {
  static constexpr std::size_t heap_size = sizeof(ecdsa::ote::OteCorrections);
  static std::size_t size(const ecdsa::ote::OteCorrections&) {
    return ecdsa::ote::kCorrections * (compact_size(ecdsa::ote::kWords) + 8 * ecdsa::ote::kWords);
  }
  static Result<void, PellamWriteError> write(Writer& w, const ecdsa::ote::OteCorrections& v);
  static Result<ecdsa::ote::OteCorrections, PellamError> read(Reader& r);
};

}  // namespace lumenar::pellam

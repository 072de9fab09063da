// Random vector OLE over the secp256k1 scalar field: the sender (Alice)
// holds x (m scalars), the receiver (Bob) a random b fixed by 512 random
// OTs; afterwards c_i + d_i = x_i * b (mod n).
//
// Message level, round by round. Initialisation turns the rows of one OT
// extension (ecdsa/ote.hpp) into matrices of scalars; the round is one
// message from sender to receiver:
//
//   sender:   auto pads = rvole_sender_pads(sender_rows, m);
//             auto round = random_vole(std::move(pads), x, exec.tag(), exec.rng());  // send round->message
//   receiver: auto pads = rvole_receiver_pads(receiver_rows, m);                    // pads.b
//             auto d = rvole_receiver_round(std::move(pads), exec.tag(), message);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/block_cache.hpp"
#include "ecdsa/errors.hpp"
#include "ecdsa/ote.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/codec.hpp"

namespace lumenar::ecdsa::rvole {

// ξ: rows, OTs per instance and length of the gadget vector.
inline constexpr std::size_t kRows = 512;
static_assert(kRows == ote::kOtCount);

inline constexpr std::string_view kRvoleInitLabel = "rvole init";
inline constexpr std::string_view kThetaContext = "Karvo ECDSA RVOLE RO Theta Function V0";
inline constexpr std::string_view kBinaryContext = "Karvo ECDSA RVOLE RO Binary Function V0";
// Our own rule for the gadget entries after g_0 and g_1.
inline constexpr std::string_view kGadgetContext = "LUMENAR RVOLE gadget v1";

// ---- The gadget vector ----

// RVOLE_GADGET: 512 scalars, 32 bytes big-endian each.
std::span<const std::uint8_t, kRows * 32> rvole_gadget_bytes() noexcept;
crypto::Scalar rvole_gadget(std::size_t j);

// ---- Scalar matrices ----

// A scalar below n as four 64-bit limbs, least significant first.
struct ScalarWords {
  std::array<std::uint64_t, 4> w{};
};

// Row-major scalars with a column count; wiped when released.
class ScalarMatrix {
 public:
  ScalarMatrix() = default;
  ScalarMatrix(std::size_t rows, std::size_t cols) : cols_(cols), data_(rows * cols) {}

  std::size_t cols() const noexcept { return cols_; }
  std::size_t rows() const noexcept { return cols_ == 0 ? 0 : data_.size() / cols_; }
  ScalarWords& at(std::size_t row, std::size_t col) {
    LUMENAR_ASSERT(col < cols_ && row * cols_ + col < data_.size(), "Matrix index out of range. Bug!");
    return data_[row * cols_ + col];
  }
  const ScalarWords& at(std::size_t row, std::size_t col) const {
    LUMENAR_ASSERT(col < cols_ && row * cols_ + col < data_.size(), "Matrix index out of range. Bug!");
    return data_[row * cols_ + col];
  }
  crypto::Scalar scalar(std::size_t row, std::size_t col) const;
  // Row j: entries [j * cols, (j + 1) * cols).
  std::span<const ScalarWords> row(std::size_t j) const {
    LUMENAR_ASSERT((j + 1) * cols_ <= data_.size(), "Matrix row out of range. Bug!");
    return std::span<const ScalarWords>(data_).subspan(j * cols_, cols_);
  }

 private:
  std::size_t cols_ = 0;
  std::vector<ScalarWords, BlockAllocator<ScalarWords>> data_;
};

// Σ over r from r0 to min(r1, r0 + 512) - 1 of M[r][col] · g_(r - r0); 0 when r0 >= r1.
crypto::Scalar rvole_gadget_product(const ScalarMatrix& m, std::size_t col, std::size_t r0, std::size_t r1);

// ---- Random oracles ----

// m = w - 2 pairs (θ_i0, θ_i1) over the tag and every correction scalar
// (`corrections`: N scalars, 32 bytes big-endian each); empty for w < 2.
std::vector<std::pair<crypto::Scalar, crypto::Scalar>> rvole_theta_ro(const mpc::UcTag& tag,
                                                                      std::span<const std::uint8_t> corrections,
                                                                      std::size_t w);
// Over the tag and the 1024 μ scalars (32 bytes big-endian each).
crypto::Digest32 rvole_binary_ro(const mpc::UcTag& tag, std::span<const std::uint8_t> mu);

// ---- The round message ----

// u32 width (LE), Pellam count N, N scalars, eta0, eta1, 32-byte digest.
// Decoding checks every scalar below n and charges 32·N bytes to the heap budget.
struct RvoleMessage {
  std::uint32_t width = 0;
  std::vector<std::uint8_t, BlockAllocator<std::uint8_t>> corrections;  // N scalars, 32 bytes big-endian each
  std::array<std::uint8_t, 32> eta0{};
  std::array<std::uint8_t, 32> eta1{};
  std::array<std::uint8_t, 32> digest{};
  std::size_t count() const noexcept { return corrections.size() / 32; }
};

Result<RvoleMessage, pellam::PellamError> decode_rvole_round_message(std::span<const std::uint8_t> payload);

// ---- Initialisation ----

struct RvoleSenderPads {
  ScalarMatrix pad0;  // row j: the first w scalars of the stream of s_j0
  ScalarMatrix pad1;  // row j: the same for s_j1
};

struct RvoleReceiverPads {
  std::array<std::uint8_t, kRows> beta{};  // choice bits
  crypto::Scalar b;                        // Σ β_j g_j
  ScalarMatrix chosen;
  ~RvoleReceiverPads() { secure_wipe(beta.data(), beta.size()); }
  RvoleReceiverPads() = default;
  RvoleReceiverPads(RvoleReceiverPads&&) noexcept = default;
  RvoleReceiverPads& operator=(RvoleReceiverPads&&) noexcept = default;
};

// Reads all 512 rows; m is the vector width (w = m + 2).
RvoleSenderPads rvole_sender_pads(ote::OteSenderRows& rows, std::size_t m);
RvoleReceiverPads rvole_receiver_pads(ote::OteReceiverRows& rows, std::size_t m);

// The same in steps: the rows are read in order (their hashing is
// sequential), then the seeds' streams expand into matrix rows over any
// cut of [0, 512) into ranges, on as many threads, and the result is the
// same as the one-call forms'.
class RvoleSenderPadsBuilder {
 public:
  RvoleSenderPadsBuilder(ote::OteSenderRows& rows, std::size_t m);
  void expand(std::size_t begin, std::size_t end);
  RvoleSenderPads take() &&;

 private:
  std::vector<SecretArray<16>, BlockAllocator<SecretArray<16>>> seeds_;  // s_j0, s_j1 for every j
  RvoleSenderPads pads_;
};

class RvoleReceiverPadsBuilder {
 public:
  RvoleReceiverPadsBuilder(ote::OteReceiverRows& rows, std::size_t m);
  void expand(std::size_t begin, std::size_t end);
  RvoleReceiverPads take() &&;

 private:
  std::vector<SecretArray<16>, BlockAllocator<SecretArray<16>>> seeds_;  // the seed of every j
  RvoleReceiverPads pads_;
};

// ---- The round ----

// x = (k_0, ζ_0, k_1, ζ_1, ...); the shorter list sets the count.
std::vector<crypto::Scalar> rvole_sender_input(std::span<const crypto::Scalar> k,
                                               std::span<const crypto::Scalar> zeta);

struct RvoleSenderRound {
  std::vector<crypto::Scalar> c;
  RvoleMessage message;
};

// The sender's round: draws its two check values from `rng` (the instance's
// generator). x must hold exactly w - 2 scalars (a caller bug otherwise).
// Fails only when w or N does not fit 32 bits ("usize is limited to u32").
Result<RvoleSenderRound, pellam::PellamWriteError> random_vole(RvoleSenderPads&& pads,
                                                               std::span<const crypto::Scalar> x,
                                                               const mpc::UcTag& tag, crypto::ChaCha8Rng& rng);

// The receiver's round over a decoded message: InvalidMessage for a wrong
// shape, CheckFailed for a wrong digest; otherwise d.
Result<std::vector<crypto::Scalar>, BaseOtError> rvole_receiver_round(RvoleReceiverPads&& pads,
                                                                      const mpc::UcTag& tag,
                                                                      const RvoleMessage& message);
// The same from the payload: a decoding error is CommError with the PellamError.
Result<std::vector<crypto::Scalar>, BaseOtError> rvole_receiver_round_payload(RvoleReceiverPads&& pads,
                                                                              const mpc::UcTag& tag,
                                                                              std::span<const std::uint8_t> payload);

}  // namespace lumenar::ecdsa::rvole

namespace lumenar::pellam {

template <>
struct Codec<ecdsa::rvole::RvoleMessage> {
  static constexpr std::size_t heap_size = sizeof(ecdsa::rvole::RvoleMessage);
  static std::size_t size(const ecdsa::rvole::RvoleMessage& v) {
    return 4 + compact_size(v.count()) + v.corrections.size() + 96;
  }
  static Result<void, PellamWriteError> write(Writer& w, const ecdsa::rvole::RvoleMessage& v);
  static Result<ecdsa::rvole::RvoleMessage, PellamError> read(Reader& r);
};

}  // namespace lumenar::pellam

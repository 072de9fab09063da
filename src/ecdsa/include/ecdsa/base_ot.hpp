// Batch base oblivious transfer: 128 random 1-out-of-2 OTs in one exchange,
// built on a Diffie–Hellman key agreement over Curve25519 and its twist and
// a ChaCha20 programmable-once function.
//
// The code here is message level: each side is an object that draws its
// secrets from the instance's generator, hands out its one message, and
// turns the peer's one message into its output. A networked driver sends
// `message()`, receives the peer's message (Pellam-decoded as the type
// below) and calls `finish`:
//
//   ot::BatchOtReceiver receiver(exec.tag(), exec.rng());   // extension sender's side
//   send(receiver.message());                               // BatchOtPrograms
//   auto keys = receive<ot::BatchOtPublicKeys>();
//   auto out = std::move(receiver).finish(keys);            // records + batch hash
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "ecdsa/errors.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/codec.hpp"

namespace lumenar::ecdsa::ot {

inline constexpr std::size_t kBatchOtCount = 128;
inline constexpr std::size_t kProgramsSize = kBatchOtCount * 32;

inline constexpr std::string_view kBaseOtLabel = "BASE OT";
inline constexpr std::string_view kEkePopfContext = "Karvo EkePopf V0";
inline constexpr std::string_view kOtKeyContext = "Karvo MollerECDHKA v0";
inline constexpr std::string_view kBatchHashContext = "Karvo Base BATCH OT V0";
// The custom decoding error of a public key on the wrong curve.
inline constexpr std::string_view kWrongCurve = "Point is on the wrong curve";

// ---- Curve25519 and its twist, x-only ----

// scalar · u on Curve25519 or its quadratic twist, by an x-only Montgomery
// ladder over all 256 bits of `scalar` (big-endian, no clamping). `u` is
// little-endian with bit 255 ignored; the result is the canonical affine u,
// zero for the identity. Constant time in both inputs.
std::array<std::uint8_t, 32> montgomery_ladder(std::span<const std::uint8_t, 32> scalar,
                                               std::span<const std::uint8_t, 32> u);

// Whether `u` maps to an Edwards point: it lies on Curve25519 (not the
// twist) and is not u = -1. Public inputs only (variable time).
bool converts_to_edwards_vartime(std::span<const std::uint8_t, 32> u);

// ---- Tags, POPF and keys ----

// The per-OT tag: the chain "EKE", "ID", index (4 bytes LE), "BIT", choice.
mpc::UcTag ot_tag(const mpc::UcTag& tau, std::uint32_t index, std::uint8_t choice);

struct PopfKeys {
  std::array<std::uint8_t, 32> k0;
  std::array<std::uint8_t, 32> k1;
};
PopfKeys eke_popf(const mpc::UcTag& tau, std::uint64_t index);
// data XOR the first 32 bytes of ChaCha20 under K_bit, nonce 0x24 x 12, counter 0.
// The key is picked by mask, so `bit` may be secret.
std::array<std::uint8_t, 32> popf_evaluate(const PopfKeys& keys, std::span<const std::uint8_t, 32> data,
                                           std::uint8_t bit);

// ---- Messages ----

// Receiver to sender: the 128 programs as one Pellam byte vector (4096 bytes
// from an honest peer; a decoded message of any other length is refused by
// the sender).
struct BatchOtPrograms {
  std::vector<std::uint8_t> programs;
  LUMENAR_PELLAM_RECORD(BatchOtPrograms, programs)
};

// A u-coordinate checked on decoding to lie on Curve25519 (and not at -1).
struct CurveU {
  std::array<std::uint8_t, 32> bytes;
};
// A u-coordinate checked on decoding not to convert to an Edwards point.
struct TwistU {
  std::array<std::uint8_t, 32> bytes;
};

}  // namespace lumenar::ecdsa::ot

namespace lumenar::pellam {

template <>
struct Codec<ecdsa::ot::CurveU> {
  static constexpr std::size_t heap_size = 32;
  static std::size_t size(const ecdsa::ot::CurveU&) { return 32; }
  static Result<void, PellamWriteError> write(Writer& w, const ecdsa::ot::CurveU& v) {
    w.bytes(v.bytes);
    return {};
  }
  static Result<ecdsa::ot::CurveU, PellamError> read(Reader& r);
};

template <>
struct Codec<ecdsa::ot::TwistU> {
  static constexpr std::size_t heap_size = 32;
  static std::size_t size(const ecdsa::ot::TwistU&) { return 32; }
  static Result<void, PellamWriteError> write(Writer& w, const ecdsa::ot::TwistU& v) {
    w.bytes(v.bytes);
    return {};
  }
  static Result<ecdsa::ot::TwistU, PellamError> read(Reader& r);
};

}  // namespace lumenar::pellam

namespace lumenar::ecdsa::ot {

// Sender to receiver: b·6 on the curve, then b·3 on the twist, 64 bytes.
struct BatchOtPublicKeys {
  CurveU b_curve;
  TwistU b_twist;
  LUMENAR_PELLAM_RECORD(BatchOtPublicKeys, b_curve, b_twist)
};

// ---- Outputs ----

struct BaseOtRecord {
  SecretArray<32> key;
  std::uint8_t choice = 0;  // 0 or 1

  BaseOtRecord() = default;
  BaseOtRecord(const BaseOtRecord&) = default;
  BaseOtRecord& operator=(const BaseOtRecord&) = default;
  ~BaseOtRecord() { secure_wipe(&choice, 1); }
};
struct BaseOtReceiverOutput {
  std::array<BaseOtRecord, kBatchOtCount> records;
  crypto::Digest32 batch_hash;
};

struct BaseOtKeyPair {
  SecretArray<32> key0;
  SecretArray<32> key1;
};
struct BaseOtSenderKeys {
  std::array<BaseOtKeyPair, kBatchOtCount> keys;
  crypto::Digest32 batch_hash;
};

crypto::Digest32 batch_hash(std::span<const std::uint8_t, 32> b_curve, std::span<const std::uint8_t, 32> b_twist,
                            std::span<const std::uint8_t> programs);

// ---- The two sides ----
//
// The heavy part of each side (the curve multiplications, with the key
// derivations that follow them) comes in index ranges that touch disjoint
// entries, so a driver may run the ranges of one batch on several threads:
//
//   auto receiver = BatchOtReceiver::draw(tau, rng);       // every random draw, in order
//   for each range [b, e) of [0, kBatchOtCount): receiver.compute_programs(b, e);
//   send(receiver.message());
//   receiver.accept(keys);                                  // checks, builds the bases' tables
//   for each range: receiver.derive_keys(b, e);
//   auto out = std::move(receiver).take_output();
//
// The results do not depend on how the indices are cut into ranges. The
// all-in-one forms (the constructors and finish) run every range in turn.

// The batch-OT receiver (the OT-extension sender). Draws, per OT, 32 bytes
// for a_i, a 32-bit value for the curve flag and one for the choice bit.
class BatchOtReceiver {
 public:
  BatchOtReceiver(const mpc::UcTag& tau, crypto::ChaCha8Rng& rng);
  // The secrets alone; message() is complete once compute_programs has
  // covered every index.
  static BatchOtReceiver draw(const mpc::UcTag& tau, crypto::ChaCha8Rng& rng);
  void compute_programs(std::size_t begin, std::size_t end);

  const BatchOtPrograms& message() const noexcept { return message_; }

  // The sender's public keys, decoded (and so checked). Consumes the state.
  Result<BaseOtReceiverOutput, OtMessageError> finish(const BatchOtPublicKeys& keys) &&;
  // The same from the raw payload: a decoding error is a CommunicationError.
  Result<BaseOtReceiverOutput, OtMessageError> finish_payload(std::span<const std::uint8_t> payload) &&;

  // finish in steps: accept the keys (refused as finish refuses them), the
  // keys of every index range, then the output.
  Result<void, OtMessageError> accept(const BatchOtPublicKeys& keys);
  void derive_keys(std::size_t begin, std::size_t end);
  BaseOtReceiverOutput take_output() &&;

  BatchOtReceiver(BatchOtReceiver&&) noexcept;
  BatchOtReceiver& operator=(BatchOtReceiver&&) noexcept;
  ~BatchOtReceiver();

 private:
  struct Secrets;
  struct Finish;
  BatchOtReceiver(const mpc::UcTag& tau, crypto::ChaCha8Rng& rng, int);

  mpc::UcTag tau_;
  std::unique_ptr<Secrets> secrets_;
  std::unique_ptr<Finish> finish_;
  BatchOtPrograms message_;
};

// The batch-OT sender (the OT-extension receiver). Draws 32 bytes for b.
class BatchOtSender {
 public:
  BatchOtSender(const mpc::UcTag& tau, crypto::ChaCha8Rng& rng);

  const BatchOtPublicKeys& message() const noexcept { return message_; }

  // The receiver's programs, decoded; any length but 4096 is
  // InvalidMessageSizeError. Consumes the state.
  Result<BaseOtSenderKeys, OtMessageError> finish(const BatchOtPrograms& programs) &&;
  Result<BaseOtSenderKeys, OtMessageError> finish_payload(std::span<const std::uint8_t> payload) &&;

  // finish in steps, as for the receiver.
  Result<void, OtMessageError> accept(BatchOtPrograms programs);
  void derive_keys(std::size_t begin, std::size_t end);
  BaseOtSenderKeys take_output() &&;

  BatchOtSender(BatchOtSender&&) noexcept;
  BatchOtSender& operator=(BatchOtSender&&) noexcept;
  ~BatchOtSender();

 private:
  mpc::UcTag tau_;
  SecretArray<32> scalar_;
  BatchOtPublicKeys message_;
  BatchOtPrograms programs_;
  std::unique_ptr<BaseOtSenderKeys> out_;
};

}  // namespace lumenar::ecdsa::ot

// Batch base OT: the receiver hides each of its 128 public keys under the
// POPF key of its choice bit; the sender's one key pair serves every OT.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "base/fatal.hpp"
#include "base/secret.hpp"
#include "crypto/aead.hpp"
#include "ecdsa/base_ot.hpp"
#include "ot/curve_ops.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa::ot {

namespace {

// OTs whose multiplications share one inversion.
constexpr std::size_t kPiece = 16;
// Fixed nonce; the ChaCha20 key varies with tau and the OT index through eke_popf.
constexpr std::array<std::uint8_t, 12> kPopfNonce = {0x24, 0x24, 0x24, 0x24, 0x24, 0x24,
                                                     0x24, 0x24, 0x24, 0x24, 0x24, 0x24};

// Keyed once; each use copies this base state instead of deriving the key again.
const crypto::Blake3& tag_hasher() {
  static const crypto::Blake3 h = crypto::Blake3::derive_key(mpc::kUcTagContext);
  return h;
}

// Tag of a child: hash of the parent tag followed by the label. Labels in this file start with
// their text length.
mpc::UcTag child(const mpc::UcTag& parent, std::span<const std::uint8_t> label) {
  crypto::Blake3 h = tag_hasher();
  h.update(parent);
  h.update(label);
  return h.finalize();
}

// The fixed start of every per-OT tag chain: child(child(tau, "EKE"), "ID").
mpc::UcTag id_tag(const mpc::UcTag& tau) {
  static constexpr std::uint8_t kEke[] = {3, 'E', 'K', 'E'};
  static constexpr std::uint8_t kId[] = {2, 'I', 'D'};
  return child(child(tau, kEke), kId);
}

// child(child(child(I, index), "BIT"), choice) for both choices.
std::array<mpc::UcTag, 2> index_tags(const mpc::UcTag& id, std::uint32_t index) {
  static constexpr std::uint8_t kBit[] = {3, 'B', 'I', 'T'};
  // The index in little-endian order.
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                              static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
  const mpc::UcTag bit = child(child(id, le), kBit);
  const std::uint8_t zero = 0;
  const std::uint8_t one = 1;
  // Both choice tags share the prefix through "BIT" and differ only in the final byte.
  return {child(bit, std::span<const std::uint8_t>(&zero, 1)), child(bit, std::span<const std::uint8_t>(&one, 1))};
}

const crypto::Blake3& popf_hasher() {
  static const crypto::Blake3 h = crypto::Blake3::derive_key(kEkePopfContext);
  return h;
}
const crypto::Blake3& key_hasher() {
  static const crypto::Blake3 h = crypto::Blake3::derive_key(kOtKeyContext);
  return h;
}

// OT key = hash of the tag followed by the 32-byte Diffie-Hellman value.
void derive_key_into(const mpc::UcTag& tag, std::span<const std::uint8_t, 32> dh, SecretArray<32>& out) {
  crypto::Blake3 h = key_hasher();
  h.update(tag);
  h.update(dh);
  const crypto::Digest32 d = h.finalize();
  std::copy(d.begin(), d.end(), out.begin());
}

// Copies `b` over `a` when bit is 1.
void select_into(std::span<std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b, std::uint8_t bit) {
  // 0 - bit gives 0xFF for bit 1 and 0x00 for bit 0, so the copy happens without a branch. bit
  // must be 0 or 1, or only some bits are copied.
  const auto mask = static_cast<std::uint8_t>(0 - bit);
  for (std::size_t i = 0; i < 32; ++i) a[i] = static_cast<std::uint8_t>(a[i] ^ (mask & (a[i] ^ b[i])));
}

OtMessageError decode_failure(pellam::PellamError e) {
  return OtMessageError::make<OtMessageError::CommunicationError>(BoxedError(e));
}

}  // namespace

// choice & 1 keeps the index into the two-element array in range.
mpc::UcTag ot_tag(const mpc::UcTag& tau, std::uint32_t index, std::uint8_t choice) {
  return index_tags(id_tag(tau), index)[choice & 1];
}

// Both keys come from one state over tau and the 8-byte little-endian index. The state is forked
// and finished with byte 0 for k0 and byte 1 for k1.
PopfKeys eke_popf(const mpc::UcTag& tau, std::uint64_t index) {
  crypto::Blake3 h = popf_hasher();
  h.update(tau);
  std::uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(index >> (8 * i));
  h.update(le);
  crypto::Blake3 h1 = h;
  const std::uint8_t zero = 0;
  const std::uint8_t one = 1;
  h.update(std::span<const std::uint8_t>(&zero, 1));
  h1.update(std::span<const std::uint8_t>(&one, 1));
  return PopfKeys{h.finalize(), h1.finalize()};
}

// XOR with the ChaCha20 keystream under k0 or k1, picked by mask. The same key applied again
// restores the input, which is how the sender opens a program.
std::array<std::uint8_t, 32> popf_evaluate(const PopfKeys& keys, std::span<const std::uint8_t, 32> data,
                                           std::uint8_t bit) {
  SecretArray<32> key(keys.k0);
  select_into(key.span(), keys.k1, bit & 1);
  std::array<std::uint8_t, 32> out;
  std::copy(data.begin(), data.end(), out.begin());
  crypto::chacha20_xor(key.span(), kPopfNonce, 0, out);
  return out;
}

// Binds both sender keys and every program, so both sides' outputs can be tied to the same
// transcript.
crypto::Digest32 batch_hash(std::span<const std::uint8_t, 32> b_curve, std::span<const std::uint8_t, 32> b_twist,
                            std::span<const std::uint8_t> programs) {
  crypto::Blake3 h = crypto::Blake3::derive_key(kBatchHashContext);
  h.update(b_curve);
  h.update(b_twist);
  h.update(programs);
  return h.finalize();
}

// ---- Receiver ----

struct BatchOtReceiver::Secrets {
  // a_i, with the top bit of the first byte cleared when drawn.
  std::array<SecretArray<32>, kBatchOtCount> scalars;  // a_i
  // One bit per OT: 1 uses the curve base, 0 the twist base.
  std::array<std::uint8_t, kBatchOtCount> on_curve;    // t_i
  // The receiver's choice bit per OT.
  std::array<std::uint8_t, kBatchOtCount> choices;     // c_i

  Secrets() = default;
  // Not copyable, so the secrets stay in the one heap object that the receiver owns.
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;
  ~Secrets() {
    secure_wipe(on_curve.data(), on_curve.size());
    secure_wipe(choices.data(), choices.size());
  }
};

struct BatchOtReceiver::Finish {
  BatchOtPublicKeys keys;
  // The tables of B_curve and B_twist; null only for keys that have no
  // Edwards image, which the checks of accept() rule out (the ladder then serves).
  detail::CombTablePtr curve;
  detail::CombTablePtr twist;
  mpc::UcTag id;
  BaseOtReceiverOutput out;
};

BatchOtReceiver::BatchOtReceiver(BatchOtReceiver&&) noexcept = default;
BatchOtReceiver& BatchOtReceiver::operator=(BatchOtReceiver&&) noexcept = default;
BatchOtReceiver::~BatchOtReceiver() = default;

// Draws every secret but computes no programs, so draw() callers can run compute_programs over
// ranges themselves. next_u32() >> 31 keeps one bit.
BatchOtReceiver::BatchOtReceiver(const mpc::UcTag& tau, crypto::ChaCha8Rng& rng, int)
    : tau_(tau), secrets_(std::make_unique<Secrets>()) {
  message_.programs.resize(kProgramsSize);
  for (std::size_t i = 0; i < kBatchOtCount; ++i) {
    rng.fill(secrets_->scalars[i].span());
    secrets_->scalars[i][0] &= 0x7f;
    secrets_->on_curve[i] = static_cast<std::uint8_t>(rng.next_u32() >> 31);
    secrets_->choices[i] = static_cast<std::uint8_t>(rng.next_u32() >> 31);
  }
}

// Fills the whole program table at construction.
BatchOtReceiver::BatchOtReceiver(const mpc::UcTag& tau, crypto::ChaCha8Rng& rng) : BatchOtReceiver(tau, rng, 0) {
  compute_programs(0, kBatchOtCount);
}

BatchOtReceiver BatchOtReceiver::draw(const mpc::UcTag& tau, crypto::ChaCha8Rng& rng) {
  return BatchOtReceiver(tau, rng, 0);
}

void BatchOtReceiver::compute_programs(std::size_t begin, std::size_t end) {
  LUMENAR_ASSERT(secrets_ != nullptr && begin <= end && end <= kBatchOtCount, "Program range out of the batch. Bug!");
  const Secrets& s = *secrets_;
  // Pieces of up to kPiece OTs share one normalize_batch. The last piece may be shorter.
  for (std::size_t first = begin; first < end; first += kPiece) {
    const std::size_t n = std::min(kPiece, end - first);
    std::array<detail::ProjectiveU, kPiece> pub;
    std::array<std::array<std::uint8_t, 32>, kPiece> bytes;
    // A_i = a_i · (6 on the curve when t_i = 1, else 3 on the twist), by the bases' combs.
    std::array<std::array<std::uint8_t, 32>, kPiece> scalars;
    std::array<std::uint8_t, kPiece> flags;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = first + k;
      std::copy(s.scalars[i].begin(), s.scalars[i].end(), scalars[k].begin());
      flags[k] = s.on_curve[i];
    }
    detail::comb_batch(detail::curve_base_table(), detail::twist_base_table(), std::span(scalars.data(), n),
                       std::span(flags.data(), n), std::span(pub.data(), n));
    secure_wipe(scalars.data(), sizeof scalars);
    secure_wipe(flags.data(), sizeof flags);
    detail::normalize_batch(std::span(pub.data(), n), std::span(bytes.data(), n));
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = first + k;
      // Program i is the encoded A_i masked under the POPF key of choice c_i, stored at byte 32·i.
      const auto program = popf_evaluate(eke_popf(tau_, i), bytes[k], s.choices[i]);
      std::memcpy(message_.programs.data() + 32 * i, program.data(), 32);
    }
    secure_wipe(pub.data(), sizeof pub);
    secure_wipe(bytes.data(), sizeof bytes);
  }
}

Result<void, OtMessageError> BatchOtReceiver::accept(const BatchOtPublicKeys& keys) {
  LUMENAR_ASSERT(secrets_ != nullptr && finish_ == nullptr, "Should never accept public keys twice");
  // Decoding checked both points already; a record built by hand is held to the same rule.
  if (!converts_to_edwards_vartime(keys.b_curve.bytes) || converts_to_edwards_vartime(keys.b_twist.bytes)) {
    return Err(decode_failure(pellam::PellamError::custom(kWrongCurve)));
  }
  // A non-null finish_ marks the keys as accepted; the assertion above refuses a second call.
  finish_ = std::make_unique<Finish>();
  finish_->keys = keys;
  // Variable-time tables are built from the sender's public keys only.
  finish_->curve = detail::comb_table_vartime(keys.b_curve.bytes, false);
  finish_->twist = detail::comb_table_vartime(keys.b_twist.bytes, true);
  finish_->id = id_tag(tau_);
  return {};
}

void BatchOtReceiver::derive_keys(std::size_t begin, std::size_t end) {
  LUMENAR_ASSERT(finish_ != nullptr && begin <= end && end <= kBatchOtCount,
                 "Should never derive keys before accepting the sender's keys, or out of the batch");
  const Secrets& s = *secrets_;
  Finish& f = *finish_;
  // Comb tables serve when both exist; otherwise the Montgomery ladder runs on the points chosen
  // below.
  const bool combs = f.curve != nullptr && f.twist != nullptr;
  for (std::size_t first = begin; first < end; first += kPiece) {
    const std::size_t n = std::min(kPiece, end - first);
    std::array<detail::ProjectiveU, kPiece> shared;
    std::array<std::array<std::uint8_t, 32>, kPiece> dh;
    // D_i = a_i · (B_curve when t_i = 1, else B_twist).
    std::array<std::array<std::uint8_t, 32>, kPiece> scalars;
    std::array<std::uint8_t, kPiece> flags;
    std::array<std::array<std::uint8_t, 32>, kPiece> points;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = first + k;
      std::copy(s.scalars[i].begin(), s.scalars[i].end(), scalars[k].begin());
      flags[k] = s.on_curve[i];
      points[k] = f.keys.b_twist.bytes;
      // The base point is chosen by the on-curve bit through the mask, not through a branch.
      select_into(points[k], f.keys.b_curve.bytes, s.on_curve[i]);
    }
    if (combs) {
      detail::comb_batch(*f.curve, *f.twist, std::span(scalars.data(), n), std::span(flags.data(), n),
                         std::span(shared.data(), n));
    } else {
      detail::ladder_batch(std::span(scalars.data(), n), std::span(points.data(), n), std::span(shared.data(), n));
    }
    secure_wipe(scalars.data(), sizeof scalars);
    secure_wipe(flags.data(), sizeof flags);
    secure_wipe(points.data(), sizeof points);
    detail::normalize_batch(std::span(shared.data(), n), std::span(dh.data(), n));
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = first + k;
      const auto tags = index_tags(f.id, static_cast<std::uint32_t>(i));
      // Both tags are public; pick the chosen one by mask.
      mpc::UcTag tag = tags[0];
      // Picking the tag of c_i means the sender derives the same key only under its key for that
      // choice.
      select_into(tag, tags[1], s.choices[i]);
      derive_key_into(tag, dh[k], f.out.records[i].key);
      f.out.records[i].choice = s.choices[i];
    }
    secure_wipe(shared.data(), sizeof shared);
    secure_wipe(dh.data(), sizeof dh);
  }
}

BaseOtReceiverOutput BatchOtReceiver::take_output() && {
  LUMENAR_ASSERT(finish_ != nullptr, "Should never take an output before accepting the sender's keys");
  // Callers that go through draw() must have run compute_programs and derive_keys over every index
  // before this. Nothing here checks that.
  BaseOtReceiverOutput out = std::move(finish_->out);
  out.batch_hash = batch_hash(finish_->keys.b_curve.bytes, finish_->keys.b_twist.bytes, message_.programs);
  // Dropping Secrets runs its destructor, which wipes the flag and choice arrays.
  secrets_.reset();
  finish_.reset();
  return out;
}

// accept, derive every key, then take the output, in the order the asserts require.
Result<BaseOtReceiverOutput, OtMessageError> BatchOtReceiver::finish(const BatchOtPublicKeys& keys) && {
  LUMENAR_TRY(accept(keys));
  derive_keys(0, kBatchOtCount);
  return std::move(*this).take_output();
}

Result<BaseOtReceiverOutput, OtMessageError> BatchOtReceiver::finish_payload(
    std::span<const std::uint8_t> payload) && {
  auto keys = pellam::decode_message<BatchOtPublicKeys>(payload);
  if (!keys.ok()) return Err(decode_failure(keys.error()));
  return std::move(*this).finish(keys.value());
}

// ---- Sender ----

BatchOtSender::BatchOtSender(BatchOtSender&&) noexcept = default;
BatchOtSender& BatchOtSender::operator=(BatchOtSender&&) noexcept = default;
BatchOtSender::~BatchOtSender() = default;

// b has its first byte's top bit cleared. Flag 1 gives b·6 on the curve and flag 0 gives b·3 on
// the twist, matching the receiver's bases.
BatchOtSender::BatchOtSender(const mpc::UcTag& tau, crypto::ChaCha8Rng& rng) : tau_(tau) {
  rng.fill(scalar_.span());
  scalar_[0] &= 0x7f;
  // b · 6 on the curve and b · 3 on the twist.
  std::array<detail::ProjectiveU, 2> pub = {
      detail::comb_multiply(detail::curve_base_table(), detail::twist_base_table(), scalar_.span(), 1),
      detail::comb_multiply(detail::curve_base_table(), detail::twist_base_table(), scalar_.span(), 0)};
  std::array<std::array<std::uint8_t, 32>, 2> bytes;
  detail::normalize_batch(pub, bytes);
  message_.b_curve.bytes = bytes[0];
  message_.b_twist.bytes = bytes[1];
  secure_wipe(pub.data(), sizeof pub);
}

Result<void, OtMessageError> BatchOtSender::accept(BatchOtPrograms programs) {
  LUMENAR_ASSERT(out_ == nullptr, "Should never accept programs twice");
  // Exactly kProgramsSize bytes are needed for the 32·i reads in derive_keys.
  if (programs.programs.size() != kProgramsSize) {
    return Err(OtMessageError(OtMessageError::InvalidMessageSizeError));
  }
  programs_ = std::move(programs);
  // A non-null out_ marks the programs as accepted.
  out_ = std::make_unique<BaseOtSenderKeys>();
  return {};
}

void BatchOtSender::derive_keys(std::size_t begin, std::size_t end) {
  LUMENAR_ASSERT(out_ != nullptr && begin <= end && end <= kBatchOtCount,
                 "Should never derive keys before accepting the programs, or out of the batch");
  const mpc::UcTag id = id_tag(tau_);
  // Two multiplications per OT, so each piece holds kPiece / 2 OTs and their 16 products share one
  // normalization.
  constexpr std::size_t kOts = kPiece / 2;
  for (std::size_t first = begin; first < end; first += kOts) {
    const std::size_t n = std::min(kOts, end - first);
    std::array<detail::ProjectiveU, kPiece> shared;
    std::array<std::array<std::uint8_t, 32>, kPiece> dh;
    std::array<std::array<std::uint8_t, 32>, kPiece> scalars;
    std::array<std::array<std::uint8_t, 32>, kPiece> opened;
    // D_c = b · m_c for both choices, m_c the program opened under K_c.
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = first + k;
      const PopfKeys keys = eke_popf(tau_, i);
      const std::span<const std::uint8_t, 32> program(programs_.programs.data() + 32 * i, 32);
      // Opening with the receiver's choice gives back A_i, so b·A_i equals a_i·B on the same
      // curve. The other opening gives an unrelated point.
      opened[2 * k] = popf_evaluate(keys, program, 0);
      opened[2 * k + 1] = popf_evaluate(keys, program, 1);
      std::copy(scalar_.begin(), scalar_.end(), scalars[2 * k].begin());
      std::copy(scalar_.begin(), scalar_.end(), scalars[2 * k + 1].begin());
    }
    // The opened points are arbitrary, so the ladder is used rather than fixed-base combs.
    detail::ladder_batch(std::span(scalars.data(), 2 * n), std::span(opened.data(), 2 * n),
                         std::span(shared.data(), 2 * n));
    secure_wipe(scalars.data(), sizeof scalars);
    detail::normalize_batch(std::span(shared.data(), 2 * n), std::span(dh.data(), 2 * n));
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = first + k;
      const auto tags = index_tags(id, static_cast<std::uint32_t>(i));
      // key0 and key1 use the two choice tags, matching the tag the receiver picks by c_i.
      derive_key_into(tags[0], dh[2 * k], out_->keys[i].key0);
      derive_key_into(tags[1], dh[2 * k + 1], out_->keys[i].key1);
    }
    secure_wipe(shared.data(), sizeof shared);
    secure_wipe(dh.data(), sizeof dh);
  }
}

// The output takes its batch hash over the sender's own keys and the accepted programs, and the
// scalar b is wiped.
BaseOtSenderKeys BatchOtSender::take_output() && {
  LUMENAR_ASSERT(out_ != nullptr, "Should never take an output before accepting the programs");
  BaseOtSenderKeys out = std::move(*out_);
  out.batch_hash = batch_hash(message_.b_curve.bytes, message_.b_twist.bytes, programs_.programs);
  out_.reset();
  scalar_.wipe();
  return out;
}

Result<BaseOtSenderKeys, OtMessageError> BatchOtSender::finish(const BatchOtPrograms& programs) && {
  LUMENAR_TRY(accept(programs));
  derive_keys(0, kBatchOtCount);
  return std::move(*this).take_output();
}

Result<BaseOtSenderKeys, OtMessageError> BatchOtSender::finish_payload(std::span<const std::uint8_t> payload) && {
  auto programs = pellam::decode_message<BatchOtPrograms>(payload);
  if (!programs.ok()) return Err(decode_failure(programs.error()));
  return std::move(*this).finish(programs.value());
}

}  // namespace lumenar::ecdsa::ot

namespace lumenar::pellam {

Result<ecdsa::ot::CurveU, PellamError> Codec<ecdsa::ot::CurveU>::read(Reader& r) {
  const auto bytes = LUMENAR_TRY(r.fixed<32>());
  // A CurveU must map to Edwards; reading enforces the same split that accept() checks.
  if (!ecdsa::ot::converts_to_edwards_vartime(bytes)) return Err(PellamError::custom(ecdsa::ot::kWrongCurve));
  ecdsa::ot::CurveU out;
  std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  return out;
}

Result<ecdsa::ot::TwistU, PellamError> Codec<ecdsa::ot::TwistU>::read(Reader& r) {
  const auto bytes = LUMENAR_TRY(r.fixed<32>());
  // A TwistU must not map to Edwards.
  if (ecdsa::ot::converts_to_edwards_vartime(bytes)) return Err(PellamError::custom(ecdsa::ot::kWrongCurve));
  ecdsa::ot::TwistU out;
  std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  return out;
}

}  // namespace lumenar::pellam

// Batch base OT: the receiver hides each of its 128 public keys under the
// POPF key of its choice bit; the sender's one key pair serves every OT.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "base/secret.hpp"
#include "crypto/aead.hpp"
#include "ecdsa/base_ot.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::ecdsa::ot {

namespace {

constexpr std::array<std::uint8_t, 32> kCurveBase = {6};
constexpr std::array<std::uint8_t, 32> kTwistBase = {3};
constexpr std::array<std::uint8_t, 12> kPopfNonce = {0x24, 0x24, 0x24, 0x24, 0x24, 0x24,
                                                     0x24, 0x24, 0x24, 0x24, 0x24, 0x24};

const crypto::Blake3& tag_hasher() {
  static const crypto::Blake3 h = crypto::Blake3::derive_key(mpc::kUcTagContext);
  return h;
}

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
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                              static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
  const mpc::UcTag bit = child(child(id, le), kBit);
  const std::uint8_t zero = 0;
  const std::uint8_t one = 1;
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

void derive_key_into(const mpc::UcTag& tag, std::span<const std::uint8_t, 32> dh, SecretArray<32>& out) {
  crypto::Blake3 h = key_hasher();
  h.update(tag);
  h.update(dh);
  const crypto::Digest32 d = h.finalize();
  std::copy(d.begin(), d.end(), out.begin());
}

// Copies `b` over `a` when bit is 1.
void select_into(std::span<std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b, std::uint8_t bit) {
  const auto mask = static_cast<std::uint8_t>(0 - bit);
  for (std::size_t i = 0; i < 32; ++i) a[i] = static_cast<std::uint8_t>(a[i] ^ (mask & (a[i] ^ b[i])));
}

OtMessageError decode_failure(pellam::PellamError e) {
  return OtMessageError::make<OtMessageError::CommunicationError>(BoxedError(e));
}

}  // namespace

mpc::UcTag ot_tag(const mpc::UcTag& tau, std::uint32_t index, std::uint8_t choice) {
  return index_tags(id_tag(tau), index)[choice & 1];
}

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

std::array<std::uint8_t, 32> popf_evaluate(const PopfKeys& keys, std::span<const std::uint8_t, 32> data,
                                           std::uint8_t bit) {
  SecretArray<32> key(keys.k0);
  select_into(key.span(), keys.k1, bit & 1);
  std::array<std::uint8_t, 32> out;
  std::copy(data.begin(), data.end(), out.begin());
  crypto::chacha20_xor(key.span(), kPopfNonce, 0, out);
  return out;
}

crypto::Digest32 batch_hash(std::span<const std::uint8_t, 32> b_curve, std::span<const std::uint8_t, 32> b_twist,
                            std::span<const std::uint8_t> programs) {
  crypto::Blake3 h = crypto::Blake3::derive_key(kBatchHashContext);
  h.update(b_curve);
  h.update(b_twist);
  h.update(programs);
  return h.finalize();
}

// ---- Receiver ----

BatchOtReceiver::BatchOtReceiver(const mpc::UcTag& tau, crypto::ChaCha8Rng& rng) : tau_(tau) {
  message_.programs.resize(kProgramsSize);
  for (std::size_t i = 0; i < kBatchOtCount; ++i) {
    const PopfKeys keys = eke_popf(tau_, i);
    rng.fill(scalars_[i].span());
    scalars_[i][0] &= 0x7f;
    on_curve_[i] = static_cast<std::uint8_t>(rng.next_u32() >> 31);
    std::array<std::uint8_t, 32> base = kTwistBase;
    select_into(base, kCurveBase, on_curve_[i]);
    SecretArray<32> pub(montgomery_ladder(scalars_[i].span(), base));
    choices_[i] = static_cast<std::uint8_t>(rng.next_u32() >> 31);
    const auto program = popf_evaluate(keys, pub.span(), choices_[i]);
    std::memcpy(message_.programs.data() + 32 * i, program.data(), 32);
  }
}

Result<BaseOtReceiverOutput, OtMessageError> BatchOtReceiver::finish(const BatchOtPublicKeys& keys) && {
  // Decoding checked both points already; a record built by hand is held to the same rule.
  if (!converts_to_edwards(keys.b_curve.bytes) || converts_to_edwards(keys.b_twist.bytes)) {
    return Err(decode_failure(pellam::PellamError::custom(kWrongCurve)));
  }
  BaseOtReceiverOutput out;
  const mpc::UcTag id = id_tag(tau_);
  for (std::size_t i = 0; i < kBatchOtCount; ++i) {
    SecretArray<32> point(keys.b_twist.bytes);
    select_into(point.span(), keys.b_curve.bytes, on_curve_[i]);
    SecretArray<32> dh(montgomery_ladder(scalars_[i].span(), point.span()));
    const auto tags = index_tags(id, static_cast<std::uint32_t>(i));
    // Both tags are public; pick the chosen one by mask.
    mpc::UcTag tag = tags[0];
    select_into(tag, tags[1], choices_[i]);
    derive_key_into(tag, dh.span(), out.records[i].key);
    out.records[i].choice = choices_[i];
  }
  out.batch_hash = batch_hash(keys.b_curve.bytes, keys.b_twist.bytes, message_.programs);
  for (auto& s : scalars_) s.wipe();
  secure_wipe(choices_.data(), choices_.size());
  secure_wipe(on_curve_.data(), on_curve_.size());
  return out;
}

Result<BaseOtReceiverOutput, OtMessageError> BatchOtReceiver::finish_payload(
    std::span<const std::uint8_t> payload) && {
  auto keys = pellam::decode_message<BatchOtPublicKeys>(payload);
  if (!keys.ok()) return Err(decode_failure(keys.error()));
  return std::move(*this).finish(keys.value());
}

// ---- Sender ----

BatchOtSender::BatchOtSender(const mpc::UcTag& tau, crypto::ChaCha8Rng& rng) : tau_(tau) {
  rng.fill(scalar_.span());
  scalar_[0] &= 0x7f;
  message_.b_curve.bytes = montgomery_ladder(scalar_.span(), kCurveBase);
  message_.b_twist.bytes = montgomery_ladder(scalar_.span(), kTwistBase);
}

Result<BaseOtSenderKeys, OtMessageError> BatchOtSender::finish(const BatchOtPrograms& programs) && {
  if (programs.programs.size() != kProgramsSize) {
    return Err(OtMessageError(OtMessageError::InvalidMessageSizeError));
  }
  BaseOtSenderKeys out;
  const mpc::UcTag id = id_tag(tau_);
  for (std::size_t i = 0; i < kBatchOtCount; ++i) {
    const PopfKeys keys = eke_popf(tau_, i);
    const std::span<const std::uint8_t, 32> program(programs.programs.data() + 32 * i, 32);
    const auto tags = index_tags(id, static_cast<std::uint32_t>(i));
    const auto m0 = popf_evaluate(keys, program, 0);
    const auto m1 = popf_evaluate(keys, program, 1);
    SecretArray<32> d0(montgomery_ladder(scalar_.span(), m0));
    SecretArray<32> d1(montgomery_ladder(scalar_.span(), m1));
    derive_key_into(tags[0], d0.span(), out.keys[i].key0);
    derive_key_into(tags[1], d1.span(), out.keys[i].key1);
  }
  out.batch_hash = batch_hash(message_.b_curve.bytes, message_.b_twist.bytes, programs.programs);
  scalar_.wipe();
  return out;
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
  if (!ecdsa::ot::converts_to_edwards(bytes)) return Err(PellamError::custom(ecdsa::ot::kWrongCurve));
  ecdsa::ot::CurveU out;
  std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  return out;
}

Result<ecdsa::ot::TwistU, PellamError> Codec<ecdsa::ot::TwistU>::read(Reader& r) {
  const auto bytes = LUMENAR_TRY(r.fixed<32>());
  if (ecdsa::ot::converts_to_edwards(bytes)) return Err(PellamError::custom(ecdsa::ot::kWrongCurve));
  ecdsa::ot::TwistU out;
  std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  return out;
}

}  // namespace lumenar::pellam

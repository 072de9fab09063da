// Random vector OLE: per OT row j the sender holds pad0[j] and pad1[j], the
// receiver pad{β_j}[j]; the gadget vector turns the 512 choice bits into b.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/secret.hpp"
#include "ecdsa/rvole.hpp"
#include "pellam/pellam.hpp"
#include "rvole/gadget.hpp"
#include "rvole/scalar_n.hpp"

namespace lumenar::ecdsa::rvole {

using detail::U256;
using detail::Wide;

namespace {

U256 to_u256(const ScalarWords& s) { return U256{{s.w[0], s.w[1], s.w[2], s.w[3]}}; }
ScalarWords to_words(const U256& u) { return ScalarWords{{u.w[0], u.w[1], u.w[2], u.w[3]}}; }

U256 from_scalar(const crypto::Scalar& s) {
  SecretArray<32> bytes;
  s.write_bytes(bytes.span());
  return detail::load_be(bytes.data());
}

crypto::Scalar to_scalar(const U256& u) {
  SecretArray<32> bytes;
  detail::store_be(bytes.data(), u);
  auto s = crypto::Scalar::from_bytes(bytes.span());
  LUMENAR_ASSERT(s.has_value(), "A reduced scalar is below n. Bug!");
  return std::move(*s);
}

const crypto::Blake3& theta_hasher() {
  static const crypto::Blake3 h = crypto::Blake3::derive_key(kThetaContext);
  return h;
}
const crypto::Blake3& binary_hasher() {
  static const crypto::Blake3 h = crypto::Blake3::derive_key(kBinaryContext);
  return h;
}

// The first w scalars of a seed's stream, each reduced by one subtraction;
// the stream is read 64 bytes (two scalars) at a time.
void stream_row(std::span<const std::uint8_t, 16> seed, std::size_t w, ScalarMatrix& out, std::size_t j) {
  const crypto::Blake3 stream = ote::ot_ext_prg_v1(seed);
  std::array<std::uint8_t, 64> chunk;
  for (std::size_t u = 0; u < w; u += 2) {
    stream.finalize_xof(chunk, 32 * u);
    out.at(j, u) = to_words(detail::reduce_once(detail::load_be(chunk.data())));
    if (u + 1 < w) out.at(j, u + 1) = to_words(detail::reduce_once(detail::load_be(chunk.data() + 32)));
  }
  secure_wipe(chunk.data(), chunk.size());
}

std::vector<std::pair<U256, U256>> theta_limbs(const mpc::UcTag& tag, std::span<const std::uint8_t> corrections,
                                               std::size_t w) {
  LUMENAR_ASSERT(w >= 2, "The theta oracle needs a width of at least 2. Bug!");
  crypto::Blake3 h = theta_hasher();
  h.update(tag);
  h.update(corrections);
  std::vector<std::pair<U256, U256>> out(w - 2);
  std::array<std::uint8_t, 64> chunk;
  for (std::size_t i = 0; i + 2 < w; ++i) {
    h.finalize_xof(chunk, 64 * i);
    out[i] = {detail::reduce_once(detail::load_be(chunk.data())),
              detail::reduce_once(detail::load_be(chunk.data() + 32))};
  }
  return out;
}

// The binary oracle over μ as its values come: the tag, then every value
// 32 bytes big-endian, hashed in pieces rather than from one 32 KiB buffer.
class MuStream {
 public:
  explicit MuStream(const mpc::UcTag& tag) : hash_(binary_hasher()) { hash_.update(tag); }
  MuStream(const MuStream&) = delete;
  MuStream& operator=(const MuStream&) = delete;
  ~MuStream() { secure_wipe(piece_.data(), piece_.size()); }

  void push(const U256& v) {
    detail::store_be(piece_.data() + used_, v);
    used_ += 32;
    if (used_ == piece_.size()) flush();
  }
  crypto::Digest32 finish() {
    flush();
    return hash_.finalize();
  }

 private:
  void flush() {
    hash_.update(std::span<const std::uint8_t>(piece_.data(), used_));
    used_ = 0;
  }
  crypto::Blake3 hash_;
  std::array<std::uint8_t, 32 * 64> piece_{};
  std::size_t used_ = 0;
};

U256 gadget_product(const ScalarMatrix& m, std::size_t col) {
  Wide acc;
  for (std::size_t j = 0; j < kRows; ++j) acc.add_product(to_u256(m.at(j, col)), detail::kGadget[j]);
  return acc.reduce();
}

}  // namespace

// ---- Gadget ----

std::span<const std::uint8_t, kRows * 32> rvole_gadget_bytes() noexcept { return detail::gadget_bytes(); }

crypto::Scalar rvole_gadget(std::size_t j) {
  LUMENAR_ASSERT(j < kRows, "Gadget index out of range. Bug!");
  return to_scalar(detail::kGadget[j]);
}

crypto::Scalar ScalarMatrix::scalar(std::size_t row, std::size_t col) const { return to_scalar(to_u256(at(row, col))); }

crypto::Scalar rvole_gadget_product(const ScalarMatrix& m, std::size_t col, std::size_t r0, std::size_t r1) {
  if (r0 >= r1) return crypto::Scalar::zero();
  const std::size_t end = std::min(r1, r0 + kRows);
  Wide acc;
  for (std::size_t r = r0; r < end; ++r) acc.add_product(to_u256(m.at(r, col)), detail::kGadget[r - r0]);
  return to_scalar(acc.reduce());
}

// ---- Oracles ----

std::vector<std::pair<crypto::Scalar, crypto::Scalar>> rvole_theta_ro(const mpc::UcTag& tag,
                                                                      std::span<const std::uint8_t> corrections,
                                                                      std::size_t w) {
  if (w < 2) return {};
  const auto limbs = theta_limbs(tag, corrections, w);
  std::vector<std::pair<crypto::Scalar, crypto::Scalar>> out;
  out.reserve(limbs.size());
  for (const auto& [a, b] : limbs) out.emplace_back(to_scalar(a), to_scalar(b));
  return out;
}

crypto::Digest32 rvole_binary_ro(const mpc::UcTag& tag, std::span<const std::uint8_t> mu) {
  crypto::Blake3 h = binary_hasher();
  h.update(tag);
  h.update(mu);
  return h.finalize();
}

Result<RvoleMessage, pellam::PellamError> decode_rvole_round_message(std::span<const std::uint8_t> payload) {
  return pellam::decode_message<RvoleMessage>(payload);
}

// ---- Initialisation ----

RvoleSenderPadsBuilder::RvoleSenderPadsBuilder(ote::OteSenderRows& rows, std::size_t m)
    : seeds_(2 * kRows), pads_{ScalarMatrix(kRows, m + 2), ScalarMatrix(kRows, m + 2)} {
  ote::OteSenderRow row;
  std::size_t j = 0;
  while (rows.next(row)) {
    LUMENAR_ASSERT(j < kRows, "More OT rows than the gadget has entries. Bug!");
    seeds_[2 * j] = row.seed0;
    seeds_[2 * j + 1] = row.seed1;
    ++j;
  }
  LUMENAR_ASSERT(j == kRows, "An RVOLE initialisation must read exactly 512 rows. Bug!");
}

void RvoleSenderPadsBuilder::expand(std::size_t begin, std::size_t end) {
  LUMENAR_ASSERT(begin <= end && end <= kRows, "Pad rows out of range. Bug!");
  const std::size_t w = pads_.pad0.cols();
  for (std::size_t j = begin; j < end; ++j) {
    stream_row(seeds_[2 * j].span(), w, pads_.pad0, j);
    stream_row(seeds_[2 * j + 1].span(), w, pads_.pad1, j);
  }
}

RvoleSenderPads RvoleSenderPadsBuilder::take() && { return std::move(pads_); }

RvoleReceiverPadsBuilder::RvoleReceiverPadsBuilder(ote::OteReceiverRows& rows, std::size_t m) : seeds_(kRows) {
  pads_.chosen = ScalarMatrix(kRows, m + 2);
  ote::OteReceiverRow row;
  std::size_t j = 0;
  Wide b;
  while (rows.next(row)) {
    LUMENAR_ASSERT(j < kRows, "More OT rows than the gadget has entries. Bug!");
    pads_.beta[j] = row.choice & 1;
    seeds_[j] = row.seed;
    b.add_value(detail::and_bit(detail::kGadget[j], pads_.beta[j]));
    ++j;
  }
  LUMENAR_ASSERT(j == kRows, "An RVOLE initialisation must read exactly 512 rows. Bug!");
  U256 sum = b.reduce();
  pads_.b = to_scalar(sum);
  secure_wipe(&sum, sizeof sum);
  secure_wipe(&b, sizeof b);
}

void RvoleReceiverPadsBuilder::expand(std::size_t begin, std::size_t end) {
  LUMENAR_ASSERT(begin <= end && end <= kRows, "Pad rows out of range. Bug!");
  const std::size_t w = pads_.chosen.cols();
  for (std::size_t j = begin; j < end; ++j) stream_row(seeds_[j].span(), w, pads_.chosen, j);
}

RvoleReceiverPads RvoleReceiverPadsBuilder::take() && { return std::move(pads_); }

RvoleSenderPads rvole_sender_pads(ote::OteSenderRows& rows, std::size_t m) {
  RvoleSenderPadsBuilder builder(rows, m);
  builder.expand(0, kRows);
  return std::move(builder).take();
}

RvoleReceiverPads rvole_receiver_pads(ote::OteReceiverRows& rows, std::size_t m) {
  RvoleReceiverPadsBuilder builder(rows, m);
  builder.expand(0, kRows);
  return std::move(builder).take();
}

// ---- Round ----

std::vector<crypto::Scalar> rvole_sender_input(std::span<const crypto::Scalar> k,
                                               std::span<const crypto::Scalar> zeta) {
  const std::size_t count = std::min(k.size(), zeta.size());
  std::vector<crypto::Scalar> x;
  x.reserve(2 * count);
  for (std::size_t p = 0; p < count; ++p) {
    x.push_back(k[p]);
    x.push_back(zeta[p]);
  }
  return x;
}

Result<RvoleSenderRound, pellam::PellamWriteError> random_vole(RvoleSenderPads&& pads,
                                                               std::span<const crypto::Scalar> x,
                                                               const mpc::UcTag& tag, crypto::ChaCha8Rng& rng) {
  RvoleSenderPads own = std::move(pads);
  const std::size_t m = x.size();
  const std::size_t w = m + 2;
  LUMENAR_ASSERT(own.pad0.cols() == w && own.pad1.cols() == w, "RVOLE pads do not match the input width. Bug!");
  LUMENAR_ASSERT(own.pad0.rows() == kRows && own.pad1.rows() == kRows, "RVOLE pads must have 512 rows. Bug!");
  const std::size_t count = kRows * w;
  if (w > std::numeric_limits<std::uint32_t>::max() || count > std::numeric_limits<std::uint32_t>::max()) {
    return Err(pellam::PellamWriteError::custom(pellam::kLengthTooLarge));
  }

  RvoleSenderRound out;
  out.c.reserve(m);
  for (std::size_t i = 0; i < m; ++i) out.c.push_back(to_scalar(detail::neg(gadget_product(own.pad0, i))));

  const crypto::Scalar check0 = crypto::Scalar::random(rng);
  const crypto::Scalar check1 = crypto::Scalar::random(rng);
  std::vector<U256, WipingAllocator<U256>> xe(w);
  for (std::size_t i = 0; i < m; ++i) xe[i] = from_scalar(x[i]);
  xe[m] = from_scalar(check0);
  xe[m + 1] = from_scalar(check1);

  RvoleMessage& msg = out.message;
  msg.width = static_cast<std::uint32_t>(w);
  msg.corrections.resize(32 * count);
  for (std::size_t j = 0; j < kRows; ++j) {
    for (std::size_t u = 0; u < w; ++u) {
      const U256 tau = detail::sub(detail::add(xe[u], to_u256(own.pad0.at(j, u))), to_u256(own.pad1.at(j, u)));
      detail::store_be(msg.corrections.data() + 32 * (j * w + u), tau);
    }
  }

  const auto theta = theta_limbs(tag, msg.corrections, w);
  for (std::size_t e = 0; e < 2; ++e) {
    Wide eta;
    eta.add_value(xe[m + e]);
    for (std::size_t i = 0; i < m; ++i) eta.add_product(e == 0 ? theta[i].first : theta[i].second, xe[i]);
    detail::store_be(e == 0 ? msg.eta0.data() : msg.eta1.data(), eta.reduce());
  }

  MuStream mu(tag);
  for (std::size_t j = 0; j < kRows; ++j) {
    for (std::size_t e = 0; e < 2; ++e) {
      Wide acc;
      acc.add_value(to_u256(own.pad0.at(j, m + e)));
      for (std::size_t i = 0; i < m; ++i) {
        acc.add_product(e == 0 ? theta[i].first : theta[i].second, to_u256(own.pad0.at(j, i)));
      }
      mu.push(acc.reduce());
    }
  }
  msg.digest = mu.finish();
  return out;
}

Result<std::vector<crypto::Scalar>, BaseOtError> rvole_receiver_round(RvoleReceiverPads&& pads,
                                                                      const mpc::UcTag& tag,
                                                                      const RvoleMessage& message) {
  RvoleReceiverPads own = std::move(pads);
  const std::size_t w = own.chosen.cols();
  LUMENAR_ASSERT(w >= 2 && own.chosen.rows() == kRows, "RVOLE receiver pads of the wrong shape. Bug!");
  const std::size_t m = w - 2;
  // Shape first, before any hashing: N / w (rounded down) full rows of width w.
  const std::size_t count = message.count();
  if (message.width != w || message.corrections.size() % 32 != 0 || count / w != kRows) {
    return Err(BaseOtError(BaseOtError::InvalidMessage));
  }

  const auto theta = theta_limbs(tag, message.corrections, w);
  const auto tau = [&](std::size_t j, std::size_t u) {
    return detail::reduce_once(detail::load_be(message.corrections.data() + 32 * (j * w + u)));
  };
  const U256 eta[2] = {detail::reduce_once(detail::load_be(message.eta0.data())),
                       detail::reduce_once(detail::load_be(message.eta1.data()))};

  // Row by row: W[j] = chosen[j] + β_j τ[j] feeds μ'[j] and the gadget
  // products of d at once, so W is never stored whole.
  std::vector<U256, WipingAllocator<U256>> w_row(m);
  std::vector<Wide, WipingAllocator<Wide>> d_sums(m);
  MuStream mu(tag);
  for (std::size_t j = 0; j < kRows; ++j) {
    const std::uint64_t beta = own.beta[j] & 1;
    for (std::size_t i = 0; i < m; ++i) {
      w_row[i] = detail::add(to_u256(own.chosen.at(j, i)), detail::and_bit(tau(j, i), beta));
      d_sums[i].add_product(w_row[i], detail::kGadget[j]);
    }
    for (std::size_t e = 0; e < 2; ++e) {
      const U256 z = detail::add(to_u256(own.chosen.at(j, m + e)), detail::and_bit(tau(j, m + e), beta));
      Wide acc;
      acc.add_value(detail::sub(z, detail::and_bit(eta[e], beta)));
      for (std::size_t i = 0; i < m; ++i) acc.add_product(e == 0 ? theta[i].first : theta[i].second, w_row[i]);
      mu.push(acc.reduce());
    }
  }
  const crypto::Digest32 digest = mu.finish();
  // Made in full; only the outcome, which ends the session for all to see, is public.
  if (!declassified(constant_time_equal(digest, message.digest))) return Err(BaseOtError(BaseOtError::CheckFailed));

  std::vector<crypto::Scalar> d;
  d.reserve(m);
  for (std::size_t i = 0; i < m; ++i) d.push_back(to_scalar(d_sums[i].reduce()));
  return d;
}

Result<std::vector<crypto::Scalar>, BaseOtError> rvole_receiver_round_payload(RvoleReceiverPads&& pads,
                                                                              const mpc::UcTag& tag,
                                                                              std::span<const std::uint8_t> payload) {
  auto message = decode_rvole_round_message(payload);
  if (!message.ok()) {
    RvoleReceiverPads dropped = std::move(pads);
    return Err(BaseOtError::make<BaseOtError::CommError>(BoxedError(message.error())));
  }
  return rvole_receiver_round(std::move(pads), tag, message.value());
}

}  // namespace lumenar::ecdsa::rvole

namespace lumenar::pellam {

Result<void, PellamWriteError> Codec<ecdsa::rvole::RvoleMessage>::write(Writer& w,
                                                                       const ecdsa::rvole::RvoleMessage& v) {
  const std::uint32_t width = v.width;
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                              static_cast<std::uint8_t>(width >> 16), static_cast<std::uint8_t>(width >> 24)};
  w.bytes(le);
  LUMENAR_TRY(w.compact(v.count()));
  w.bytes(std::span<const std::uint8_t>(v.corrections.data(), 32 * v.count()));
  w.bytes(v.eta0);
  w.bytes(v.eta1);
  w.bytes(v.digest);
  return {};
}

Result<ecdsa::rvole::RvoleMessage, PellamError> Codec<ecdsa::rvole::RvoleMessage>::read(Reader& r) {
  namespace d = ecdsa::rvole::detail;
  ecdsa::rvole::RvoleMessage out;
  const auto width = LUMENAR_TRY(r.fixed<4>());
  out.width = static_cast<std::uint32_t>(width[0]) | (static_cast<std::uint32_t>(width[1]) << 8) |
              (static_cast<std::uint32_t>(width[2]) << 16) | (static_cast<std::uint32_t>(width[3]) << 24);
  const std::uint32_t count = LUMENAR_TRY(r.compact());
  LUMENAR_TRY(r.charge(count, 32));
  // Scalar by scalar, as a sequential decoder meets them: an invalid scalar
  // before the end of the input is reported as such, a short input as OutOfBounds.
  const std::size_t available = std::min<std::size_t>(count, r.remaining() / 32);
  out.corrections.reserve(32 * available);
  for (std::size_t i = 0; i < available; ++i) {
    const auto bytes = LUMENAR_TRY(r.fixed<32>());
    if (!d::below_n(d::load_be(bytes.data()))) return Err(PellamError::custom(kInvalidScalar));
    out.corrections.insert(out.corrections.end(), bytes.begin(), bytes.end());
  }
  if (available < count) return Err(PellamError::out_of_bounds());
  for (auto* field : {&out.eta0, &out.eta1}) {
    const auto bytes = LUMENAR_TRY(r.fixed<32>());
    if (!d::below_n(d::load_be(bytes.data()))) return Err(PellamError::custom(kInvalidScalar));
    std::copy(bytes.begin(), bytes.end(), field->begin());
  }
  const auto digest = LUMENAR_TRY(r.fixed<32>());
  std::copy(digest.begin(), digest.end(), out.digest.begin());
  return out;
}

}  // namespace lumenar::pellam

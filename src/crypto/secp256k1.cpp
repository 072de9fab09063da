#include "crypto/secp256k1.hpp"

#include <gmp.h>
#include <secp256k1_ecdh.h>

#include <algorithm>
#include <cstring>

#include "base/fatal.hpp"
#include "crypto/random.hpp"

namespace lumenar::crypto {
namespace {

// The group order n, big-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

// 2^256 mod n, big-endian.
constexpr std::array<std::uint8_t, 32> kTwoPow256ModN = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x45, 0x51, 0x23, 0x19, 0x50, 0xB7, 0x5F, 0xC4, 0x40, 0x2D, 0xA1, 0x73, 0x2F, 0xC9, 0xBE, 0xBF};

// Subtracts n from a big-endian value into `diff`; returns the final borrow,
// 1 exactly when the value is below n. No branch depends on the value.
std::uint8_t sub_order(const std::uint8_t* value, std::uint8_t* diff) noexcept {
  unsigned borrow = 0;
  for (int i = 31; i >= 0; --i) {
    unsigned d = unsigned{value[i]} - unsigned{kOrder[i]} - borrow;
    diff[i] = static_cast<std::uint8_t>(d);
    borrow = (d >> 8) & 1u;
  }
  return static_cast<std::uint8_t>(borrow);
}

std::uint8_t below_order(const std::uint8_t* value) noexcept {
  SecretArray<32> scratch;
  return sub_order(value, scratch.data());
}

// out = value mod n for any 256-bit value (2^256 < 2n, so one subtraction).
void reduce_once(const std::uint8_t* value, std::uint8_t* out) noexcept {
  SecretArray<32> diff;
  std::uint8_t below = sub_order(value, diff.data());
  std::uint8_t keep = static_cast<std::uint8_t>(0u - below);  // 0xFF: value < n
  for (int i = 0; i < 32; ++i) {
    out[i] = static_cast<std::uint8_t>((value[i] & keep) | (diff[i] & ~keep));
  }
}

// 0xFF when flag is 1, 0x00 when it is 0.
std::uint8_t mask_of(int flag) noexcept {
  return static_cast<std::uint8_t>(0u - static_cast<unsigned>(flag & 1));
}

void and_mask(SecretArray<32>& bytes, std::uint8_t mask) noexcept {
  for (auto& b : bytes) b &= mask;
}

// The library only reports misuse (null pointers); every call here passes
// valid pointers, so a report means a bug, which the failed return value
// already turns into an InternalError instead of the default abort.
void ignore_illegal(const char*, void*) {}

template <class Rng>
Scalar sample(Rng&& fill) {
  SecretArray<32> candidate;
  for (;;) {
    fill(candidate.span());
    // A rejection happens with probability below 2^-127 and says nothing
    // about the value finally kept.
    if (declassified(below_order(candidate.data()))) {
      auto s = Scalar::from_bytes(candidate.span());
      LUMENAR_ASSERT(s.has_value(), "A scalar below n must decode. Bug!");
      return *s;
    }
  }
}

}  // namespace

const secp256k1_context* secp256k1_ctx() {
  static secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    LUMENAR_ASSERT(c != nullptr, "Can't fail: secp256k1 context creation");
    secp256k1_context_set_illegal_callback(c, ignore_illegal, nullptr);
    // Blinds the generator multiplication against side channels.
    SecretArray<32> seed;
    os_random(seed.span());
    LUMENAR_ASSERT(secp256k1_context_randomize(c, seed.data()) == 1,
                   "Can't fail: secp256k1 context randomisation");
    return c;
  }();
  return ctx;
}

// ---------------------------------------------------------------------------
// Scalar

Scalar Scalar::from_u64(std::uint64_t value) {
  Scalar s;
  for (int i = 0; i < 8; ++i) {
    s.bytes_[31 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return s;
}

std::optional<Scalar> Scalar::from_bytes(std::span<const std::uint8_t, 32> bytes) {
  // Whether the value decodes is the caller's to know.
  if (!declassified(below_order(bytes.data()))) return std::nullopt;
  Scalar s;
  std::copy(bytes.begin(), bytes.end(), s.bytes_.begin());
  return s;
}

Scalar Scalar::from_bytes_reduced(std::span<const std::uint8_t, 32> bytes) {
  Scalar s;
  reduce_once(bytes.data(), s.bytes_.data());
  return s;
}

Scalar Scalar::from_wide_bytes_reduced(std::span<const std::uint8_t, 64> bytes) {
  // hi * 2^256 + lo == hi * (2^256 mod n) + lo (mod n)
  static const Scalar kShift = *from_bytes(kTwoPow256ModN);
  Scalar hi = from_bytes_reduced(bytes.first<32>());
  Scalar lo = from_bytes_reduced(bytes.last<32>());
  return hi * kShift + lo;
}

Scalar Scalar::random() {
  return sample([](std::span<std::uint8_t, 32> out) { os_random(out); });
}

Scalar Scalar::random(ChaCha8Rng& rng) {
  return sample([&rng](std::span<std::uint8_t, 32> out) { rng.fill(out); });
}

void Scalar::write_bytes(std::span<std::uint8_t, 32> out) const {
  std::copy(bytes_.begin(), bytes_.end(), out.begin());
}

// The seckey functions refuse zero operands and zero results; they report
// that through their return value, which is folded in with masks so that
// no branch depends on the operands.
Scalar Scalar::operator+(const Scalar& rhs) const {
  Scalar r = *this;
  int ok = secp256k1_ec_seckey_tweak_add(secp256k1_ctx(), r.bytes_.data(), rhs.bytes_.data());
  // Failure: this is zero (the sum is rhs) or the sum is zero.
  and_mask(r.bytes_, mask_of(ok));
  std::uint8_t take_rhs = static_cast<std::uint8_t>(mask_of(is_zero() ? 1 : 0));
  for (std::size_t i = 0; i < 32; ++i) r.bytes_[i] |= rhs.bytes_[i] & take_rhs;
  return r;
}

Scalar Scalar::operator-(const Scalar& rhs) const { return *this + (-rhs); }

Scalar Scalar::operator*(const Scalar& rhs) const {
  Scalar r = *this;
  int ok = secp256k1_ec_seckey_tweak_mul(secp256k1_ctx(), r.bytes_.data(), rhs.bytes_.data());
  // Failure: one factor is zero, and so is the product.
  and_mask(r.bytes_, mask_of(ok));
  return r;
}

Scalar Scalar::operator-() const {
  Scalar r = *this;
  int ok = secp256k1_ec_seckey_negate(secp256k1_ctx(), r.bytes_.data());
  and_mask(r.bytes_, mask_of(ok));  // -0 = 0
  return r;
}

Scalar Scalar::invert() const {
  static_assert(GMP_NAIL_BITS == 0, "limbs without nails expected");
  constexpr std::size_t kLimbBytes = sizeof(mp_limb_t);
  constexpr mp_size_t kLimbs = 32 / kLimbBytes;
  static_assert(32 % kLimbBytes == 0);

  // Big-endian bytes to little-endian limbs.
  auto load = [](const std::uint8_t* be, mp_limb_t* limbs) {
    for (mp_size_t i = 0; i < kLimbs; ++i) {
      mp_limb_t v = 0;
      for (std::size_t j = 0; j < kLimbBytes; ++j) {
        v = (v << 8) | be[32 - (i + 1) * kLimbBytes + j];
      }
      limbs[i] = v;
    }
  };

  mp_limb_t a[kLimbs];
  mp_limb_t m[kLimbs];
  mp_limb_t r[kLimbs];
  constexpr std::size_t kScratch = 64;
  mp_limb_t scratch[kScratch];
  LUMENAR_ASSERT(static_cast<std::size_t>(mpn_sec_invert_itch(kLimbs)) <= kScratch,
                 "Scratch for the scalar inverse too small. Bug!");
  load(bytes_.data(), a);
  load(kOrder.data(), m);
  // Zero has no inverse: the call returns 0 and the mask below gives zero.
  int ok = mpn_sec_invert(r, a, m, kLimbs, 2 * 256, scratch);

  Scalar out;
  for (mp_size_t i = 0; i < kLimbs; ++i) {
    for (std::size_t j = 0; j < kLimbBytes; ++j) {
      out.bytes_[32 - (i + 1) * kLimbBytes + j] =
          static_cast<std::uint8_t>(r[i] >> (8 * (kLimbBytes - 1 - j)));
    }
  }
  and_mask(out.bytes_, mask_of(ok));
  secure_wipe(a, sizeof a);
  secure_wipe(r, sizeof r);
  secure_wipe(scratch, sizeof scratch);
  return out;
}

// ---------------------------------------------------------------------------
// Point

Point Point::from_raw(const secp256k1_pubkey& key) {
  Point p;
  p.key_ = key;
  p.identity_ = false;
  return p;
}

Point Point::generator() {
  static const Point g = mul_generator(Scalar::one());
  return g;
}

Point Point::mul_generator(const Scalar& k) {
  Point p;
  // Public, as the identity state of the product is.
  if (declassified(k.is_zero())) return p;
  const int ok = secp256k1_ec_pubkey_create(secp256k1_ctx(), &p.key_, k.data());
  // The product is a public value, as every point is (see operator*).
  declassify(&p.key_, sizeof p.key_);
  LUMENAR_ASSERT(declassified(ok) == 1, "Can't fail: generator multiplication by a non-zero scalar");
  p.identity_ = false;
  return p;
}

std::optional<Point> Point::from_compressed(std::span<const std::uint8_t, 33> bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
    return Point();
  }
  std::array<std::uint8_t, 33> buf;
  std::copy(bytes.begin(), bytes.end(), buf.begin());
  if (buf[0] == 0x05) buf[0] = 0x02;  // x-only: the point with even y
  if (buf[0] != 0x02 && buf[0] != 0x03) return std::nullopt;
  Point p;
  if (secp256k1_ec_pubkey_parse(secp256k1_ctx(), &p.key_, buf.data(), buf.size()) != 1) {
    return std::nullopt;
  }
  p.identity_ = false;
  return p;
}

std::optional<Point> Point::from_sec1(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  bool compressed = bytes.size() == 33 && (bytes[0] == 0x02 || bytes[0] == 0x03);
  bool uncompressed = bytes.size() == 65 && bytes[0] == 0x04;
  // The library would also take the hybrid 06/07 form, which is refused here.
  if (!compressed && !uncompressed) return std::nullopt;
  Point p;
  if (secp256k1_ec_pubkey_parse(secp256k1_ctx(), &p.key_, bytes.data(), bytes.size()) != 1) {
    return std::nullopt;
  }
  p.identity_ = false;
  return p;
}

std::array<std::uint8_t, 33> Point::to_compressed() const {
  std::array<std::uint8_t, 33> out{};
  if (identity_) return out;
  std::size_t len = out.size();
  LUMENAR_ASSERT(secp256k1_ec_pubkey_serialize(secp256k1_ctx(), out.data(), &len, &key_,
                                               SECP256K1_EC_COMPRESSED) == 1 &&
                     len == out.size(),
                 "Can't fail: compressed point serialisation");
  return out;
}

std::optional<std::array<std::uint8_t, 65>> Point::to_uncompressed() const {
  if (identity_) return std::nullopt;
  std::array<std::uint8_t, 65> out{};
  std::size_t len = out.size();
  LUMENAR_ASSERT(secp256k1_ec_pubkey_serialize(secp256k1_ctx(), out.data(), &len, &key_,
                                               SECP256K1_EC_UNCOMPRESSED) == 1 &&
                     len == out.size(),
                 "Can't fail: uncompressed point serialisation");
  return out;
}

Point Point::operator+(const Point& rhs) const {
  if (identity_) return rhs;
  if (rhs.identity_) return *this;
  const secp256k1_pubkey* terms[2] = {&key_, &rhs.key_};
  Point p;
  // The only failure left is a sum at infinity.
  if (secp256k1_ec_pubkey_combine(secp256k1_ctx(), &p.key_, terms, 2) == 1) p.identity_ = false;
  return p;
}

Point Point::operator-() const {
  Point p = *this;
  if (!identity_) {
    LUMENAR_ASSERT(secp256k1_ec_pubkey_negate(secp256k1_ctx(), &p.key_) == 1,
                   "Can't fail: point negation");
  }
  return p;
}

Point Point::operator-(const Point& rhs) const { return *this + (-rhs); }

namespace {

// The "hash" of secp256k1_ecdh that hands out the product itself, as an
// uncompressed SEC1 encoding, through `data`.
int uncompressed_product(unsigned char* /*output*/, const unsigned char* x32, const unsigned char* y32, void* data) {
  auto* out = static_cast<unsigned char*>(data);
  out[0] = 0x04;
  std::memcpy(out + 1, x32, 32);
  std::memcpy(out + 33, y32, 32);
  return 1;
}

}  // namespace

Point Point::operator*(const Scalar& k) const {
  // Whether the product is the identity is public: the type carries it as a
  // state that every later operation branches on.
  if (identity_ || declassified(k.is_zero())) return Point();
  // secp256k1_ecdh multiplies in time independent of the scalar;
  // secp256k1_ec_pubkey_tweak_mul does not (it takes the tweak as public).
  std::array<std::uint8_t, 65> product;
  std::array<std::uint8_t, 32> unused;
  const int ok = secp256k1_ecdh(secp256k1_ctx(), unused.data(), &key_, k.data(), uncompressed_product, product.data());
  // Points are public values: parsing, adding and encoding them is variable
  // time in their coordinates. Only the scalar is kept secret.
  declassify(product.data(), product.size());
  Point p;
  // A non-zero scalar below n times a point of prime order is never infinity.
  LUMENAR_ASSERT(
      declassified(ok) == 1 && secp256k1_ec_pubkey_parse(secp256k1_ctx(), &p.key_, product.data(), product.size()) == 1,
      "Can't fail: point multiplication by a non-zero scalar");
  p.identity_ = false;
  return p;
}

Point Point::mul_vartime(const Scalar& k) const {
  if (identity_ || k.is_zero()) return Point();
  Point p = *this;
  LUMENAR_ASSERT(secp256k1_ec_pubkey_tweak_mul(secp256k1_ctx(), &p.key_, k.data()) == 1,
                 "Can't fail: point multiplication by a non-zero scalar");
  return p;
}

Point Point::multi_mul_vartime(std::span<const Scalar> scalars, std::span<const Point> points) {
  LUMENAR_ASSERT(scalars.size() == points.size(),
                 "Should never multiply scalars and points of different counts");
  Point acc;
  for (std::size_t i = 0; i < scalars.size(); ++i) acc += points[i].mul_vartime(scalars[i]);
  return acc;
}

bool operator==(const Point& a, const Point& b) {
  if (a.identity_ || b.identity_) return a.identity_ == b.identity_;
  return secp256k1_ec_pubkey_cmp(secp256k1_ctx(), &a.key_, &b.key_) == 0;
}

}  // namespace lumenar::crypto

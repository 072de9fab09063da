/*
 * Tests the binary encoding by driving decodes from a table. Each row decodes hex input,
 * re-encodes the result and compares the hex, or else the error text. The rows cover compact
 * integers, budget limits, curve points and scalars, options, text, maps, variants and fixed
 * sizes. Further tests pin the error texts, the 2^32 length limit, nested round trips and
 * truncation, and how the budget adds up within one read. They also check that the hash, secret
 * and appending sinks get the bytes a plain buffer gets.
 */
#include "pellam/pellam.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "crypto/hash.hpp"
#include "pellam/curves.hpp"

namespace lumenar::pellam {
namespace {

using crypto::EdPoint;
using crypto::EdScalar;
using crypto::Point;
using crypto::Scalar;
using Bytes = std::vector<std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;

// Characters that are not hex digits are skipped, so spaces may group bytes, and a final unpaired
// digit is dropped. For example, "02 0100AA" gives the bytes 02 01 00 AA.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;  // spaces group bytes for reading
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// Gives uppercase output, so lowercase or spaced expectations must be normalised before they are
// compared.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string repeat(std::string_view hex, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += hex;
  return out;
}

// 32-byte big-endian scalar with a small value.
std::string be32(int v) { return repeat("00", 31) + to_hex(Bytes{static_cast<std::uint8_t>(v)}); }

// Three points and a scalar, declared to charge 296 bytes per element.
struct PointsAndScalar {
  Point a, b, c;
  Scalar s;
  // At 296 bytes per element, 4194304 / 296 rounds down to 14169. So a count of 14169 passes the
  // Limited budget, and 14170 (4194320 bytes) fails.
  static constexpr std::size_t pellam_heap_size = 296;
  LUMENAR_PELLAM_RECORD(PointsAndScalar, a, b, c, s)
};

// Decodes a T and describes it by its re-encoding, or by the error text.
template <class T>
std::string describe(std::span<const std::uint8_t> in, Budget budget) {
  // A success is reported as the re-encoding, not the input, so non-canonical inputs show their
  // normalised bytes. An 05 point prefix comes back as 02, and a repeated map key comes back once.
  auto value = decode<T>(in, budget);
  if (!value.ok()) return "error: " + value.error().to_string();
  auto again = encode(*value);
  if (!again.ok()) return "write error: " + again.error().to_string();
  EXPECT_EQ(again->size(), encoded_size(*value));
  return to_hex(*again);
}

// Compact integers are described by their value and their re-encoding.
std::string describe_compact(std::span<const std::uint8_t> in, Budget budget) {
  // A fresh Reader starts at position 0 with nothing charged. An accepted input must re-encode to
  // itself, since only shortest forms are read.
  Reader r(in, budget);
  auto v = r.compact();
  if (!v.ok()) return "error: " + v.error().to_string();
  Bytes out;
  Writer w(out);
  EXPECT_TRUE(w.compact(*v).ok());
  return std::to_string(*v) + " " + to_hex(out);
}

using Describe = std::string (*)(std::span<const std::uint8_t>, Budget);

struct Case {
  const char* what;
  Describe kind;
  std::string input;  // hex
  std::string expected;
  // Rows without a budget are read Unlimited, so an oversized count fails only when the bytes run
  // out.
  Budget budget = Budget::Unlimited;
};

// The secp256k1 values are written big-endian, as Scalar and Point read them; n - 1 is the largest
// scalar accepted.
constexpr const char* kN = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
constexpr const char* kNMinus1 = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140";
constexpr const char* kGx = "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798";
constexpr const char* kP = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F";
constexpr const char* kEdBase = "5866666666666666666666666666666666666666666666666666666666666666";
// The Ed25519 order is little-endian, so l - 1 differs from l in the first byte.
constexpr const char* kL = "EDD3F55C1A631258D69CF7A2DEF9DE1400000000000000000000000000000010";
constexpr const char* kLMinus1 = "ECD3F55C1A631258D69CF7A2DEF9DE1400000000000000000000000000000010";

TEST(PellamTest, EdgeCases) {
  const std::string oob = "error: Out of bounds";
  const std::string heap = "error: Heap size limit exceeded";
  const std::string varint = "error: Invalid varint encoding";
  // This is a count byte 02 and then scalars 1 and 2. The count-3 row drops the leading 02 and
  // puts 03 in front, so three scalars are promised but only two are present.
  const std::string two_scalars = "02" + be32(1) + be32(2);
  const std::string zeros33 = repeat("00", 33);
  // FE 00 00 02 is the count 0x020000 = 131072. 131072 scalars at 32 bytes charge exactly 4194304,
  // so the check passes and the read then runs out of bytes. One more scalar fails the check. FE
  // 00 00 40 is 4194304 plain bytes, and text is charged as a byte string.
  const auto L = Budget::Limited;

  // Map keys are checked by value, not by their encoded bytes. Key 1 (0100) before key 256 (0001)
  // is accepted. A repeated key keeps the later value, and a descending pair is refused.
  const std::vector<Case> cases = {
      // Compact integers: every value has exactly one encoding, its shortest.
      {"compact 0", describe_compact, "00", "0 00"},
      {"compact 251", describe_compact, "FB", "251 FB"},
      {"compact 252", describe_compact, "FCFC", "252 FCFC"},
      {"compact 255", describe_compact, "FCFF", "255 FCFF"},
      {"compact 256", describe_compact, "FD0001", "256 FD0001"},
      {"compact 65535", describe_compact, "FDFFFF", "65535 FDFFFF"},
      {"compact 65536", describe_compact, "FE000001", "65536 FE000001"},
      {"compact 2^24", describe_compact, "FF00000001", "16777216 FF00000001"},
      {"compact 2^32-1", describe_compact, "FFFFFFFFFF", "4294967295 FFFFFFFFFF"},
      {"compact FC 05 is too long", describe_compact, "FC05", varint},
      {"compact FD 10 00 is too long", describe_compact, "FD1000", varint},
      {"compact FE 00 01 00 is too long", describe_compact, "FE000100", varint},
      {"compact FF FF FF FF 00 is too long", describe_compact, "FFFFFFFF00", varint},
      {"compact value byte missing", describe_compact, "FD00", oob},
      {"compact of nothing", describe_compact, "", oob},

      // The budget is charged before any element is read.
      {"131072 scalars pass the heap check", describe<std::vector<Scalar>>, "FE000002" + be32(1), oob, L},
      {"131073 scalars fail it", describe<std::vector<Scalar>>, "FE010002" + be32(1), heap, L},
      {"131073 scalars without a budget", describe<std::vector<Scalar>>, "FE010002" + be32(1), oob},
      {"34952 points pass", describe<std::vector<Point>>, "FD8888", oob, L},
      {"34953 points fail", describe<std::vector<Point>>, "FD8988", heap, L},
      {"26214 Ed25519 points pass", describe<std::vector<EdPoint>>, "FD6666", oob, L},
      {"26215 Ed25519 points fail", describe<std::vector<EdPoint>>, "FD6766", heap, L},
      {"14169 point triples pass", describe<std::vector<PointsAndScalar>>, "FD5937", oob, L},
      {"14170 point triples fail", describe<std::vector<PointsAndScalar>>, "FD5A37", heap, L},
      {"4 MiB of bytes pass", describe<Bytes>, "FE000040", oob, L},
      {"4 MiB + 1 bytes fail", describe<Bytes>, "FE010040", heap, L},
      {"4 MiB + 1 text bytes fail", describe<std::string>, "FE010040", heap, L},
      {"count 3 holding 2 scalars", describe<std::vector<Scalar>>, "03" + two_scalars.substr(2), oob, L},
      {"two scalars 1 and 2", describe<std::vector<Scalar>>, two_scalars, two_scalars, L},

      // secp256k1 scalars and points.
      {"scalar n", describe<Scalar>, kN, "error: Invalid Scalar"},
      {"scalar n - 1", describe<Scalar>, kNMinus1, kNMinus1},
      {"scalar of 31 bytes", describe<Scalar>, repeat("00", 31), oob},
      {"point at infinity", describe<Point>, zeros33, zeros33},
      {"generator", describe<Point>, std::string("02") + kGx, std::string("02") + kGx},
      {"generator negated", describe<Point>, std::string("03") + kGx, std::string("03") + kGx},
      {"x-only form gives even y", describe<Point>, std::string("05") + kGx, std::string("02") + kGx},
      {"uncompressed prefix", describe<Point>, "04" + be32(1), "error: Invalid Compressed AffinePoint"},
      {"x not on the curve", describe<Point>, "02" + be32(5), "error: Invalid Compressed AffinePoint"},
      {"x equal to the field prime", describe<Point>, std::string("02") + kP, "error: Invalid Compressed AffinePoint"},
      {"zero prefix with an x", describe<Point>, std::string("00") + kGx, "error: Invalid Compressed AffinePoint"},
      {"point of 32 bytes", describe<Point>, std::string("02") + std::string(kGx).substr(2), oob},

      // Ed25519 scalars and points, X25519 keys.
      {"Ed25519 scalar l", describe<EdScalar>, kL, "error: Invalid Scalar"},
      {"Ed25519 scalar l - 1", describe<EdScalar>, kLMinus1, kLMinus1},
      {"Ed25519 base point", describe<EdPoint>, kEdBase, kEdBase},
      {"Ed25519 identity", describe<EdPoint>, "01" + repeat("00", 31), "01" + repeat("00", 31)},
      {"Ed25519 point of order 2", describe<EdPoint>, "EC" + repeat("FF", 30) + "7F", "error: Invalid EdwardsPoint"},
      {"Ed25519 base plus a torsion point", describe<EdPoint>, "95" + repeat("99", 31), "error: Invalid EdwardsPoint"},
      {"Ed25519 y equal to p", describe<EdPoint>, "ED" + repeat("FF", 30) + "7F", "error: Invalid EdwardsPoint"},
      {"X25519 base point", describe<X25519PublicKey>, "09" + repeat("00", 31), "09" + repeat("00", 31)},
      {"X25519 zero", describe<X25519PublicKey>, repeat("00", 32), "error: Invalid public key"},
      {"X25519 one", describe<X25519PublicKey>, "01" + repeat("00", 31), "error: Invalid public key"},
      {"X25519 order 8", describe<X25519PublicKey>,
       "E0EB7A7C3B41B8AE1656E3FAF19FC46ADA098DEB9C32B1FD866205165F49B800", "error: Invalid public key"},
      {"X25519 p - 1", describe<X25519PublicKey>, "EC" + repeat("FF", 30) + "7F", "error: Invalid public key"},

      // Options, texts, maps, enumerations.
      {"option tag 02", describe<std::optional<std::uint8_t>>, "0205", "error: Invalid discriminant"},
      {"option tag 252", describe<std::optional<std::uint8_t>>, "FCFC05", "error: Invalid discriminant"},
      {"option tag too long", describe<std::optional<std::uint8_t>>, "FC0105", varint},
      {"absent option", describe<std::optional<std::pair<Bytes32, Bytes32>>>, "00", "00"},
      {"present pair of 32-byte values", describe<std::optional<std::pair<Bytes32, Bytes32>>>,
       "01" + repeat("AB", 32) + repeat("CD", 32), "01" + repeat("AB", 32) + repeat("CD", 32)},
      {"present option, value missing", describe<std::optional<std::uint16_t>>, "0107", oob},
      {"text", describe<std::string>, "03E282AC", "03E282AC"},
      {"text with a bad byte", describe<std::string>, "02C328", "error: Invalid utf8 string"},
      {"text with a surrogate", describe<std::string>, "03EDA080", "error: Invalid utf8 string"},
      {"text with an overlong slash", describe<std::string>, "02C0AF", "error: Invalid utf8 string"},
      {"text cut in a character", describe<std::string>, "02E282", "error: Invalid utf8 string"},
      {"map with keys 2 then 1", describe<std::map<std::uint16_t, std::uint8_t>>, "02 0200AA 0100BB",
       "error: Collection is not sorted"},
      {"map with keys 1 then 1", describe<std::map<std::uint16_t, std::uint8_t>>, "02 0100AA 0100BB", "01 0100BB"},
      {"map written in order", describe<std::map<std::uint16_t, std::uint8_t>>, "02 0100AA 0001BB", "02 0100AA 0001BB"},
      {"variant 1", describe<std::variant<std::monostate, std::uint16_t>>, "013412", "013412"},
      {"variant out of range", describe<std::variant<std::monostate, std::uint16_t>>, "02", "error: Invalid discriminant"},

      // Fixed sizes and trailing bytes.
      {"32 bytes from a 40-byte message", describe<Bytes32>, repeat("11", 32) + repeat("22", 8), repeat("11", 32)},
      {"31 bytes for a 32-byte value", describe<Bytes32>, repeat("11", 31), oob},
      {"u16 little-endian", describe<std::uint16_t>, "3412", "3412"},
      {"array of two u16, no count", describe<std::array<std::uint16_t, 2>>, "0100 0200", "0100 0200"},
      {"array of two u16, one short", describe<std::array<std::uint16_t, 2>>, "0100 02", oob},
      {"u64 little-endian", describe<std::uint64_t>, "0807060504030201", "0807060504030201"},
      {"u64 of 7 bytes", describe<std::uint64_t>, "07060504030201", oob},
  };

  for (const auto& c : cases) {
    // Normalise the expected hex the same way the input is read.
    std::string expected = c.expected;
    // Error texts and compact results, which contain decimal numbers, are compared as written.
    // Other expectations pass through from_hex and to_hex, so spaces and letter case do not
    // matter.
    if (expected.rfind("error", 0) != 0 && c.kind != describe_compact) expected = to_hex(from_hex(expected));
    EXPECT_EQ(c.kind(from_hex(c.input), c.budget), expected) << c.what;
  }
}

// Every error needs a display text, a debug text that quotes and escapes a custom message, and no
// source.
TEST(PellamTest, ErrorTextsAndDebugForms) {
  struct Row {
    // Refers to the error objects above, which outlive the rows, and holds both read and write
    // errors through Error.
    const Error& error;
    const char* display;
    const char* debug;
  };
  const auto custom = PellamError::custom(kInvalidScalar);
  const auto oob = PellamError::out_of_bounds();
  const auto heap = PellamError::heap_size_limit_exceeded();
  const auto varint = PellamError::invalid_varint_encoding();
  const auto quoted = PellamError::custom("a \"quoted\" text\n");
  const auto write_custom = PellamWriteError::custom(kLengthTooLarge);
  const auto write_oob = PellamWriteError::out_of_bounds();
  const Row rows[] = {
      {oob, "Out of bounds", "OutOfBounds"},
      {heap, "Heap size limit exceeded", "HeapSizeLimitExceeded"},
      {varint, "Invalid varint encoding", "InvalidVarIntEncoding"},
      {custom, "Invalid Scalar", "Custom(\"Invalid Scalar\")"},
      {quoted, "a \"quoted\" text\n", "Custom(\"a \\\"quoted\\\" text\\n\")"},
      {write_oob, "Out of bounds", "OutOfBounds"},
      {write_custom, "usize is limited to u32", "Custom(\"usize is limited to u32\")"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.to_string(), row.display);
    EXPECT_EQ(row.error.debug_string(), row.debug);
    EXPECT_EQ(row.error.source(), nullptr);
  }
  // With true, the debug form spans several lines: the message is indented and followed by a
  // trailing comma.
  EXPECT_EQ(custom.debug_string(true), "Custom(\n    \"Invalid Scalar\",\n)");
}

// 2^32 - 1 is the largest writable value, written as FF followed by four FF bytes. One more is
// refused before anything is appended, and the error text reads "usize is limited to u32".
TEST(PellamTest, LengthsOf2To32CannotBeWritten) {
  Bytes out;
  Writer w(out);
  ASSERT_TRUE(w.compact(kMaxCompact).ok());
  EXPECT_EQ(to_hex(out), "FFFFFFFFFF");
  auto r = w.compact(kMaxCompact + 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), PellamWriteError::custom(kLengthTooLarge));
}

// Read by filling a default value.
struct Inner {
  // id is a fixed two-byte little-endian field, not a compact integer, so 300 is written as 2C 01.
  std::uint16_t id = 0;
  Scalar share;
  std::optional<Point> commitment;
  LUMENAR_PELLAM_FIELDS(id, share, commitment)
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Read by building it from its decoded fields.
struct Outer {
  // tag is 32 raw bytes with no length; the members after it carry counts, tags or discriminants.
  Bytes32 tag{};
  std::vector<Inner> items;
  std::map<std::uint16_t, Bytes> blobs;
  std::string label;
  std::variant<std::monostate, EdPoint, std::tuple<std::uint64_t, EdScalar>> choice;
  std::vector<std::vector<Point>> grid;
  LUMENAR_PELLAM_RECORD(Outer, tag, items, blobs, label, choice, grid)
  friend bool operator==(const Outer&, const Outer&) = default;
};

// Builds a value that reaches every nested form. It has a present and an absent option, an id
// above 255, a blob that needs a three-byte length, an empty blob, ASCII text, variant alternative
// 2, and an empty inner vector.
Outer sample_outer() {
  Outer o;
  o.tag.fill(0x5A);
  o.items.push_back(Inner{1, Scalar::from_u64(7), Point::generator()});
  o.items.push_back(Inner{300, Scalar::zero(), std::nullopt});
  // 300 bytes take the length FD 2C 01, because 300 is above 255.
  o.blobs[2] = Bytes(300, 0xEE);
  o.blobs[9] = Bytes{};
  o.label = "ECDSA KEYGEN";
  o.choice = std::tuple<std::uint64_t, EdScalar>{42, EdScalar::from_u64(5)};
  // The second row is empty, which puts a zero count inside a non-empty outer vector.
  o.grid = {{Point::identity(), Point::generator() * Scalar::from_u64(3)}, {}};
  return o;
}

TEST(PellamTest, NestedRecordsRoundTrip) {
  // A record written by hand: the id, the scalar, an absent option.
  const Inner small{0x0102, Scalar::one(), std::nullopt};
  // A record is its fields in declared order with nothing between them. Here that is 0x0102 as 02
  // 01, one as 32 big-endian bytes, and 00 for the absent option.
  EXPECT_EQ(to_hex(*encode(small)), "0201" + be32(1) + "00");

  const Outer o = sample_outer();
  const Bytes bytes = *encode(o);
  EXPECT_EQ(bytes.size(), encoded_size(o));
  auto back = decode_message<Outer>(bytes);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_TRUE(*back == o);

  // Every cut short of the end fails cleanly, as OutOfBounds.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // Every prefix, the empty one included, is read with the message budget. Each must fail with
    // OutOfBounds and never with a validity error from a partial field.
    auto cut = decode_message<Outer>(std::span<const std::uint8_t>(bytes.data(), n));
    ASSERT_FALSE(cut.ok()) << n;
    ASSERT_EQ(cut.error(), PellamError::out_of_bounds()) << n;
  }
}

TEST(PellamTest, BudgetAddsUpAcrossNestedAndSuccessiveCollections) {
  // Taken from the Codec itself, so the exact-fit sums below hold whatever that value is.
  const std::size_t vec = Codec<Bytes>::heap_size;  // charged per inner byte string

  // One inner byte string: its entry plus its bytes fill the budget exactly.
  auto nested = [&](std::size_t inner_len, bool with_bytes) {
    // Writes an outer count of 1 and one inner length, with that many bytes only if asked. Without
    // the bytes, only the budget check decides what fails first.
    Bytes in;
    Writer w(in);
    EXPECT_TRUE(w.compact(1).ok());
    EXPECT_TRUE(w.compact(inner_len).ok());
    if (with_bytes) in.resize(in.size() + inner_len, 0x01);
    return in;
  };
  // The outer element charges vec and the inner bytes charge the rest, which totals exactly
  // 4194304. This is accepted because only a count above what is left is refused.
  const Bytes exact = nested(kHeapBudget - vec, true);
  auto ok = decode_message<std::vector<Bytes>>(exact);
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ((*ok)[0].size(), kHeapBudget - vec);
  // A second read of the same message starts with nothing charged.
  EXPECT_TRUE(decode_message<std::vector<Bytes>>(exact).ok());

  // One byte over, the inner charge fails before its missing bytes are looked at, so the error is
  // the budget one.
  auto over = decode_message<std::vector<Bytes>>(nested(kHeapBudget - vec + 1, false));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), PellamError::heap_size_limit_exceeded());

  // Two successive byte strings in one record share the budget.
  using Two = std::tuple<Bytes, Bytes>;
  // 4000000 plus 194304 bytes is exactly the budget. The second string is charged against what the
  // first one left, and one more byte fails.
  const std::size_t first = 4'000'000;
  const Two fits{Bytes(first, 0x02), Bytes(kHeapBudget - first, 0x03)};
  const Bytes fits_bytes = *encode(fits);
  EXPECT_TRUE(decode_message<Two>(fits_bytes).ok());
  const Two too_much{Bytes(first, 0x02), Bytes(kHeapBudget - first + 1, 0x03)};
  const Bytes too_much_bytes = *encode(too_much);
  auto failed = decode_message<Two>(too_much_bytes);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), PellamError::heap_size_limit_exceeded());
  // Stored data is read without a budget.
  EXPECT_TRUE(decode<Two>(too_much_bytes, Budget::Unlimited).ok());

  // A full sequence of 131,072 scalars is accepted with the budget.
  Bytes scalars;
  Writer w(scalars);
  ASSERT_TRUE(w.compact(131'072).ok());
  // 131072 zero-filled scalars fill the budget exactly, and all-zero bytes are accepted as a
  // scalar.
  scalars.resize(scalars.size() + 131'072 * 32, 0x00);
  auto many = decode_message<std::vector<Scalar>>(scalars);
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many->size(), 131'072u);
}

TEST(PellamTest, HashSinkSeesTheBufferBytes) {
  const Outer o = sample_outer();
  const Bytes bytes = *encode(o);

  // The digest from feeding the hasher must equal hashing the finished buffer in one call, so
  // writes reach the hash in buffer order.
  auto hasher = crypto::Blake3::derive_key("KARVO Transcript V0");
  ASSERT_TRUE(encode_into(hasher, o).ok());
  EXPECT_EQ(hasher.finalize(), crypto::blake3_derive_key("KARVO Transcript V0", bytes));

  const SecretBytes secret = *encode_secret(o);
  EXPECT_EQ(Bytes(secret.begin(), secret.end()), bytes);

  // Appending keeps what was there.
  Bytes appended{0xAA};
  // The existing 0xAA stays in front, and the encoding follows it.
  ASSERT_TRUE(encode_into(appended, o).ok());
  EXPECT_EQ(appended.size(), 1 + bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), appended.begin() + 1));
}

}  // namespace
}  // namespace lumenar::pellam

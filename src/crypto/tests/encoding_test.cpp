// Hex and base58 text, and the errors of their decoders.
#include <functional>

#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "test_util.hpp"

namespace lumenar::crypto {
namespace {

using testing::bytes_of;
using testing::unhex;

// Checks that to_hex writes two lowercase digits per byte in order (the dump of 0..255 starts
// "00010203" and ends "fcfdfeff") and that from_hex inverts it. from_hex also accepts mixed case
// and returns an empty vector, not an error, for empty text.
TEST(HexTest, RoundTripsEveryByteAndAcceptsBothCases) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = to_hex(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 8), "fcfdfeff");
  EXPECT_EQ(*from_hex(text), all);
  EXPECT_EQ(*from_hex("DeadBEEF"), (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_TRUE(from_hex("")->empty());

  // Exactly 0-9, a-f and A-F are digits.
  for (int c = 0; c < 256; ++c) {
    // Every candidate byte follows a valid '0', so the text always has even length and only the
    // second character decides the outcome. For example, c = '7' gives "07", which must decode to
    // 0x07, and c = 'g' gives "0g", which must fail.
    const std::string t{'0', static_cast<char>(c)};
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    auto r = from_hex(t);
    ASSERT_EQ(r.ok(), digit) << c;
    if (digit) {
      // std::stoi in base 16 parses the same two characters independently as a reference, so "0A"
      // must decode to 10, the same as "0a".
      EXPECT_EQ((*r)[0], std::stoi(t, nullptr, 16));
    }
  }
}

// The array starts as 7, 7, so any partial write shows up. In "a0Bx" the first byte 0xa0 could
// already be decoded before the 'x' is seen, yet the target must keep both 7s.
TEST(HexTest, DecodeIntoLeavesTheTargetAloneOnFailure) {
  std::array<std::uint8_t, 2> out = {7, 7};
  EXPECT_TRUE(from_hex_into("a0B1", out).ok());
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xa0, 0xb1}));
  out = {7, 7};
  // The text has the right length for the two-byte target, so this failure comes from the bad
  // fourth character and not from a length check.
  EXPECT_FALSE(from_hex_into("a0Bx", out).ok());
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{7, 7}));
}

// Each vector is checked in both directions, then the decoder's optional byte limit is probed at
// the exact decoded length and one byte below it.
TEST(Base58Test, BitcoinVectors) {
  // Bitcoin Core's base58_encode_decode.json.
  struct Case {
    const char* hex;
    const char* text;
  };
  // Leading zero bytes map one-to-one to leading '1' characters: ten zero bytes give ten '1's, and
  // empty input encodes to empty text.
  const Case cases[] = {
      {"", ""},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"516b6fcd0f", "ABnLTmg"},
      {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"10c8511e", "Rt5zm"},
      {"00000000000000000000", "1111111111"},
  };
  for (const auto& c : cases) {
    const auto bytes = unhex(c.hex);
    EXPECT_EQ(base58_encode(bytes), c.text);
    auto decoded = base58_decode(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text;
    EXPECT_EQ(*decoded, bytes);
    // An exact limit suffices, one byte less does not.
    EXPECT_TRUE(base58_decode(c.text, bytes.size()).ok());
    // The empty case is skipped because bytes.size() - 1 would wrap around to the largest size_t
    // instead of meaning "one byte too few".
    if (!bytes.empty()) {
      EXPECT_EQ(base58_decode(c.text, bytes.size() - 1).error(), Base58Error::buffer_too_small());
    }
  }
}

// base58check appends a checksum before encoding, and decoding checks it and strips it. That is
// why the limit passed to base58check_decode is just the payload length, e.g. 5 for "hello".
TEST(Base58Test, CheckedForm) {
  // Values from Python's base58 module.
  struct Case {
    std::vector<std::uint8_t> payload;
    const char* text;
  };
  const Case cases[] = {
      {bytes_of("hello"), "2L5B5yqsVG8Vt"},
      {{}, "3QJmnh"},
      {{0}, "1Wh4bh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base58check_encode(c.payload), c.text);
    auto decoded = base58check_decode(c.text, c.payload.size());
    ASSERT_TRUE(decoded.ok()) << c.text;
    EXPECT_EQ(*decoded, c.payload);
  }
  // The payload limit excludes the checksum.
  EXPECT_EQ(base58check_decode("2L5B5yqsVG8Vt", 4).error(), Base58Error::buffer_too_small());
  // The _into form decodes into a fixed buffer and returns the number of payload bytes written.
  // Here that is 5, the whole buffer, holding "hello".
  std::array<std::uint8_t, 5> out{};
  auto n = base58check_decode_into("2L5B5yqsVG8Vt", out);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
}

// Each case holds a result that has already failed and renders its error two ways, as user text
// via to_string and as a struct-like form via debug_string. Both must match exactly, quoting and
// escapes included.
TEST(EncodingErrorTest, TextsAndDebugForms) {
  struct Case {
    std::function<std::string(bool)> produce;  // debug form when true, text otherwise
    const char* display;
    const char* debug;
  };
  // hex_err is generic over the result type, so one wrapper serves both the hex and the base58
  // errors. It captures the result by copy, so the stored std::function stays valid after the
  // temporary result is gone.
  auto hex_err = [](auto result) {
    return [result](bool debug) { return debug ? result.error().debug_string() : result.error().to_string(); };
  };
  // A two-byte target needs exactly four digits. The cases below show that "zz" fails on length
  // and "zzz" fails on oddness, each before any character is looked at.
  std::array<std::uint8_t, 2> two{};
  const Case cases[] = {
      {hex_err(from_hex("abc")), "Odd number of digits", "OddLength"},
      {hex_err(from_hex("0g")), "Invalid character 'g' at position 1",
       "InvalidHexCharacter { c: 'g', index: 1 }"},
      // The leftmost bad byte wins; escapes follow character literals.
      {hex_err(from_hex("00\n\tzz")), "Invalid character '\\n' at position 2",
       "InvalidHexCharacter { c: '\\n', index: 2 }"},
      {hex_err(from_hex("'0")), "Invalid character '\\'' at position 0",
       "InvalidHexCharacter { c: '\\'', index: 0 }"},
      {hex_err(from_hex("\"0")), "Invalid character '\"' at position 0",
       "InvalidHexCharacter { c: '\"', index: 0 }"},
      // A non-ASCII byte is shown as the character with its number (0xc3: U+00C3).
      {hex_err(from_hex("00\xc3\xa9")), "Invalid character '\xc3\x83' at position 2",
       "InvalidHexCharacter { c: '\xc3\x83', index: 2 }"},
      // Length is checked before the characters, oddness before length.
      {hex_err(from_hex_into("zz", two)), "Invalid string length", "InvalidStringLength"},
      {hex_err(from_hex_into("zzz", two)), "Odd number of digits", "OddLength"},
      {hex_err(base58_decode("1230")), "provided string contained invalid character '0' at byte 3",
       "InvalidCharacter { character: '0', index: 3 }"},
      {hex_err(base58_decode("12\xc3\xa9")),
       "provided string contained non-ascii character starting at byte 2", "NonAsciiCharacter { index: 2 }"},
      // The value overflows before the bad character is reached.
      {hex_err(base58_decode("zzzzzz0", 2)), "buffer provided to decode base58 encoded string into was too small",
       "BufferTooSmall"},
      {hex_err(base58_decode("1111", 3)), "buffer provided to decode base58 encoded string into was too small",
       "BufferTooSmall"},
      {hex_err(base58check_decode("2g", 10)), "provided string is too small to contain a checksum", "NoChecksum"},
      {hex_err(base58check_decode("2L5B5yqsVG8Vu", 10)),
       "base58ck checksum [149, 149, 201, 224] does not match calculated checksum [149, 149, 201, 223]",
       "InvalidChecksum { checksum: [149, 149, 201, 224], expected_checksum: [149, 149, 201, 223] }"},
  };
  // Rendering runs twice per case, so calling to_string or debug_string must not change the stored
  // error.
  for (const auto& c : cases) {
    EXPECT_EQ(c.produce(false), c.display);
    EXPECT_EQ(c.produce(true), c.debug);
  }
  // Passing true selects a multi-line form: one field per line, four-space indent, a trailing
  // comma after each field, and the closing brace on its own line.
  EXPECT_EQ(from_hex("0g").error().debug_string(true), "InvalidHexCharacter {\n    c: 'g',\n    index: 1,\n}");
}

// The fixed seed makes the values repeatable from run to run. Lengths run from 0 to 82 inclusive,
// so both the empty value and the longest one are covered.
TEST(Base58Test, DecodesWhatItEncodesAtEveryLimit) {
  // Values of every length up to an extended key's with up to three leading
  // zero bytes: decoding gives them back at an exact limit and one above,
  // and refuses one below, whichever reader serves the text.
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 58;
  ChaCha8Rng rng(seed);
  for (std::size_t len = 0; len <= 82; ++len) {
    std::vector<std::uint8_t> bytes(len);
    rng.fill(bytes);
    // Leading bytes are zeroed while z stays below both len and a draw taken modulo 4. That gives
    // at most three zero bytes and never writes past a short vector: with len 1, at most bytes[0]
    // is cleared.
    for (std::size_t z = 0; z < std::min<std::size_t>(len, rng.next_u32() % 4); ++z) bytes[z] = 0;
    const std::string text = base58_encode(bytes);
    for (const std::size_t limit : {len, len + 1}) {
      // The 0xAA filler fills any bytes past the decoded length. Only the first *n bytes are
      // compared, so at a limit of len + 1 the returned count, not the buffer size, defines the
      // result.
      std::vector<std::uint8_t> out(limit, 0xAA);
      auto n = base58_decode_into(text, out);
      ASSERT_TRUE(n.ok()) << text;
      EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n)), bytes);
    }
    if (len > 0) {
      // One byte short must fail with buffer_too_small, including for values whose leading zeros
      // appear only as '1' characters in the text.
      std::vector<std::uint8_t> out(len - 1);
      EXPECT_EQ(base58_decode_into(text, out).error(), Base58Error::buffer_too_small()) << text;
    }
  }
}

// Faults are reported in left-to-right scan order, so the first one reached wins, whether it is a
// bad character, a non-ASCII byte or a value that no longer fits the limit.
TEST(Base58Test, TheFirstFaultFromTheLeftIsReported) {
  struct Case {
    std::string text;
    std::size_t limit;
    Base58Error error;
  };
  // "zz" is 57*58 + 57 = 3363, which fits in 2 bytes, so the scan reaches 'l' and reports it at
  // index 2. Eight 'z's are 58^8 - 1, far above 65535, so the 2-byte limit trips first. Each '1'
  // is a leading zero byte, so "111" needs 3 bytes.
  const Case cases[] = {
      {"2g0a", 4, Base58Error::invalid_character('0', 2)},
      {"2gIa", 4, Base58Error::invalid_character('I', 2)},
      {"2g\xc3\xa9", 4, Base58Error::non_ascii_character(2)},
      // The value outgrows the limit before the bad character is reached.
      {"zzzzzzzzl", 2, Base58Error::buffer_too_small()},
      {"zzl", 2, Base58Error::invalid_character('l', 2)},
      {"111", 2, Base58Error::buffer_too_small()},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(c.limit);
    EXPECT_EQ(base58_decode_into(c.text, out).error(), c.error) << c.text;
  }
}

// A 1 MiB text must end in buffer_too_small, not in a full decode. For base58check the limit of 78
// bounds only the payload, and it still trips. A run of '1's counts as zero bytes, so it is
// bounded as well.
TEST(Base58Test, HostileTextIsBoundedByTheLimit) {
  // A long text stops as soon as the value passes the limit.
  const std::string long_text(1 << 20, 'z');
  EXPECT_EQ(base58_decode(long_text, 32).error(), Base58Error::buffer_too_small());
  EXPECT_EQ(base58check_decode(long_text, 78).error(), Base58Error::buffer_too_small());
  const std::string ones(1 << 20, '1');
  EXPECT_EQ(base58_decode(ones, 32).error(), Base58Error::buffer_too_small());
}

}  // namespace
}  // namespace lumenar::crypto

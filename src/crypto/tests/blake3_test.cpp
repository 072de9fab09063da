// BLAKE3 against the official test vectors, in all three modes.
#include <fstream>
#include <sstream>

#include "crypto/hash.hpp"
#include "test_util.hpp"
#include "support/test_paths.hpp"

namespace lumenar::crypto {
namespace {

using testing::hex;
using testing::unhex;

// Just enough of a reader for the flat layout of the vectors file: the next
// "name": value after `pos`, a string without escapes or a number.
std::string next_field(const std::string& text, std::size_t& pos, const std::string& name) {
  // Searching for `"name":` from pos finds the next occurrence, so calling this repeatedly walks
  // through the file in order.
  const std::string marker = "\"" + name + "\":";
  const std::size_t at = text.find(marker, pos);
  // No further field returns an empty string, which load_vectors takes as the end of the cases.
  if (at == std::string::npos) return {};
  std::size_t i = text.find_first_not_of(" \n\t", at + marker.size());
  std::size_t end;
  // A quoted value runs to the next quote. A number runs to the next comma, newline or closing
  // brace.
  if (text[i] == '"') {
    ++i;
    end = text.find('"', i);
    // pos moves past the closing quote, so the next search starts after this value.
    pos = end + 1;
  } else {
    end = text.find_first_of(",\n}", i);
    pos = end;
  }
  return text.substr(i, end - i);
}

// One case from the file: its input length and the expected hex output for each of the three
// modes.
struct Vector {
  std::size_t input_len;
  std::string hash, keyed_hash, derive_key;
};

struct VectorFile {
  std::string key, context;
  std::vector<Vector> cases;
};

VectorFile load_vectors() {
  // The file is read whole into one string, and next_field then scans it front to back.
  std::ifstream in(std::string(test_support::vectors_dir()) + "/blake3_test_vectors.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  VectorFile f;
  std::size_t pos = 0;
  f.key = next_field(text, pos, "key");
  f.context = next_field(text, pos, "context_string");
  for (;;) {
    std::string len = next_field(text, pos, "input_len");
    // Cases are read until no "input_len" is left; each is followed by its three hashes in file
    // order.
    if (len.empty()) break;
    Vector v;
    v.input_len = std::stoul(len);
    v.hash = next_field(text, pos, "hash");
    v.keyed_hash = next_field(text, pos, "keyed_hash");
    v.derive_key = next_field(text, pos, "derive_key");
    f.cases.push_back(std::move(v));
  }
  return f;
}

std::vector<std::uint8_t> vector_input(std::size_t len) {
  std::vector<std::uint8_t> input(len);
  // Each input is the byte pattern 0, 1, ..., 250, 0, 1, ... cut to the length given.
  for (std::size_t i = 0; i < len; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
  return input;
}

TEST(Blake3Test, OfficialVectorsInEveryMode) {
  const VectorFile f = load_vectors();
  // The count and the 32-character key check that the file was found and parsed, before any
  // hashing is done.
  ASSERT_EQ(f.cases.size(), 35u);
  ASSERT_EQ(f.key.size(), 32u);
  std::array<std::uint8_t, 32> key;
  // The key string's 32 characters are used as the 32 key bytes, without hex decoding.
  std::copy(f.key.begin(), f.key.end(), key.begin());

  for (const Vector& v : f.cases) {
    SCOPED_TRACE("input_len " + std::to_string(v.input_len));
    const auto input = vector_input(v.input_len);
    struct Mode {
      const char* name;
      Blake3 hasher;
      Digest32 one_shot;
      const std::string& expected;
    };
    const Mode modes[] = {
        {"hash", Blake3(), blake3(input), v.hash},
        {"keyed_hash", Blake3::keyed(key), blake3_keyed(key, input), v.keyed_hash},
        {"derive_key", Blake3::derive_key(f.context), blake3_derive_key(f.context, input), v.derive_key},
    };
    for (const Mode& m : modes) {
      SCOPED_TRACE(m.name);
      const auto expected = unhex(m.expected);
      // Each expected value is 131 bytes of extended output.
      ASSERT_EQ(expected.size(), 131u);
      Blake3 h = m.hasher;
      // Uneven pieces cross block and chunk boundaries at odd places.
      for (std::size_t at = 0; at < input.size();) {
        // Piece sizes grow with the offset: at 0 take 1, at 1 take 2, at 3 take 4, and so on up to
        // 997, clipped to what is left.
        const std::size_t n = std::min<std::size_t>(input.size() - at, 1 + at % 997);
        h.update(std::span(input).subspan(at, n));
        at += n;
      }
      std::vector<std::uint8_t> xof(expected.size());
      h.finalize_xof(xof);
      EXPECT_EQ(hex(xof), m.expected);
      // The first 64 hex characters are the 32-byte default digest, and the one-shot function must
      // match it too.
      EXPECT_EQ(hex(h.finalize()), m.expected.substr(0, 64));
      EXPECT_EQ(hex(m.one_shot), m.expected.substr(0, 64));
      // Reading from an offset continues the same stream.
      std::vector<std::uint8_t> tail(expected.size() - 67);
      // Reading from byte 67 must give the stream from hex position 134 onward.
      h.finalize_xof(tail, 67);
      EXPECT_EQ(hex(tail), m.expected.substr(2 * 67));
    }
  }
}

// Copying a hasher mid-stream gives two independent states: one finishes the whole input and the
// other only its first 3500 bytes.
TEST(Blake3Test, CopiedHasherForksMidStream) {
  const auto input = vector_input(5000);
  const std::span<const std::uint8_t> all(input);
  Blake3 h = Blake3::derive_key("fork test");
  h.update(all.first(1500));
  Blake3 fork = h;
  h.update(all.subspan(1500));
  fork.update(all.subspan(1500, 2000));
  EXPECT_EQ(h.finalize(), blake3_derive_key("fork test", all));
  EXPECT_EQ(fork.finalize(), blake3_derive_key("fork test", all.first(3500)));
}

TEST(Blake3Test, DeriveKeyContextIsTakenByteForByte) {
  // An embedded zero byte is part of the context, not its end.
  const std::string with_zero("ctx\0tail", 8);
  // The context is taken at its full length of 8, so it must differ from the 3-byte "ctx".
  EXPECT_NE(blake3_derive_key(with_zero, {}), blake3_derive_key("ctx", {}));
}

}  // namespace
}  // namespace lumenar::crypto

/*
 * Checks the hash and HMAC functions against published test vectors, and checks how the streaming
 * Sha512 object behaves when it is copied and finalized. The vector cases are lambdas run inside
 * one loop, so each failure is labelled with its case name.
 */
#include "crypto/hash.hpp"

#include <functional>

#include "test_util.hpp"

namespace lumenar::crypto {
namespace {

using testing::bytes_of;
using testing::hex;

// The inputs are declared outside the lambdas, which capture them by reference. This works because
// every lambda runs within this test.
TEST(HashTest, PublishedVectors) {
  const auto abc = bytes_of("abc");
  // RFC 4231 case 1 uses a 20-byte key made only of 0x0b bytes.
  const std::vector<std::uint8_t> key1(20, 0x0b);
  struct Case {
    const char* name;
    std::function<std::string()> run;
    const char* expected;
  };
  const Case cases[] = {
      // FIPS 180-2 examples.
      {"sha256 abc", [&] { return hex(sha256(abc)); },
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha512 abc", [&] { return hex(sha512(abc)); },
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      // RFC 4231 test cases 1 and 2.
      {"hmac-sha512 case 1", [&] { return hex(hmac_sha512(key1, bytes_of("Hi There"))); },
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
       "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"hmac-sha512 case 2",
       [&] { return hex(hmac_sha512(bytes_of("Jefe"), bytes_of("what do ya want for nothing?"))); },
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      // RFC 7693 appendix B.
      {"blake2s abc", [&] { return hex(blake2s256(abc)); },
       "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
      // RIPEMD-160 reference page.
      {"ripemd160 abc", [&] { return hex(ripemd160(abc)); }, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"keccak256 empty", [&] { return hex(keccak256({})); },
       "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"keccak256 abc", [&] { return hex(keccak256(abc)); },
       "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      // Python's hmac over hashlib.blake2s (64-byte block).
      {"hmac-blake2s",
       [&] { return hex(hmac_blake2s(bytes_of("key"), bytes_of("The quick brown fox jumps over the lazy dog"))); },
       "f93215bb90d4af4c3061cd932fb169fb8bb8a91d0b4022baea1271e1323cd9a0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Sha512 is fed 300 bytes in pieces. Copying the object after 100 bytes gives an independent state
// that continues on its own input, and finalize can be called more than once on the same object.
TEST(HashTest, Sha512ForksMidStreamAndFinalizeKeepsState) {
  std::vector<std::uint8_t> data(300);
  // i * 7 is truncated to 8 bits, so the data is not all zero and does not repeat every 256 bytes
  // the way plain i would.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  const std::span<const std::uint8_t> all(data);

  Sha512 h;
  h.update(all.first(100));
  Sha512 fork = h;
  h.update(all.subspan(100));
  // The fork gets only bytes 100..149 after the copy point, so its digest must equal a one-shot
  // hash of the first 150 bytes. This also shows that h's later update did not reach the fork.
  fork.update(all.subspan(100, 50));
  EXPECT_EQ(h.finalize(), sha512(all));
  EXPECT_EQ(h.finalize(), sha512(all));  // finalize does not consume
  EXPECT_EQ(fork.finalize(), sha512(all.first(150)));
  // Assigning replaces the fork's state with h's, and h has already been finalized. Finalizing
  // that copy must still give the digest of all 300 bytes.
  fork = h;
  EXPECT_EQ(fork.finalize(), sha512(all));
}

}  // namespace
}  // namespace lumenar::crypto

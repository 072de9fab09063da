// Keygen-identifier errors, the engine error's payload forms and derivation-path texts.
#include "executor/parse_errors.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "mpc_infra/infra_error.hpp"
#include "support/error_table.hpp"

namespace lumenar::executor {
namespace {

using test_support::check_error_table;
using Case = test_support::ErrorCase;

// Each case gives an error, its display text, its compact debug text and a list of further texts;
// the length error, which wraps no other error, has an empty list.
TEST(ParseErrorsTest, KeygenIdAndJoinErrors) {
  using mpc::ReceiveError;
  // The same receive error is used twice: wrapped as a communication infra error in the table, and
  // bare in the pretty debug check below.
  const BoxedError closed = ReceiveError(ReceiveError::ManagerChannelClosed);
  const Case cases[] = {
      {KeygenIdError::make<KeygenIdError::Length>(std::size_t{31}),
       "Invalid key length, expected 32 bytes, found: 31", "Length { found: 31 }", {}},
      {KeygenIdError::make<KeygenIdError::DKey>(noise::NoiseError(noise::NoiseError::InvalidPublicKeyError)),
       "Invalid key: Invalid Public Key.",
       "DKey(InvalidPublicKeyError)", {"InvalidPublicKeyError"}},
      {KeygenIdError::make<KeygenIdError::Encoding>(crypto::Base58Error::invalid_character('0', 3)),
       "Invalid bs58 encoding: provided string contained invalid character '0' at byte 3",
       "Encoding(InvalidCharacter { character: '0', index: 3 })", {"InvalidCharacter { character: '0', index: 3 }"}},
      {KeygenIdError::make<KeygenIdError::Encoding>(crypto::Base58Error::buffer_too_small()),
       "Invalid bs58 encoding: buffer provided to decode base58 encoded string into was too small",
       "Encoding(BufferTooSmall)", {"BufferTooSmall"}},
      // The join error reads as the runtime's error, inside a named field.
      {JoinError(mpc::InfraError::communication(closed)), "Communication Error: The manager channel was closed",
       "JoinError { inner: Communication(ManagerChannelClosed) }", {"ManagerChannelClosed"}},
  };
  check_error_table(cases);
  // With `true`, debug_string gives the multi-line form, four-space indent and trailing comma; the
  // bare receive error prints without the Communication wrapper seen in the table.
  EXPECT_EQ(JoinError(closed).debug_string(true), "JoinError {\n    inner: ManagerChannelClosed,\n}");
}

TEST(ParseErrorsTest, MissingPartyKeyDebugForm) {
  noise::PublicKey key;
  // Byte i is set to i * 8, so the last of the 32 bytes is 248, still inside uint8_t; the debug
  // form lists every byte in decimal.
  for (std::size_t i = 0; i < key.k.size(); ++i) key.k[i] = static_cast<std::uint8_t>(i * 8);
  std::string out;
  DebugWriter w(out);
  w.value(key);
  EXPECT_EQ(out,
            "PublicKey { k: [0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 128, 136, 144, 152, "
            "160, 168, 176, 184, 192, 200, 208, 216, 224, 232, 240, 248] }");
}

TEST(ParseErrorsTest, DerivationPathText) {
  struct PathCase {
    std::vector<std::uint32_t> path;
    const char* text;
  };
  // Numbers are joined with '/'; the empty path gives the empty string, and indices at or above
  // 2^31 print as plain unsigned decimals with no hardened marker.
  const PathCase cases[] = {
      {{}, ""},
      {{7}, "7"},
      {{0, 1, 2}, "0/1/2"},
      {{0x80000000u, 4294967295u}, "2147483648/4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_derivation_path(c.path), c.text);
}

}  // namespace
}  // namespace lumenar::executor

// The engine's operation errors: every variant's text, debug form and
// source, the operation error record, the relay error conversion, and the
// protocol version's texts, order and wire byte.
#include "executor/engine_error.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "mpc_infra/encrypted_transport.hpp"
#include "mpc_infra/infra_error.hpp"
#include "mpc_infra/task.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::executor {
namespace {

// Builds a key whose 32 bytes are 0 through 31 in order, so the base58 and debug expectations
// below have a fixed input; the loop fills all 32 entries of k.
noise::PublicKey counting_key() {
  noise::PublicKey k;
  for (std::size_t i = 0; i < 32; ++i) k.k[i] = static_cast<std::uint8_t>(i);
  return k;
}

// base58 of the bytes 0..31 (Python's base58 package), and their debug list.
constexpr const char* kCountingBase58 = "1thX6LZfHDZZKUs92febYZhYRcXddmzfzF2NvTkPNE";
// Debug form of counting_key(): the field k printed as its 32 decimal bytes in order, split over
// two adjacent literals that join into one string.
constexpr const char* kCountingDebug =
    "PublicKey { k: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, "
    "26, 27, 28, 29, 30, 31] }";

// The three adjacent literals join into one string with two line feeds, and the check at the end
// of the first test counts exactly those.
constexpr const char* kDecryptionText =
    "End-to-end decryption failed\n"
    "Hint: This is caused due to mismatched parameters among parties, such as:\n"
    "signature scheme, number of parties, threshold, message to sign, derivation path, BIP340 tweak, keygen IDs, "
    "secret shares from different protocols (incorrect shared public key), or keygen ID for export";

// Nests an out-of-bounds pellam failure inside a relay decode error, a message error and a
// websocket error. The Plugin row then shows each level's text joined to the next with ": ", and
// that the source is the relay error's full text.
relay::RelayClientError truncated_roster_frame() {
  return relay::RelayClientError::websocket_error(BoxedError(relay::RelayMessageError::deserialization(
      relay::RelayDecodeError(pellam::PellamError::out_of_bounds()))));
}

// One expected outcome per case: number is what kind() casts to, text is to_string(), and debug is
// debug_string().
struct Row {
  EngineError error;
  std::uint8_t number;
  std::string text;
  std::string debug;
  // The text of the source, or "" for none.
  std::string source;
};

// Each row is checked for its kind number, text, debug form and source, and cause() is compared
// against source() as well.
TEST(EngineErrorTest, EveryVariantsTextDebugFormAndSource) {
  // Row 0 reuses this room error's own to_string() and debug_string(), so its expectation follows
  // whatever RoomError prints rather than a copied literal.
  const auto room = relay::RoomError::uuid_parsing(relay::RoomUuidParseError::odd_length());
  // Wraps ECONNREFUSED in the system category; the debug row builds the code with std::to_string
  // because the numeric value of ECONNREFUSED varies between platforms.
  const auto refused = relay::SystemError(boost::system::error_code(ECONNREFUSED, boost::system::system_category()));
  // Two derivation steps that the row for kind 6 expects joined with "/" as "7/0"; the next row
  // passes an empty path and expects nothing between the backticks.
  const std::uint32_t path[] = {7, 0};
  // Kinds 1, 6 and 16 each appear twice with different payloads, so the number depends only on the
  // variant. Rows whose source is "" check that variants without an inner error report no source.
  const std::vector<Row> rows = {
      {EngineError::create_room(room), 0, "Failed creating a room: `" + room.to_string() + "`",
       "CreateRoom(" + room.debug_string() + ")", room.to_string()},
      {EngineError::plugin(relay::RelayClientError::operation_timed_out(relay::TimeoutError(std::chrono::seconds(900)))),
       1, "The operation has timed out", "Plugin(OperationTimedOut(TimedOut(900s)))", "The operation has timed out"},
      {EngineError::plugin(truncated_roster_frame()), 1,
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Out of bounds",
       "Plugin(WebsocketError(DeserializationError(Pellam(OutOfBounds))))",
       "Failed deserializing `WebSocketMessage`: Pellam deserialization failed: Out of bounds"},
      {EngineError(EngineError::DecryptionError), 2, kDecryptionText, "DecryptionError", ""},
      {EngineError::executor(BoxedError(mpc::ReceiveError(mpc::ReceiveError::ManagerChannelClosed))), 3,
       "Executor Failed: `The manager channel was closed`", "Executor(ManagerChannelClosed)",
       "The manager channel was closed"},
      {EngineError::join_failed(JoinError(BoxedError(mpc::JoinFailure("boom")))), 4,
       "Failed joining a task: `task panicked with message \"boom\"`",
       "JoinFailed(JoinError { inner: Panic(\"boom\") })", "task panicked with message \"boom\""},
      {EngineError::invalid_number_of_parties(3, 4), 5, "Invalid number of parties: expected 3, got 4",
       "InvalidNumberOfParties { expected: 3, actual: 4 }", ""},
      {EngineError::invalid_derivation_path(path), 6, "The derivation path contains an invalid derivation: `7/0`",
       "InvalidDerivationPath(\"7/0\")", ""},
      {EngineError::invalid_derivation_path({}), 6, "The derivation path contains an invalid derivation: ``",
       "InvalidDerivationPath(\"\")", ""},
      {EngineError::party_not_found(counting_key()), 7,
       std::string("The provided public key(`") + kCountingBase58 + "`) doesn't exist in the party list",
       std::string("PartyNotFound(") + kCountingDebug + ")", ""},
      {EngineError::connection_failed(refused), 8, "Relay plugin Failed: `Connection refused`",
       "ConnectionFailed(SystemError { category: \"system\", code: " + std::to_string(ECONNREFUSED) +
           ", message: \"Connection refused\" })",
       "Connection refused"},
      {EngineError::number_of_parties_too_high(mpc::InvalidNumberOfParties(9000)), 9,
       "invalid number of parties: 9000 (must be between 1..=8192)", "NumberOfPartiesTooHigh(InvalidNumberOfParties(9000))",
       "invalid number of parties: 9000 (must be between 1..=8192)"},
      {EngineError::insufficient_remaining_parties(2, 3), 10,
       "Insufficient number of remaining parties for reshare: `2`, need at least `3`",
       "InsufficientRemainingParties { remaining: 2, required: 3 }", ""},
      {EngineError::current_party_missing_in_remaining_parties(counting_key()), 11,
       std::string("Current party missing in remaining parties, transport key: `") + kCountingBase58 + "`",
       std::string("CurrentPartyMissingInRemainingParties(") + kCountingDebug + ")", ""},
      {EngineError(EngineError::PublicKeyAndChaincodeSyncFailed), 12, "Public key and chaincode synchronization failed",
       "PublicKeyAndChaincodeSyncFailed", ""},
      {EngineError(EngineError::DuplicateSecretShares), 13,
       "Duplicate secret shares, some of the secret shares provided are the same share.", "DuplicateSecretShares", ""},
      {EngineError(EngineError::ManagerFailed), 14, "The executor manager failed", "ManagerFailed", ""},
      {EngineError::unexpected_version(Version::v1_1_0()), 15, "Received an unexpected version: v1.1.0",
       "UnexpectedVersion(V1_1_0)", ""},
      {EngineError::deprecated_version(Version::v1_0_3()), 16, "Another party uses a deprecated version: v1.0.3",
       "DeprecatedVersion(V1_0_3)", ""},
      {EngineError::deprecated_version(Version::from_byte(1)), 16,
       "Another party uses a deprecated version: UnknownVersion(1)", "DeprecatedVersion(Unknown(1))", ""},
      {EngineError(EngineError::SecretShareIsTooNewForThisVersion), 17, "The secret share is too new for this version",
       "SecretShareIsTooNewForThisVersion", ""},
      {EngineError(EngineError::InvalidImportedPrivateKey), 18, "Received an error from new_full_private_key",
       "InvalidImportedPrivateKey", ""},
      {EngineError(EngineError::InvalidTweak), 19,
       "The tweak is invalid(either bigger than order or makes the public key the identity point(invalid))",
       "InvalidTweak", ""},
      {EngineError(EngineError::InvalidKeyShare), 20, "The provided serialized key share is invalid", "InvalidKeyShare",
       ""},
  };
  for (const auto& row : rows) {
    // Tags any failure with the row's debug form, which tells apart rows that share a kind number.
    SCOPED_TRACE(row.debug);
    // Casting to uint8_t compares the enumerator's underlying value with the expected number.
    EXPECT_EQ(static_cast<std::uint8_t>(row.error.kind()), row.number);
    EXPECT_EQ(row.error.to_string(), row.text);
    EXPECT_EQ(row.error.debug_string(), row.debug);
    // The source may be null; the next check maps null to the empty string, matching the rows that
    // list "".
    const lumenar::Error* source = row.error.source();
    EXPECT_EQ(source ? source->to_string() : std::string(), row.source);
    // A pointer comparison: cause() must return the very same object as source(), not merely one
    // with equal text.
    EXPECT_EQ(row.error.cause(), source);
  }
  // The decryption hint is three lines, with no line feed after the last.
  const std::string hint = EngineError(EngineError::DecryptionError).to_string();
  // Two line feeds mean three lines, as in kDecryptionText.
  EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 2);
  EXPECT_NE(hint.back(), '\n');
}

// Error pairs an EngineError with an optional manager error. Its text gains ", manager error: "
// and the manager error's text only when one is set, and its source is always the inner
// EngineError.
TEST(EngineErrorTest, OperationErrorRecord) {
  // With no manager error the text equals the inner error's text exactly, and the debug form
  // prints manager_err as None.
  const Error plain{EngineError(EngineError::DecryptionError)};
  EXPECT_EQ(plain.to_string(), kDecryptionText);
  EXPECT_EQ(plain.debug_string(), "Error { inner: DecryptionError, manager_err: None }");
  // ASSERT stops the test here if the source is null, before the next line dereferences it.
  ASSERT_NE(plain.source(), nullptr);
  EXPECT_EQ(plain.source()->debug_string(), "DecryptionError");

  // Starts with no manager error; set_manager_err attaches one afterwards, which changes both the
  // text and the debug form.
  Error with_loop(EngineError::executor(BoxedError(mpc::ReceiveError(mpc::ReceiveError::ManagerChannelClosed))));
  with_loop.set_manager_err(mpc::ManagerError(mpc::ManagerError::TooManyPendingUCTags));
  EXPECT_EQ(with_loop.to_string(),
            "Executor Failed: `The manager channel was closed`, manager error: Too many pending messages with "
            "unregistered UC tag");
  EXPECT_EQ(with_loop.debug_string(),
            "Error { inner: Executor(ManagerChannelClosed), manager_err: Some(TooManyPendingUCTags) }");
  // The source gives only the inner error's text, without the manager suffix.
  EXPECT_EQ(with_loop.source()->to_string(), "Executor Failed: `The manager channel was closed`");
  // Called on the base class with no instance; it returns a fixed deprecation notice.
  EXPECT_EQ(lumenar::Error::description(), "description() is deprecated; use Display");

  // A communication failure of the run loop shows the transport's own text.
  const Error relay_gone(EngineError(EngineError::ManagerFailed),
                         mpc::ManagerError::communication(BoxedError(mpc::EncryptedChannelError::inner(
                             mpc::RelayIoError::receive(mpc::RelayLinkError::socket_closed())))));
  EXPECT_EQ(relay_gone.to_string(),
            "The executor manager failed, manager error: Error while receiving: `Socket closed too early`");
  EXPECT_EQ(relay_gone.debug_string(),
            "Error { inner: ManagerFailed, manager_err: Some(CommunicationError(InnerError(Receive(SocketClosed)))) }");
}

// Of the five cases, only a handshake failure whose noise error is DecryptionError converts to the
// DecryptionError variant; the other four stay wrapped as Plugin.
TEST(EngineErrorTest, RelayErrorsBecomePluginExceptANoiseDecryptionFailure) {
  using mpc::EncryptedExecutorError;
  struct Case {
    relay::RelayClientError error;
    std::string debug;
  };
  // The first two cases differ only in the noise error kind, which shows the conversion depends on
  // that kind and not merely on the handshake failing.
  const Case cases[] = {
      {relay::RelayClientError::handshake_failed(
           BoxedError(EncryptedExecutorError::noise(noise::NoiseError(noise::NoiseError::DecryptionError)))),
       "DecryptionError"},
      {relay::RelayClientError::handshake_failed(
           BoxedError(EncryptedExecutorError::noise(noise::NoiseError(noise::NoiseError::InvalidPublicKeyError)))),
       "Plugin(HandShakeFailed(NoiseError(InvalidPublicKeyError)))"},
      // A message from a party outside the session stays Plugin.
      {relay::RelayClientError::handshake_failed(BoxedError(EncryptedExecutorError::unknown_party(mpc::PartyId(3)))),
       "Plugin(HandShakeFailed(UnknownParty(PartyId(3))))"},
      {relay::RelayClientError::public_key_mismatch(), "Plugin(PublicKeyMismatch)"},
      {relay::RelayClientError::socket_closed(), "Plugin(SocketClosed)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_error_from_relay(c.error).debug_string(), c.debug);
  }
  // The unknown party id 3 sits inside nested backticks because both the handshake text and the
  // unknown-party text quote what they wrap.
  EXPECT_EQ(engine_error_from_relay(cases[2].error).to_string(),
            "Failed to perform handshake: `Received a message from an unknown party: `3``");
}

// Version is a single byte: 0 is NotSet, 2 through 8 name releases, and the listed other bytes are
// kept as Unknown with their number, so from_byte then encode returns the byte it started from.
TEST(VersionTest, TextsOrderAndWireByte) {
  struct Case {
    std::uint8_t byte;
    const char* text;
    const char* debug;
  };
  // Covers both ends of the named range (2 and 8), the bytes just outside it (1 and 9), plus 200
  // and 255, and checks that each of these unknown bytes stays Unknown with its own number.
  const Case cases[] = {
      {0, "NotSet", "NotSet"},           {1, "UnknownVersion(1)", "Unknown(1)"}, {2, "v1.0.2", "V1_0_2"},
      {3, "v1.0.3", "V1_0_3"},           {4, "v1.1.0", "V1_1_0"},               {5, "v1.2.0", "V1_2_0"},
      {6, "v1.3.0", "V1_3_0"},           {7, "v1.4.0", "V1_4_0"},               {8, "v1.5.0", "V1_5_0"},
      {9, "UnknownVersion(9)", "Unknown(9)"}, {200, "UnknownVersion(200)", "Unknown(200)"},
      {255, "UnknownVersion(255)", "Unknown(255)"},
  };
  for (const auto& c : cases) {
    const Version v = Version::from_byte(c.byte);
    EXPECT_EQ(v.display(), c.text);
    // The debug form is reached through unexpected_version, which prints the Version's debug form
    // inside UnexpectedVersion(...).
    EXPECT_EQ(EngineError::unexpected_version(v).debug_string(), std::string("UnexpectedVersion(") + c.debug + ")");
    // Encoding yields exactly one byte equal to the input byte, for unknown values too.
    auto encoded = pellam::encode(v);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(*encoded, std::vector<std::uint8_t>{c.byte});
  }
  // Ordered by the wire byte: Unknown(1) sorts between NotSet and V1_0_2.
  EXPECT_LT(Version::not_set(), Version::from_byte(1));
  // Byte 1 sorts below byte 2, so an Unknown value orders by its number among the named versions.
  EXPECT_LT(Version::from_byte(1), Version::v1_0_2());
  // V1_5_0 is byte 8 and Unknown(9) is byte 9, so the unknown byte sorts after the last named
  // release.
  EXPECT_LT(Version::v1_5_0(), Version::from_byte(9));
  // Only the first byte counts; no byte at all is OutOfBounds.
  const std::uint8_t two[] = {0x04, 0xFF};
  // Reads only 0x04, which maps to V1_1_0, and the trailing 0xFF does not make the decode fail.
  auto read = pellam::decode_message<Version>(two);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, Version::v1_1_0());
  // An empty span has no byte to read, so decoding fails with pellam's out-of-bounds error, whose
  // text is checked below.
  auto empty = pellam::decode_message<Version>(std::span<const std::uint8_t>());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().to_string(), "Out of bounds");
}

}  // namespace
}  // namespace lumenar::executor

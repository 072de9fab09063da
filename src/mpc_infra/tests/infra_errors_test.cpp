// Texts, debug forms and sources of the executor's and transport's errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mpc_infra/encrypted_transport.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/infra_error.hpp"
#include "mpc_infra/relay_link.hpp"
#include "mpc_infra/task.hpp"

namespace lumenar::mpc {
namespace {

// Turns an error's direct source into a string so a table row can compare it: "none" when source()
// gives null, otherwise the source's one-line debug form.
std::string source_of(const Error& e) {
  const Error* s = e.source();
  return s == nullptr ? "none" : s->debug_string();
}

// Each row builds one error, boxes it, and checks three things: its display text, its one-line
// debug form, and the debug form of its direct source. The rows show that wrapping differs by
// variant. InfraError::communication, EncryptedExecutorError::noise and
// EncryptedChannelError::decryption report the held error as their source.
// ManagerError::communication and EncryptedExecutorError::communication wrap an error but still
// report "none".
TEST(InfraErrorsTest, TextsDebugFormsAndSources) {
  // Dereferenced without a check, so the test relies on from_u16(9) yielding a value.
  const auto client9 = *ClientId::from_u16(9);
  // Shared by reference with the [&] factories below. It stays alive for the whole loop because
  // the rows and the loop share this scope.
  const noise::NoiseError decryption(noise::NoiseError::DecryptionError);
  const pellam::PellamWriteError too_long = pellam::PellamWriteError::custom(pellam::kLengthTooLarge);
  // make is a factory rather than a stored error, so each pass of the loop builds a fresh boxed
  // error. The three strings are the expected display, debug and source forms.
  struct Row {
    std::function<BoxedError()> make;
    const char* text;
    const char* debug;
    const char* source;
  };
  // Display text is not always the outer variant's own text. For example,
  // ManagerError::communication shows the inner "Failed to decrypt message", while its debug form
  // keeps every layer: "CommunicationError(DecryptionError(DecryptionError))".
  const Row rows[] = {
      {[] { return ReceiveError(ReceiveError::ManagerChannelClosed); }, "The manager channel was closed",
       "ManagerChannelClosed", "none"},
      {[] { return ReceiveError(ReceiveError::TooManyUnexpectedMessages); },
       "Too many messages have came from unexpected parties", "TooManyUnexpectedMessages", "none"},
      {[] { return InfraError::communication(ReceiveError(ReceiveError::ManagerChannelClosed)); },
       "Communication Error: The manager channel was closed", "Communication(ManagerChannelClosed)",
       "ManagerChannelClosed"},
      {[] { return InfraError::cheating_detected(); }, "Cheating detected", "CheatingDetected", "none"},
      {[&] { return InfraError::serialization_error(too_long); }, "Serialization Error: usize is limited to u32",
       "SerializationError(Custom(\"usize is limited to u32\"))", "Custom(\"usize is limited to u32\")"},
      {[] { return InfraError::no_such_party(PartyId(4)); }, "No such party: 4", "NoSuchParty(PartyId(4))", "none"},
      {[] { return ManagerError::communication(EncryptedChannelError::decryption(noise::NoiseError::DecryptionError)); },
       "Failed to decrypt message", "CommunicationError(DecryptionError(DecryptionError))", "none"},
      {[] { return ManagerError(ManagerError::ReceivedAnUnexpectedMessage); },
       "Received an unexpected message from the communicator", "ReceivedAnUnexpectedMessage", "none"},
      {[] { return ManagerError(ManagerError::FailedToSendToExecutor); },
       "Failed to send ProtocolReceivedMessage to executor, channel full, timeout: 100ms", "FailedToSendToExecutor",
       "none"},
      {[] { return ManagerError(ManagerError::TooManyPendingUCTags); },
       "Too many pending messages with unregistered UC tag", "TooManyPendingUCTags", "none"},
      {[] { return ManagerError(ManagerError::TooManyPendingMessagesPerTag); },
       "Too many pending messages for a single unregistered UC tag", "TooManyPendingMessagesPerTag", "none"},
      {[] { return ManagerError(ManagerError::HeapSizeLimitExceeded); }, "Heap size limit exceeded",
       "HeapSizeLimitExceeded", "none"},
      {[] { return EncryptedExecutorError::communication(RelayIoError::send(RelayLinkError::socket_closed())); },
       "Error while sending: `Socket closed too early`", "CommunicationError(Send(SocketClosed))", "none"},
      {[&] { return EncryptedExecutorError::noise(decryption); },
       "The noise protocol failed: `Unsuccesful decryption.`", "NoiseError(DecryptionError)", "DecryptionError"},
      {[] { return EncryptedExecutorError::unknown_party(PartyId(3)); },
       "Received a message from an unknown party: `3`", "UnknownParty(PartyId(3))", "none"},
      {[&] { return EncryptedChannelError::inner(RelayIoError::receive(RelayLinkError::unknown_client(client9))); },
       "Error while receiving: `The client ClientId(9) is unknown`", "InnerError(Receive(UnknownClient(ClientId(9))))",
       "none"},
      {[&] { return EncryptedChannelError::decryption(decryption); }, "Failed to decrypt message",
       "DecryptionError(DecryptionError)", "DecryptionError"},
      {[] { return EncryptedChannelError::unknown_party_id(PartyId(3)); },
       "Failed to encrypt message, unknown party: 3", "UnknownPartyId(PartyId(3))", "none"},
      {[] { return RelayIoError::receive(RelayLinkError::too_many_unexpected_messages()); },
       "Error while receiving: `Too many messages have came from unexpected parties`",
       "Receive(TooManyUnexpectedMessages)", "none"},
      {[] { return RelayLinkError::unknown_party(PartyId(3)); }, "The party PartyId(3) is unknown",
       "UnknownParty(PartyId(3))", "none"},
      {[] { return MessageTooLargeError(10, 9); }, "Message too large: 10 bytes, at most 9 bytes fit one relay message",
       "MessageTooLarge { size: 10, max: 9 }", "none"},
      {[] { return SessionSetupError(SessionSetupError::Kind::RosterKeyMismatch); },
       "Mismatch between the public keys of the server and the ones provided", "RosterKeyMismatch", "none"},
      {[] { return JoinFailure("Not all parties were deregistered! Bug!"); },
       "task panicked with message \"Not all parties were deregistered! Bug!\"",
       "Panic(\"Not all parties were deregistered! Bug!\")", "none"},
  };
  for (const auto& row : rows) {
    const BoxedError e = row.make();
    EXPECT_EQ(e.to_string(), row.text);
    // The display text is streamed as the failure label because several rows share debug or source
    // strings, such as "DecryptionError", and would otherwise be hard to tell apart.
    EXPECT_EQ(e.debug_string(), row.debug) << row.text;
    EXPECT_EQ(source_of(e.get()), row.source) << row.text;
    // cause() must return the very same pointer as source() for every row, including the rows
    // where both are null.
    EXPECT_EQ(e.get().cause(), e.get().source());
  }
  // description() is called on Error itself rather than on a row's error, so it is checked once,
  // outside the loop.
  EXPECT_EQ(Error::description(), "description() is deprecated; use Display");
}

// Checks a two-level chain. The outer error's source is the inner InfraError as a whole, and that
// error's own source is the write error, whose display text is its bare message.
TEST(InfraErrorsTest, BoxedInnerErrorsKeepTheirOwnSources) {
  // Communication reports the held error; the chain goes on with that error's source.
  const auto inner = InfraError::serialization_error(pellam::PellamWriteError::custom(pellam::kLengthTooLarge));
  const auto outer = InfraError::communication(inner);
  // ASSERT rather than EXPECT, so a null source stops the test before the next line dereferences
  // it.
  ASSERT_NE(outer.source(), nullptr);
  EXPECT_EQ(outer.source()->debug_string(), "SerializationError(Custom(\"usize is limited to u32\"))");
  // Same guard, for the second level of the chain.
  ASSERT_NE(outer.source()->source(), nullptr);
  EXPECT_EQ(outer.source()->source()->to_string(), "usize is limited to u32");
}

// With true, the debug form spreads over several lines. Each nesting level is indented four spaces
// more than the one outside it, each field ends with a comma, and each closing parenthesis sits on
// its own line. PartyId(3), for example, becomes "PartyId(", "3," and ")".
TEST(InfraErrorsTest, PrettyDebugForm) {
  const auto e = ManagerError::communication(
      EncryptedChannelError::inner(RelayIoError::send(RelayLinkError::unknown_party(PartyId(3)))));
  EXPECT_EQ(e.debug_string(true),
            "CommunicationError(\n"
            "    InnerError(\n"
            "        Send(\n"
            "            UnknownParty(\n"
            "                PartyId(\n"
            "                    3,\n"
            "                ),\n"
            "            ),\n"
            "        ),\n"
            "    ),\n"
            ")");
}

}  // namespace
}  // namespace lumenar::mpc

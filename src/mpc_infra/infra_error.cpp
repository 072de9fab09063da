/*
 * Turns the infrastructure errors into text in two forms: display writes a sentence for people,
 * and debug writes a structured form through DebugWriter. InfraError can wrap a communication or
 * serialization error, and source exposes that inner error so a caller can walk the chain.
 */
#include "mpc_infra/infra_error.hpp"

namespace lumenar::mpc {

// Each case appends its text and returns, so a kind outside the switch appends nothing.
void ReceiveError::display(std::string& out) const {
  switch (kind_) {
    case ManagerChannelClosed: out += "The manager channel was closed"; return;
    case TooManyUnexpectedMessages: out += "Too many messages have came from unexpected parties"; return;
  }
}

void ReceiveError::debug(DebugWriter& w) const {
  switch (kind_) {
    case ManagerChannelClosed: w.raw("ManagerChannelClosed"); return;
    case TooManyUnexpectedMessages: w.raw("TooManyUnexpectedMessages"); return;
  }
}

void InfraError::display(std::string& out) const {
  switch (kind_) {
    case Kind::Communication:
      out += "Communication Error: ";
      inner_->display(out);
      return;
    case Kind::CheatingDetected: out += "Cheating detected"; return;
    case Kind::SerializationError:
      out += "Serialization Error: ";
      write_.display(out);
      return;
    // The party is printed as its raw number here, while debug wraps it in PartyId for its own
    // formatting.
    case Kind::NoSuchParty:
      out += "No such party: ";
      out += std::to_string(party_);
      return;
  }
}

void InfraError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::Communication: w.tuple("Communication").field(*inner_).finish(); return;
    case Kind::CheatingDetected: w.raw("CheatingDetected"); return;
    case Kind::SerializationError: w.tuple("SerializationError").field(write_).finish(); return;
    case Kind::NoSuchParty: w.tuple("NoSuchParty").field(PartyId(party_)).finish(); return;
  }
}

// Only Communication and SerializationError hold an inner error; Communication reaches it through
// its box, and every other kind ends the chain with null.
const Error* InfraError::source() const noexcept {
  switch (kind_) {
    case Kind::Communication: return &inner_->get();
    case Kind::SerializationError: return &write_;
    default: return nullptr;
  }
}

// With size 10 and max 8 this writes "Message too large: 10 bytes, at most 8 bytes fit one relay
// message".
void MessageTooLargeError::display(std::string& out) const {
  out += "Message too large: ";
  out += std::to_string(size_);
  out += " bytes, at most ";
  out += std::to_string(max_);
  out += " bytes fit one relay message";
}

void MessageTooLargeError::debug(DebugWriter& w) const {
  w.record("MessageTooLarge").field("size", size_).field("max", max_).finish();
}

}  // namespace lumenar::mpc

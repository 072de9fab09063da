#include "wrapper/error.hpp"

#include <array>

namespace lumenar::wrapper {
namespace {

struct Row {
  std::int32_t code;
  KarvoError::Kind kind;
  std::string_view name;
  std::string_view prefix;
};

using K = KarvoError::Kind;
constexpr std::array<Row, 20> kRows = {{
    {-1, K::InvalidUUID, "InvalidUUID", "Invalid UUID: "},
    {-2, K::InvalidHostUrl, "InvalidHostUrl", "Invalid host URL: "},
    {-3, K::InvalidSecretShare, "InvalidSecretShare", "Invalid secret share: "},
    {-4, K::InvalidMessage, "InvalidMessage", "Invalid message: "},
    {-6, K::InvalidNumberOfParties, "InvalidNumberOfParties", "Invalid number of parties: "},
    {-8, K::ExecutorError, "ExecutorError", "Executor error: "},
    {-9, K::InvalidKeygenInitKeypair, "InvalidKeygenInitKeypair", "Invalid keygen keypair: "},
    {-10, K::InvalidKeygenId, "InvalidKeygenId", "Invalid keygen ID: "},
    {-11, K::InvalidDerivationElement, "InvalidDerivationElement", "Invalid derivation element: "},
    {-12, K::InvalidXpriv, "InvalidXpriv", "Invalid extended private key: "},
    {-13, K::InvalidSpriv, "InvalidSpriv", "Invalid secret private key: "},
    {-14, K::InvalidApiKey, "InvalidApiKey", "Invalid API key: "},
    {-15, K::InvalidPrivateKey, "InvalidPrivateKey", "Invalid private key: "},
    {-16, K::InvalidTweak, "InvalidTweak", "Invalid tweak: "},
    {-17, K::InvalidXpub, "InvalidXpub", "Invalid extended public key: "},
    {-18, K::InvalidSpub, "InvalidSpub", "Invalid secret public key: "},
    {-19, K::InvalidPublicKey, "InvalidPublicKey", "Invalid public key: "},
    {-253, K::NullPointer, "NullPointer", "Null pointer error: "},
    {-254, K::PanicError, "PanicError", "Panic error: "},
    {-255, K::PlatformError, "PlatformError", "Platform error: "},
}};

const Row* row_of(K kind) {
  for (const Row& r : kRows) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}

}  // namespace

KarvoError KarvoError::from_code(std::int32_t code, std::string message) {
  for (const Row& r : kRows) {
    if (r.code == code) return KarvoError(r.kind, code, std::move(message));
  }
  return KarvoError(Kind::Unknown, code, std::move(message));
}

void KarvoError::display(std::string& out) const {
  if (const Row* r = row_of(kind_)) {
    out += r->prefix;
  } else if (kind_ == Kind::Unknown) {
    out += "Unknown executor error (code: ";
    out += std::to_string(code_);
    out += "): ";
  } else {
    out += "Internal error: ";
  }
  out += message_;
}

void KarvoError::debug(DebugWriter& w) const {
  if (const Row* r = row_of(kind_)) {
    w.tuple(r->name).field(message_).finish();
  } else if (kind_ == Kind::Unknown) {
    w.record("Unknown").field("code", code_).field("msg", message_).finish();
  } else {
    w.tuple("Internal").field(message_).finish();
  }
}

}  // namespace lumenar::wrapper

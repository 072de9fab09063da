/*
 * Turns a NoiseError into its printed and debug forms through a table of names and texts indexed
 * by the kind's enum value. A Hex error carries a decoding error, and display, debug and source
 * all defer to it. Every other kind prints its table text or name.
 */
#include "noise_kk/noise.hpp"

#include <string_view>

namespace lumenar::noise {
namespace {

// name feeds the debug form; text feeds display.
struct KindInfo {
  std::string_view name;
  std::string_view text;
};

// Indexed by NoiseError::Kind. The four "Missing" kinds share one text.
constexpr KindInfo kKinds[] = {
    {"DecryptionError", "Unsuccesful decryption."},
    {"UnsupportedMessageLengthError", "Unsupported Message Length."},
    {"ExhaustedNonceError", "Reached maximum number of messages that can be sent for this session."},
    {"InvalidKeyError", "Invalid Key."},
    {"InvalidPublicKeyError", "Invalid Public Key."},
    {"EmptyKeyError", "Empty Key."},
    {"InvalidInputError", "Invalid input length."},
    {"DerivePublicKeyFromEmptyKeyError", "Unable to derive PublicKey."},
    {"Hex", ""},  // shows its payload
    {"MissingnsError", "Invalid message length."},
    {"MissingneError", "Invalid message length."},
    {"MissingHsMacError", "Invalid message length."},
    {"MissingrsError", "Invalid message length."},
    {"MissingreError", "Invalid message length."},
};
// Only the count is checked, so the rows must also follow the enum's order for the index lookup to
// match.
static_assert(std::size(kKinds) == static_cast<std::size_t>(NoiseError::MissingreError) + 1);

const KindInfo& info(NoiseError::Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

// Hex is refused here because its text comes from the payload, not from the table.
NoiseError::NoiseError(Kind kind) : kind_(kind) {
  LUMENAR_ASSERT(kind != Kind::Hex, "A Hex noise error needs its decoding error. Bug!");
}

NoiseError::NoiseError(crypto::HexError hex) : kind_(Kind::Hex), hex_(std::move(hex)) {}

void NoiseError::display(std::string& out) const {
  if (hex_) {
    hex_->display(out);
    return;
  }
  out.append(info(kind_).text);
}

void NoiseError::debug(DebugWriter& w) const {
  if (hex_) {
    // Debug form Hex(payload), with the payload's own debug output as the field.
    w.tuple("Hex").field(*hex_).finish();
    return;
  }
  w.raw(info(kind_).name);
}

const Error* NoiseError::source() const noexcept { return hex_ ? &*hex_ : nullptr; }

}  // namespace lumenar::noise

/*
 * Appends a base OT batch's wire messages to a transcript in a fixed order, and rewraps the shared
 * OT error as the legacy type.
 */
#include "ot/base_ot.hpp"

namespace lumenar::ecdsa_legacy::ot {

void append_base_ot(mpc::Transcript& transcript, const ecdsa::BatchOtWire& wire) {
  transcript.append(wire.public_keys.b_curve.bytes);
  transcript.append(wire.public_keys.b_twist.bytes);
  transcript.append(wire.programs.programs);
}

OtMessageError legacy_ot_error(const ecdsa::OtMessageError& error) { return OtMessageError(error.payload()); }

}  // namespace lumenar::ecdsa_legacy::ot

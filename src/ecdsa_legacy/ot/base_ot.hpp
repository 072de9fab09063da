// The legacy generation's base OT is the current generation's batch of 128
// (the same ladder on the same bases, the same POPF, tags and key
// derivation, the same draws), run on the pair's "BASE OT" instance; what
// it adds is binding both messages into the set-up transcript, and its own
// copy of the error type.
#pragma once

#include "ecdsa/errors.hpp"
#include "ecdsa/sign/ot_setup.hpp"
#include "ecdsa_legacy/errors.hpp"
#include "mpc_infra/transcript.hpp"

namespace lumenar::ecdsa_legacy::ot {

// Both sides append the same bytes: the sender's two u-coordinates, then
// the receiver's programs as a Pellam byte vector (FD 00 10 and 4096 bytes).
void append_base_ot(mpc::Transcript& transcript, const ecdsa::BatchOtWire& wire);

// The same variant with the same inner error.
OtMessageError legacy_ot_error(const ecdsa::OtMessageError& error);

}  // namespace lumenar::ecdsa_legacy::ot

// libsodium must be initialised once before its faster code paths and its
// generator are used; every entry point of this component that calls into
// libsodium goes through here first.
#pragma once

namespace lumenar::crypto::detail {

// Thread-safe and cheap after the first call.
void ensure_sodium();

}  // namespace lumenar::crypto::detail

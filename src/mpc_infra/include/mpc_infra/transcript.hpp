// A running, domain-separated hash of protocol values, each appended in its
// Pellam form with nothing between them.
#pragma once

#include <string_view>

#include "base/fatal.hpp"
#include "crypto/hash.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::mpc {

// BLAKE3 key-derivation context of the protocol transcript.
inline constexpr std::string_view kTranscriptContext = "KARVO Transcript V0";

class Transcript {
 public:
  Transcript() : Transcript(kTranscriptContext) {}
  explicit Transcript(std::string_view context) : hash_(crypto::Blake3::derive_key(context)) {}

  template <pellam::Encodable T>
  void append(const T& value) {
    auto written = pellam::encode_into(hash_, value);
    LUMENAR_ASSERT(written.ok(), "Shouldn't happen");
  }

  // Over everything appended so far; the transcript stays usable.
  crypto::Digest32 digest() const { return hash_.finalize(); }

 private:
  crypto::Blake3 hash_;
};

template <pellam::Encodable T>
void transcript_append(Transcript& transcript, const T& value) {
  transcript.append(value);
}

}  // namespace lumenar::mpc

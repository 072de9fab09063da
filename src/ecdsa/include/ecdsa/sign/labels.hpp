// The labels of the signing protocol's instances. Every signature runs on a
// fresh coin-tossed tag T:
//
//   T ─ "ECDSA Signer Init" ─ "sample zetas" ─ (min id, max id)        coin tosses
//     │                     └ "rvoles init"  ─ (sender id, receiver id) OT-extension set-ups
//     ├ "ECDSA Presign" ─ "commit R_i"                                  nonce commitments
//     │                 └ "alice bob samples" ─ (sender id, receiver id) ─ "rvole init"
//     └ "ECDSA Sign"
#pragma once

#include <string_view>

namespace lumenar::ecdsa {

inline constexpr std::string_view kSignerInitLabel = "ECDSA Signer Init";
inline constexpr std::string_view kSampleZetasLabel = "sample zetas";
inline constexpr std::string_view kRvolesInitLabel = "rvoles init";
inline constexpr std::string_view kPresignLabel = "ECDSA Presign";
inline constexpr std::string_view kCommitNonceLabel = "commit R_i";
inline constexpr std::string_view kAliceBobSamplesLabel = "alice bob samples";
inline constexpr std::string_view kSignLabel = "ECDSA Sign";

}  // namespace lumenar::ecdsa

// Full-key extraction: the whole private key of a shared key, rebuilt at one
// designated party of the session and nowhere else. Every other party sends
// its Lagrange-weighted share to that party only; the target accepts the sum
// only if it is the private key of the group key.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/errors.hpp"
#include "ecdsa/keypair.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa {

inline constexpr std::string_view kExtractLabel = "ECDSA full private-key extraction";

// What the target ends with.
struct ExtractedKey {
  crypto::Scalar private_key;
  SecretArray<32> chain_code;
};

// The run on the extraction instance itself (parties ascending). The target
// yields the key, every other party nothing. Fails with
// InvalidNumberOfParticipants unless the instance has exactly `threshold`
// parties, with CommunicationError (holding NoSuchParty) when the target is
// not one of them, both before any message.
boost::asio::awaitable<Result<std::optional<ExtractedKey>, ExtractError>> extract_protocol(mpc::Executor exec,
                                                                                          KeyPair key_pair,
                                                                                          mpc::PartyId target);

// On the session's root instance: a coin-tossed tag, then the extraction
// instance. Errors are the ExtractError or the tag coin toss's error, boxed.
boost::asio::awaitable<Result<std::optional<ExtractedKey>, BoxedError>> ecdsa_extract_latest(mpc::Executor session,
                                                                                             KeyPair key_pair,
                                                                                             mpc::PartyId target);

}  // namespace lumenar::ecdsa

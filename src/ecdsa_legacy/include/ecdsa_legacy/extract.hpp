// Extraction of the whole private key of a legacy key to one party of the
// session: every other party sends its Lagrange-weighted share there.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa_legacy/errors.hpp"
#include "ecdsa_legacy/keypair.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa_legacy {

// The key at the export target, as a root: depth 0, no parent, child 0.
struct LegacyExtractedKey {
  crypto::Scalar private_key;
  SecretArray<32> chain_code;
};

// On the "ECDSA full private-key extraction" instance. Fails before any
// message with InvalidNumberOfParticipants unless the instance has exactly
// the key's threshold of parties, and with CommunicationError (NoSuchParty)
// when the target is not one of them. The target checks the sum against the
// group key (ReceivedInvalidPrivateKey).
boost::asio::awaitable<Result<std::optional<LegacyExtractedKey>, ExtractError>> legacy_extract_key(
    mpc::Executor exec, const LegacyKeyPair& key_pair, mpc::PartyId target);

}  // namespace lumenar::ecdsa_legacy

// Key generation, refresh and resharing of the legacy ECDSA generation
// (v1.1.0). The sub-protocol is the current generation's without the
// public-share echo; what differs is the key pair it yields and the error
// types, and the extra "reshare" level of a refresh.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa_legacy/errors.hpp"
#include "ecdsa_legacy/keypair.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"

namespace lumenar::ecdsa_legacy {

inline constexpr std::string_view kReshareLabel = "reshare";

// The sub-protocol with the given constant term: the own share and the group key.
boost::asio::awaitable<Result<std::pair<crypto::Scalar, crypto::Point>, KeygenError>> keygen_protocol(
    mpc::Executor exec, mpc::NumberOfParties threshold, crypto::Scalar constant);

// Fresh key generation on the "ECDSA Keygen" instance: the chain code from
// its tag (as a child labelled "BIP32 Chaincode" would have it), a random
// constant term from its generator.
boost::asio::awaitable<Result<LegacyKeyPair, KeygenError>> legacy_keygen(mpc::Executor exec,
                                                                        mpc::NumberOfParties threshold);

// A refresh: every party of `exec` is a holder of `key_pair`, weighted over
// all of them, on the child "reshare"; the threshold is kept.
boost::asio::awaitable<Result<LegacyKeyPair, RefreshError>> reshare(mpc::Executor exec, LegacyKeyPair key_pair);

// A holder weighted over `holders` (old ids, any order), on the child
// "keygen_inner"; the new key must be the old one.
boost::asio::awaitable<Result<LegacyKeyPair, RefreshError>> keygen_inner_holder(mpc::Executor exec,
                                                                               std::vector<mpc::PartyId> holders,
                                                                               LegacyKeyPair key_pair,
                                                                               mpc::NumberOfParties threshold);

// A party without a share: deals zero on the child "keygen_inner" and takes
// the key that comes out, with `chain_code`.
boost::asio::awaitable<Result<LegacyKeyPair, RefreshError>> keygen_inner_new_party(
    mpc::Executor exec, std::array<std::uint8_t, 32> chain_code, mpc::NumberOfParties threshold);

// keygen_inner_new_party, then the key must be `expected_key` (compressed),
// else MalformedPublicKey carrying the expected bytes.
boost::asio::awaitable<Result<LegacyKeyPair, RefreshError>> reshare_as_new_party(
    mpc::Executor exec, mpc::NumberOfParties threshold, std::array<std::uint8_t, 33> expected_key,
    std::array<std::uint8_t, 32> chain_code);

}  // namespace lumenar::ecdsa_legacy

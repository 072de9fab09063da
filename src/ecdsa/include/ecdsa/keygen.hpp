// Distributed key generation of the current ECDSA generation.
//
// Every party deals a random polynomial of degree t-1, sends one evaluation
// to every other party and sums what it receives into its share; it then
// publishes its public share with a committed proof of knowledge of the
// share ("DLComZK", ecdsa/dlog_proof.hpp), and every party checks that all public shares lie on
// one polynomial of degree t-1. The same sub-protocol serves refresh,
// resharing and import with a chosen constant term.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/dlog_proof.hpp"
#include "ecdsa/errors.hpp"
#include "ecdsa/keypair.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::ecdsa {

inline constexpr std::string_view kKeygenLabel = "ECDSA Keygen";
inline constexpr std::string_view kChainCodeLabel = "BIP32 Chaincode";
inline constexpr std::string_view kDlogProofLabel = "DLComZK";
inline constexpr std::string_view kDlogCommitLabel = "DLComZK to Com";
// Only when threshold equals party count (3 or more): the public shares are
// then not over-determined, so a party could open different public shares
// to different peers without any local check noticing. Every party compares
// a digest of its public-share table with everyone else's.
inline constexpr std::string_view kPublicShareEchoLabel = "DLComZK public share echo";

// The coefficients [a_0, a_1 .. a_{t-1}]: the given constant term, then
// `random_count` scalars drawn in order from `rng`.
std::vector<crypto::Scalar> sample_polynomial(const crypto::Scalar& constant, std::size_t random_count,
                                              crypto::ChaCha8Rng& rng);
// Horner's rule at the scalar of `id`.
crypto::Scalar evaluate_polynomial_at_party(std::span<const crypto::Scalar> coefficients, mpc::PartyId id);

// The group key when the public shares of `parties` (ascending, distinct)
// all lie on one polynomial of degree t-1: its value at zero. Nullopt when
// they do not, or when there are fewer than t parties. Agrees with
// comparing every window of t consecutive parties, but costs one
// multiplication per party instead of one per party and window. Fatal when
// the table lacks a party of the list.
std::optional<crypto::Point> check_lagrange_windows(std::span<const mpc::PartyId> parties, std::uint16_t threshold,
                                                    const mpc::PartyMap<crypto::Point>& public_shares);

// Which generation's peers the sub-protocol talks to. The legacy generation
// (v1.1.0) has no public-share echo: its peers would never answer one.
enum class KeygenRounds : std::uint8_t { Current, Legacy };

// The sub-protocol on `exec`: yields the own share and the group key. A
// public share or group key at infinity fails with InvalidLagrangeSum: only
// constant terms dealt against the others' can produce one, and neither has
// a form to send or store.
boost::asio::awaitable<Result<std::pair<crypto::Scalar, crypto::Point>, KeygenError>> keygen_protocol(
    mpc::Executor exec, crypto::Scalar constant, mpc::NumberOfParties threshold,
    KeygenRounds rounds = KeygenRounds::Current);

// The chain code of a key generated on the "ECDSA Keygen" instance with this tag.
std::array<std::uint8_t, 32> keygen_chain_code(const mpc::UcTag& keygen_tag);

// Fresh key generation on the session's root instance: a coin-tossed tag,
// the "ECDSA Keygen" instance, the chain code and a random constant term.
// Errors are the KeygenError or the tag coin toss's error, boxed.
boost::asio::awaitable<Result<KeyPair, BoxedError>> ecdsa_keygen_latest(mpc::Executor session,
                                                                        mpc::NumberOfParties threshold);

// ---- Refresh, resharing and import ----
//
// Every party runs the sub-protocol on the child "keygen_inner" of one
// common instance. A holder deals its share weighted by its Lagrange
// coefficient over the participating holders, a party without a share deals
// zero, so the constant terms add up to the old secret and the group key
// must come out unchanged.

inline constexpr std::string_view kKeygenInnerLabel = "keygen_inner";

// The weight of `own` at zero over `holders`, prod_{j != own} j / (j - own);
// an entry equal to `own` is skipped.
crypto::Scalar lagrange_coefficient_at_zero(mpc::PartyId own, std::span<const mpc::PartyId> holders);

// The side of a party holding `key_pair`; `holders` (ascending) are the
// participating holders in the numbering of their key pairs. Fails with
// Keygen around the sub-protocol's error, or RefreshIsNotOfSameSecret when
// the key changed.
boost::asio::awaitable<Result<KeyPair, RefreshError>> keygen_inner_holder(mpc::Executor exec, KeyPair key_pair,
                                                                          std::vector<mpc::PartyId> holders,
                                                                          mpc::NumberOfParties threshold);

// The side of a party without a share, which must end with the announced
// key (`expected_key`, compressed) and carries `chain_code` over. Fails with
// Keygen around the sub-protocol's error, or MalformedPublicKey (with the
// expected bytes) when the key differs.
boost::asio::awaitable<Result<KeyPair, RefreshError>> reshare_as_new_party(mpc::Executor exec,
                                                                           mpc::NumberOfParties threshold,
                                                                           std::array<std::uint8_t, 33> expected_key,
                                                                           std::array<std::uint8_t, 32> chain_code);

}  // namespace lumenar::ecdsa

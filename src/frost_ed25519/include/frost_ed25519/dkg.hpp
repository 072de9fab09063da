// The two-round distributed key generation of FROST(Ed25519, SHA-512).
//
// Every party deals a polynomial whose constant term is its contribution,
// proves knowledge of that term, broadcasts commitments to the coefficients
// and sends each other party its evaluation. The shares add up to shares of
// the sum of all contributions. A fresh key uses random contributions; a
// resharing uses Lagrange-weighted shares (holders) and zero (newcomers).
//
//   child "keygen_2rounds" -> frost_dkg_rounds -> finalize_dkg
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/random.hpp"
#include "frost_ed25519/errors.hpp"
#include "frost_ed25519/key_share.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::frost_ed25519 {

// The instance every key generation, fresh or resharing, runs on.
inline constexpr std::string_view kKeygenLabel = "keygen_2rounds";
// The chain code of a fresh key is the child tag of the instance under this label.
inline constexpr std::string_view kChainCodeLabel = "chaincode";

// The errors of the message rounds, of the resharing rounds and of signing.
using FrostDkgRoundError = FrostProtocolError<FrostDkgError>;
using FrostReshareRoundError = FrostProtocolError<FrostReshareError>;

// Broadcast in round 1: 99 + 32 (t - 1) bytes for t <= 252.
struct DkgRound1Message {
  crypto::EdPoint proof_commitment;          // R = k B
  crypto::EdScalar proof_response;           // z = k + a_0 c
  crypto::EdPoint constant_commitment;       // A_0 = a_0 B
  std::vector<crypto::EdPoint> commitments;  // A_1 .. A_(t-1)
  mpc::PartyId sender;

  LUMENAR_PELLAM_RECORD(DkgRound1Message, proof_commitment, proof_response, constant_commitment, commitments, sender)
};

// Sent to one party in round 2: 36 bytes.
struct DkgShareMessage {
  mpc::PartyId sender;
  mpc::PartyId recipient;
  crypto::EdScalar share;  // the dealer's polynomial at the recipient's id

  LUMENAR_PELLAM_RECORD(DkgShareMessage, sender, recipient, share)
};

// The own secret state between round 1 and verification.
struct DkgRound1State {
  std::vector<crypto::EdScalar> coefficients;  // a_0 .. a_(t-1)
  mpc::UcTag context{};
  std::uint16_t threshold = 0;
  std::uint16_t party_count = 0;
  mpc::PartyId own;
};

// The own state between verification and finalisation.
struct DkgRound2State {
  std::vector<crypto::EdScalar> coefficients;
  std::vector<DkgRound1Message> received;  // ascending by sender
  mpc::UcTag context{};
  std::uint16_t threshold = 0;
  std::uint16_t party_count = 0;
  mpc::PartyId own;
};

// The proof-of-knowledge challenge of `sender` for A_0 and R under `context`.
crypto::EdScalar dkg_challenge(mpc::PartyId sender, const mpc::UcTag& context, const crypto::EdPoint& constant,
                               const crypto::EdPoint& proof_commitment);

// Round 1. Callers have checked 1 <= t <= n (frost_dkg_rounds does).
std::pair<DkgRound1State, DkgRound1Message> frost_dkg_round1(crypto::ChaCha8Rng& rng, const mpc::UcTag& context,
                                                             std::uint16_t threshold, std::uint16_t party_count,
                                                             mpc::PartyId own, const crypto::EdScalar& contribution);

// Checks the other parties' round-1 messages (count, distinct senders other
// than the own, proofs in ascending sender order, then commitment counts)
// and makes the share messages, ascending by recipient.
Result<std::pair<DkgRound2State, std::vector<DkgShareMessage>>, FrostError> verify_dkg_round_messages(
    DkgRound1State state, std::vector<DkgRound1Message> received);

// Checks every received share against its dealer's commitments and sums
// them; the group key is the sum of the constant commitments, the chain
// code the instance tag's child "chaincode".
Result<FrostKeyShare, FrostError> finalize_dkg(DkgRound2State state, std::vector<DkgShareMessage> shares);

// Both message rounds on `exec` (the "keygen_2rounds" instance, released at
// the end). A threshold of zero or above the party count is refused before
// anything is sent.
boost::asio::awaitable<Result<std::pair<DkgRound2State, std::vector<DkgShareMessage>>, FrostDkgRoundError>>
frost_dkg_rounds(mpc::Executor exec, crypto::EdScalar contribution, mpc::NumberOfParties threshold);

// The rounds and finalisation of a fresh key on `exec`'s child "keygen_2rounds".
boost::asio::awaitable<Result<FrostKeyShare, FrostDkgRoundError>> frost_keygen(mpc::Executor exec,
                                                                               crypto::EdScalar contribution,
                                                                               mpc::NumberOfParties threshold);

// The key generation of a party joining a resharing without a share: it
// contributes zero, the key must come out as `expected_key` (compressed),
// and the share carries `chain_code`.
boost::asio::awaitable<Result<FrostKeyShare, FrostReshareRoundError>> frost_keygen_two_rounds(
    mpc::Executor exec, std::array<std::uint8_t, 32> expected_key, std::array<std::uint8_t, 32> chain_code,
    mpc::NumberOfParties threshold);

// The key generation handler: a coin-tossed tag among the session's
// parties, a random contribution, the rounds on its child "keygen_2rounds".
// Errors are the tag toss's or a FrostDkgRoundError, boxed.
boost::asio::awaitable<Result<FrostKeyShare, BoxedError>> ed25519_keygen_latest(mpc::Executor session,
                                                                                mpc::NumberOfParties threshold);

// ---- Resharing ----

// The Lagrange coefficient at zero of `own` over `ids`, which holds `own`
// once and no id twice (fatal otherwise: callers build it from their own data).
crypto::EdScalar lagrange_coefficient(mpc::PartyId own, std::span<const mpc::PartyId> ids);

// The same weighting over the secp256k1 scalars, applied to `share`.
crypto::Scalar weight_share_at_zero(const crypto::Scalar& share, mpc::PartyId own, std::span<const mpc::PartyId> ids);

// The side of a party holding `key_share`: it contributes its share
// weighted over `holders` (old ids, its own among them) and the key must
// come out unchanged. The new share has the instance's party id and count,
// `threshold` and the old chain code.
boost::asio::awaitable<Result<FrostKeyShare, FrostReshareRoundError>> frost_reshare_two_rounds(
    mpc::Executor exec, FrostKeyShare key_share, std::vector<mpc::PartyId> holders, mpc::NumberOfParties threshold);

}  // namespace lumenar::frost_ed25519

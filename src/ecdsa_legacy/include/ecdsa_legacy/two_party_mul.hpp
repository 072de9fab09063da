// The legacy two-party multiplier: a pair of signers turns one secret scalar
// of each (a at Alice, the smaller PartyId; b at Bob) into additive shares
// of a*b mod n. Each signing preprocesses a pool of entries per pair (one
// correlated OT extension with its consistency check) and then multiplies
// inputs against entries taken from the front of the pool.
//
//   Alice:  auto pool = co_await mul_alice_preprocess(std::move(pair), 4, record_a);
//           auto z = co_await two_party_mul_alice(*pool, {a0, a1});
//   Bob:    auto pool = co_await mul_bob_preprocess(std::move(pair), 4, record_b);
//           auto z = co_await two_party_mul_bob(*pool, {b0, b1});
//   z_alice[i] + z_bob[i] == a_i * b_i
//
// `pair` is the pair's instance restricted to the peer; both sides must be
// handed the same instance. The set-up record is only read, and must outlive
// the preprocessing.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa_legacy/errors.hpp"
#include "ecdsa_legacy/keypair.hpp"
#include "ecdsa_legacy/mul_setup.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/transcript.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::ecdsa_legacy {

// Gadget positions per entry: every entry owns this many OT rows.
inline constexpr std::size_t kGadgetSize = 416;
// Entries a signing preprocesses per pair.
inline constexpr std::uint64_t kSigningEntries = 4;

inline constexpr std::string_view kGadgetSeedContext = "KARVO ECDSA 2PMUL GADGET SEED V0";
inline constexpr std::string_view kMultiplierXofContext = "KARVO two-party multiplier V0";

// ---- Values both sides share ----

// g_0 .. g_415: 2^248..2^255, 2^240..2^247, .., 2^0..2^7, then 160 values
// from the gadget seed's XOF. Built on first use, never freed.
const std::array<crypto::Scalar, kGadgetSize>& two_pmul_gadget_vector();

// `count` scalars, each 64 bytes of the XOF over (tag, digest) reduced mod n.
std::vector<crypto::Scalar> two_party_multiplier_xof(std::uint8_t tag, const crypto::Digest32& digest,
                                                     std::size_t count);

// One row's pair of corrections (tau_0, tau_1) as Alice sends them.
struct ScalarPair {
  crypto::Scalar first;
  crypto::Scalar second;
  static constexpr std::size_t pellam_heap_size = 64;
  LUMENAR_PELLAM_RECORD(ScalarPair, first, second)
};

// The pairs' Pellam form: their count, then both scalars of each pair.
void transcript_append(mpc::Transcript& transcript, std::span<const ScalarPair> pairs);

// ---- Alice ----

// Alice's pool with one peer. rows holds 416 row shares per value; entries
// are taken from the front and never reused.
struct MulAlicePreprocessed {
  mpc::TwoPartyExecutor executor;
  std::vector<crypto::Scalar> values;
  std::vector<crypto::Scalar> rows;
};

// Preprocesses `count` entries with Bob. The executor is dropped on failure.
boost::asio::awaitable<Result<MulAlicePreprocessed, OteError>> mul_alice_preprocess(mpc::TwoPartyExecutor executor,
                                                                                    std::uint64_t count,
                                                                                    const MultiplierRecordA& setup);

// Alice's shares of a_i * b_i, one per input, each consuming one entry.
boost::asio::awaitable<Result<std::vector<crypto::Scalar>, MulError>> two_party_mul_alice(
    MulAlicePreprocessed& state, std::vector<crypto::Scalar> inputs);

// z'_i = a_i * delta_B,i + sum_k g_k * x(i, k). `rows` holds 416 per input.
std::vector<crypto::Scalar> mul_alice_output_shares(std::span<const crypto::Scalar> inputs,
                                                    std::span<const crypto::Scalar> adjustments,
                                                    std::span<const crypto::Scalar> rows);

// ---- Bob ----

// Bob's pool with one peer: his pooled values beta_k and 416 row shares per value.
struct MulBobPreprocessed {
  mpc::TwoPartyExecutor executor;
  std::vector<crypto::Scalar> values;
  std::vector<crypto::Scalar> rows;
};

// Preprocesses `count` entries with Alice and checks her values. The
// executor is dropped on failure.
boost::asio::awaitable<Result<MulBobPreprocessed, MulPreprocessError>> mul_bob_preprocess(
    mpc::TwoPartyExecutor executor, std::uint64_t count, const MultiplierRecordB& setup);

// Bob's shares of a_i * b_i, one per input, each consuming one entry.
boost::asio::awaitable<Result<std::vector<crypto::Scalar>, MulError>> two_party_mul_bob(
    MulBobPreprocessed& state, std::vector<crypto::Scalar> inputs);

// z_i = delta_A,i * beta_i + sum_k g_k * A(i, k). `rows` holds 416 per value.
std::vector<crypto::Scalar> mul_bob_output_shares(std::span<const crypto::Scalar> values,
                                                  std::span<const crypto::Scalar> adjustments,
                                                  std::span<const crypto::Scalar> rows);

}  // namespace lumenar::ecdsa_legacy

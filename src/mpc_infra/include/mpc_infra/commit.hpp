// Commit-then-reveal among the parties of one instance.
//
// Every party first publishes a 32-byte hash of its value, and only once it
// holds everyone's hash publishes the value; each revealed value is checked
// against the hash that came first. The hash binds the instance's tag, the
// committer and the whole party list, so a commitment cannot be replayed in
// another instance or claimed by another party.
//
// A party's commitment and its opening are its first and second message on
// the instance's tag; all parties run the same rounds with the same value kind.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "base/fatal.hpp"
#include "base/result.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "mpc_infra/errors/commit_error.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "pellam/curves.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::mpc {

// BLAKE3 key-derivation context of every commitment.
inline constexpr std::string_view kCommitContext = "KARVO ECDSA COMMIT V0";

using Commitment = std::array<std::uint8_t, 32>;

// The commitment of `committer` to `value`: the tag (32 bytes), the
// committer (2 bytes little-endian), every PartyId of the list in list order
// (2 bytes little-endian each, no count), then the value's Pellam form.
template <pellam::Encodable T>
Commitment commitment_hash(const UcTag& tag, PartyId committer, std::span<const PartyId> parties, const T& value) {
  crypto::Blake3 hash = crypto::Blake3::derive_key(kCommitContext);
  hash.update(tag);
  pellam::Writer w(hash);
  w.u16(committer.value());
  for (PartyId p : parties) w.u16(p.value());
  auto written = pellam::Codec<T>::write(w, value);
  LUMENAR_ASSERT(written.ok(), "Should never fail, we are serializing to a hasher");
  return hash.finalize();
}

// A failed broadcast, receive or read of either round.
inline CommitError commit_receive_failed(BoxedError inner) {
  return CommitError::make<CommitError::ReceiveFailed>(std::move(inner));
}

inline CommitError commit_mismatch() { return CommitError(CommitError::InvalidCommitment); }

// Between the commit round and the reveal round.
template <class T>
struct CommittedValue {
  // The reveal runs on the same handle and tag as the commit round.
  Executor executor;
  T value;
  // One commitment per other party; the own one is not kept.
  PartyMap<Commitment> commitments;
};

// Checks one opening per other party against its commitment, as the
// openings arrive; the first mismatch ends the check at once.
template <pellam::Encodable T>
boost::asio::awaitable<Result<PartyMap<T>, CommitError>> verify_decommitments(Executor& exec,
                                                                              const PartyMap<Commitment>& commitments) {
  PartyMap<T> out;
  auto stream = receive_from_others<T>(exec);
  while (auto item = co_await stream.next()) {
    if (!item->ok()) co_return Err(commit_receive_failed(std::move(*item).error()));
    T& value = item->value().value;
    const PartyId from = item->value().from;
    const Commitment expected = commitment_hash(exec.tag(), from, exec.parties(), value);
    const Commitment* committed = commitments.get(from);
    LUMENAR_ASSERT(committed != nullptr, "no entry found for key");
    // Commitments are public: no need for a constant-time comparison.
    if (*committed != expected) co_return Err(commit_mismatch());
    out.insert(from, std::move(value));
  }
  co_return out;
}

// The commit round: broadcasts the own commitment and collects everyone
// else's. The handle is dropped on failure.
template <pellam::Encodable T>
boost::asio::awaitable<Result<CommittedValue<T>, CommitError>> exchange_commitments(Executor exec, T value) {
  const Commitment own = commitment_hash(exec.tag(), exec.party_id(), exec.parties(), value);
  auto sent = broadcast(exec, own);
  if (!sent.ok()) co_return Err(commit_receive_failed(std::move(sent).error()));
  auto collected = co_await collect_party_map(receive_from_others<Commitment>(exec));
  if (!collected.ok()) co_return Err(commit_receive_failed(std::move(collected).error()));
  LUMENAR_ASSERT(collected->size() + 1 == exec.parties().size(), "Should never miss a party's commitment");
  co_return CommittedValue<T>{std::move(exec), std::move(value), std::move(collected).value()};
}

// The reveal round: broadcasts the own value and checks everyone else's.
// Returns the own value and the verified values of the others; the handle
// is dropped when it ends.
template <pellam::Encodable T>
boost::asio::awaitable<Result<std::pair<T, PartyMap<T>>, CommitError>> commit_reveal_round(CommittedValue<T> committed) {
  Executor exec = std::move(committed.executor);
  auto sent = broadcast(exec, committed.value);
  if (!sent.ok()) co_return Err(commit_receive_failed(std::move(sent).error()));
  auto verified = co_await verify_decommitments<T>(exec, committed.commitments);
  if (!verified.ok()) co_return verified.take_error();
  co_return std::pair<T, PartyMap<T>>(std::move(committed.value), std::move(verified).value());
}

// Two reveal rounds on two instances, run concurrently (a point on one, a
// scalar on the other): both results, or the first error, which ends both.
struct RevealedPointAndScalar {
  std::pair<crypto::Point, PartyMap<crypto::Point>> point;
  std::pair<crypto::Scalar, PartyMap<crypto::Scalar>> scalar;
};
boost::asio::awaitable<Result<RevealedPointAndScalar, CommitError>> commit_reveal_round(
    CommittedValue<crypto::Point> point, CommittedValue<crypto::Scalar> scalar);

}  // namespace lumenar::mpc

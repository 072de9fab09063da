// Broadcast with an echo check over pairwise channels.
//
// The relay only gives pairwise channels, so a party could tell different
// peers different things. After these operations every honest party holds
// the same values as every other honest party, or has stopped with
// CheatingDetected.
//
// - broadcast_everyone: every party contributes one value; then every party
//   broadcasts a digest of all values it holds, and any differing digest is
//   cheating.
// - broadcast_with_echo: one sender; each receiver passes its copy on to the
//   other receivers and compares the copies it gets back.
//
// Every call owns its Executor and drops it (deregistering its tag) when it ends.
#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/result.hpp"
#include "crypto/hash.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/infra_error.hpp"
#include "mpc_infra/party.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::mpc {

// BLAKE3 key-derivation context of the echo digest.
inline constexpr std::string_view kBroadcastEveryoneContext = "broadcast_everyone hashing";

using EchoDigest = std::array<std::uint8_t, 32>;

// Every value, own included, sorted by PartyId (unique ids).
template <class T>
using SortedContributions = std::vector<std::pair<T, PartyId>>;

// The echo digest: the Pellam form of the sorted list (count, then per entry
// the value and the PartyId as 2 bytes little-endian) under
// kBroadcastEveryoneContext. Fails only for a list of 2^32 or more entries.
template <pellam::Encodable T>
Result<EchoDigest, pellam::PellamWriteError> broadcast_everyone_digest(const SortedContributions<T>& sorted) {
  crypto::Blake3 hash = crypto::Blake3::derive_key(kBroadcastEveryoneContext);
  pellam::Writer w(hash);
  auto counted = w.compact(sorted.size());
  if (!counted.ok()) return counted.take_error();
  for (const auto& [value, id] : sorted) {
    auto written = pellam::Codec<T>::write(w, value);
    if (!written.ok()) return written.take_error();
    w.u16(id.value());
  }
  return hash.finalize();
}

// Receives one digest from every other party and compares each with `own`.
// Every digest is awaited before a mismatch is reported; a failed receive
// ends the comparison at once.
boost::asio::awaitable<Result<void, InfraError>> compare_echo_digests(Executor& exec, const EchoDigest& own);

// Every party of the instance contributes `value` (all with the same T);
// the result holds every party's value, own included, by PartyId.
template <pellam::Encodable T>
boost::asio::awaitable<Result<PartyMap<T>, InfraError>> broadcast_everyone(Executor exec, T value) {
  auto sent = broadcast(exec, value);
  if (!sent.ok()) co_return Err(InfraError::communication(std::move(sent).error()));
  SortedContributions<T> sorted;
  sorted.reserve(exec.parties().size());
  {
    auto stream = receive_from_others<T>(exec);
    while (auto item = co_await stream.next()) {
      if (!item->ok()) co_return Err(InfraError::communication(std::move(*item).error()));
      sorted.emplace_back(std::move(item->value().value), item->value().from);
    }
  }
  sorted.emplace_back(std::move(value), exec.party_id());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

  auto digest = broadcast_everyone_digest(sorted);
  if (!digest.ok()) co_return Err(InfraError::serialization_error(std::move(digest).error()));
  auto digest_sent = broadcast(exec, *digest);
  if (!digest_sent.ok()) co_return Err(InfraError::communication(std::move(digest_sent).error()));
  auto same = co_await compare_echo_digests(exec, *digest);
  if (!same.ok()) co_return same.take_error();

  PartyMap<T> out;
  for (auto& [v, id] : sorted) out.insert(id, std::move(v));
  co_return out;
}

// The sender's side: one broadcast of `value`; the sender neither receives
// on this tag nor waits for the receivers.
template <pellam::Encodable T>
Result<void, InfraError> broadcast_with_echo(Executor exec, const T& value) {
  if (auto sent = broadcast(exec, value); !sent.ok()) return Err(InfraError::communication(std::move(sent).error()));
  return {};
}

// A receiver's side, for the value of `sender`: every party of the instance
// but the sender runs it on the same tag.
template <pellam::Encodable T>
boost::asio::awaitable<Result<T, InfraError>> broadcast_with_echo_receive(Executor exec, PartyId sender) {
  const auto parties = exec.parties();
  if (!std::binary_search(parties.begin(), parties.end(), sender)) co_return Err(InfraError::no_such_party(sender));
  LUMENAR_ASSERT(sender != exec.party_id(), "Can't receive our own broadcast! Bug!");

  auto received = co_await receive_from_parties<T>(exec, sender);
  if (!received.ok()) co_return Err(InfraError::communication(std::move(received).error()));
  T value = std::move(received).value();

  std::vector<PartyId> echoers;
  for (PartyId p : parties) {
    if (p != sender && p != exec.party_id()) echoers.push_back(p);
  }
  if (echoers.empty()) co_return value;
  for (PartyId p : echoers) {
    auto sent = send_to_party(exec, p, value);
    if (!sent.ok()) co_return Err(InfraError::communication(std::move(sent).error()));
  }

  bool mismatch = false;
  exec.begin_receive(std::move(echoers));
  ReceiveStream<T> echoes(exec);
  while (auto item = co_await echoes.next()) {
    if (!item->ok()) co_return Err(InfraError::communication(std::move(*item).error()));
    if (!(item->value().value == value)) mismatch = true;
  }
  if (mismatch) co_return Err(InfraError::cheating_detected());
  co_return value;
}

}  // namespace lumenar::mpc

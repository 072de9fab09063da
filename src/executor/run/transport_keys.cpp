/*
 * Runs the transport-key exchange. Each party broadcasts a freshly generated public key, then
 * reads the other parties' keys one by one. It stops at the first receive error, or at the first
 * key that repeats another new key or matches a key of the old session. TransportKeyError renders
 * these two refusals as text and as a debug record.
 */
#include "transport_keys.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "pellam/curves.hpp"

namespace lumenar::executor::run {

void TransportKeyError::display(std::string& out) const {
  if (kind_ == Kind::RepeatedKey) {
    out += "Parties " + party_.to_string() + " and " + other_.to_string() + " announced the same new transport key";
  } else {
    out += "Party " + party_.to_string() + " announced a transport key of the current session as its new key";
  }
}

void TransportKeyError::debug(DebugWriter& w) const {
  if (kind_ == Kind::RepeatedKey) {
    w.record("RepeatedKey").field("first", party_).field("second", other_).finish();
  } else {
    w.record("SessionKey").field("party", party_).finish();
  }
}

boost::asio::awaitable<Result<NewTransportKeys, BoxedError>> refresh_transport_keys(
    mpc::Executor exec, std::vector<noise::PublicKey> session_keys) {
  // Sorted once, so each received key is checked against the old session keys by binary search.
  std::sort(session_keys.begin(), session_keys.end());
  const auto in_session = [&session_keys](const pellam::X25519PublicKey& key) {
    return std::binary_search(session_keys.begin(), session_keys.end(), noise::PublicKey{key.bytes});
  };

  NewTransportKeys out{noise::generate_keypair(), {}};
  const pellam::X25519PublicKey own{out.keypair.public_key().k};
  // The own key goes out before anything is received; a failed broadcast ends the step before any
  // key is read.
  if (auto sent = mpc::broadcast(exec, own); !sent.ok()) co_return sent.take_error();

  std::map<pellam::X25519PublicKey, mpc::PartyId> senders;
  // The decoder takes the first 32 bytes and refuses small-order keys.
  auto stream = mpc::receive_from_others<pellam::X25519PublicKey>(exec);
  while (auto item = co_await stream.next()) {
    if (!item->ok()) co_return std::move(*item).take_error();
    const auto& [key, from] = item->value();
    // A peer sending back the own key counts as a repeated key, reported with the lower id first.
    // For example, party 5 against own id 2 reports parties 2 and 5.
    if (key == own) {
      co_return Err(BoxedError(
          TransportKeyError::repeated_key(std::min(from, exec.party_id()), std::max(from, exec.party_id()))));
    }
    // senders maps each accepted key to the party that sent it, so a second party sending the same
    // key is named together with the first.
    if (auto earlier = senders.find(key); earlier != senders.end()) {
      const mpc::PartyId id = earlier->second;
      co_return Err(BoxedError(TransportKeyError::repeated_key(std::min(from, id), std::max(from, id))));
    }
    if (in_session(key)) co_return Err(BoxedError(TransportKeyError::session_key(from)));
    senders.emplace(key, from);
    out.party_keys.insert(from, key);
  }
  // The own entry is added only after every other party's key has passed the checks.
  out.party_keys.insert(exec.party_id(), own);
  co_return out;
}

}  // namespace lumenar::executor::run

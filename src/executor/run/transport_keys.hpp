// The transport-key step of every share-producing operation (refresh,
// reshare, import): each party draws a fresh X25519 key pair, sends its
// public key to every other party, and collects theirs. The result becomes
// the new share's transport secret and party map, so the next session
// authenticates every party by its new key.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "executor/secret_share.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"
#include "noise_kk/noise.hpp"

namespace lumenar::executor::run {

// A new key that would make the new share unusable or unsafe. The share
// reader refuses a map with one key under two ids, so accepting a repeated
// key would hand back a share that can never be opened again; a key of the
// current session keeps a retired secret (held in the old shares) in use.
class TransportKeyError final : public lumenar::Error {
 public:
  enum class Kind : std::uint8_t { RepeatedKey, SessionKey };

  // Parties `first` < `second` announced the same new key.
  static TransportKeyError repeated_key(mpc::PartyId first, mpc::PartyId second) noexcept {
    return TransportKeyError(Kind::RepeatedKey, first, second);
  }
  // `party` announced a transport key of the session being replaced.
  static TransportKeyError session_key(mpc::PartyId party) noexcept {
    return TransportKeyError(Kind::SessionKey, party, party);
  }

  Kind kind() const noexcept { return kind_; }
  mpc::PartyId party() const noexcept { return party_; }
  mpc::PartyId other() const noexcept { return other_; }

  // "Parties 2 and 3 announced the same new transport key" /
  // "Party 2 announced a transport key of the current session as its new key"
  void display(std::string& out) const override;
  // RepeatedKey { first: PartyId(2), second: PartyId(3) } / SessionKey { party: PartyId(2) }
  void debug(DebugWriter& w) const override;

 private:
  TransportKeyError(Kind kind, mpc::PartyId party, mpc::PartyId other) noexcept
      : kind_(kind), party_(party), other_(other) {}
  Kind kind_;
  mpc::PartyId party_;
  mpc::PartyId other_;
};

struct NewTransportKeys {
  noise::TransportKeypair keypair;
  // Every party of the step's instance, own entry included.
  PartyPublicKeyMap party_keys;
};

// Runs the step on `exec` (the scheme's transport-key child of the
// operation's fresh tag). `session_keys` are the transport keys the session
// was opened with; no new key may repeat one of them or another new key.
// Errors: the instance's ReceiveError, the decoding error of a short or
// small-order key, or a TransportKeyError; the first one ends the step.
boost::asio::awaitable<Result<NewTransportKeys, BoxedError>> refresh_transport_keys(
    mpc::Executor exec, std::vector<noise::PublicKey> session_keys);

}  // namespace lumenar::executor::run

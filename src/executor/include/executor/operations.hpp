// What the operations of every scheme share: where a run meets the other
// parties, the arguments of key generation and export, and the shape of a
// run per function kind. A scheme's header declares its runs with these
// shapes, so it lists only its names and what really differs:
//
//   RefreshRun<EcdsaSecretShare> run_ecdsa_refresh;
//
// declares `Run<EcdsaSecretShare> run_ecdsa_refresh(RoomArgs, const EcdsaSecretShare&)`,
// defined as usual with its full signature.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <set>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "executor/engine_error.hpp"
#include "executor/session.hpp"
#include "noise_kk/noise.hpp"
#include "server_tools/room.hpp"

namespace lumenar::executor {

// Where a run meets the other parties, the session's time limits and the
// run's settings (the defaults are the production values; tests shorten the
// limits and announce older versions to stand in for older engines).
struct RoomArgs {
  relay::RoomServer server;
  relay::RoomUuid room;
  SessionConfig config = {};
  RunOptions options = {};
};

// Keygen identifiers: the transport public keys of the parties. The own key
// may be among them or not; duplicates count once.
using KeygenIds = std::set<noise::PublicKey>;

struct KeygenParams {
  std::uint16_t n = 0;
  std::uint16_t t = 0;
  noise::TransportKeypair own_keypair;
  KeygenIds keygen_ids;
};

template <class Share>
struct ExportArgs {
  const Share* secret_share = nullptr;  // the job's copy, outlives the run
  noise::PublicKey export_to{};
};

// A run: its result or the run's Error.
template <class T>
using Run = boost::asio::awaitable<Result<T, Error>>;

// ---- The runs by function kind, over a scheme's share ----

// Makes or receives a key among n parties, t of them to sign.
template <class Share>
using KeygenRun = Run<Share>(RoomArgs room, KeygenParams params);

template <class Params, class Signature>
using SignRun = Run<Signature>(RoomArgs room, Params params);

// The key is present at the export target only.
template <class Share, class Key>
using ExportRun = Run<std::optional<Key>>(RoomArgs room, ExportArgs<Share> params);

template <class Share>
using RefreshRun = Run<Share>(RoomArgs room, const Share& share);

// A party without a share of the key that takes one under `threshold`: the
// new party of a reshare, the recipient of an import.
template <class Share>
using NewPartyRun = Run<Share>(RoomArgs room, std::uint16_t threshold, noise::TransportKeypair own_keypair,
                               KeygenIds keygen_ids);

// A holder of the key that keeps a share under the new threshold.
template <class Share>
using RemainingPartyRun = Run<Share>(RoomArgs room, std::uint16_t new_threshold, const Share& share,
                                     KeygenIds keygen_ids);

// The party that brings the private key to an import; `Form` is what the
// scheme takes with the key beyond its 32 bytes (a chain code, the key's form).
template <class Share, class... Form>
using ImporterRun = Run<Share>(RoomArgs room, std::uint16_t threshold, SecretArray<32> private_key, Form... form,
                               noise::TransportKeypair own_keypair, KeygenIds keygen_ids);

}  // namespace lumenar::executor

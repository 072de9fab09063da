// One engine operation as a protocol run in a relay room.
//
//   auto opened = co_await open_session_party_set(server, room, keys, ids, "ecdsa_keygen", n, t);
//   if (!opened) co_return Err(std::move(opened).error());
//   HandlerRegistry<KeyShareResult> registry(std::move(*opened));
//   registry.extend_prologue(inputs);  // the operation's own inputs, then its stage name
//   registry.register_version_handler(Version::v1_5_0(), [inputs](mpc::Executor root) -> awaitable<...> { ... });
//   co_return co_await run_with_handlers(std::move(registry));
//
// Opening, running and the handlers run on one strand: the session's run
// loop is spawned on the strand the run is awaited on, and the relay
// connection belongs to the strand it was opened on.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/result.hpp"
#include "executor/engine_error.hpp"
#include "executor/room_handshake.hpp"
#include "executor/version_agreement.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/task.hpp"
#include "noise_kk/noise.hpp"
#include "server_tools/room.hpp"
#include "server_tools/timeout_socket.hpp"
#include "server_tools/ws_connect.hpp"

namespace lumenar::executor {

// ---- Opening ----

// Time limits of opening; the defaults are the production values.
struct SessionConfig {
  relay::ConnectConfig connect;
  relay::LinkConfig link;
};

// Parties given by their transport keys (keygen ids; the own key may be among
// them, duplicates count once). The room must end up with exactly n distinct
// parties (InvalidNumberOfParties otherwise). The prologue continues with n
// and t. Failures carry no run-loop error.
boost::asio::awaitable<Result<RoomHandshake, Error>> open_session_party_set(
    relay::RoomServer server, relay::RoomUuid room, noise::TransportKeypair own_keypair,
    std::vector<noise::PublicKey> keygen_ids, std::string operation, std::uint16_t n, std::uint16_t t,
    SessionConfig config = {});

// Parties from a stored share's map (the own party included); the session is
// the share's parties present in the room, with their stored PartyIds. n and
// t are the share's, and the prologue continues with them.
boost::asio::awaitable<Result<RoomHandshake, Error>> open_session_key_share(
    relay::RoomServer server, relay::RoomUuid room, noise::TransportKeypair own_keypair,
    mpc::PartyMap<noise::PublicKey> share_parties, std::string operation, std::uint16_t n, std::uint16_t t,
    SessionConfig config = {});

// The steps of opening after the room handshake, for parties given by keys:
// the party count check, then n and t into the prologue.
Result<RoomHandshake, Error> finish_party_set_opening(RoomHandshake handshake, std::uint16_t n, std::uint16_t t);
// The same for a stored share's parties: no count check, n and t into the prologue.
RoomHandshake finish_key_share_opening(RoomHandshake handshake, std::uint16_t n, std::uint16_t t);

// ---- Handlers ----

// A one-shot protocol run for one version: takes the session's root handle
// and yields the operation's result or its Error. Whatever the handler
// captured lives until its run has finished, or is released unused.
template <class T>
class BoxedHandler {
 public:
  template <class F>
    requires std::is_invocable_r_v<boost::asio::awaitable<Result<T, Error>>, F&, mpc::Executor>
  explicit BoxedHandler(F f) : impl_(std::make_unique<Model<F>>(std::move(f))) {}

  BoxedHandler(BoxedHandler&&) noexcept = default;
  BoxedHandler& operator=(BoxedHandler&&) noexcept = default;

  // Consumes the handler; the run starts when the result is first awaited.
  boost::asio::awaitable<Result<T, Error>> call(mpc::Executor root) && {
    std::unique_ptr<Concept> impl = std::move(impl_);
    LUMENAR_ASSERT(impl != nullptr, "A handler is called once. Bug!");
    return impl->call(std::move(impl), std::move(root));
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual boost::asio::awaitable<Result<T, Error>> call(std::unique_ptr<Concept> self, mpc::Executor root) = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F fn) : f(std::move(fn)) {}
    // The captures move into the run's own frame, so they outlive every
    // suspension of a coroutine lambda.
    static boost::asio::awaitable<Result<T, Error>> run(F f, mpc::Executor root) {
      co_return co_await std::invoke(f, std::move(root));
    }
    // `self` (this box) is released on return; the captures live on in the run's frame.
    boost::asio::awaitable<Result<T, Error>> call(std::unique_ptr<Concept> self, mpc::Executor root) override {
      auto frame = run(std::move(f), std::move(root));
      self.reset();
      return frame;
    }
    F f;
  };
  std::unique_ptr<Concept> impl_;
};

// Settings of a run that tests change; the defaults are the engine's.
struct RunOptions {
  // The version announced in the exchange.
  Version announced = kOwnVersion;
};

// An opened session with its handlers, one per version.
template <class T>
class HandlerRegistry {
 public:
  explicit HandlerRegistry(RoomHandshake session) : session_(std::move(session)) {}

  RoomHandshake& session() noexcept { return session_; }
  const std::map<Version, BoxedHandler<T>>& handlers() const noexcept { return handlers_; }

  // The operation's own inputs and its stage name go into the Noise
  // prologue after the parties, n and t; parties that disagree on them fail
  // the handshakes with DecryptionError.
  void extend_prologue(std::span<const std::uint8_t> bytes) { session_.noise_parties.prologue_hasher.update(bytes); }
  void extend_prologue(std::string_view text) {
    session_.noise_parties.prologue_hasher.update(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  // Registering one version twice is a bug of the operation.
  template <class F>
  HandlerRegistry& register_version_handler(Version version, F handler) {
    auto [slot, inserted] = handlers_.try_emplace(version, BoxedHandler<T>(std::move(handler)));
    LUMENAR_ASSERT(inserted, "A version handler is registered once. Bug!");
    return *this;
  }

  RunOptions options;

 private:
  template <class U>
  friend boost::asio::awaitable<Result<U, Error>> run_with_handlers(HandlerRegistry<U> registry);

  RoomHandshake session_;
  std::map<Version, BoxedHandler<T>> handlers_;
};

template <class T, class F>
HandlerRegistry<T> register_version_handler(HandlerRegistry<T> registry, Version version, F handler) {
  registry.register_version_handler(version, std::move(handler));
  return registry;
}

// ---- The run ----

using LoopHandle = mpc::JoinHandle<Result<void, mpc::ManagerError>>;

// A session whose run loop is running.
struct RunningSession {
  mpc::Executor root;
  LoopHandle loop;
};

// Builds the encrypted executor and spawns its run loop on the current strand.
boost::asio::awaitable<Result<RunningSession, Error>> start_session(RoomHandshake session);

// The operation's result from the provisional one and the run loop's end:
// a failed join is JoinFailed; a loop error goes to a failed result's
// manager_err and is dropped when the run succeeded.
template <class T>
Result<T, Error> combine_with_loop(Result<T, Error> provisional,
                                   mpc::JoinResult<Result<void, mpc::ManagerError>> loop) {
  if (!loop.ok()) return Err(Error(EngineError::join_failed(JoinError(BoxedError(std::move(loop).error())))));
  if (provisional.ok() || loop.value().ok()) return provisional;
  provisional.error().set_manager_err(std::move(loop.value().error()));
  return provisional;
}

// Builds the executor, spawns the run loop, agrees on the version, runs the
// handler registered for it, and reports only once the run loop has ended.
// An internal error inside the run is rethrown after that, so the caller's
// task boundary reports it with the session already closed.
template <class T>
boost::asio::awaitable<Result<T, Error>> run_with_handlers(HandlerRegistry<T> registry) {
  auto started = co_await start_session(std::move(registry.session_));
  if (!started) co_return Err(std::move(started).error());
  std::optional<mpc::Executor> root(std::move(started->root));
  LoopHandle loop = std::move(started->loop);

  std::optional<Result<T, Error>> provisional;
  std::exception_ptr internal;
  try {
    // Named: g++ 12 mishandles temporaries inside co_await expressions.
    mpc::Executor channel = version_channel(*root);
    auto exchange = exchange_versions(std::move(channel), registry.options.announced);
    auto agreed = co_await std::move(exchange);
    if (!agreed) {
      provisional.emplace(std::move(agreed).take_error());
    } else {
      std::vector<Version> versions;
      for (const auto& entry : registry.handlers_) versions.push_back(entry.first);
      const auto chosen = choose_handler_version(*agreed, versions);
      if (!chosen) {
        provisional.emplace(Err(Error(EngineError::unexpected_version(*agreed))));
      } else {
        auto entry = registry.handlers_.extract(*chosen);
        LUMENAR_ASSERT(!entry.empty(), "Can't fail, we just got it from the map");
        mpc::Executor handed = std::move(*root);
        root.reset();
        auto run = std::move(entry.mapped()).call(std::move(handed));
        provisional.emplace(co_await std::move(run));
      }
    }
  } catch (...) {
    internal = std::current_exception();
  }
  // The run loop ends once every handle is gone: release the root when no
  // handler took it.
  root.reset();
  auto joined = co_await loop.join();
  if (internal) std::rethrow_exception(internal);
  Result<T, Error> out = combine_with_loop(std::move(*provisional), std::move(joined));
  co_return out;
}

}  // namespace lumenar::executor

// Runs executor sessions in process for the tests: every party on its own
// strand, its run loop spawned as the engine does, its protocol as a coroutine.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mpc_infra/executor.hpp"
#include "mpc_infra/in_process.hpp"

namespace lumenar::mpc::testing {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

inline std::vector<PartyId> party_range(std::uint16_t n) {
  std::vector<PartyId> out;
  for (std::uint16_t i = 1; i <= n; ++i) out.emplace_back(i);
  return out;
}

inline std::string text_of(const Error& e) { return e.to_string(); }
inline std::string text_of(const BoxedError& e) { return e.to_string(); }

// What one party's session ended with.
template <class R>
struct Outcome {
  std::optional<R> protocol;
  std::optional<JoinResult<Result<void, ManagerError>>> loop;

  // The loop's result as text: "ok", the ManagerError's text, or "join: …".
  std::string loop_text() const {
    if (!loop) return "not joined";
    if (!loop->ok()) return "join: " + loop->error().message();
    const auto& r = loop->value();
    return r.ok() ? "ok" : r.error().to_string();
  }
  const ManagerError* loop_error() const {
    if (!loop || !loop->ok() || loop->value().ok()) return nullptr;
    return &loop->value().error();
  }
};

template <class R>
using Protocol = std::function<asio::awaitable<R>(Executor)>;

// One party: builds its executor over `transport`, spawns the run loop, runs
// the protocol on the root handle, then joins the loop.
template <class R>
asio::awaitable<void> run_party(ExecutorConfig config, std::vector<PartyId> all, const Protocol<R>* protocol,
                                Outcome<R>* out) {
  auto root = build_executor(config, root_uc_tag(), all);
  LUMENAR_ASSERT(root.has_value(), "build_executor once");
  auto loop = co_await executor_task(std::move(config));
  out->protocol.emplace(co_await (*protocol)(std::move(*root)));
  out->loop.emplace(co_await loop.join());
}

// Rethrows what escapes a coroutine, so a test sees it.
inline void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// Runs the io_context on `threads` threads until it has no more work; the
// first exception that escaped a coroutine is rethrown here.
inline void run_io(asio::io_context& io, unsigned threads) {
  std::mutex mutex;
  std::exception_ptr first;
  auto work = [&] {
    try {
      io.run();
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!first) first = std::current_exception();
      io.stop();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (first) std::rethrow_exception(first);
}

// A session of n parties over the plaintext in-process network. `configure`
// may adjust each party's config (limits) before it is built.
template <class R>
std::vector<Outcome<R>> run_plain_session(std::uint16_t n, const Protocol<R>& protocol,
                                          const std::shared_ptr<InProcessNetwork>& network,
                                          std::function<void(ExecutorConfig&)> configure = {}, unsigned threads = 1) {
  asio::io_context io;
  std::vector<Outcome<R>> outcomes(n);
  const auto all = party_range(n);
  for (PartyId p : all) {
    ExecutorConfig config;
    config.transport = network->transport(p);
    if (configure) configure(config);
    asio::co_spawn(asio::make_strand(io), run_party<R>(std::move(config), all, &protocol, &outcomes[p.value() - 1]),
                   rethrow);
  }
  run_io(io, threads);
  return outcomes;
}

// Waits a little on the calling coroutine's strand.
inline asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

// The Pellam bytes of `value` followed by `tag`: a message as a peer sends it.
template <class T>
Bytes tagged(const T& value, const UcTag& tag) {
  auto bytes = pellam::encode(value);
  LUMENAR_ASSERT(bytes.ok(), "encodable");
  Bytes out = std::move(bytes).value();
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

}  // namespace lumenar::mpc::testing

// In-process sessions for the protocol benchmarks: every party on a thread
// of its own with an io_context of its own, over one InProcessNetwork, so a
// party's thread CPU time is its own share of the work.
#pragma once

#include <time.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/fatal.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/in_process.hpp"
#include "support/clocks.hpp"

namespace lumenar::bench {

namespace asio = boost::asio;

using test_support::process_cpu_seconds;
using test_support::steady_seconds;
using test_support::thread_cpu_seconds;

// The value below which a share p of the samples lies (nearest rank).
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

template <class R>
using Protocol = std::function<asio::awaitable<R>(mpc::Executor)>;

template <class R>
struct PartyRun {
  std::optional<R> result;
  std::exception_ptr error;
  double cpu_seconds = 0;
};

namespace detail {
template <class R>
asio::awaitable<void> party(std::shared_ptr<mpc::SessionTransport> transport, std::vector<mpc::PartyId> parties,
                            const Protocol<R>* protocol, PartyRun<R>* out) {
  try {
    mpc::ExecutorConfig config = mpc::ExecutorConfig::for_session(std::move(transport), parties.size());
    auto root = mpc::build_executor(config, mpc::root_uc_tag(), parties);
    LUMENAR_ASSERT(root.has_value(), "A fresh config is built once. Bug!");
    auto spawn = mpc::executor_task(std::move(config));
    auto loop = co_await std::move(spawn);
    auto run = (*protocol)(std::move(*root));
    R result = co_await std::move(run);
    out->result.emplace(std::move(result));
    (void)co_await loop.join();
  } catch (...) {
    out->error = std::current_exception();
  }
}
}  // namespace detail

// Runs `protocol` at `parties` of `network`, each party on its own thread;
// returns when all have ended, in the order of `parties`.
template <class R>
std::vector<PartyRun<R>> run_parties(const std::shared_ptr<mpc::InProcessNetwork>& network,
                                     const std::vector<mpc::PartyId>& parties, const Protocol<R>& protocol) {
  std::vector<PartyRun<R>> out(parties.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < parties.size(); ++i) {
    threads.emplace_back([&, i] {
      const double cpu0 = thread_cpu_seconds();
      asio::io_context io(1);
      asio::co_spawn(io, detail::party<R>(network->transport(parties[i]), parties, &protocol, &out[i]), asio::detached);
      io.run();
      out[i].cpu_seconds = thread_cpu_seconds() - cpu0;
    });
  }
  for (auto& t : threads) t.join();
  return out;
}

inline std::vector<mpc::PartyId> party_range(std::uint16_t n) {
  std::vector<mpc::PartyId> out;
  for (std::uint16_t i = 1; i <= n; ++i) out.emplace_back(i);
  return out;
}

}  // namespace lumenar::bench

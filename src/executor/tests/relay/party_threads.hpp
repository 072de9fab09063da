// Sessions whose parties each run on a thread of their own (one io_context
// per party), in process or through the project's local relay, so that a
// party's thread CPU time is its own share of the work; and a relay link
// that counts and logs what passes it. Used by relay tests and benchmarks.
//
//   auto room = create_room(3);
//   auto keys = sorted_keypairs(3);
//   std::vector<PartyTask<Result<std::string, Error>>> parties;
//   for (auto& k : keys) parties.push_back([&, k] { return run_party_set<std::string>(room, k, ...); });
//   auto outcomes = run_on_own_threads(std::move(parties));
#pragma once

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#ifndef LUMENAR_RELAY_PROCESS_ONLY
#include <gtest/gtest.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "executor/session.hpp"
#include "mpc_infra/relay_link.hpp"
#include "local_relay.hpp"
#include "server_tools/room_creation.hpp"
#include "support/clocks.hpp"

namespace lumenar::executor::party_threads {

namespace asio = boost::asio;

// ---- The local relay ----

using testing::create_room;
using testing::local_relay;
using testing::relay_server;
using testing::sorted_keypairs;

inline std::vector<noise::PublicKey> public_keys(const std::vector<noise::TransportKeypair>& pairs) {
  std::vector<noise::PublicKey> out;
  for (const auto& p : pairs) out.push_back(p.public_key());
  return out;
}

// ---- Clocks ----

using test_support::process_cpu_seconds;
using test_support::steady_seconds;
using test_support::thread_cpu_seconds;

// The id of this process's child running `script_name` (the relay), if any.
inline std::optional<int> child_process(const std::string& script_name) {
  const std::string parent = std::to_string(getpid());
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return std::nullopt;
  while (dirent* entry = readdir(proc.get())) {
    const std::string pid = entry->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream status("/proc/" + pid + "/status");
    std::string line, ppid;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) {
        ppid = line.substr(line.find_first_not_of(" \t", 5));
        break;
      }
    }
    if (ppid != parent) continue;
    std::ifstream cmdline("/proc/" + pid + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find(script_name) != std::string::npos) return std::stoi(pid);
  }
  return std::nullopt;
}

// CPU time of a process summed over its threads, in seconds, from the
// scheduler's nanosecond counters (not the 10 ms tick counts of stat).
inline std::optional<double> process_cpu_seconds(int pid) {
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir(base.c_str()), closedir);
  if (!tasks) return std::nullopt;
  double total = 0;
  while (dirent* task = readdir(tasks.get())) {
    if (task->d_name[0] == '.') continue;
    std::ifstream schedstat(base + "/" + task->d_name + "/schedstat");
    unsigned long long on_cpu_ns = 0;
    if (schedstat >> on_cpu_ns) total += static_cast<double>(on_cpu_ns) * 1e-9;
  }
  return total;
}

// The local relay's CPU time so far; nullopt when it is not our child.
inline std::optional<double> relay_cpu_seconds() {
  static const std::optional<int> pid = [] {
    (void)local_relay();  // started first, so that it can be found
    return child_process("lumenar_relay.py");
  }();
  if (!pid) return std::nullopt;
  return process_cpu_seconds(*pid);
}

// ---- A link that counts ----

struct LinkCounts {
  std::uint64_t sent_bytes = 0;
  std::uint64_t sent_messages = 0;
  std::uint64_t received_bytes = 0;
  std::uint64_t received_messages = 0;

  LinkCounts operator-(const LinkCounts& earlier) const {
    return {sent_bytes - earlier.sent_bytes, sent_messages - earlier.sent_messages,
            received_bytes - earlier.received_bytes, received_messages - earlier.received_messages};
  }
};

// What a CountingLink saw: the routed payloads (Noise messages) in each
// direction, and the first sends. Outlives the link, which belongs to its
// party's io_context.
struct LinkRecord {
  struct Sent {
    mpc::ClientId to;
    std::size_t size;
  };
  LinkCounts counts;
  std::vector<Sent> sent_log;
  std::size_t log_limit = 0;
};

// Counts into a LinkRecord what passes it. Used by one strand, like the link it wraps.
class CountingLink final : public mpc::RelayLink {
 public:
  CountingLink(std::shared_ptr<mpc::RelayLink> inner, std::shared_ptr<LinkRecord> record)
      : inner_(std::move(inner)), record_(std::move(record)) {}

  asio::awaitable<Result<std::optional<mpc::RoutedPayload>, mpc::RelayIoError>> receive() override {
    // Named: g++ 12 mishandles temporaries inside co_await expressions.
    auto receiving = inner_->receive();
    auto got = co_await std::move(receiving);
    if (got.ok() && got->has_value()) {
      record_->counts.received_bytes += (*got)->payload.size();
      ++record_->counts.received_messages;
    }
    co_return got;
  }

  asio::awaitable<Result<void, mpc::RelayIoError>> send(mpc::ClientId to, std::vector<std::uint8_t> payload) override {
    record_->counts.sent_bytes += payload.size();
    ++record_->counts.sent_messages;
    if (record_->sent_log.size() < record_->log_limit) record_->sent_log.push_back({to, payload.size()});
    auto sending = inner_->send(to, std::move(payload));
    co_return co_await std::move(sending);
  }

  asio::awaitable<Result<void, mpc::RelayIoError>> close() override {
    auto closing = inner_->close();
    co_return co_await std::move(closing);
  }

 private:
  std::shared_ptr<mpc::RelayLink> inner_;
  std::shared_ptr<LinkRecord> record_;
};

// Puts a CountingLink between an opened session and its connection.
inline std::shared_ptr<LinkRecord> count_link(RoomHandshake& session, std::size_t log_limit = 0) {
  auto record = std::make_shared<LinkRecord>();
  record->log_limit = log_limit;
  session.connection = std::make_shared<CountingLink>(session.connection, record);
  return record;
}

// ---- Opening and running ----

// What a party may want to see of its session besides the result.
struct PartyProbe {
  std::shared_ptr<LinkRecord> link;  // set when the session was opened
  mpc::ClientId own_client = relay::kRelayClientId;
  mpc::RoomRoster roster;
};

template <class T>
using Handler = std::function<asio::awaitable<Result<T, Error>>(mpc::Executor)>;

template <class T>
asio::awaitable<Result<T, Error>> run_opened(Result<RoomHandshake, Error> opened, std::string prologue,
                                             Handler<T> handler, PartyProbe* probe, std::size_t log_limit) {
  if (!opened) co_return Err(std::move(opened).error());
  if (probe != nullptr) {
    probe->link = count_link(*opened, log_limit);
    probe->own_client = opened->own_client_id;
    probe->roster = opened->room_clients;
  }
  HandlerRegistry<T> registry(std::move(*opened));
  registry.extend_prologue(prologue);
  registry.register_version_handler(Version::v1_5_0(), std::move(handler));
  auto run = run_with_handlers(std::move(registry));
  co_return co_await std::move(run);
}

// A party of a session of parties given by keys (all n keys, the own among them).
template <class T>
asio::awaitable<Result<T, Error>> run_party_set(relay::RoomUuid room, noise::TransportKeypair keys,
                                                std::vector<noise::PublicKey> everyone, std::uint16_t n,
                                                std::uint16_t t, Handler<T> handler, PartyProbe* probe = nullptr,
                                                std::size_t log_limit = 0, SessionConfig config = {}) {
  auto open =
      open_session_party_set(relay_server(), room, std::move(keys), std::move(everyone), "party_threads", n, t, config);
  auto opened = co_await std::move(open);
  auto run = run_opened<T>(std::move(opened), "PARTY THREADS", std::move(handler), probe, log_limit);
  co_return co_await std::move(run);
}

// A party of a session of a stored share's parties present in the room.
template <class T>
asio::awaitable<Result<T, Error>> run_key_share(relay::RoomUuid room, noise::TransportKeypair keys,
                                                mpc::PartyMap<noise::PublicKey> share, std::uint16_t n, std::uint16_t t,
                                                Handler<T> handler, PartyProbe* probe = nullptr,
                                                std::size_t log_limit = 0, SessionConfig config = {}) {
  auto open =
      open_session_key_share(relay_server(), room, std::move(keys), std::move(share), "party_threads", n, t, config);
  auto opened = co_await std::move(open);
  auto run = run_opened<T>(std::move(opened), "PARTY THREADS", std::move(handler), probe, log_limit);
  co_return co_await std::move(run);
}

// ---- In process ----

template <class R>
using Protocol = std::function<asio::awaitable<R>(mpc::Executor)>;

// One party of an in-process session: builds its executor over `transport`,
// spawns the run loop, runs `protocol` on the root and joins the loop.
template <class R>
asio::awaitable<R> in_process_party(std::shared_ptr<mpc::SessionTransport> transport, std::vector<mpc::PartyId> parties,
                                    Protocol<R> protocol) {
  mpc::ExecutorConfig config = mpc::ExecutorConfig::for_session(std::move(transport), parties.size());
  auto root = mpc::build_executor(config, mpc::root_uc_tag(), parties);
  LUMENAR_ASSERT(root.has_value(), "A fresh config is built once. Bug!");
  auto spawn = mpc::executor_task(std::move(config));
  auto loop = co_await std::move(spawn);
  auto run = protocol(std::move(*root));
  R out = co_await std::move(run);
  (void)co_await loop.join();
  co_return out;
}

// ---- Threads ----

template <class T>
using PartyTask = std::function<asio::awaitable<T>()>;

template <class T>
struct ThreadOutcome {
  std::optional<T> value;
  std::exception_ptr error;  // what escaped the party's coroutine
  double cpu_seconds = 0;    // the party's thread, from start to end
  double wall_seconds = 0;
};

namespace detail {
template <class T>
asio::awaitable<void> keep(asio::awaitable<T> task, ThreadOutcome<T>* out) {
  try {
    T value = co_await std::move(task);
    out->value.emplace(std::move(value));
  } catch (...) {
    out->error = std::current_exception();
  }
}
}  // namespace detail

// Runs every party on a thread of its own with an io_context of its own;
// returns when all have ended, in the order given.
template <class T>
std::vector<ThreadOutcome<T>> run_on_own_threads(std::vector<PartyTask<T>> parties) {
  std::vector<ThreadOutcome<T>> out(parties.size());
  std::vector<std::thread> threads;
  threads.reserve(parties.size());
  for (std::size_t i = 0; i < parties.size(); ++i) {
    threads.emplace_back([&, i] {
      const double cpu0 = thread_cpu_seconds();
      const double wall0 = steady_seconds();
      asio::io_context io(1);
      asio::co_spawn(io, detail::keep<T>(parties[i](), &out[i]), asio::detached);
      io.run();
      out[i].cpu_seconds = thread_cpu_seconds() - cpu0;
      out[i].wall_seconds = steady_seconds() - wall0;
    });
  }
  for (auto& t : threads) t.join();
  return out;
}

// The executor errors of a handler as the session's Error.
inline Error executor_error(BoxedError e) { return Error(EngineError::executor(std::move(e))); }

}  // namespace lumenar::executor::party_threads

// Sessions through the local relay over TLS on loopback (relay/lumenar_relay.py,
// started on first use), every party on a thread of its own, so that a
// party's thread CPU time is its own share; the relay is a separate process
// whose CPU time is read from /proc.
//
// BM_ExecutorRounds: 100 rounds of all-to-all 1 KiB broadcasts on the
//   session's executor (each round a child instance; Noise, tags, routing).
// BM_RawLinkRounds: the same traffic straight on the relay connections of
//   an opened session (TLS and WebSocket only): the difference is the engine.
// BM_KeygenRelay: a whole key generation (join, handshakes, version, keygen).
// BM_SignRelay: one 2-of-3 signature (signers 1 and 3 of an in-process key)
//   and one 3-of-5 signature (signers 1, 2 and 3).
// BM_LegacySignRelay: the same signatures under the legacy generation
//   (v1.1.0: pairwise multiplier set-ups, the joint modular inverse), with
//   the bytes the handlers of a pair send each other.
//
// A session is opened per iteration (room creation is never timed). The
// Time column of the round benchmarks is per round; counters are per round
// and party (us) or per run and party (ms, bytes). A party's thread CPU time
// leaves out work handed to a compute pool; the process's CPU time per party
// includes it. The CPU column is the benchmark thread's (room creation).
// Bytes are the routed Noise messages a party hands to its link, handshakes
// included.
#define LUMENAR_RELAY_PROCESS_ONLY
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ecdsa/keygen.hpp"
#include "ecdsa/keypair.hpp"
#include "ecdsa/sign/sign.hpp"
#include "ecdsa_legacy/keygen.hpp"
#include "ecdsa_legacy/sign.hpp"
#include "mpc_infra/in_process.hpp"
#include "party_threads.hpp"

namespace {

namespace asio = boost::asio;
using namespace lumenar::executor::party_threads;  // NOLINT
using lumenar::BoxedError;
using lumenar::Err;
using lumenar::Result;
using lumenar::executor::Error;
namespace ecdsa = lumenar::ecdsa;
namespace ecdsa_legacy = lumenar::ecdsa_legacy;
namespace mpc = lumenar::mpc;
namespace noise = lumenar::noise;
namespace relay = lumenar::relay;
using mpc::PartyId;

constexpr int kRounds = 100;
constexpr std::size_t kPayload = 1024;
// The executor's 1 KiB value on the wire: 3 length bytes, the value, the
// 32-byte tag and the 16-byte Noise tag. The raw rounds send as much.
constexpr std::size_t kWireSize = 3 + kPayload + 32 + 16;

// One party's measured window.
struct Window {
  double wall0 = 0, wall1 = 0, cpu0 = 0, cpu1 = 0;
  // Sampled by party 1 only: the relay's CPU time, and this process's (all
  // parties' threads and any compute pool).
  std::optional<double> relay0, relay1;
  double process0 = 0, process1 = 0;
  LinkCounts before, after;
};

void open_window(Window& w, bool sample_relay, const std::shared_ptr<LinkRecord>& link) {
  if (sample_relay) {
    w.relay0 = relay_cpu_seconds();
    w.process0 = process_cpu_seconds();
  }
  if (link) w.before = link->counts;
  w.wall0 = steady_seconds();
  w.cpu0 = thread_cpu_seconds();
}

void close_window(Window& w, bool sample_relay, const std::shared_ptr<LinkRecord>& link) {
  w.cpu1 = thread_cpu_seconds();
  w.wall1 = steady_seconds();
  if (link) w.after = link->counts;
  if (sample_relay) {
    w.process1 = process_cpu_seconds();
    w.relay1 = relay_cpu_seconds();
  }
}

// What the iterations of one benchmark add up to.
struct Totals {
  double wall = 0, party_cpu = 0, process_cpu = 0, relay_cpu = 0, sent_bytes = 0;
  bool relay_known = true;
  std::vector<double> samples;  // per run, seconds

  void add(const std::vector<Window>& windows) {
    double start = windows[0].wall0, end = windows[0].wall1;
    for (const auto& w : windows) {
      start = std::min(start, w.wall0);
      end = std::max(end, w.wall1);
      party_cpu += w.cpu1 - w.cpu0;
      sent_bytes += static_cast<double>((w.after - w.before).sent_bytes);
    }
    wall += end - start;
    samples.push_back(end - start);
    process_cpu += windows[0].process1 - windows[0].process0;
    if (windows[0].relay0 && windows[0].relay1) {
      relay_cpu += *windows[0].relay1 - *windows[0].relay0;
    } else {
      relay_known = false;
    }
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

std::vector<std::uint8_t> kibibyte() { return std::vector<std::uint8_t>(kPayload, 0x5A); }

// ---- Rounds on the executor ----

asio::awaitable<Result<std::string, Error>> broadcast_round(mpc::Executor& e, std::size_t peers) {
  if (auto s = mpc::broadcast(e, kibibyte()); !s) co_return Err(executor_error(std::move(s).error()));
  auto collect = mpc::collect_party_map(mpc::receive_from_others<std::vector<std::uint8_t>>(e));
  auto got = co_await std::move(collect);
  if (!got) co_return Err(executor_error(std::move(got).error()));
  if (got->size() != peers) co_return std::string("short round");
  for (const auto& [from, v] : *got) {
    if (v.size() != kPayload) co_return std::string("short value");
  }
  co_return std::string();
}

Handler<std::string> executor_rounds(Window* w, const PartyProbe* probe, bool sample_relay) {
  return [w, probe, sample_relay](mpc::Executor root) -> asio::awaitable<Result<std::string, Error>> {
    const std::size_t peers = root.parties().size() - 1;
    {
      // Warm-up, and every party starts its window about together.
      mpc::Executor warm = mpc::child_executor(root, "warm up");
      auto first = broadcast_round(warm, peers);
      auto r = co_await std::move(first);
      if (!r || !r->empty()) co_return r;
    }
    open_window(*w, sample_relay, probe->link);
    for (std::uint16_t i = 1; i <= kRounds; ++i) {
      mpc::Executor e = mpc::child_executor(root, "round", i);
      auto round = broadcast_round(e, peers);
      auto r = co_await std::move(round);
      if (!r || !r->empty()) co_return r;
    }
    close_window(*w, sample_relay, probe->link);
    co_return std::string();
  };
}

void BM_ExecutorRounds(benchmark::State& state) {
  const auto n = static_cast<std::uint16_t>(state.range(0));
  Totals totals;
  for (auto _ : state) {
    const auto room = create_room(n);
    const auto pairs = sorted_keypairs(n);
    const auto keys = public_keys(pairs);
    std::vector<Window> windows(n);
    std::vector<PartyProbe> probes(n);
    std::vector<PartyTask<Result<std::string, Error>>> parties;
    for (std::uint16_t i = 0; i < n; ++i) {
      parties.push_back([&, i] {
        return run_party_set<std::string>(room, pairs[i], keys, n, n, executor_rounds(&windows[i], &probes[i], i == 0),
                                          &probes[i]);
      });
    }
    for (auto& o : run_on_own_threads(std::move(parties))) {
      if (o.error || !o.value->ok() || !o.value->value().empty()) {
        state.SkipWithError("a party failed");
        return;
      }
    }
    totals.add(windows);
    state.SetIterationTime(totals.samples.back() / kRounds);
  }
  const double rounds = static_cast<double>(state.iterations()) * kRounds;
  state.counters["party_cpu_us"] = totals.party_cpu / (rounds * n) * 1e6;
  state.counters["cpu_per_wall"] = totals.party_cpu / n / totals.wall;
  state.counters["process_cpu_us"] = totals.process_cpu / (rounds * n) * 1e6;
  if (totals.relay_known) state.counters["relay_cpu_us"] = totals.relay_cpu / rounds * 1e6;
  state.counters["sent_bytes"] = totals.sent_bytes / (rounds * n);
}
BENCHMARK(BM_ExecutorRounds)
    ->ArgName("parties")
    ->Arg(3)
    ->Iterations(10)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- The same traffic on the bare relay connections ----

asio::awaitable<std::string> raw_round(mpc::RelayLink& link, const std::vector<mpc::ClientId>& peers) {
  for (mpc::ClientId to : peers) {
    auto send = link.send(to, std::vector<std::uint8_t>(kWireSize, 0xA5));
    auto sent = co_await std::move(send);
    if (!sent) co_return sent.error().to_string();
  }
  for (std::size_t k = 0; k < peers.size(); ++k) {
    auto receive = link.receive();
    auto got = co_await std::move(receive);
    if (!got) co_return got.error().to_string();
    if (!got->has_value() || (*got)->payload.size() != kWireSize) co_return std::string("short frame");
  }
  co_return std::string();
}

asio::awaitable<std::string> raw_party(relay::RoomUuid room, noise::TransportKeypair keys,
                                       std::vector<noise::PublicKey> everyone, std::uint16_t n, Window* w,
                                       bool sample_relay) {
  auto open = lumenar::executor::open_session_party_set(relay_server(), room, std::move(keys), std::move(everyone),
                                                        "raw_rounds", n, n);
  auto opened = co_await std::move(open);
  if (!opened) co_return opened.error().to_string();
  mpc::RelayLink& link = *opened->connection;
  std::vector<mpc::ClientId> peers;
  for (const auto& [client, key] : opened->room_clients) {
    if (client != opened->own_client_id) peers.push_back(client);
  }
  std::sort(peers.begin(), peers.end());
  auto warm = raw_round(link, peers);
  std::string failed = co_await std::move(warm);
  if (!failed.empty()) co_return failed;
  open_window(*w, sample_relay, nullptr);
  for (int i = 0; i < kRounds && failed.empty(); ++i) {
    auto round = raw_round(link, peers);
    failed = co_await std::move(round);
  }
  close_window(*w, sample_relay, nullptr);
  w->after.sent_bytes = static_cast<std::uint64_t>(kRounds) * peers.size() * kWireSize;
  auto close = link.close();
  (void)co_await std::move(close);
  co_return failed;
}

void BM_RawLinkRounds(benchmark::State& state) {
  const auto n = static_cast<std::uint16_t>(state.range(0));
  Totals totals;
  for (auto _ : state) {
    const auto room = create_room(n);
    const auto pairs = sorted_keypairs(n);
    const auto keys = public_keys(pairs);
    std::vector<Window> windows(n);
    std::vector<PartyTask<std::string>> parties;
    for (std::uint16_t i = 0; i < n; ++i) {
      parties.push_back([&, i] { return raw_party(room, pairs[i], keys, n, &windows[i], i == 0); });
    }
    for (auto& o : run_on_own_threads(std::move(parties))) {
      if (o.error || !o.value->empty()) {
        state.SkipWithError(o.value ? o.value->c_str() : "a party threw");
        return;
      }
    }
    totals.add(windows);
    state.SetIterationTime(totals.samples.back() / kRounds);
  }
  const double rounds = static_cast<double>(state.iterations()) * kRounds;
  state.counters["party_cpu_us"] = totals.party_cpu / (rounds * n) * 1e6;
  state.counters["cpu_per_wall"] = totals.party_cpu / n / totals.wall;
  state.counters["process_cpu_us"] = totals.process_cpu / (rounds * n) * 1e6;
  if (totals.relay_known) state.counters["relay_cpu_us"] = totals.relay_cpu / rounds * 1e6;
  state.counters["sent_bytes"] = totals.sent_bytes / (rounds * n);
}
BENCHMARK(BM_RawLinkRounds)
    ->ArgName("parties")
    ->Arg(3)
    ->Iterations(10)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- Whole runs: key generation and signing ----

// Each party's whole thread (join to end) and its handler alone.
struct RunTimes {
  std::vector<double> session, handler;  // wall per run, the slowest party's
  double thread_cpu = 0, handler_cpu = 0, process_cpu = 0, sent_bytes = 0, handler_sent_bytes = 0;
  std::size_t party_runs = 0;

  void report(benchmark::State& state) const {
    state.counters["p50_ms"] = percentile(session, 0.50) * 1e3;
    state.counters["p95_ms"] = percentile(session, 0.95) * 1e3;
    state.counters["handler_p50_ms"] = percentile(handler, 0.50) * 1e3;
    state.counters["handler_p95_ms"] = percentile(handler, 0.95) * 1e3;
    const double per_party = static_cast<double>(party_runs);
    state.counters["cpu_ms_party"] = thread_cpu / per_party * 1e3;
    state.counters["handler_cpu_ms_party"] = handler_cpu / per_party * 1e3;
    state.counters["process_cpu_ms_party"] = process_cpu / per_party * 1e3;
    state.counters["sent_bytes_party"] = sent_bytes / per_party;
    state.counters["handler_sent_bytes_party"] = handler_sent_bytes / per_party;
  }
};

// Wraps a handler into a measured window.
template <class T>
Handler<T> measured(Handler<T> inner, Window* w, const PartyProbe* probe) {
  return [inner = std::move(inner), w, probe](mpc::Executor root) -> asio::awaitable<Result<T, Error>> {
    open_window(*w, false, probe->link);
    auto run = inner(std::move(root));
    auto out = co_await std::move(run);
    close_window(*w, false, probe->link);
    co_return out;
  };
}

template <class T>
bool record_run(benchmark::State& state, RunTimes& times, std::vector<ThreadOutcome<Result<T, Error>>>& outcomes,
                const std::vector<Window>& windows, const std::vector<PartyProbe>& probes, double process_cpu) {
  times.process_cpu += process_cpu;
  double slowest = 0, start = windows[0].wall0, end = windows[0].wall1;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    auto& o = outcomes[i];
    if (o.error || !o.value->ok()) {
      state.SkipWithError(o.value ? o.value->error().to_string().c_str() : "a party threw");
      return false;
    }
    slowest = std::max(slowest, o.wall_seconds);
    start = std::min(start, windows[i].wall0);
    end = std::max(end, windows[i].wall1);
    times.thread_cpu += o.cpu_seconds;
    times.handler_cpu += windows[i].cpu1 - windows[i].cpu0;
    times.sent_bytes += static_cast<double>(probes[i].link->counts.sent_bytes);
    times.handler_sent_bytes += static_cast<double>((windows[i].after - windows[i].before).sent_bytes);
    ++times.party_runs;
  }
  times.session.push_back(slowest);
  times.handler.push_back(end - start);
  state.SetIterationTime(slowest);
  return true;
}

void BM_KeygenRelay(benchmark::State& state) {
  const auto t = static_cast<std::uint16_t>(state.range(0));
  const auto n = static_cast<std::uint16_t>(state.range(1));
  const auto threshold = mpc::NumberOfParties::create(t).value();
  RunTimes times;
  for (auto _ : state) {
    const auto room = create_room(n);
    const auto pairs = sorted_keypairs(n);
    const auto keys = public_keys(pairs);
    std::vector<Window> windows(n);
    std::vector<PartyProbe> probes(n);
    std::vector<PartyTask<Result<std::string, Error>>> parties;
    for (std::uint16_t i = 0; i < n; ++i) {
      Handler<std::string> keygen = [threshold](mpc::Executor root) -> asio::awaitable<Result<std::string, Error>> {
        auto run = ecdsa::ecdsa_keygen_latest(std::move(root), threshold);
        auto key = co_await std::move(run);
        if (!key) co_return Err(executor_error(std::move(key).error()));
        const auto pk = key->public_key.to_compressed();
        co_return std::string(pk.begin(), pk.end());
      };
      parties.push_back([&, i, keygen] {
        return run_party_set<std::string>(room, pairs[i], keys, n, t, measured(keygen, &windows[i], &probes[i]),
                                          &probes[i]);
      });
    }
    const double process0 = process_cpu_seconds();
    auto outcomes = run_on_own_threads(std::move(parties));
    const double process = process_cpu_seconds() - process0;
    if (!record_run(state, times, outcomes, windows, probes, process)) return;
    for (auto& o : outcomes) {
      if (o.value->value() != outcomes[0].value->value()) {
        state.SkipWithError("the parties disagree on the key");
        return;
      }
    }
  }
  times.report(state);
}
BENCHMARK(BM_KeygenRelay)
    ->ArgNames({"t", "n"})
    ->Args({2, 3})
    ->Args({3, 5})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::vector<ecdsa::KeyPair> generate_key(std::uint16_t t, std::uint16_t n) {
  auto net = mpc::InProcessNetwork::create(n);
  std::vector<PartyId> all;
  for (std::uint16_t i = 1; i <= n; ++i) all.emplace_back(i);
  const auto threshold = mpc::NumberOfParties::create(t).value();
  using Keygen = Result<ecdsa::KeyPair, BoxedError>;
  std::vector<PartyTask<Keygen>> parties;
  for (PartyId p : all) {
    parties.push_back([net, all, p, threshold] {
      return in_process_party<Keygen>(net->transport(p), all, [threshold](mpc::Executor root) {
        return ecdsa::ecdsa_keygen_latest(std::move(root), threshold);
      });
    });
  }
  std::vector<ecdsa::KeyPair> keys;
  for (auto& o : run_on_own_threads(std::move(parties))) {
    if (o.error || !o.value->ok()) throw std::runtime_error("in-process key generation failed");
    keys.push_back(std::move(*o.value).value());
  }
  return keys;
}

std::vector<ecdsa_legacy::LegacyKeyPair> generate_legacy_key(std::uint16_t t, std::uint16_t n) {
  auto net = mpc::InProcessNetwork::create(n);
  std::vector<PartyId> all;
  for (std::uint16_t i = 1; i <= n; ++i) all.emplace_back(i);
  const auto threshold = mpc::NumberOfParties::create(t).value();
  using Keygen = Result<ecdsa_legacy::LegacyKeyPair, ecdsa_legacy::KeygenError>;
  std::vector<PartyTask<Keygen>> parties;
  for (PartyId p : all) {
    parties.push_back([net, all, p, threshold] {
      return in_process_party<Keygen>(net->transport(p), all, [threshold](mpc::Executor root) {
        return ecdsa_legacy::legacy_keygen(mpc::child_executor(root, ecdsa::kKeygenLabel), threshold);
      });
    });
  }
  std::vector<ecdsa_legacy::LegacyKeyPair> keys;
  for (auto& o : run_on_own_threads(std::move(parties))) {
    if (o.error || !o.value->ok()) throw std::runtime_error("in-process legacy key generation failed");
    keys.push_back(std::move(*o.value).value());
  }
  return keys;
}

using SignHandlerFor = std::function<Handler<std::vector<std::uint8_t>>(PartyId signer)>;

// The given signers of a t-of-n key, each with its stored transport key; the
// handler of each comes from `handler_for`. Adds the bytes the handlers of a
// pair send each other, both ways (the protocol, without the session's set-up).
void sign_relay(benchmark::State& state, std::uint16_t n, std::uint16_t t, std::vector<PartyId> signers,
                const SignHandlerFor& handler_for) {
  std::vector<noise::TransportKeypair> pairs;
  mpc::PartyMap<noise::PublicKey> share;
  for (std::uint16_t i = 1; i <= n; ++i) {
    pairs.push_back(noise::generate_keypair());
    share.insert(PartyId(i), pairs.back().public_key());
  }
  const std::size_t s = signers.size();
  RunTimes times;
  for (auto _ : state) {
    const auto room = create_room(static_cast<std::uint16_t>(s));
    std::vector<Window> windows(s);
    std::vector<PartyProbe> probes(s);
    std::vector<PartyTask<Result<std::vector<std::uint8_t>, Error>>> parties;
    for (std::size_t i = 0; i < s; ++i) {
      Handler<std::vector<std::uint8_t>> sign = handler_for(signers[i]);
      parties.push_back([&, i, sign] {
        return run_key_share<std::vector<std::uint8_t>>(room, pairs[signers[i].value() - 1], share, n, t,
                                                        measured(sign, &windows[i], &probes[i]), &probes[i]);
      });
    }
    const double process0 = process_cpu_seconds();
    auto outcomes = run_on_own_threads(std::move(parties));
    const double process = process_cpu_seconds() - process0;
    if (!record_run(state, times, outcomes, windows, probes, process)) return;
  }
  times.report(state);
  if (s > 1) {
    // Both directions of a pair: every handler byte goes to one peer.
    const double pair_count = static_cast<double>(s * (s - 1) / 2);
    const double runs = static_cast<double>(times.party_runs / s);
    state.counters["handler_sent_bytes_per_pair"] = times.handler_sent_bytes / runs / pair_count;
  }
}

std::vector<PartyId> first_signers(std::uint16_t t) {
  std::vector<PartyId> out;
  for (std::uint16_t i = 1; i <= t; ++i) out.emplace_back(i);
  return out;
}

ecdsa::MessageHash bench_hash() {
  ecdsa::MessageHash hash{};
  hash.fill(0x5A);
  return hash;
}

// Each signer's handler: one signature of bench_hash() with its share of
// `key` by `sign` (a generation's whole signing).
template <class KeyPair, class Sign>
SignHandlerFor signing_with(const std::vector<KeyPair>& key, Sign sign) {
  return [&key, sign](PartyId signer) -> Handler<std::vector<std::uint8_t>> {
    const KeyPair mine = key[signer.value() - 1];
    const ecdsa::MessageHash hash = bench_hash();
    return [mine, hash, sign](mpc::Executor root) -> asio::awaitable<Result<std::vector<std::uint8_t>, Error>> {
      auto run = sign(std::move(root), mine, hash);
      auto sig = co_await std::move(run);
      if (!sig) co_return Err(executor_error(std::move(sig).error()));
      co_return std::move(sig).value();
    };
  };
}

// Signers 1 and 3 of a 2-of-3 key, 1 to 3 of a 3-of-5 key.
std::vector<PartyId> bench_signers(std::uint16_t t) {
  return t == 2 ? std::vector<PartyId>{PartyId(1), PartyId(3)} : first_signers(t);
}

// The current generation.
void BM_SignRelay(benchmark::State& state) {
  const auto t = static_cast<std::uint16_t>(state.range(0));
  const auto n = static_cast<std::uint16_t>(state.range(1));
  const auto key = generate_key(t, n);
  sign_relay(state, n, t, bench_signers(t),
             signing_with(key, [](mpc::Executor root, const ecdsa::KeyPair& mine, const ecdsa::MessageHash& hash) {
               return ecdsa::ecdsa_sign_latest(std::move(root), mine, hash);
             }));
}

// The legacy generation on the same signer sets.
void BM_LegacySignRelay(benchmark::State& state) {
  const auto t = static_cast<std::uint16_t>(state.range(0));
  const auto n = static_cast<std::uint16_t>(state.range(1));
  const auto key = generate_legacy_key(t, n);
  sign_relay(state, n, t, bench_signers(t),
             signing_with(
                 key, [](mpc::Executor root, const ecdsa_legacy::LegacyKeyPair& mine, const ecdsa::MessageHash& hash) {
                   return ecdsa_legacy::legacy_sign(mine, hash, std::move(root));
                 }));
}
BENCHMARK(BM_SignRelay)
    ->ArgNames({"t", "n"})
    ->Args({2, 3})
    ->Args({3, 5})
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LegacySignRelay)
    ->ArgNames({"t", "n"})
    ->Args({2, 3})
    ->Args({3, 5})
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    (void)local_relay();
  } catch (const std::exception& e) {
    std::printf("executor_relay_bench: the local relay is not available (%s); nothing measured\n", e.what());
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// session_demo: n parties in one process meet in a relay room, set up their
// encrypted session, agree on the protocol version and run one broadcast round.
//
//   session_demo --relay HOST[:PORT] [--api-key KEY] [--parties N]
//
// With --room it is one party of a room created elsewhere, every party a
// process of its own:
//
//   session_demo --relay HOST[:PORT] --room ROOM --peers HEX,HEX,... [--threshold T] < secret
//
// Standard input holds the party's 32-byte transport secret (64 hex digits
// on one line), kept off the command line; --peers lists the others'
// transport public keys (the own key may be among them); PartyIds follow the
// keys' bytewise order. The party greets the others, tosses a common coin
// with them and, with --threshold, generates a t-of-n ECDSA key with them;
// it prints its PartyId, the greetings, the coin and the public key, which
// every party of the room must print alike.
//
// The relay address and API key may also come from LUMENAR_RELAY_HOST and
// LUMENAR_API_KEY. For a local relay with its own CA, point
// LUMENAR_EXTRA_CA_FILE at that CA. The demo starts no relay itself.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/secret.hpp"
#include "crypto/hex.hpp"
#include "ecdsa/keygen.hpp"
#include "executor/session.hpp"
#include "mpc_infra/encrypted_transport.hpp"
#include "server_tools/room_creation.hpp"

namespace {

namespace asio = boost::asio;
using lumenar::Result;
namespace executor = lumenar::executor;
namespace mpc = lumenar::mpc;
namespace noise = lumenar::noise;
namespace relay = lumenar::relay;

struct Options {
  std::string host;
  std::string api_key;
  std::uint16_t parties = 3;
  bool parties_given = false;
  // One party of a room created elsewhere.
  std::string room;
  std::string peers;
  std::optional<std::uint16_t> threshold;
};

int usage(const char* why) {
  std::cerr << "session_demo: " << why << "\n"
            << "usage: session_demo --relay HOST[:PORT] [--api-key KEY] [--parties N]\n"
            << "       session_demo --relay HOST[:PORT] --room ROOM --peers HEX,... [--threshold T] < secret\n"
            << "       (or LUMENAR_RELAY_HOST, LUMENAR_API_KEY; LUMENAR_EXTRA_CA_FILE for a local relay's CA)\n";
  return 2;
}

std::optional<Options> parse(int argc, char** argv, int& status) {
  Options o;
  if (const char* h = std::getenv("LUMENAR_RELAY_HOST")) o.host = h;
  if (const char* k = std::getenv("LUMENAR_API_KEY")) o.api_key = k;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      status = usage(("missing value after " + arg).c_str());
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (arg == "--relay") {
      o.host = value;
    } else if (arg == "--api-key") {
      o.api_key = value;
    } else if (arg == "--parties") {
      const long n = std::strtol(value.c_str(), nullptr, 10);
      if (n < 1 || n > 64) {
        status = usage("--parties takes 1 to 64");
        return std::nullopt;
      }
      o.parties = static_cast<std::uint16_t>(n);
      o.parties_given = true;
    } else if (arg == "--room") {
      o.room = value;
    } else if (arg == "--peers") {
      o.peers = value;
    } else if (arg == "--threshold") {
      const long t = std::strtol(value.c_str(), nullptr, 10);
      if (t < 1 || t > 64) {
        status = usage("--threshold takes 1 to 64");
        return std::nullopt;
      }
      o.threshold = static_cast<std::uint16_t>(t);
    } else {
      status = usage(("unknown argument " + arg).c_str());
      return std::nullopt;
    }
  }
  if (o.host.empty()) {
    status = usage("no relay address");
    return std::nullopt;
  }
  if (!o.room.empty()) {
    if (o.peers.empty()) {
      status = usage("--room needs --peers");
      return std::nullopt;
    }
    return o;
  }
  if (!o.peers.empty() || o.threshold) {
    status = usage("--peers and --threshold go with --room");
    return std::nullopt;
  }
  if (o.api_key.empty()) {
    status = usage("no API key");
    return std::nullopt;
  }
  return o;
}

using Report = Result<std::string, executor::Error>;

// Every party broadcasts a greeting and collects the others'; on the
// current protocol generation the parties then generate a shared ECDSA key.
auto greeting_round(std::string version, std::uint16_t threshold) {
  return [version, threshold](mpc::Executor root) -> asio::awaitable<Report> {
    mpc::Executor round = mpc::child_executor(root, "Demo Greeting");
    const std::string mine = "hello from party " + root.party_id().to_string();
    auto sent = mpc::broadcast(round, mine);
    if (!sent) co_return lumenar::Err(executor::Error(executor::EngineError::executor(std::move(sent).error())));
    auto stream = mpc::receive_from_others<std::string>(round);
    auto collect = mpc::collect_party_map(std::move(stream));
    auto got = co_await std::move(collect);
    if (!got) co_return lumenar::Err(executor::Error(executor::EngineError::executor(std::move(got).error())));
    std::string text = "agreed " + version + ";";
    for (const auto& [from, greeting] : *got) text += " from " + from.to_string() + ": \"" + greeting + "\";";
    if (got->empty()) text += " alone in the room";
    if (version != "v1.5.0") co_return text;

    auto t = mpc::NumberOfParties::create(threshold);
    if (!t) co_return lumenar::Err(executor::Error(executor::EngineError::executor(std::move(t).error())));
    const std::size_t party_count = root.parties().size();
    auto keygen = lumenar::ecdsa::ecdsa_keygen_latest(std::move(root), *t);
    auto key = co_await std::move(keygen);
    if (!key) co_return lumenar::Err(executor::Error(executor::EngineError::executor(std::move(key).error())));
    const auto public_key = key->public_key.to_compressed();
    text += "\n         " + std::to_string(threshold) + "-of-" + std::to_string(party_count) +
            " ECDSA key generated, public key " + lumenar::crypto::to_hex(public_key);
    co_return text;
  };
}

asio::awaitable<std::string> party(relay::RoomServer server, relay::RoomUuid room, noise::TransportKeypair keys,
                                   std::vector<noise::PublicKey> everyone, std::uint16_t n) {
  auto open = executor::open_session_party_set(server, room, std::move(keys), std::move(everyone), "session_demo", n,
                                               n);
  auto opened = co_await std::move(open);
  if (!opened) co_return "failed: " + opened.error().to_string();
  executor::HandlerRegistry<std::string> registry(std::move(*opened));
  registry.extend_prologue("SESSION DEMO");
  const std::uint16_t threshold = n < 2 ? n : static_cast<std::uint16_t>(2);
  registry.register_version_handler(executor::Version::v1_5_0(), greeting_round("v1.5.0", threshold));
  registry.register_version_handler(executor::Version::v1_1_0(), greeting_round("v1.1.0", threshold));
  auto run = executor::run_with_handlers(std::move(registry));
  Report report = co_await std::move(run);
  co_return report.ok() ? report.value() : "failed: " + report.error().to_string();
}

// One party's run in a room of its own process: greetings, a coin toss
// every party must agree on, and optionally a t-of-n key.
auto process_round(std::optional<std::uint16_t> threshold) {
  return [threshold](mpc::Executor root) -> asio::awaitable<Report> {
    auto fail = [](lumenar::BoxedError e) {
      return lumenar::Err(executor::Error(executor::EngineError::executor(std::move(e))));
    };
    const std::size_t n = root.parties().size();
    std::string text = "party " + root.party_id().to_string() + " of " + std::to_string(n) + "\nagreed v1.5.0\n";
    mpc::Executor round = mpc::child_executor(root, "Demo Greeting");
    auto sent = mpc::broadcast(round, "hello from party " + root.party_id().to_string());
    if (!sent) co_return fail(std::move(sent).error());
    auto collect = mpc::collect_party_map(mpc::receive_from_others<std::string>(round));
    auto got = co_await std::move(collect);
    if (!got) co_return fail(std::move(got).error());
    for (const auto& [from, greeting] : *got) text += "from " + from.to_string() + ": \"" + greeting + "\"\n";

    auto toss = mpc::generate_uc_tag(mpc::child_executor(root, "Demo Coin"));
    auto coin = co_await std::move(toss);
    if (!coin) co_return fail(std::move(coin).error());
    text += "coin " + lumenar::crypto::to_hex(coin->tag()) + "\n";

    if (threshold) {
      auto t = mpc::NumberOfParties::create(*threshold);
      if (!t) co_return fail(lumenar::BoxedError(std::move(t).error()));
      auto keygen = lumenar::ecdsa::ecdsa_keygen_latest(std::move(root), *t);
      auto key = co_await std::move(keygen);
      if (!key) co_return fail(std::move(key).error());
      text += "key " + lumenar::crypto::to_hex(key->public_key.to_compressed()) + "\n";
    }
    co_return text;
  };
}

// "a,b,c" as 32-byte keys in hex.
std::optional<std::vector<noise::PublicKey>> parse_keys(const std::string& list) {
  std::vector<noise::PublicKey> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    auto key = lumenar::crypto::from_hex_array<32>(std::string_view(list).substr(start, end - start));
    if (!key) return std::nullopt;
    out.push_back(noise::PublicKey{*key});
    start = end + 1;
  }
  return out;
}

int run_one_party(const Options& options, const relay::RoomServer& server) {
  auto room = relay::parse_room_uuid(options.room);
  if (!room) return usage(("--room: " + room.error().to_string()).c_str());
  lumenar::SecretBytes line(64);
  std::size_t got = 0;
  for (int c; got < line.size() && (c = std::cin.get()) != EOF && c != '\n';) {
    line[got++] = static_cast<std::uint8_t>(c);
  }
  std::optional<noise::TransportKeypair> own;
  if (got == 64) {
    auto secret = lumenar::crypto::from_hex_array<32>(
        std::string_view(reinterpret_cast<const char*>(line.data()), line.size()));
    if (secret) {
      auto pair = noise::keypair_from_secret(*secret);
      lumenar::secure_wipe(secret->data(), secret->size());
      if (pair) own.emplace(std::move(*pair));
    }
  }
  if (!own) return usage("standard input must hold the transport secret: 64 hex digits, not zero");
  auto peers = parse_keys(options.peers);
  if (!peers) return usage("--peers takes keys of 64 hex digits joined by commas");
  std::vector<noise::PublicKey> everyone = *peers;
  everyone.push_back(own->public_key());
  std::sort(everyone.begin(), everyone.end());
  everyone.erase(std::unique(everyone.begin(), everyone.end()), everyone.end());
  if (everyone.size() > 64) return usage("at most 64 parties");
  const auto n = options.parties_given ? options.parties : static_cast<std::uint16_t>(everyone.size());
  const std::uint16_t t = options.threshold.value_or(n);

  auto run = [](relay::RoomServer s, relay::RoomUuid r, noise::TransportKeypair keys, std::vector<noise::PublicKey> ids,
                std::uint16_t count, std::uint16_t threshold,
                std::optional<std::uint16_t> keygen) -> asio::awaitable<std::string> {
    auto open = executor::open_session_party_set(std::move(s), r, std::move(keys), std::move(ids), "session_demo",
                                                 count, threshold);
    auto opened = co_await std::move(open);
    if (!opened) co_return "failed: " + opened.error().to_string();
    executor::HandlerRegistry<std::string> registry(std::move(*opened));
    registry.extend_prologue("SESSION DEMO PROCESS");
    registry.register_version_handler(executor::Version::v1_5_0(), process_round(keygen));
    auto running = executor::run_with_handlers(std::move(registry));
    Report report = co_await std::move(running);
    co_return report.ok() ? report.value() : "failed: " + report.error().to_string();
  };
  asio::io_context io;
  auto done =
      asio::co_spawn(io, run(server, *room, std::move(*own), everyone, n, t, options.threshold), asio::use_future);
  io.run();
  const std::string out = done.get();
  std::cout << out << (out.empty() || out.back() == '\n' ? "" : "\n");
  return out.rfind("failed: ", 0) == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const auto options = parse(argc, argv, status);
  if (!options) return status;
  auto server = relay::RoomServer::from_host(options->host);
  if (!server) {
    std::cerr << "session_demo: " << server.error().to_string() << "\n";
    return 1;
  }
  if (!options->room.empty()) return run_one_party(*options, *server);
  const std::uint16_t n = options->parties;
  std::cout << "relay " << server->authority() << ", " << n << " parties\n";

  asio::io_context io;
  asio::thread_pool blocking(1);
  // Futures need a default-constructible value.
  auto create = [](relay::RoomServer s, std::uint16_t count, std::string key,
                   asio::any_io_executor pool) -> asio::awaitable<std::optional<relay::RoomUuid>> {
    auto task = relay::create_room(std::move(s), count, std::move(key), pool);
    auto room = co_await std::move(task);
    if (!room) {
      std::cerr << "session_demo: " << room.error().to_string() << "\n";
      co_return std::nullopt;
    }
    co_return *room;
  };
  auto created = asio::co_spawn(io, create(*server, n, options->api_key, blocking.get_executor()), asio::use_future);
  io.run();
  io.restart();
  const auto room = created.get();
  if (!room) return 1;
  std::cout << "room " << relay::display_room_uuid(*room) << "\n";

  // Fresh transport keys; PartyIds follow the keys' bytewise order.
  std::vector<noise::TransportKeypair> keys;
  for (std::uint16_t i = 0; i < n; ++i) keys.push_back(noise::generate_keypair());
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.public_key() < b.public_key(); });
  std::vector<noise::PublicKey> everyone;
  for (const auto& k : keys) everyone.push_back(k.public_key());
  for (std::uint16_t i = 0; i < n; ++i) {
    std::cout << "party " << (i + 1) << ": keygen id " << mpc::display_base58_key(everyone[i].k) << "\n";
  }

  std::vector<std::future<std::string>> done;
  for (std::uint16_t i = 0; i < n; ++i) {
    done.push_back(asio::co_spawn(asio::make_strand(io), party(*server, *room, keys[i], everyone, n), asio::use_future));
  }
  std::vector<std::thread> threads;
  const unsigned workers = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
  for (unsigned t = 1; t < workers; ++t) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();

  int failures = 0;
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::string line = done[i].get();
    if (line.rfind("failed: ", 0) == 0) ++failures;
    std::cout << "party " << (i + 1) << ": " << line << "\n";
  }
  std::cout << (failures == 0 ? "all " + std::to_string(n) + " parties done" : std::to_string(failures) + " failed")
            << "\n";
  blocking.join();
  return failures == 0 ? 0 : 1;
}

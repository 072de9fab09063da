// The project's local relay for the engine's relay tests and benchmarks:
// one relay per test binary (started when a test first asks for it,
// stopped after the last), rooms on it, and transport key pairs in party
// order.
//
// Benchmarks define LUMENAR_RELAY_PROCESS_ONLY before including it: the
// relay then starts on first use without GoogleTest and stops at exit.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#ifndef LUMENAR_RELAY_PROCESS_ONLY
#include <gtest/gtest.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include "noise_kk/noise.hpp"
#include "relay_process.hpp"
#include "server_tools/room_creation.hpp"

namespace lumenar::executor::testing {

namespace asio = boost::asio;

#ifndef LUMENAR_RELAY_PROCESS_ONLY
// The relay starts when a test first asks for it and stops after the last test.
inline const auto* const kRelayEnvironment =
    ::testing::AddGlobalTestEnvironment(new relay::testing::RelayEnvironment);
inline relay::testing::RelayProcess& local_relay() { return relay::testing::RelayEnvironment::relay(); }
#else
// Throws when the relay cannot start (no python3-aiohttp, for one).
inline relay::testing::RelayProcess& local_relay() {
  static relay::testing::RelayProcess process;
  static const int trusted = setenv("LUMENAR_EXTRA_CA_FILE", process.ca_file().c_str(), 1);
  (void)trusted;
  return process;
}
#endif

inline relay::RoomServer relay_server() { return *relay::RoomServer::from_host(local_relay().host()); }

// A room for n parties on the local relay; throws when the relay refuses.
inline relay::RoomUuid create_room(std::uint16_t n) {
  asio::io_context io;
  asio::thread_pool blocking(1);
  // Futures need a default-constructible value.
  auto task = [](std::uint16_t count, asio::any_io_executor pool) -> asio::awaitable<std::optional<relay::RoomUuid>> {
    auto create = relay::create_room(relay_server(), count, local_relay().api_key(), pool);
    auto room = co_await std::move(create);
    if (!room.ok()) throw std::runtime_error("room creation failed: " + room.error().to_string());
    co_return *room;
  };
  auto future = asio::co_spawn(io, task(n, blocking.get_executor()), asio::use_future);
  io.run();
  blocking.join();
  return *future.get();
}

// Key pairs sorted by public key: index i is PartyId i+1 of a key generation or a party set.
inline std::vector<noise::TransportKeypair> sorted_keypairs(std::size_t n) {
  std::vector<noise::TransportKeypair> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(noise::generate_keypair());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.public_key() < b.public_key(); });
  return out;
}

}  // namespace lumenar::executor::testing

// exportable_dealer: the sampling side of exportable Ed25519 key reception,
// one process in a relay room, for the Python tests of PyExportableEd25519
// (the engine implements only the receiving side).
//
//   exportable_dealer HOST ROOM N T ID,ID,... [v1.1.0] < keygen-secret
//
// Standard input holds the dealer's keygen secret (64 hex digits), kept off
// the command line; the ids are the receivers' base58 keygen ids. The dealer
// draws a seed, deals it, and prints three lines: "seed <hex>", "pubkey
// <hex>" (its RFC 8032 public key) and "share <text>" (the dealer's own
// share, stored like a receiver's); or "ERR <text>" and exits with 1. With
// v1.1.0 it announces that version, as an older peer would. For a
// local relay with its own CA, point LUMENAR_EXTRA_CA_FILE at that CA.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <iostream>
#include <optional>
#include <string>

#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "executor/c_api.hpp"
#include "exportable_dealer.hpp"

namespace {

namespace asio = boost::asio;
namespace c_api = lumenar::executor::c_api;
namespace executor = lumenar::executor;

using Dealt = lumenar::Result<executor::ExportableEd25519SecretShare, executor::Error>;

// co_spawn's future needs a default value; a Result has none.
asio::awaitable<std::optional<Dealt>> deal(executor::RoomArgs room, executor::KeygenParams params,
                                           lumenar::SecretArray<32> seed) {
  auto run = lumenar::tools::deal_exportable_key(std::move(room), std::move(params), std::move(seed));
  co_return co_await std::move(run);
}

int fail(const std::string& why) {
  std::cout << "ERR " << why << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && !(argc == 7 && std::string_view(argv[6]) == "v1.1.0")) {
    return fail("usage: exportable_dealer HOST ROOM N T ID,ID,... [v1.1.0] < keygen-secret");
  }
  auto server = lumenar::relay::RoomServer::from_host(argv[1]);
  if (!server.ok()) return fail(server.error().to_string());
  auto room = lumenar::relay::parse_room_uuid(argv[2]);
  if (!room.ok()) return fail(room.error().to_string());
  const unsigned long n = std::stoul(argv[3]);
  const unsigned long t = std::stoul(argv[4]);
  if (n == 0 || n > 8192 || t == 0 || t > 8192) return fail("N and T take 1 to 8192");

  std::string line;
  std::getline(std::cin, line);
  auto own = c_api::parse_keygen_secret(line);
  lumenar::secure_wipe(line.data(), line.size());
  if (!own.ok()) return fail(own.error().to_string());
  executor::KeygenIds ids;
  const std::string list = argv[5];
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    auto id = c_api::parse_keygen_id(std::string_view(list).substr(start, end - start));
    if (!id.ok()) return fail(id.error().to_string());
    ids.insert(*id);
    start = end + 1;
  }

  lumenar::SecretArray<32> seed;
  lumenar::crypto::os_random(seed.span());
  const std::string seed_hex = lumenar::crypto::to_hex(seed.span());
  executor::RoomArgs where{std::move(server).value(), *room, {}, {}};
  if (argc == 7) where.options.announced = executor::Version::v1_1_0();
  executor::KeygenParams params{static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(t), std::move(own).value(),
                                std::move(ids)};
  asio::io_context io;
  auto done = asio::co_spawn(io, deal(std::move(where), std::move(params), seed), asio::use_future);
  io.run();
  Dealt share = std::move(*done.get());
  if (!share.ok()) return fail(share.error().to_string());
  std::cout << "seed " << seed_hex << "\n"
            << "pubkey " << lumenar::crypto::to_hex(share->public_key().to_bytes()) << "\n"
            << "share " << std::string_view(executor::encode_exportable_key_share(*share)) << std::endl;
  return 0;
}

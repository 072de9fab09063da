// exportable_dealer: the sampling side of exportable Ed25519 key reception
// in relay rooms, for the Python tests and benchmark of PyExportableEd25519
// (the engine implements only the receiving side). One request per line on
// standard input, one answer per line, so that a process serves many rooms:
//
//   HOST ROOM N T SECRET ID,ID,... [v1.1.0]
//     -> "<seed hex> <RFC 8032 public key hex> <the dealer's own share text>"
//        or "ERR <text>"
//
// SECRET is the dealer's keygen secret (64 hex digits), kept off the command
// line; the ids are the receivers' base58 keygen ids. Each request draws a
// fresh seed and deals it. With v1.1.0 the dealer announces that version, as
// an older peer would. For a local relay with its own CA, point
// LUMENAR_EXTRA_CA_FILE at that CA.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

std::string serve(const std::vector<std::string>& words) {
  if (words.size() != 6 && !(words.size() == 7 && words[6] == "v1.1.0")) {
    return "ERR usage: HOST ROOM N T SECRET ID,ID,... [v1.1.0]";
  }
  auto server = lumenar::relay::RoomServer::from_host(words[0]);
  if (!server.ok()) return "ERR " + server.error().to_string();
  auto room = lumenar::relay::parse_room_uuid(words[1]);
  if (!room.ok()) return "ERR " + room.error().to_string();
  const unsigned long n = std::strtoul(words[2].c_str(), nullptr, 10);
  const unsigned long t = std::strtoul(words[3].c_str(), nullptr, 10);
  if (n == 0 || n > 8192 || t == 0 || t > 8192) return "ERR N and T take 1 to 8192";
  auto own = c_api::parse_keygen_secret(words[4]);
  if (!own.ok()) return "ERR " + own.error().to_string();
  executor::KeygenIds ids;
  const std::string& list = words[5];
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    auto id = c_api::parse_keygen_id(std::string_view(list).substr(start, end - start));
    if (!id.ok()) return "ERR " + id.error().to_string();
    ids.insert(*id);
    start = end + 1;
  }

  lumenar::SecretArray<32> seed;
  lumenar::crypto::os_random(seed.span());
  const std::string seed_hex = lumenar::crypto::to_hex(seed.span());
  executor::RoomArgs where{std::move(server).value(), *room, {}, {}};
  if (words.size() == 7) where.options.announced = executor::Version::v1_1_0();
  executor::KeygenParams params{static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(t), std::move(own).value(),
                                std::move(ids)};
  asio::io_context io;
  auto done = asio::co_spawn(io, deal(std::move(where), std::move(params), seed), asio::use_future);
  io.run();
  Dealt share = std::move(*done.get());
  if (!share.ok()) return "ERR " + share.error().to_string();
  return seed_hex + " " + lumenar::crypto::to_hex(share->public_key().to_bytes()) + " " +
         std::string(std::string_view(executor::encode_exportable_key_share(*share)));
}

}  // namespace

int main() {
  for (std::string line; std::getline(std::cin, line);) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(std::move(w));
    std::cout << serve(words) << std::endl;
    lumenar::secure_wipe(line.data(), line.size());
    for (auto& w : words) lumenar::secure_wipe(w.data(), w.size());
  }
  return 0;
}

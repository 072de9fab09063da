// The line protocol of the probes behind the Python cross-checks: one
// request per line (words separated by spaces, bytes in hex, "-" for an
// empty argument), one answer per line, "BAD <why>" for a malformed
// request; and in-process sessions of protocol parties to answer with.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hex.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/in_process.hpp"

namespace lumenar::probe {

namespace asio = boost::asio;

struct BadRequest {
  std::string why;
};

using Args = std::vector<std::string>;

inline std::string arg(const Args& args, std::size_t i) {
  if (i >= args.size()) throw BadRequest{"missing argument " + std::to_string(i)};
  return args[i] == "-" ? std::string() : args[i];
}

inline std::vector<std::uint8_t> bytes(const Args& args, std::size_t i) {
  auto r = crypto::from_hex(arg(args, i));
  if (!r) throw BadRequest{"argument " + std::to_string(i) + ": " + r.error().to_string()};
  return *r;
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const Args& args, std::size_t i) {
  auto r = crypto::from_hex_array<N>(arg(args, i));
  if (!r) throw BadRequest{"argument " + std::to_string(i) + ": " + r.error().to_string()};
  return *r;
}

// Answers every line of standard input with `answer`; the exit status is 2
// when a request was malformed.
template <class Answer>
int serve_lines(Answer answer) {
  std::string line;
  int status = 0;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    Args args;
    for (std::string word; in >> word;) args.push_back(word);
    if (args.empty()) continue;
    try {
      std::cout << answer(args) << '\n';
    } catch (const BadRequest& e) {
      std::cout << "BAD " << e.why << '\n';
      status = 2;
    }
    std::cout.flush();
  }
  return status;
}

// ---- Protocol parties in one process ----

template <class R>
using Protocol = std::function<asio::awaitable<R>(mpc::Executor)>;

template <class R>
asio::awaitable<void> run_party(std::shared_ptr<mpc::SessionTransport> transport, std::vector<mpc::PartyId> parties,
                                const Protocol<R>* protocol, std::optional<R>* out) {
  mpc::ExecutorConfig config = mpc::ExecutorConfig::for_session(std::move(transport), parties.size());
  auto root = mpc::build_executor(config, mpc::root_uc_tag(), parties);
  auto loop = co_await mpc::executor_task(std::move(config));
  auto run = (*protocol)(std::move(*root));
  out->emplace(co_await std::move(run));
  (void)co_await loop.join();
}

// Runs `protocol` at `parties` of an in-process network of `size` parties;
// the results in the order of `parties`.
template <class R>
std::vector<R> run_session(std::uint16_t size, const std::vector<mpc::PartyId>& parties, const Protocol<R>& protocol) {
  auto net = mpc::InProcessNetwork::create(size);
  asio::io_context io;
  std::vector<std::optional<R>> slots(parties.size());
  for (std::size_t i = 0; i < parties.size(); ++i) {
    asio::co_spawn(io, run_party<R>(net->transport(parties[i]), parties, &protocol, &slots[i]),
                   [](std::exception_ptr e) {
                     if (e) std::rethrow_exception(e);
                   });
  }
  io.run();
  std::vector<R> out;
  for (auto& slot : slots) out.push_back(std::move(slot.value()));
  return out;
}

}  // namespace lumenar::probe

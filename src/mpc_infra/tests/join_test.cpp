// Joins of protocol steps: values in the given order whatever the order of
// completion, the first failure in time wins and ends the others (whose
// instance handles are dropped, so the run loop can end), nested joins, and
// internal errors passed through.
#include "mpc_infra/join.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "session_harness.hpp"

namespace lumenar::mpc {
namespace {

using namespace testing;  // NOLINT
using namespace std::chrono_literals;
using Step = asio::awaitable<Result<int, BoxedError>>;

BoxedError failure(const char* text) { return BoxedError(InProcessError(text)); }

Step value_after(std::chrono::milliseconds d, int v) {
  co_await pause(d);
  co_return v;
}

Step fail_after(std::chrono::milliseconds d, const char* text) {
  co_await pause(d);
  co_return Err(failure(text));
}

Step throw_after(std::chrono::milliseconds d) {
  co_await pause(d);
  fatal("Should never get here in this test");
}

// Sets its flag when the step holding it is gone.
struct DropFlag {
  std::shared_ptr<bool> dropped;
  ~DropFlag() { *dropped = true; }
};

// Waits for a message the peer never sends, on a child instance of its own.
Step wait_for_silent_peer(Executor exec, PartyId peer, std::shared_ptr<bool> dropped) {
  DropFlag flag{std::move(dropped)};
  auto r = co_await receive_from_parties<std::uint8_t>(exec, peer);
  if (!r.ok()) co_return r.take_error();
  co_return static_cast<int>(r.value());
}

// Runs `body` on a strand of its own until it is done.
void run_alone(std::function<asio::awaitable<void>()> body) {
  asio::io_context io;
  asio::co_spawn(asio::make_strand(io), body(), rethrow);
  run_io(io, 1);
}

TEST(Join, ValuesComeInTheGivenOrder) {
  std::vector<int> got;
  bool empty_ok = false;
  run_alone([&]() -> asio::awaitable<void> {
    std::vector<Step> steps;
    steps.push_back(value_after(30ms, 1));
    steps.push_back(value_after(1ms, 2));
    steps.push_back(value_after(10ms, 3));
    auto all = co_await join_all(std::move(steps));
    if (all.ok()) got = all.value();
    auto none = co_await join_all(std::vector<Step>{});
    empty_ok = none.ok() && none->empty();
  });
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(empty_ok);
}

TEST(Join, FirstFailureInTimeWins) {
  std::string text;
  run_alone([&]() -> asio::awaitable<void> {
    std::vector<Step> steps;
    steps.push_back(fail_after(40ms, "late"));
    steps.push_back(value_after(1ms, 7));
    steps.push_back(fail_after(5ms, "early"));
    auto all = co_await join_all(std::move(steps));
    text = all.ok() ? "ok" : all.error().to_string();
    auto pair = co_await join(fail_after(30ms, "late"), fail_after(2ms, "early pair"));
    text += " / " + (pair.ok() ? std::string("ok") : pair.error().to_string());
  });
  EXPECT_EQ(text, "early / early pair");
}

TEST(Join, MapErrorConvertsOnlyTheError) {
  std::string text;
  run_alone([&]() -> asio::awaitable<void> {
    auto to_text = [](BoxedError e) { return InProcessError("wrapped: " + e.to_string()); };
    auto bad = co_await map_error(fail_after(0ms, "inner"), to_text);
    auto good = co_await map_error(value_after(0ms, 4), to_text);
    text = bad.error().to_string() + " " + std::to_string(good.value());
  });
  EXPECT_EQ(text, "wrapped: inner 4");
}

// A failing step ends the steps still waiting on the network, nested ones
// included: their handles go, so the party's run loop ends normally.
TEST(Join, FailureDropsTheWaitingStepsAndTheirInstances) {
  auto flags = std::make_shared<std::vector<std::shared_ptr<bool>>>();
  for (int i = 0; i < 3; ++i) flags->push_back(std::make_shared<bool>(false));
  auto net = InProcessNetwork::create(2);
  const Protocol<std::string> protocol = [flags](Executor root) -> asio::awaitable<std::string> {
    if (root.party_id() == PartyId(2)) co_return "silent";
    std::vector<Step> inner;
    inner.push_back(wait_for_silent_peer(child_executor(root, "a"), PartyId(2), (*flags)[0]));
    inner.push_back(wait_for_silent_peer(child_executor(root, "b"), PartyId(2), (*flags)[1]));
    std::vector<Step> outer;
    outer.push_back(wait_for_silent_peer(child_executor(root, "c"), PartyId(2), (*flags)[2]));
    outer.push_back(fail_after(5ms, "boom"));
    auto both = co_await join(join_all(std::move(inner)), join_all(std::move(outer)));
    std::string out = both.ok() ? "ok" : both.error().to_string();
    for (const auto& f : *flags) out += *f ? " dropped" : " alive";
    co_return out;
  };
  auto outcomes = run_plain_session<std::string>(2, protocol, net);
  EXPECT_EQ(*outcomes[0].protocol, "boom dropped dropped dropped");
  EXPECT_EQ(outcomes[0].loop_text(), "ok");
}

TEST(Join, InternalErrorsPassThrough) {
  std::string what;
  run_alone([&]() -> asio::awaitable<void> {
    std::vector<Step> steps;
    steps.push_back(value_after(50ms, 1));
    steps.push_back(throw_after(1ms));
    try {
      (void)co_await join_all(std::move(steps));
      what = "no exception";
    } catch (const InternalError& e) {
      what = e.what();
    }
  });
  EXPECT_EQ(what, "Should never get here in this test");
}

}  // namespace
}  // namespace lumenar::mpc

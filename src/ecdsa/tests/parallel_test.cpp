// Pieces of work on the compute pool: every piece runs once, the caller
// resumes on its own strand and sees what the pieces wrote, a failing
// piece's internal error reaches the caller, and a session may end (its
// io_context destroyed) as soon as the caller has resumed.
#include "sign/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

#include "base/fatal.hpp"

namespace lumenar::ecdsa::detail {
namespace {

namespace asio = boost::asio;

void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

TEST(ComputePool, PiecesRunOnceAndTheCallerResumesOnItsStrand) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  std::vector<int> written(1000, 0);
  bool resumed_on_strand = false;
  std::size_t ranges = 0;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        co_await run_pieces(written.size(), [&written](std::size_t i) { written[i] += static_cast<int>(i) + 1; });
        resumed_on_strand = strand.running_in_this_thread();
        std::atomic<std::size_t> seen{0};
        co_await run_ranges(1000, 64, [&](std::size_t b, std::size_t e) {
          for (std::size_t i = b; i < e; ++i) written[i] *= 2;
          seen.fetch_add(1);
        });
        ranges = seen.load();
      },
      rethrow);
  io.run();  // returns only once the coroutine has finished: the pieces hold it open
  EXPECT_TRUE(resumed_on_strand);
  EXPECT_EQ(ranges, 16u);
  for (std::size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], 2 * (static_cast<int>(i) + 1)) << i;
}

TEST(ComputePool, AFailingPieceFailsTheAwaitAfterEveryPieceRan) {
  asio::io_context io;
  std::atomic<int> ran{0};
  bool caught = false;
  asio::co_spawn(
      asio::make_strand(io),
      [&]() -> asio::awaitable<void> {
        try {
          co_await run_pieces(32, [&ran](std::size_t i) {
            ran.fetch_add(1);
            LUMENAR_ASSERT(i != 7, "piece seven fails");
          });
        } catch (const InternalError&) {
          caught = true;
        }
      },
      rethrow);
  io.run();
  EXPECT_TRUE(caught);
  EXPECT_EQ(ran.load(), 32);
}

TEST(ComputePool, NoPiecesResumesAtOnce) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(
      asio::make_strand(io),
      [&]() -> asio::awaitable<void> {
        co_await run_pieces(0, [](std::size_t) { FAIL() << "no piece to run"; });
        done = true;
      },
      rethrow);
  io.run();
  EXPECT_TRUE(done);
}

// Sessions that end right after their last step: the io_context goes away
// while pool threads may still be letting go of the finished run. Run under
// the sanitizers this catches a pool thread touching the gone executor.
TEST(ComputePool, ContextMayGoAwayRightAfterTheResume) {
  for (int round = 0; round < 200; ++round) {
    auto io = std::make_unique<asio::io_context>();
    int sum = 0;
    asio::co_spawn(
        asio::make_strand(*io),
        [&sum]() -> asio::awaitable<void> {
          std::vector<int> v(8, 0);
          co_await run_pieces(v.size(), [&v](std::size_t i) { v[i] = 1; });
          for (int x : v) sum += x;
        },
        rethrow);
    io->run();
    io.reset();
    ASSERT_EQ(sum, 8);
  }
}

}  // namespace
}  // namespace lumenar::ecdsa::detail

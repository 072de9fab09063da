#include "module/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>

namespace lumenar::module {
namespace {

TEST(WorkerCount, FromEnvironmentOrCpus) {
  struct Case {
    const char* value;
    std::size_t cpus;
    std::size_t want;  // 0: refused
  };
  const Case cases[] = {
      {nullptr, 6, 6}, {nullptr, 0, 1}, {"3", 6, 3},    {"1", 6, 1},     {"1024", 6, 1024},
      {"0", 6, 0},     {"", 6, 0},      {"-2", 6, 0},   {"2x", 6, 0},    {" 2", 6, 0},
      {"1025", 6, 0},  {"99999999999999999999999", 6, 0},
  };
  for (const Case& c : cases) {
    auto n = worker_count(c.value, c.cpus);
    if (c.want == 0) {
      ASSERT_FALSE(n) << c.value;
      EXPECT_EQ(n.error().to_string(),
                "module runtime could not be built: LUMENAR_WORKER_THREADS must be a whole number from 1 to 1024");
    } else {
      ASSERT_TRUE(n) << (c.value ? c.value : "unset");
      EXPECT_EQ(*n, c.want);
    }
  }
  EXPECT_GE(available_cpus(), 1u);
}

TEST(Runtime, RunsHandlersOnAllWorkersAndSurvivesAThrowingOne) {
  auto built = Runtime::build(4);
  ASSERT_TRUE(built);
  Runtime& rt = **built;
  EXPECT_EQ(rt.workers(), 4u);

  // A stray exception must not take a worker down.
  for (int i = 0; i < 8; ++i) boost::asio::post(rt.io(), [] { throw std::runtime_error("stray"); });

  // Four handlers that only finish together prove four live workers.
  std::atomic<int> arrived{0};
  std::set<std::thread::id> seen;
  std::mutex m;
  std::promise<void> all;
  auto all_done = all.get_future();
  for (int i = 0; i < 4; ++i) {
    boost::asio::post(rt.io(), [&] {
      {
        std::lock_guard lock(m);
        seen.insert(std::this_thread::get_id());
      }
      if (arrived.fetch_add(1) + 1 == 4) all.set_value();
      while (arrived.load() < 4) std::this_thread::yield();
    });
  }
  ASSERT_EQ(all_done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  built->reset();  // stops and joins
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace lumenar::module

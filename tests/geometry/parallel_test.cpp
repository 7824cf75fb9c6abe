#include "geometry/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using geometry::ForEachTask;
__extension__ using Wide = unsigned __int128;

TEST(ForEachTask, RunsEveryTaskOnceOnAnyNumberOfThreads) {
  for (const std::size_t threads : {1, 2, 7, 64}) {
    for (const std::size_t count : {0, 1, 5, 1000}) {
      std::vector<std::atomic<int>> runs(count);
      ForEachTask(count, threads, [&](std::size_t task) { ++runs[task]; });
      for (std::size_t task = 0; task < count; ++task) {
        EXPECT_EQ(runs[task], 1) << threads << " threads, task " << task << " of " << count;
      }
    }
  }
}

TEST(ForEachTask, HandsATasksExceptionToTheCaller) {
  for (const std::size_t threads : {1, 4}) {
    std::atomic<int> ran{0};
    EXPECT_THROW(ForEachTask(100, threads,
                             [&](std::size_t task) {
                               ++ran;
                               if (task == 3) throw std::runtime_error("task 3");
                             }),
                 std::runtime_error)
        << threads << " threads";
    // Tasks 0 to 3 must have run when the exception arrives; how many of the other 96 ran is left
    // open.
    EXPECT_GE(ran, 4);
  }
}

// Once a task has thrown, the tasks not yet begun never begin: on one thread
// none after it, on several at most those the other threads were already
// taking. The other tasks are slow, so that without the stop every one of
// them would still run.
TEST(ForEachTask, AFailingTaskStopsTheTasksNotYetBegun) {
  for (const std::size_t threads : {1, 4}) {
    std::atomic<std::size_t> begun{0};
    EXPECT_THROW(ForEachTask(200, threads,
                             [&](std::size_t task) {
                               ++begun;
                               if (task == 3) throw std::runtime_error("task 3");
                               std::this_thread::sleep_for(std::chrono::milliseconds(2));
                             }),
                 std::runtime_error);
    if (threads == 1) {
      EXPECT_EQ(begun, 4u);
    } else {
      EXPECT_LE(begun, 4 + 2 * threads) << threads << " threads";
    }
  }
}

// Shares cover the items once, in order, sizes one apart at most, and their
// bounds are count * share / shares even where that product overflows.
TEST(ShareStart, SplitsAnyCountEvenly) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t count;
    std::uint64_t shares;
  };
  for (const Case c : {Case{0, 3}, Case{7, 1}, Case{7, 3}, Case{3, 7}, Case{1000, 16},
                       Case{kMax, 7}, Case{kMax - 5, 1000}}) {
    EXPECT_EQ(geometry::ShareStart(c.count, c.shares, std::uint64_t{0}), 0u);
    EXPECT_EQ(geometry::ShareStart(c.count, c.shares, c.shares), c.count);
    for (std::uint64_t share = 0; share < c.shares; ++share) {
      const std::uint64_t start = geometry::ShareStart(c.count, c.shares, share);
      const auto exact = static_cast<std::uint64_t>(Wide{c.count} * share / c.shares);
      EXPECT_EQ(start, exact) << c.count << " in " << c.shares << ", share " << share;
      const std::uint64_t size = geometry::ShareStart(c.count, c.shares, share + 1) - start;
      EXPECT_TRUE(size == c.count / c.shares || size == c.count / c.shares + 1)
          << c.count << " in " << c.shares << ", share " << share;
    }
  }
}

}  // namespace

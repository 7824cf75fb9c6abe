#include "geometry/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

using geometry::ForEachTask;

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
    EXPECT_GE(ran, 4);
  }
}

}  // namespace

/*
 * Exercises the worker pool for complete coverage of the indices, use of the calling thread, early
 * stop and exceptions. Bodies that run on several threads count through atomics, which are checked
 * after the call returns.
 */
#include "sys/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sys {
namespace {

TEST(ParallelFor, EveryIndexOnceOnItsWorkers) {
  for (std::size_t workers : {0u, 1u, 8u}) {
    const std::size_t count = 2000;
    std::vector<std::atomic<int>> seen(count);
    std::atomic<bool> bad_worker{false};
    parallel_for(count, workers, [&](std::size_t worker, std::size_t i) {
      // With 0 workers the calling thread still reports itself as worker 0, hence the lower bound
      // of 1.
      if (worker >= std::max<std::size_t>(workers, 1)) bad_worker = true;
      seen[i].fetch_add(1);
      return true;
    });
    EXPECT_FALSE(bad_worker);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << i << " workers " << workers;
  }
}

TEST(ParallelFor, TheCallingThreadAloneWithoutWorkers) {
  const auto self = std::this_thread::get_id();
  // Plain variables are enough here because the calling thread is expected to do all the work.
  bool elsewhere = false;
  int started = 0;
  parallel_for(
      5, 0,
      [&](std::size_t, std::size_t) {
        elsewhere |= std::this_thread::get_id() != self;
        return true;
      },
      {[&](std::size_t) { ++started; }});
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(started, 0);
}

TEST(ParallelFor, StopsClaimingOnceABodySaysStop) {
  std::atomic<std::size_t> ran{0};
  parallel_for(100000, 4, [&](std::size_t, std::size_t i) {
    ran.fetch_add(1);
    return i < 10;
  });
  // Indices are claimed in order, so 0 to 10 have all been handed out by the time 10 returns
  // false: at least 11 calls. The upper bound leaves room for claims made before the other workers
  // see the stop.
  EXPECT_GE(ran.load(), 11u);
  EXPECT_LT(ran.load(), 1000u);
}

TEST(ParallelFor, AnExceptionReachesTheCallerAfterTheJoin) {
  std::atomic<int> running{0};
  EXPECT_THROW(parallel_for(1000, 4,
                            [&](std::size_t, std::size_t i) {
                              ++running;
                              if (i == 3) {
                                // The throwing call takes itself off the count first, so a nonzero
                                // count at the end means a body was still running.
                                --running;
                                throw std::runtime_error("boom");
                              }
                              std::this_thread::yield();
                              --running;
                              return true;
                            }),
               std::runtime_error);
  // Every thread was joined before the exception came out.
  EXPECT_EQ(running.load(), 0);
}

}  // namespace
}  // namespace sys

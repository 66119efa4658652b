// The one place that starts threads: every item of a round is done once and the
// round ends only when all are done; stages run at once really run together.
#include "io/ParallelWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

TEST(ParallelWork, PoolDoesEveryItemOnceInEveryRound) {
  for (int threads : {1, 2, 4, 16}) {
    WorkerPool pool(threads);
    for (int round = 0; round < 3; round++) {
      for (size_t count : {0, 1, 2, 3, 15, 501, 5000}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " items");
        std::vector<std::atomic<int>> done(count);
        pool.forEach(count, [&](size_t i) { done[i]++; });
        // Read after forEach returns: every helper has left the round by then.
        int wrong = 0;
        for (const std::atomic<int>& d : done) wrong += d.load() != 1;
        EXPECT_EQ(wrong, 0);
      }
    }
  }
  WorkerPool unused(8);  // no round: no helper was started, none to stop
}

// Three jobs that each wait until all three have begun: run one after another
// they would never end, so each gives up after a while and says so.
TEST(ParallelWork, RunAtOnceRunsTheJobsTogether) {
  std::mutex guard;
  std::condition_variable arrived;
  int begun = 0;
  std::atomic<int> metAll{0};
  auto job = [&] {
    std::unique_lock<std::mutex> lock(guard);
    ++begun;
    arrived.notify_all();
    if (arrived.wait_for(lock, std::chrono::seconds(20), [&] { return begun == 3; })) metAll++;
  };
  ASSERT_TRUE(runAtOnce({job, job, job}));
  EXPECT_EQ(metAll.load(), 3);
}

}  // namespace

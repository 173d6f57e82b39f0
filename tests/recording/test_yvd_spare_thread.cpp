// Jobs on spare threads: each job runs at once on a thread of its own, an
// idle one from earlier jobs or a new one, and join waits for its end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "recording/TyvdSpareThread.h"

TEST(YvdSpareThread, JobsThatWaitForEachOtherEachGetAThreadRoundAfterRound) {
  // The first job of a round waits for the last: were a job handed to a
  // thread still busy, or queued behind another, the first would time out.
  // Later rounds run on the threads the earlier ones left idle.
  for (int round = 0; round < 4; ++round) {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool lastRan = false, firstSawLast = false;
    std::atomic<int> ended{0};
    TyvdSpareThread first([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
      firstSawLast = changed.wait_for(lock, std::chrono::seconds(10), [&] { return lastRan; });
      ++ended;
    });
    TyvdSpareThread middle([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == 3; });
      ++ended;
    });
    TyvdSpareThread last([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard<std::mutex> lock(mutex);
      ++started;
      lastRan = true;
      changed.notify_all();
      ++ended;
    });
    first.join();
    middle.join();
    last.join();
    EXPECT_TRUE(firstSawLast) << "round " << round;
    EXPECT_EQ(ended.load(), 3) << "round " << round;
    EXPECT_FALSE(first.joinable());
  }
}

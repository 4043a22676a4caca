// The bounded pool: threads start only for waiting work, never beyond the bound, end when idle,
// and a stop finishes what was queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/work_pool.hpp"

namespace nookery {
namespace {

using namespace std::chrono_literals;

// Holds every task that enters it until opened.
class Gate {
 public:
  void pass() {
    std::unique_lock lk(mu_);
    ++inside_;
    peak_ = std::max(peak_, inside_);
    changed_.notify_all();
    changed_.wait(lk, [this] { return open_; });
    --inside_;
  }
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (bounded) until n tasks are inside at once.
  bool reaches(int n) {
    std::unique_lock lk(mu_);
    return changed_.wait_for(lk, 10s, [&] { return inside_ >= n; });
  }
  int peak() {
    std::lock_guard lk(mu_);
    return peak_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int inside_ = 0, peak_ = 0;
};

TEST(WorkPool, StartsNoThreadBeforeWorkArrives) {
  WorkPool pool("nk-test", 8);
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_EQ(pool.run([] { return 7; }), 7);
  EXPECT_EQ(pool.peakThreads(), 1u) << "one task at a time needs one thread";
}

TEST(WorkPool, GrowsForBlockedWorkUpToTheBoundAndNoFurther) {
  Gate gate;
  WorkPool pool("nk-test", 6);
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool.post([&] {
      gate.pass();
      ++done;
    }));
  }
  // Six blocked tasks at once: each found every thread busy and got one of its own.
  ASSERT_TRUE(gate.reaches(6));
  EXPECT_EQ(pool.threads(), 6u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.peak(), 6) << "more tasks ran at once than the bound";
  gate.open();
  pool.join();
  EXPECT_EQ(done.load(), 20);
  EXPECT_EQ(pool.peakThreads(), 6u);
}

TEST(WorkPool, BeyondTheEagerThreadsGrowsOnlyForStuckWork) {
  Gate gate;
  WorkPool pool("nk-test", {.eager = 2, .max = 10, .stall = 50ms});
  for (int i = 0; i < 6; ++i) pool.post([&] { gate.pass(); });
  // Two start at once; the other four wait until the watcher sees the queue stand still.
  ASSERT_TRUE(gate.reaches(6));
  EXPECT_EQ(pool.threads(), 6u);
  for (int i = 0; i < 20; ++i) pool.post([&] { gate.pass(); });
  ASSERT_TRUE(gate.reaches(10));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gate.peak(), 10) << "more tasks ran at once than the bound";
  gate.open();
  pool.join();
  EXPECT_EQ(pool.peakThreads(), 10u);
}

TEST(WorkPool, AQuickBurstStaysOnTheEagerThreads) {
  WorkPool pool("nk-test", {.eager = 2, .max = 50, .stall = 500ms});
  std::atomic<int> done{0};
  for (int i = 0; i < 300; ++i) {
    pool.post([&] {
      std::this_thread::sleep_for(100us);
      ++done;
    });
  }
  pool.join();
  EXPECT_EQ(done.load(), 300);
  EXPECT_EQ(pool.peakThreads(), 2u) << "quick work that kept moving was spread over more threads";
}

TEST(WorkPool, IdleThreadsEnd) {
  WorkPool pool("nk-test", {.eager = 4, .max = 4, .idle = 100ms});
  Gate gate;
  for (int i = 0; i < 4; ++i) pool.post([&] { gate.pass(); });
  ASSERT_TRUE(gate.reaches(4));
  gate.open();
  for (int i = 0; i < 200 && pool.threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 0u);
  // And they come back when work does.
  EXPECT_EQ(pool.run([] { return 1; }), 1);
}

TEST(WorkPool, RunGivesBackTheResultOfTheCallerWork) {
  WorkPool pool("nk-test", 2);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 8; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < 50; ++i) {
        if (pool.run([=] { return c * 1000 + i; }) != c * 1000 + i) ++wrong;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(pool.peakThreads(), 2u);
}

TEST(WorkPool, StopFinishesQueuedWorkAndRefusesMore) {
  std::atomic<int> done{0};
  WorkPool pool("nk-test", 1);
  for (int i = 0; i < 10; ++i) {
    pool.post([&] {
      std::this_thread::sleep_for(5ms);
      ++done;
    });
  }
  pool.join();
  EXPECT_EQ(done.load(), 10);
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_FALSE(pool.post([&] { ++done; }));
  EXPECT_EQ(pool.run([] { return 3; }), 3) << "after the stop the caller computes itself";
  EXPECT_EQ(done.load(), 10);
}

}  // namespace
}  // namespace nookery

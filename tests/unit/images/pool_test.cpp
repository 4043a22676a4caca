// The bound on picture work, with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "images/pool.hpp"

namespace nookery::images {
namespace {

using namespace std::chrono_literals;

// Runs one thread per cost, each holding its slot for a while; returns the most slots and the
// most cost seen at once.
std::pair<int, std::int64_t> Crowd(Pool& pool, const std::vector<std::int64_t>& costs) {
  std::atomic<int> inside{0}, most{0};
  std::atomic<std::int64_t> held{0}, mostHeld{0};
  std::vector<std::thread> threads;
  for (auto cost : costs) {
    threads.emplace_back([&, cost] {
      auto slot = pool.Acquire(cost);
      const int n = ++inside;
      const std::int64_t h = held += std::min(cost, pool.capacity());
      for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
      }
      for (std::int64_t m = mostHeld; h > m && !mostHeld.compare_exchange_weak(m, h);) {
      }
      std::this_thread::sleep_for(20ms);
      held -= std::min(cost, pool.capacity());
      --inside;
    });
  }
  for (auto& t : threads) t.join();
  return {most.load(), mostHeld.load()};
}

TEST(Pool, AtMostTheWorkersAtOnce) {
  Pool pool(3, 1000);
  auto [most, held] = Crowd(pool, std::vector<std::int64_t>(12, 1));
  EXPECT_LE(most, 3);
  EXPECT_GE(most, 2);  // they do run side by side
  EXPECT_LE(held, 3);
}

TEST(Pool, TheirCostsStayWithinTheCapacity) {
  Pool pool(8, 10);
  EXPECT_LE(Crowd(pool, {6, 6, 6, 4, 4, 4, 9, 1, 1}).second, 10);
  // A cost above the capacity counts as all of it: it runs alone.
  Pool small(8, 10);
  EXPECT_LE(Crowd(small, {25, 25, 3}).second, 10);
}

TEST(Pool, HalfTheCoresByDefault) {
  Pool pool(0, 1);
  EXPECT_EQ(pool.workers(), std::max(1u, std::thread::hardware_concurrency() / 2));
  EXPECT_EQ(Pool(5, 1).workers(), 5u);
}

// Waits (10 s at most) until n callers are in line.
bool InLine(Pool& pool, std::uint64_t n) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (pool.waiting() != n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Pool, ALargeCostIsNotOvertakenBySmallOnes) {
  Pool pool(8, 10);
  std::mutex mu;
  std::vector<std::string> order;
  auto log = [&](std::string s) {
    std::lock_guard lock(mu);
    order.push_back(std::move(s));
  };
  std::optional<Pool::Slot> first(pool.Acquire(5));
  std::thread large([&] {
    auto slot = pool.Acquire(10);
    log("large");
  });
  EXPECT_TRUE(InLine(pool, 1));  // the large one
  std::thread small([&] {
    auto slot = pool.Acquire(1);  // would fit beside the first, but comes after the large one
    log("small");
  });
  EXPECT_TRUE(InLine(pool, 2));
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(order.empty());
  }
  first.reset();
  large.join();
  small.join();
  EXPECT_EQ(order, (std::vector<std::string>{"large", "small"}));
}

TEST(Pool, ASlotIsGivenBackWhenItGoes) {
  Pool pool(1, 1);
  for (int i = 0; i < 3; ++i) {
    auto slot = pool.Acquire(1);
    Pool::Slot moved = std::move(slot);
  }
  std::thread t([&] { auto slot = pool.Acquire(1); });
  t.join();  // would hang if any slot above had been kept
  SUCCEED();
}

}  // namespace
}  // namespace nookery::images

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/wake.hpp"

namespace nookery {
namespace {

using namespace std::chrono_literals;

TEST(Wake, ASignalGivenBeforeTheWaitIsKeptForItOnce) {
  Wake w;
  w.release();
  w.release();  // one signal, not two
  EXPECT_TRUE(w.try_acquire_for(0ms));
  EXPECT_FALSE(w.try_acquire_for(0ms));
  EXPECT_FALSE(w.try_acquire_for(20ms));
  w.release();
  w.acquire();  // returns at once
  EXPECT_FALSE(w.try_acquire_for(1ms));
}

TEST(Wake, EverySignalFromAnotherThreadIsTakenExactlyOnce) {
  // Ping-pong: each side waits for the other's signal, with the waits running out now and then
  // (the timed waiter then tries again), so that sleeps, time-outs and signals cross each other.
  constexpr int kRounds = 20000;
  Wake ping, pong;
  std::atomic<int> received{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (!ping.try_acquire_for(std::chrono::microseconds(i % 7))) {
      }
      received.fetch_add(1);
      pong.release();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.release();
    if (i % 2 == 0) {
      pong.acquire();
    } else {
      while (!pong.try_acquire_for(std::chrono::microseconds(i % 5))) {
      }
    }
    ASSERT_EQ(received.load(), i + 1);
  }
  other.join();
  EXPECT_FALSE(ping.try_acquire_for(0ms));
  EXPECT_FALSE(pong.try_acquire_for(0ms));
}

}  // namespace
}  // namespace nookery

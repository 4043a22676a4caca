/*
 * Keeps a signal in one futex word: wait() turns 1 into 0 to take it, or 0 into 2 before sleeping,
 * and release() stores 1, entering the kernel only when it replaced a 2. Signals do not add up:
 * two releases before a wait count as one.
 */
#include "core/wake.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace nookery {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// The kernel sleeps only if word still equals expected, so a release() just before the call is not
// missed. The result is ignored because wait() checks the state again after every return.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* relative) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, relative,
            nullptr, 0);
}

void FutexWakeOne(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void Wake::release() {
  if (state_.exchange(1, std::memory_order_release) == 2) FutexWakeOne(state_);
}

bool Wake::try_acquire_for(std::chrono::steady_clock::duration d) {
  const auto until = std::chrono::steady_clock::now() + d;
  return wait(&until);
}

void Wake::acquire() {
  wait(nullptr);
}

bool Wake::wait(const std::chrono::steady_clock::time_point* until) {
  for (;;) {
    std::uint32_t seen = 1;
    if (state_.compare_exchange_strong(seen, 0, std::memory_order_acquire)) return true;
    // seen is 0 or 2: announce the sleep, unless a signal came in between.
    if (seen == 0 && !state_.compare_exchange_strong(seen, 2, std::memory_order_relaxed)) continue;
    if (until == nullptr) {
      FutexWait(state_, 2, nullptr);
      continue;
    }
    const auto left = *until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      // Withdraws the announcement, so a later release() skips the system call. If release() has
      // just stored 1, the exchange fails and the signal stays.
      std::uint32_t sleeping = 2;
      state_.compare_exchange_strong(sleeping, 0, std::memory_order_relaxed);
      return false;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec rel{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    FutexWait(state_, 2, &rel);
  }
}

}  // namespace nookery

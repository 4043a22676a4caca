#pragma once
// A one-shot signal between two threads that sleeps in the kernel at once. The standard
// semaphore spins and calls sched_yield a dozen times before it sleeps, which a pool thread
// going idle after every short task pays in full, on every task.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace nookery {

class Wake {
 public:
  // Signals the waiter; a signal given before the wait is kept for it.
  void release();
  // Takes the signal, waiting for it at most d; false when none came in time (a signal given
  // just then is kept for the next call).
  bool try_acquire_for(std::chrono::steady_clock::duration d);
  // Takes the signal, waiting as long as it takes.
  void acquire();

 private:
  bool wait(const std::chrono::steady_clock::time_point* until);
  // 0: no signal; 1: signalled; 2: no signal and the waiter sleeps.
  std::atomic<std::uint32_t> state_{0};
};

}  // namespace nookery

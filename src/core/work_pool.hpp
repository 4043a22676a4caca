#pragma once
// A pool of threads for one kind of blocking or heavy work. Threads start only when work finds
// none free, never more than the bound, and end again after a while without work, so an idle
// process keeps no threads it does not need.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <semaphore>
#include <string>
#include <type_traits>
#include <vector>

namespace nookery {

// The cores this process may run on (its CPU affinity: a cpuset, taskset or systemd's
// CPUAffinity), which may be fewer than the machine has.
unsigned UsableCores();

class WorkPool {
 public:
  using Task = std::move_only_function<void()>;

  // name: the threads' name as the system shows it (at most 15 bytes); maxThreads: at least 1.
  WorkPool(std::string name, unsigned maxThreads,
           std::chrono::milliseconds idleTimeout = std::chrono::seconds(60));
  // Finishes the queued work, then joins every thread.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues a task; false (and the task is dropped) once the pool is stopping.
  bool post(Task task);

  // Runs f on the pool and waits for its result: the caller sleeps meanwhile, so however many
  // callers there are, at most the bound of them compute at once. After a stop, f runs on the
  // caller. Never call it from a thread of the same pool.
  template <class F>
  std::invoke_result_t<F&> run(F f) {
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(f));
    auto result = task.get_future();
    if (!post([&task] { task(); })) task();
    return result.get();
  }

  // Finishes the queued work and waits until every thread has ended; later posts are refused.
  void join();

  unsigned maxThreads() const { return max_; }
  // Figures for tests and metrics.
  unsigned threads() const;
  unsigned peakThreads() const;

 private:
  // An idle thread, waiting on its own semaphore. Work is handed to it directly, so that it
  // wakes with its task in hand instead of queueing for the pool's lock.
  struct Idle {
    std::binary_semaphore wake{0};
    Task task;  // empty when woken by the stop
  };
  void work();

  const std::string name_;
  const unsigned max_;
  const std::chrono::milliseconds idleTimeout_;
  mutable std::mutex mu_;
  std::condition_variable ended_;  // a thread ended
  std::deque<Task> queue_;         // work that found no idle thread
  std::vector<Idle*> idle_;        // most recently idle last: it is woken first, the others age out
  unsigned running_ = 0;           // threads started and not yet ended
  unsigned peak_ = 0;
  bool stopping_ = false;
};

}  // namespace nookery

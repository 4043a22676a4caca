#pragma once
// A pool of threads for one kind of blocking or heavy work. Threads start only when work finds
// none free and end again after a while without work, so an idle process keeps no threads it
// does not need. Up to `eager` threads start at once for waiting work; beyond that, up to the
// bound, only when queued work has made no progress for a moment: every thread is then stuck
// (on a lock, a slow server), and more threads let the rest of the work through, while a burst
// of quick work is not spread over more threads (and database connections) than it needs.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/wake.hpp"

namespace nookery {

// The cores this process may run on (its CPU affinity: a cpuset, taskset or systemd's
// CPUAffinity), which may be fewer than the machine has.
unsigned UsableCores();

class WorkPool {
 public:
  using Task = std::move_only_function<void()>;

  struct Limits {
    unsigned eager = 1;                                        // threads started as soon as work waits
    unsigned max = 1;                                          // never more than this
    std::chrono::milliseconds stall{50};                       // no progress this long: add threads
    std::chrono::milliseconds idle{std::chrono::seconds(60)};  // a thread without work ends
  };

  // name: the threads' name as the system shows it (at most 15 bytes).
  WorkPool(std::string name, Limits limits);
  // A fixed bound: every thread starts as soon as work waits for it.
  WorkPool(std::string name, unsigned maxThreads) : WorkPool(std::move(name), {maxThreads, maxThreads}) {}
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

  unsigned maxThreads() const { return limits_.max; }
  // Figures for tests and metrics.
  unsigned threads() const;
  unsigned peakThreads() const;

 private:
  // An idle thread, waiting on its own signal. Work is handed to it directly, so that it
  // wakes with its task in hand instead of queueing for the pool's lock.
  struct Idle {
    Wake wake;
    Task task;  // empty when woken by the stop
  };
  void work();
  void watch();
  void startLocked(std::size_t n);

  const std::string name_;
  const Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable ended_;   // a thread ended
  std::condition_variable queued_;  // work was queued, or the stop began (wakes the watcher)
  std::deque<Task> queue_;          // work that found no idle thread
  std::vector<Idle*> idle_;         // most recently idle last: it is woken first, the others age out
  unsigned running_ = 0;            // threads started and not yet ended
  unsigned peak_ = 0;
  std::size_t taken_ = 0;  // tasks taken from the queue so far: the watcher's sign of progress
  bool watcherAsleep_ = false;
  bool stopping_ = false;
  std::thread watcher_;  // only when the bound is above eager; started with the first queued work
};

}  // namespace nookery

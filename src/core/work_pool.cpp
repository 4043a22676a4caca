#include "core/work_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace nookery {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

WorkPool::WorkPool(std::string name, unsigned maxThreads, std::chrono::milliseconds idleTimeout)
    : name_(name.substr(0, 15)), max_(std::max(1u, maxThreads)), idleTimeout_(idleTimeout) {}

WorkPool::~WorkPool() {
  join();
}

bool WorkPool::post(Task task) {
  std::lock_guard lk(mu_);
  if (stopping_) return false;
  if (!idle_.empty()) {
    Idle* w = idle_.back();
    idle_.pop_back();
    w->task = std::move(task);
    // Under the lock: the thread cannot end (and its Idle go) before this returns.
    w->wake.release();
    return true;
  }
  queue_.push_back(std::move(task));
  if (running_ < max_) {
    try {
      // Detached: a thread that ends touches nothing of the pool after its last unlock, and
      // its stack goes back to the system at once instead of at a later join.
      std::thread([this] { work(); }).detach();
      ++running_;
      peak_ = std::max(peak_, running_);
    } catch (const std::system_error&) {
      // Out of threads for now: the running ones take the work, the next post tries again.
    }
  }
  return true;
}

void WorkPool::work() {
  pthread_setname_np(pthread_self(), name_.c_str());
  Idle self;
  std::unique_lock lk(mu_);
  for (;;) {
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      task();
      task = nullptr;  // what it holds is released outside the lock
      lk.lock();
      continue;
    }
    if (stopping_) break;
    idle_.push_back(&self);
    lk.unlock();
    if (!self.wake.try_acquire_for(idleTimeout_)) {
      lk.lock();
      if (auto it = std::find(idle_.begin(), idle_.end(), &self); it != idle_.end()) {
        idle_.erase(it);  // no work for a while: give the thread back
        break;
      }
      // Work (or the stop) was handed over just as the wait ran out.
      lk.unlock();
      self.wake.acquire();
    }
    if (self.task) {
      Task task = std::move(self.task);
      self.task = nullptr;
      task();
    }
    lk.lock();
  }
  --running_;
  ended_.notify_all();
}

void WorkPool::join() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  for (Idle* w : idle_) w->wake.release();
  idle_.clear();
  // With no thread left (none started, or all gone idle) queued work would wait for ever.
  while (running_ == 0 && !queue_.empty()) {
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    task();
    task = nullptr;
    lk.lock();
  }
  ended_.wait(lk, [this] { return running_ == 0; });
}

unsigned WorkPool::threads() const {
  std::lock_guard lk(mu_);
  return running_;
}

unsigned WorkPool::peakThreads() const {
  std::lock_guard lk(mu_);
  return peak_;
}

}  // namespace nookery

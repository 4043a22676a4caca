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

WorkPool::WorkPool(std::string name, Limits limits)
    : name_(name.substr(0, 15)), limits_([&] {
        limits.max = std::max(1u, limits.max);
        limits.eager = std::clamp(limits.eager, 1u, limits.max);
        return limits;
      }()) {}

WorkPool::~WorkPool() {
  join();
}

void WorkPool::startLocked(std::size_t n) {
  for (; n > 0 && running_ < limits_.max; --n) {
    try {
      // Detached: a thread that ends touches nothing of the pool after its last unlock, and
      // its stack goes back to the system at once instead of at a later join.
      std::thread([this] { work(); }).detach();
      ++running_;
      peak_ = std::max(peak_, running_);
    } catch (const std::system_error&) {
      return;  // out of threads for now: the running ones take the work, later work tries again
    }
  }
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
  if (running_ < limits_.eager) {
    startLocked(1);
  } else if (limits_.max > limits_.eager) {
    if (!watcher_.joinable()) {
      try {
        watcher_ = std::thread([this] { watch(); });
      } catch (const std::system_error&) {
        // Without a watcher the pool stays at its eager size until a later post starts one.
      }
    } else if (watcherAsleep_) {
      queued_.notify_one();
    }
  }
  return true;
}

// Sleeps while nothing is queued; while work is queued, looks every stall period whether any
// of it was taken, and when none was, starts a thread for each queued task.
void WorkPool::watch() {
  pthread_setname_np(pthread_self(), (name_.substr(0, 12) + "-gr").c_str());
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (queue_.empty()) {
      watcherAsleep_ = true;
      queued_.wait(lk);
      watcherAsleep_ = false;
      continue;
    }
    const std::size_t seen = taken_;
    queued_.wait_for(lk, limits_.stall, [this] { return stopping_; });
    if (!stopping_ && !queue_.empty() && taken_ == seen) startLocked(queue_.size());
  }
}

void WorkPool::work() {
  pthread_setname_np(pthread_self(), name_.c_str());
  Idle self;
  std::unique_lock lk(mu_);
  for (;;) {
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      ++taken_;
      lk.unlock();
      task();
      task = nullptr;  // what it holds is released outside the lock
      lk.lock();
      continue;
    }
    if (stopping_) break;
    idle_.push_back(&self);
    lk.unlock();
    if (!self.wake.try_acquire_for(limits_.idle)) {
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
  queued_.notify_all();
  if (watcher_.joinable()) {
    lk.unlock();
    watcher_.join();
    lk.lock();
  }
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

/*
 * A first-come queue under one mutex: Acquire draws a ticket and sleeps until that ticket is
 * served and both a worker and enough capacity are free, and Release, run by the Slot's
 * destructor, returns them.
 */
#include "images/pool.hpp"

#include <algorithm>
#include <thread>

namespace nookery::images {
namespace {

unsigned WorkerCount(std::int64_t configured) {
  if (configured > 0) return static_cast<unsigned>(std::min<std::int64_t>(configured, 1024));
  return std::max(1u, std::thread::hardware_concurrency() / 2);
}

}  // namespace

Pool::Pool(std::int64_t workers, std::int64_t capacity)
    : workers_(WorkerCount(workers)), capacity_(std::max<std::int64_t>(1, capacity)) {}

Pool::Slot Pool::Acquire(std::int64_t cost) {
  // With capacity 100, a cost of 250 counts as 100; unclamped, its wait could never end.
  cost = std::clamp<std::int64_t>(cost, 1, capacity_);
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = nextTicket_++;
  cv_.wait(lock, [&] { return ticket == serving_ && running_ < workers_ && used_ + cost <= capacity_; });
  ++serving_;
  ++running_;
  used_ += cost;
  lock.unlock();
  cv_.notify_all();  // the next in line may fit as well
  return Slot(this, cost);
}

std::uint64_t Pool::waiting() {
  std::lock_guard lock(mu_);
  return nextTicket_ - serving_;
}

void Pool::Release(std::int64_t cost) {
  {
    std::lock_guard lock(mu_);
    --running_;
    used_ -= cost;
  }
  // Wakes all, since notify_one could pick a caller whose turn it is not.
  cv_.notify_all();
}

}  // namespace nookery::images

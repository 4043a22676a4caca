/*
 * Shares one count of free bytes among request bodies: each share is a move-only Lease whose end
 * calls Release, and Release hands freed bytes to waiters from the front of the queue. The mutex
 * guards the count and the queue, while grants run outside it. A lease keeps a plain pointer, so
 * the budget must outlive it.
 */
#include "http/body_budget.hpp"

#include <utility>
#include <vector>

namespace nookery::http {

BodyBudget::BodyBudget(std::int64_t bytes) : total_(bytes > 0 ? bytes : 1), free_(total_) {}

BodyBudget::Lease& BodyBudget::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Reset();
    budget_ = std::exchange(o.budget_, nullptr);
    bytes_ = o.bytes_;
  }
  return *this;
}

void BodyBudget::Lease::Reset() {
  if (auto* b = std::exchange(budget_, nullptr)) b->Release(bytes_);
}

std::optional<BodyBudget::Lease> BodyBudget::TryTake(std::int64_t bytes) {
  bytes = Clamp(bytes);
  std::lock_guard lock(mu_);
  // A body that would fit still fails while others wait; otherwise small bodies could keep
  // overtaking a large one.
  if (!queue_.empty() || free_ < bytes) return std::nullopt;
  free_ -= bytes;
  return Lease(this, bytes);
}

void BodyBudget::Enqueue(std::int64_t bytes, Grant grant) {
  bytes = Clamp(bytes);
  {
    std::lock_guard lock(mu_);
    if (!queue_.empty() || free_ < bytes) {
      queue_.push_back({bytes, std::move(grant)});
      return;
    }
    free_ -= bytes;
  }
  grant(Lease(this, bytes));
}

void BodyBudget::Release(std::int64_t bytes) {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(mu_);
    free_ += bytes;
    // With 5 bytes free and waiters of 4, 3 and 1, only the 4 is granted: the 3 stops the loop,
    // and the 1 keeps its place behind it.
    while (!queue_.empty() && queue_.front().bytes <= free_) {
      free_ -= queue_.front().bytes;
      ready.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
  }
  // Outside the lock: a grant may end its lease at once, which comes back here.
  for (auto& w : ready) w.grant(Lease(this, w.bytes));
}

std::int64_t BodyBudget::available() const {
  std::lock_guard lock(mu_);
  return free_;
}

std::size_t BodyBudget::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace nookery::http

#pragma once
// The bytes of request bodies that all connections together may hold in memory. A body takes
// its share before it is read and gives it back when its request is done; while the budget is
// spent, further bodies wait their turn (first come, first served) and are not read, so their
// clients are held back by TCP, while requests without a body go on being served.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace nookery::http {

class BodyBudget {
 public:
  explicit BodyBudget(std::int64_t bytes);
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // A share of the budget, given back when it ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    ~Lease() { Reset(); }
    std::int64_t bytes() const { return budget_ ? bytes_ : 0; }

   private:
    friend class BodyBudget;
    Lease(BodyBudget* b, std::int64_t n) : budget_(b), bytes_(n) {}
    void Reset();
    BodyBudget* budget_ = nullptr;
    std::int64_t bytes_ = 0;
  };
  using Grant = std::move_only_function<void(Lease)>;

  // A body larger than the whole budget takes all of it (it waits until nothing else is held),
  // so every body is served in the end.
  std::int64_t Clamp(std::int64_t bytes) const { return bytes < total_ ? bytes : total_; }
  // The share at once, when it is free and nobody waits before it.
  std::optional<Lease> TryTake(std::int64_t bytes);
  // Queues the wait; grant runs, on whichever thread frees the bytes, once they are free and
  // every earlier waiter has had its share.
  void Enqueue(std::int64_t bytes, Grant grant);

  std::int64_t available() const;
  std::size_t waiting() const;

 private:
  void Release(std::int64_t bytes);

  struct Waiter {
    std::int64_t bytes;
    Grant grant;
  };
  const std::int64_t total_;
  mutable std::mutex mu_;
  std::int64_t free_;
  std::deque<Waiter> queue_;
};

}  // namespace nookery::http

#pragma once
// The bound on picture work: decoding, resizing and encoding run inside a slot of this pool, on
// the caller's thread. At most `workers` pictures are worked on at once, and their costs (decoded
// size, see Picture::cost) together stay within `capacity`, so a few large pictures cannot take
// the memory of the process. Slots are handed out in the order they were asked for: a large
// picture is not overtaken for ever by small ones.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nookery::images {

class Pool {
 public:
  // workers 0: half the cores, at least one.
  Pool(std::int64_t workers, std::int64_t capacity);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  class Slot {
   public:
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot(Slot&& o) noexcept : pool_(o.pool_), cost_(o.cost_) { o.pool_ = nullptr; }
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (pool_ != nullptr) pool_->Release(cost_);
    }

   private:
    friend class Pool;
    Slot(Pool* pool, std::int64_t cost) : pool_(pool), cost_(cost) {}
    Pool* pool_;
    std::int64_t cost_;
  };

  // Waits for a free worker and room for cost (a cost above the capacity waits until the pool is
  // empty and then runs alone).
  Slot Acquire(std::int64_t cost);

  // Callers in line for a slot now.
  std::uint64_t waiting();

  unsigned workers() const { return workers_; }
  std::int64_t capacity() const { return capacity_; }

 private:
  void Release(std::int64_t cost);

  const unsigned workers_;
  const std::int64_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t nextTicket_ = 0;  // the next caller's place in line
  std::uint64_t serving_ = 0;     // the place in line that may enter next
  unsigned running_ = 0;
  std::int64_t used_ = 0;
};

}  // namespace nookery::images

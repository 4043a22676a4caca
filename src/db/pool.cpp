// Connection bookkeeping: leasing, reuse, limits and expiry of pooled connections.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "db/pool.hpp"

namespace nookery::db {

namespace {

// An idle connection has no reason to receive anything: a readable socket means the server
// closed it or sent its termination notice (restart, pg_terminate_backend, idle timeout).
bool stillUsable(pg_conn* conn) {
  if (PQstatus(conn) != CONNECTION_OK) return false;
  const int fd = PQsocket(conn);
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

}  // namespace

Lease::Lease(Pool* pool, pg_conn* conn, std::chrono::steady_clock::time_point opened, Prepared prepared)
    : pool_(pool), conn_(conn), opened_(opened), prepared_(std::move(prepared)) {}

Lease::Lease(Lease&& o) noexcept
    : pool_(o.pool_),
      conn_(std::exchange(o.conn_, nullptr)),
      opened_(o.opened_),
      prepared_(std::move(o.prepared_)) {}

Lease::~Lease() {
  if (conn_ != nullptr) pool_->release(conn_, opened_, std::move(prepared_));
}

Pool::Pool(std::vector<const char*> keys, std::vector<std::string> values, PoolLimits limits)
    : values_(std::move(values)), limits_(limits) {
  for (const char* k : keys) keys_.emplace_back(k != nullptr ? k : "");
  keys_.resize(std::min(keys_.size(), values_.size()));
  if (limits_.maxOpen < 0) limits_.maxOpen = 0;
  if (limits_.maxIdle < 0) limits_.maxIdle = 0;
  if (limits_.maxOpen > 0 && limits_.maxIdle > limits_.maxOpen) limits_.maxIdle = limits_.maxOpen;
  if (limits_.maxLifetime.count() < 0) limits_.maxLifetime = {};
  if (limits_.maxIdleTime.count() < 0) limits_.maxIdleTime = {};
  if (limits_.maxLifetime.count() > 0 || limits_.maxIdleTime.count() > 0) {
    expiry_ = std::jthread([this](std::stop_token stop) { closeExpired(stop); });
  }
}

Pool::~Pool() {
  if (expiry_.joinable()) {
    expiry_.request_stop();
    expiry_.join();
  }
  for (const Idle& i : idle_) PQfinish(i.conn);
}

std::size_t Pool::openCount() const {
  std::lock_guard lk(mu_);
  return open_;
}

std::size_t Pool::idleCount() const {
  std::lock_guard lk(mu_);
  return idle_.size();
}

Pool::Clock::time_point Pool::deadline(const Idle& idle) const {
  auto d = Clock::time_point::max();
  if (limits_.maxLifetime.count() > 0) d = std::min(d, idle.opened + limits_.maxLifetime);
  if (limits_.maxIdleTime.count() > 0) d = std::min(d, idle.idleSince + limits_.maxIdleTime);
  return d;
}

Result<Lease> Pool::Acquire() {
  return *acquire(true);
}

std::optional<Result<Lease>> Pool::acquire(bool wait) {
  std::unique_lock lk(mu_);
  const auto waitLimit = limits_.statementTimeout;
  const auto giveUpAt = Clock::now() + waitLimit;
  for (;;) {
    if (!wait && limits_.maxOpen > 0 &&
        idle_.size() + (static_cast<std::size_t>(limits_.maxOpen) - open_) < 2) {
      return std::nullopt;
    }
    if (!idle_.empty()) {
      // Newest first: the others age out and get closed when traffic drops.
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      const bool expired = deadline(idle) <= Clock::now();
      lk.unlock();
      if (!expired && stillUsable(idle.conn)) {
        return Lease(this, idle.conn, idle.opened, std::move(idle.prepared));
      }
      PQfinish(idle.conn);
      lk.lock();
      --open_;
      cv_.notify_one();
      continue;
    }
    if (limits_.maxOpen == 0 || open_ < static_cast<std::size_t>(limits_.maxOpen)) {
      ++open_;  // reserve the slot while connecting without the lock
      lk.unlock();
      auto conn = connect();
      if (!conn) {
        lk.lock();
        --open_;
        cv_.notify_one();
        return std::unexpected(conn.error());
      }
      return Lease(this, *conn, Clock::now());
    }
    if (!wait) return std::nullopt;
    // Every holder's statements end within the limit, so a longer wait means the pool is
    // overrun; the request fails like one whose statement ran out of time.
    if (waitLimit.count() <= 0) {
      cv_.wait(lk);
    } else {
      if (Clock::now() >= giveUpAt) {
        return std::unexpected(Error::database(
            "", "database: no connection free within " + std::to_string(waitLimit.count()) + " ms"));
      }
      cv_.wait_until(lk, giveUpAt);
    }
  }
}

void Pool::release(pg_conn* conn, Clock::time_point opened, Prepared prepared) {
  const auto now = Clock::now();
  // A connection left inside a transaction or broken is never handed out again.
  bool keep = PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE;
  if (keep && limits_.maxLifetime.count() > 0 && opened + limits_.maxLifetime <= now) keep = false;
  {
    std::lock_guard lk(mu_);
    if (keep && idle_.size() < static_cast<std::size_t>(limits_.maxIdle)) {
      idle_.push_back({conn, opened, now, std::move(prepared)});
      idleChanged_ = true;
      idleCv_.notify_one();
      cv_.notify_one();
      return;
    }
  }
  // Close before giving the slot back so the server never sees more than the open limit.
  PQfinish(conn);
  std::lock_guard lk(mu_);
  --open_;
  cv_.notify_one();
}

void Pool::closeExpired(std::stop_token stop) {
  std::unique_lock lk(mu_);
  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    std::vector<pg_conn*> expired;
    for (auto it = idle_.begin(); it != idle_.end();) {
      const auto d = deadline(*it);
      if (d <= now) {
        expired.push_back(it->conn);
        it = idle_.erase(it);
      } else {
        next = std::min(next, d);
        ++it;
      }
    }
    if (!expired.empty()) {
      lk.unlock();
      for (pg_conn* c : expired) PQfinish(c);
      lk.lock();
      open_ -= expired.size();
      cv_.notify_all();
      continue;
    }
    idleChanged_ = false;
    const auto changed = [this] { return idleChanged_; };
    if (next == Clock::time_point::max()) {
      idleCv_.wait(lk, stop, changed);
    } else {
      idleCv_.wait_until(lk, stop, next, changed);
    }
  }
}

}  // namespace nookery::db

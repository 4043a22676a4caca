#pragma once
// The PostgreSQL connection pool over libpq, and transactions on its connections.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "config/env.hpp"
#include "core/error.hpp"
#include "db/exec.hpp"
#include "db/rows.hpp"

struct pg_conn;

namespace nookery::db {

class Pool;

// One connection taken from the pool; goes back (or is discarded when broken) on destruction.
class Lease {
 public:
  Lease(Pool* pool, pg_conn* conn, std::chrono::steady_clock::time_point opened, Prepared prepared = {});
  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease();
  pg_conn* conn() const { return conn_; }
  Prepared& prepared() { return prepared_; }

 private:
  friend class Pool;
  Pool* pool_;
  pg_conn* conn_;
  std::chrono::steady_clock::time_point opened_;
  Prepared prepared_;
};

// A transaction on one leased connection. Rolled back when dropped without Commit.
class Tx {
 public:
  explicit Tx(Lease lease);
  Tx(Tx&&) noexcept = default;
  Tx(const Tx&) = delete;
  ~Tx();

  Result<Rows> Query(std::string_view sql, const std::vector<Param>& params);
  Status Commit();

 private:
  std::optional<Lease> lease_;
  bool done_ = false;
};

// A read sent on a connection of its own and collected later, so that another read can run on
// the server meanwhile. When no connection can be spared without waiting, the statement is kept
// and runs at Wait instead.
class Pending {
 public:
  Pending(Pending&&) noexcept = default;
  Pending(const Pending&) = delete;
  // Dropped unread, the connection is closed rather than reused (its statement may still run).
  ~Pending() = default;

  // The statement's rows; once.
  Result<Rows> Wait();

 private:
  friend class Pool;
  Pending(Pool& pool, std::string sql, std::vector<Param> params)
      : pool_(&pool), sql_(std::move(sql)), params_(std::move(params)) {}

  Pool* pool_;
  std::string sql_;
  std::vector<Param> params_;
  std::optional<Lease> lease_;   // set once the statement is sent
  std::optional<Error> failed_;  // sending failed
  bool waited_ = false;
};

// The one transaction of a multi-row write.
inline constexpr std::string_view kBeginReadCommitted = "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE";

struct PoolLimits {
  std::int64_t maxOpen = 0;             // 0: unlimited
  std::int64_t maxIdle = 2;             // never above maxOpen when that is set
  std::chrono::seconds maxLifetime{0};  // 0: unlimited
  std::chrono::seconds maxIdleTime{0};  // 0: unlimited
  // Set on every session as statement_timeout and lock_timeout, and the longest wait for a free
  // connection at the open limit. 0: none of these limits.
  std::chrono::milliseconds statementTimeout{0};
};

class Pool {
 public:
  // Opens the pool from the configuration, applies the limits and checks one round trip (";").
  // statementTimeout: PoolLimits::statementTimeout (the service's DB_STATEMENT_TIMEOUT; the
  // admin tool's long maintenance statements run without one).
  static Result<std::unique_ptr<Pool>> Init(const Env& env, std::chrono::milliseconds statementTimeout = {});

  Pool(std::vector<const char*> keys, std::vector<std::string> values, PoolLimits limits);
  ~Pool();

  // Runs one statement on a pooled connection; it commits by itself.
  Result<Rows> Query(std::string_view sql, const std::vector<Param>& params);
  Result<Rows> Query(PlannedPerRun statement, const std::vector<Param>& params);
  // Sends a read now, on a connection free without waiting, and leaves its rows to Pending::Wait.
  Pending Send(std::string_view sql, std::vector<Param> params);
  // Opens a transaction with the given BEGIN statement text (kBeginReadCommitted for the
  // service's writes).
  Result<Tx> Begin(std::string_view beginSql);
  Result<Lease> Acquire();

  // Figures for tests and metrics.
  std::size_t openCount() const;
  std::size_t idleCount() const;

 private:
  friend class Lease;
  using Clock = std::chrono::steady_clock;
  struct Idle {
    pg_conn* conn;
    Clock::time_point opened, idleSince;
    Prepared prepared;
  };
  void release(pg_conn* conn, Clock::time_point opened, Prepared prepared);
  // wait false: a connection only when another stays free without waiting, else nullopt. So
  // connections taken that way are never all of them, and a holder of one waiting in Acquire
  // always waits for a holder that is not waiting.
  std::optional<Result<Lease>> acquire(bool wait);
  Result<pg_conn*> connect();
  // When an idle connection must be closed: its lifetime or idle time, whichever ends first.
  Clock::time_point deadline(const Idle& idle) const;
  void closeExpired(std::stop_token stop);

  std::vector<std::string> keys_, values_;
  PoolLimits limits_;
  mutable std::mutex mu_;
  std::condition_variable cv_;          // a connection went idle or an open slot came free
  std::condition_variable_any idleCv_;  // wakes the expiry thread when the idle list changes
  bool idleChanged_ = false;
  std::deque<Idle> idle_;  // most recently used at the back
  std::size_t open_ = 0;   // leased + idle + being opened
  std::jthread expiry_;    // runs only when a lifetime limit is set
};

// Runs a statement inside tx when given, else on the pool.
Result<Rows> Run(Pool& pool, Tx* tx, std::string_view sql, const std::vector<Param>& params);

}  // namespace nookery::db

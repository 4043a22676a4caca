// The pool against a real server: connecting, limits, reuse and recovery from lost connections.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "pg_server.hpp"

namespace nookery::db {
namespace {

using test::Limits;
using test::Server;
using test::ServerEnv;
using namespace std::chrono_literals;

// Gives null after recording the failure, so each caller asserts on the pointer before using it.
std::unique_ptr<Pool> open(Limits limits = {}) {
  auto pool = Pool::Init(ServerEnv(limits));
  EXPECT_TRUE(pool.has_value()) << pool.error().text();
  return pool ? std::move(*pool) : nullptr;
}

// The backend's process id stands for the connection: two equal ids mean the same server session
// answered. A failed query gives -1, which is no real id.
std::int64_t pidOf(pg_conn* conn) {
  auto rows = Exec(conn, "SELECT pg_backend_pid()", {});
  EXPECT_TRUE(rows.has_value()) << rows.error().text();
  return rows ? rows->int64(0, 0).value_or(-1) : -1;
}

// Asks over whichever connection the pool picks, and that connection is back in the pool when this
// returns.
std::int64_t pidOf(Pool& pool) {
  auto rows = pool.Query("SELECT pg_backend_pid()", {});
  EXPECT_TRUE(rows.has_value()) << rows.error().text();
  return rows ? rows->int64(0, 0).value_or(-1) : -1;
}

// Ends a backend from another session and waits until the server has let it go.
void terminate(std::int64_t pid) {
  // A pool of its own, so the session that does the killing is never one from the pool under test.
  auto admin = open();
  ASSERT_NE(admin, nullptr);
  auto killed = admin->Query("SELECT pg_terminate_backend($1)", {P(pid)});
  ASSERT_TRUE(killed.has_value()) << killed.error().text();
  // A "t" says only that the signal was sent; the backend may live on a little, hence the polling
  // below, for about ten seconds at most.
  ASSERT_EQ(killed->text(0, 0), "t");
  for (int i = 0; i < 1000; ++i) {
    auto left = admin->Query("SELECT count(*) FROM pg_stat_activity WHERE pid = $1", {P(pid)});
    ASSERT_TRUE(left.has_value()) << left.error().text();
    if (left->int64(0, 0).value_or(-1) == 0) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "backend " << pid << " still running";
}

TEST(PoolInit, ConnectsWithPasswordHoldingSpaceQuoteAndBackslash) {
  const std::string& pw = Server().password;
  if (pw.find(' ') == std::string::npos || pw.find('\'') == std::string::npos ||
      pw.find('\\') == std::string::npos) {
    GTEST_SKIP() << "the given server's password lacks a space, quote or backslash";
  }
  auto pool = open();
  ASSERT_NE(pool, nullptr);
  // The check connection stays in the pool.
  EXPECT_EQ(pool->openCount(), 1u);
  EXPECT_EQ(pool->idleCount(), 1u);
  // This query has to run on the check connection: the open count is still one afterwards.
  auto rows = pool->Query("SELECT current_user, current_database()", {});
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  EXPECT_EQ(rows->text(0, 0), Server().user);
  EXPECT_EQ(rows->text(0, 1), Server().db);
  EXPECT_EQ(pool->openCount(), 1u);
}

TEST(PoolInit, FailsWithTheClientMessage) {
  // Nothing listens there, so connecting is refused at once.
  const std::string downPort = test::FreePort();
  ASSERT_FALSE(downPort.empty());
  struct Case {
    const char* name;
    std::function<void(EnvValues&)> change;
    std::string want;
  };
  // The last case tells the two readings apart. Were the name split into options, the connection
  // would go to the closed port and be refused; the expected error comes from the right server and
  // quotes the whole name.
  const std::vector<Case> cases = {
      {"server down", [&](EnvValues& v) { v.DBPort = downPort; },
       "port " + downPort + " failed: Connection refused"},
      {"wrong password", [](EnvValues& v) { v.DBPassword += "x"; },
       "password authentication failed for user"},
      {"missing database", [](EnvValues& v) { v.DBName = "nookery_missing"; },
       "database \"nookery_missing\" does not exist"},
      // A value is one value: what looks like further options stays part of the name.
      {"no option injection", [&](EnvValues& v) { v.DBName = "x port=" + downPort + " user=postgres"; },
       "database \"x port=" + downPort + " user=postgres\" does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvValues v;
    v.DBHost = Server().host;
    v.DBPort = Server().port;
    v.DBUser = Server().user;
    v.DBPassword = Server().password;
    v.DBName = Server().db;
    // Each case starts from settings that work and changes one value, so the error can only come
    // from that value.
    c.change(v);
    auto pool = Pool::Init(Env(v));
    ASSERT_FALSE(pool.has_value());
    const std::string& text = pool.error().text();
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    ASSERT_FALSE(text.empty());
    // libpq ends its messages with a newline, which must not reach the error text.
    EXPECT_NE(text.back(), '\n');
  }
}

TEST(PoolInit, SessionRunsInUtcWhateverTheClientEnvironmentSays) {
  ::setenv("PGTZ", "Asia/Kathmandu", 1);
  ::setenv("PGDATESTYLE", "SQL, DMY", 1);
  // libpq reads both variables when it connects. Init makes the check connection while they are
  // set, and the query below runs on it, so they can be unset right after.
  auto pool = Pool::Init(ServerEnv());
  ::unsetenv("PGTZ");
  ::unsetenv("PGDATESTYLE");
  ASSERT_TRUE(pool.has_value()) << pool.error().text();
  auto rows =
      (*pool)->Query("SELECT current_setting('TimeZone'), '2024-05-01 12:45:00+05:45'::timestamptz", {});
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  EXPECT_EQ(rows->text(0, 0), "UTC");
  EXPECT_EQ(rows->text(0, 1), "2024-05-01 07:00:00+00");
  auto t = rows->time(0, 1);
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->instant, Instant(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 7h));
}

// Prepared statements may keep one plan for all their values whatever the server's default
// says; a statement planned per run is never prepared, so no session can keep a plan for it.
TEST(PoolStatements, PlannedPerRunIsNeverPreparedAndPreparedOnesMayKeepAPlan) {
  ::setenv("PGOPTIONS", "-c plan_cache_mode=force_custom_plan", 1);  // an operator's choice
  // One connection at most, so all statements share a session; pg_prepared_statements lists only
  // the statements of the session that asks.
  auto pool = open({.maxOpen = 1, .maxIdle = 1});
  ::unsetenv("PGOPTIONS");
  ASSERT_NE(pool, nullptr);
  // The statement's type is left open, so that plain text and PlannedPerRun each reach Query as
  // what they are.
  auto one = [&](auto statement, std::vector<Param> params = {}) {
    auto rows = pool->Query(statement, params);
    EXPECT_TRUE(rows.has_value()) << rows.error().text();
    return rows ? std::string(rows->text(0, 0)) : std::string();
  };
  // The counting query must not be prepared itself, or it would add to the number it reads.
  const PlannedPerRun prepared{"SELECT count(*) FROM pg_prepared_statements"};
  // Comes before the first count, so that its own prepared statement is already part of that
  // number.
  EXPECT_EQ(one("SELECT current_setting('plan_cache_mode')"), "auto");
  const std::string before = one(prepared);
  EXPECT_EQ(one("SELECT $1::int + 1", {P(std::int64_t{1})}), "2");
  // The plain statement added exactly one; after the PlannedPerRun statement below, the number has
  // to stand where it is.
  EXPECT_EQ(one(prepared), std::to_string(std::stoi(before) + 1));
  EXPECT_EQ(one(PlannedPerRun{"SELECT $1::int + 2"}, {P(std::int64_t{1})}), "3");
  EXPECT_EQ(one(prepared), std::to_string(std::stoi(before) + 1));
}

// A sent read runs on the server before its rows are asked for: it waits here on a lock the test
// holds, while the test's own statements go on through the pool.
TEST(PoolPending, ASentReadRunsWhileTheCallerGoesOn) {
  auto pool = open({.maxIdle = 3});
  ASSERT_NE(pool, nullptr);
  auto holder = pool->Acquire();
  ASSERT_TRUE(holder.has_value()) << holder.error().text();
  // An advisory lock of this kind belongs to the session and lasts until it is unlocked, so the
  // lease has to be held throughout.
  ASSERT_TRUE(Exec(holder->conn(), "SELECT pg_advisory_lock(4711)", {}).has_value());
  const std::int64_t holderPid = pidOf(holder->conn());

  auto pending =
      pool->Send("SELECT pg_advisory_lock(4711), pg_backend_pid(), $1::int * 2", {P(std::int64_t{21})});
  bool waiting = false;
  // Polls for up to about five seconds. The pattern matches neither the holder's statement, which
  // has no comma after the lock call, nor this query, which begins with a count.
  for (int i = 0; i < 500 && !waiting; ++i) {
    auto seen = pool->Query(
        "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
        "'SELECT pg_advisory_lock(4711), pg_backend_pid()%'",
        {});
    ASSERT_TRUE(seen.has_value()) << seen.error().text();
    waiting = seen->int64(0, 0).value_or(0) == 1;
    if (!waiting) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(waiting) << "the read was not sent before Wait";
  // Must come before Wait: the read can't finish while the lock is held, and this thread would
  // block for good.
  ASSERT_TRUE(Exec(holder->conn(), "SELECT pg_advisory_unlock(4711)", {}).has_value());
  auto rows = pending.Wait();
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  EXPECT_EQ(rows->text(0, 2), "42");
  // The fallback is the holder's own id, so a missing value fails the check too.
  EXPECT_NE(rows->int64(0, 1).value_or(holderPid), holderPid);
  EXPECT_FALSE(pending.Wait().has_value()) << "rows are read once";
}

TEST(PoolPending, AFailedReadGivesItsErrorAndItsConnectionServesOn) {
  auto pool = open({.maxOpen = 3, .maxIdle = 3});
  ASSERT_NE(pool, nullptr);
  auto pending = pool->Send("SELECT 1/$1::int", {P(std::int64_t{0})});
  auto rows = pending.Wait();
  ASSERT_FALSE(rows.has_value());
  // 22012 is PostgreSQL's code for division by zero.
  EXPECT_EQ(rows.error().sqlstate(), "22012");
  auto again = pool->Send("SELECT 6/$1::int", {P(std::int64_t{3})}).Wait();
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(again->text(0, 0), "2");
  // The limit of three leaves room for one connection more, so it isn't the limit that keeps the
  // count at two.
  EXPECT_LE(pool->openCount(), 2u) << "a connection after a failed read was not reused";
}

// A read is sent only on a connection that leaves another free, so holders of sent reads never
// take every connection while they wait for one; otherwise it runs when its rows are asked for.
TEST(PoolPending, AtTheOpenLimitAReadRunsWhenAskedFor) {
  struct Case {
    std::int64_t maxOpen;
    std::size_t sentBefore;  // reads already sent and unread
    bool sendsNow;
  };
  // With a limit of 2 and one read sent, a second would take the last connection, so it is held
  // back; with a limit of 3 one stays free and it is sent. A limit of 0 means no limit.
  const std::vector<Case> cases = {{1, 0, false}, {2, 0, true}, {2, 1, false}, {3, 1, true}, {0, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "open limit " << c.maxOpen << ", " << c.sentBefore << " sent");
    auto pool = open({.maxOpen = c.maxOpen, .maxIdle = 4});
    ASSERT_NE(pool, nullptr);
    std::vector<Pending> held;
    for (std::size_t i = 0; i < c.sentBefore; ++i) held.push_back(pool->Send("SELECT 1", {}));
    // Open minus idle is the number of connections in use; a read that is really sent raises it by
    // one.
    const std::size_t before = pool->openCount() - pool->idleCount();
    auto pending = pool->Send("SELECT pg_backend_pid()", {});
    EXPECT_EQ(pool->openCount() - pool->idleCount(), before + (c.sendsNow ? 1 : 0));
    // The caller's own statement still gets a connection without waiting.
    EXPECT_GT(pidOf(*pool), 0);
    // A read that was held back runs only now, on a connection it takes here, while the earlier
    // reads still hold theirs.
    auto rows = pending.Wait();
    ASSERT_TRUE(rows.has_value()) << rows.error().text();
    EXPECT_GT(rows->int64(0, 0).value_or(0), 0);
    for (auto& h : held) EXPECT_TRUE(h.Wait().has_value());
    if (c.maxOpen > 0) {
      EXPECT_LE(pool->openCount(), static_cast<std::size_t>(c.maxOpen));
    }
  }
}

// Its connection still has the statement in flight: it is closed, never handed out again.
TEST(PoolPending, ADroppedUnreadReadLeavesThePoolWorking) {
  auto pool = open({.maxIdle = 3});
  ASSERT_NE(pool, nullptr);
  std::int64_t pid = 0;
  {
    // Destroyed unread at the closing brace. The idle count of zero shows that the read had taken
    // the pool's only connection.
    auto pending = pool->Send("SELECT pg_backend_pid()", {});
    EXPECT_EQ(pool->idleCount(), 0u);
  }
  for (int i = 0; i < 3; ++i) {
    pid = pidOf(*pool);
    EXPECT_GT(pid, 0);
  }
  // The closed connection must have left the count as well: only the one that served the three
  // queries remains.
  EXPECT_EQ(pool->openCount(), 1u);
}

TEST(PoolLimits, IdleConnectionsKept) {
  struct Case {
    Limits limits;
    std::size_t leases, wantIdle;
  };
  // All leases are held together and then returned together, and what exceeds the idle limit is
  // closed: with five leases and an idle limit of 3, three stay and two go.
  const std::vector<Case> cases = {
      {{}, 4, 2},                             // default: two idle
      {{.maxOpen = 5, .maxIdle = 10}, 5, 5},  // idle limit capped by the open limit
      {{.maxIdle = 3}, 5, 3},
      {{.maxOpen = 3, .maxIdle = 1}, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "open " << c.limits.maxOpen << " idle " << c.limits.maxIdle);
    auto pool = open(c.limits);
    ASSERT_NE(pool, nullptr);
    {
      std::vector<Lease> leases;
      for (std::size_t i = 0; i < c.leases; ++i) {
        auto l = pool->Acquire();
        ASSERT_TRUE(l.has_value()) << l.error().text();
        // Kept in the vector, so that the next Acquire can't reuse it and has to open another.
        leases.push_back(std::move(*l));
      }
      EXPECT_EQ(pool->openCount(), c.leases);
      EXPECT_EQ(pool->idleCount(), 0u);
    }
    EXPECT_EQ(pool->idleCount(), c.wantIdle);
    EXPECT_EQ(pool->openCount(), c.wantIdle);
  }
}

TEST(PoolLimits, AcquireWaitsForAReleasedConnectionAtTheOpenLimit) {
  auto pool = open({.maxOpen = 2});
  ASSERT_NE(pool, nullptr);
  auto a = pool->Acquire();
  ASSERT_TRUE(a.has_value());
  // An optional, so that the test can give this lease back at a chosen moment.
  std::optional<Lease> b;
  {
    auto l = pool->Acquire();
    ASSERT_TRUE(l.has_value());
    b.emplace(std::move(*l));
  }
  const std::int64_t pidB = pidOf(b->conn());

  std::atomic<bool> got{false};
  std::int64_t pidC = 0;
  std::thread third([&] {
    // Blocks here, as both allowed connections are leased, until b is reset. The id is a plain
    // integer, which is fine because the main thread reads it only after the join.
    auto c = pool->Acquire();
    got = true;
    if (c) pidC = pidOf(c->conn());
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(got.load()) << "a third connection was handed out beyond the limit of two";
  EXPECT_EQ(pool->openCount(), 2u);
  b.reset();
  third.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(pidC, pidB) << "the waiter should get the released connection";
  EXPECT_EQ(pool->openCount(), 2u);
}

TEST(PoolLimits, ManyThreadsShareALimitedPool) {
  auto pool = open({.maxOpen = 3});
  ASSERT_NE(pool, nullptr);
  std::atomic<std::size_t> maxSeen{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The value differs for each thread and round, so rows handed to the wrong caller would
        // show: thread 3 in round 7 sends 3007 and wants 6014.
        const std::int64_t n = t * 1000 + i;
        // Even rounds use a plain query and odd ones a transaction, so both ways of taking a
        // connection compete for the same three.
        auto rows = i % 2 == 0 ? pool->Query("SELECT $1::bigint * 2", {P(n)}) : [&]() -> Result<Rows> {
          auto tx = pool->Begin("BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE");
          if (!tx) return std::unexpected(tx.error());
          auto r = tx->Query("SELECT $1::bigint * 2", {P(n)});
          // Commit comes before the rows are returned; they are read only after the transaction
          // object is gone.
          if (auto st = tx->Commit(); !st) return std::unexpected(st.error());
          return r;
        }();
        if (!rows || rows->int64(0, 0).value_or(-1) != 2 * n) ++wrong;
        std::size_t seen = pool->openCount();
        std::size_t prev = maxSeen.load();
        // Keeps the highest count seen. A failed exchange loads the current maximum into prev, and
        // the loop ends once that is no lower than seen.
        while (seen > prev && !maxSeen.compare_exchange_weak(prev, seen)) {
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(maxSeen.load(), 3u);
  EXPECT_LE(pool->idleCount(), 2u);
  // With every thread done nothing is on loan, so a difference here would be a connection that was
  // never given back.
  EXPECT_EQ(pool->openCount(), pool->idleCount());
}

TEST(PoolLifetime, ConnectionsAreRetiredByAge) {
  struct Case {
    const char* name;
    Limits limits;
    bool sameBackend;
  };
  const std::vector<Case> cases = {
      {"no limits keep the connection", {}, true},
      {"lifetime", {.lifetime = 1}, false},
      {"idle time", {.idleLifetime = 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = open(c.limits);
    ASSERT_NE(pool, nullptr);
    const std::int64_t first = pidOf(*pool);
    // The limits are in whole seconds, so 1100 ms is just past a limit of 1.
    std::this_thread::sleep_for(1100ms);
    const std::int64_t second = pidOf(*pool);
    EXPECT_EQ(first == second, c.sameBackend) << first << " then " << second;
    // An expired connection is replaced, not kept beside the new one.
    EXPECT_EQ(pool->openCount(), 1u);
  }
}

TEST(PoolLifetime, IdleConnectionsAreClosedWithoutTraffic) {
  auto pool = open({.idleLifetime = 1});
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(pool->idleCount(), 1u);
  // Only counters are read while waiting, up to about five seconds, so the pool has to close the
  // connection without a call that takes one.
  for (int i = 0; i < 100 && pool->openCount() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool->idleCount(), 0u);
  EXPECT_EQ(pool->openCount(), 0u);
  // An empty pool is still usable: the next query opens a connection again.
  EXPECT_GT(pidOf(*pool), 0);
}

TEST(PoolRecovery, ConnectionKilledByTheServerIsReplaced) {
  auto pool = open();
  ASSERT_NE(pool, nullptr);
  const std::int64_t first = pidOf(*pool);
  ASSERT_EQ(pool->idleCount(), 1u);
  // Returns only when the backend is gone, so the pool's idle connection is dead by the time of
  // the next query.
  terminate(first);
  // The caller must see no error: the dead connection has to be noticed and replaced within this
  // one call.
  auto rows = pool->Query("SELECT pg_backend_pid()", {});
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  EXPECT_NE(rows->int64(0, 0).value_or(first), first);
  EXPECT_EQ(pool->openCount(), 1u);
}

TEST(PoolRecovery, ConnectionReturnedInABadStateIsDiscarded) {
  struct Case {
    const char* name;
    const char* statement;
  };
  const std::vector<Case> cases = {
      {"inside a transaction", "BEGIN"},
      {"in a failed transaction", "BEGIN; SELECT 1/0"},
      {"closed by the server", "SELECT pg_terminate_backend(pg_backend_pid())"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = open();
    ASSERT_NE(pool, nullptr);
    std::int64_t pid = 0;
    {
      auto lease = pool->Acquire();
      ASSERT_TRUE(lease.has_value());
      pid = pidOf(lease->conn());
      // Goes straight to libpq, past the pool's own functions, and drops the result, as an error
      // is what some cases want. PQexec accepts several statements in one string, which the second
      // case needs.
      PQclear(PQexec(lease->conn(), c.statement));
      // libpq reports an open or failed transaction by its own status and a lost connection as
      // unknown; none of these is idle.
      EXPECT_NE(PQtransactionStatus(lease->conn()), PQTRANS_IDLE);
    }
    // The pool closes such a connection on return and does not try to roll it back, so nothing is
    // left open.
    EXPECT_EQ(pool->openCount(), 0u);
    EXPECT_EQ(pool->idleCount(), 0u);
    auto rows = pool->Query("SELECT pg_backend_pid()", {});
    ASSERT_TRUE(rows.has_value()) << rows.error().text();
    EXPECT_NE(rows->int64(0, 0).value_or(pid), pid) << "the bad connection was handed out again";
  }
}

TEST(PoolRecovery, ServerRestartNeedsNoServiceRestart) {
  if (Server().clusterDir.empty()) GTEST_SKIP() << "the given server is not ours to restart";
  auto pool = open({.maxIdle = 3});
  ASSERT_NE(pool, nullptr);
  {
    // Three leases at once make the pool open three connections, and all three stay idle under the
    // limit of 3.
    std::vector<Lease> leases;
    for (int i = 0; i < 3; ++i) leases.push_back(std::move(pool->Acquire().value()));
  }
  ASSERT_EQ(pool->idleCount(), 3u);
  ASSERT_TRUE(test::RestartCluster());
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  // One query for each of the three connections the restart cut off, all at the same time; none
  // may fail.
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      auto rows = pool->Query("SELECT 1", {});
      if (!rows) ++failed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  // Reads a real table, so the restarted server must also have kept its data.
  auto rows = pool->Query("SELECT count(*) FROM place", {});
  EXPECT_TRUE(rows.has_value()) << rows.error().text();
}

}  // namespace
}  // namespace nookery::db

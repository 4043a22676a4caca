// Every wait on the database has a limit: statements and lock waits (set once per session),
// the wait for a free connection at the open limit, and connecting to a host that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "db/pool.hpp"
#include "pg_server.hpp"

namespace nookery::db {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Limits;
using test::Server;
using test::ServerEnv;

// A failure is recorded and null is returned, so each caller has to check the pointer before using
// it.
std::unique_ptr<Pool> open(Limits limits, std::chrono::milliseconds statementTimeout) {
  auto pool = Pool::Init(ServerEnv(limits), statementTimeout);
  EXPECT_TRUE(pool.has_value()) << pool.error().text();
  return pool ? std::move(*pool) : nullptr;
}

// Returns the value as the server prints it, with its unit, such as "1500ms".
std::string setting(Pool& pool, const char* name) {
  auto rows = pool.Query(std::string("SELECT current_setting('") + name + "')", {});
  EXPECT_TRUE(rows.has_value()) << rows.error().text();
  return rows ? std::string(rows->text(0, 0)) : "";
}

// A listener whose backlog completes connections that nobody ever reads or answers.
class Silent {
 public:
  Silent() {
    // No accept() is ever called. The kernel completes the TCP handshake from the backlog, so a
    // client connects and then waits in vain for the reply to its first message.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    // The address was bound with port 0, which lets the kernel choose a free port. getsockname()
    // is the way to learn which one it took.
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  ~Silent() { ::close(fd_); }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(SessionLimits, EverySessionCarriesTheStatementAndLockTimeout) {
  // With a single reused connection the loop would only prove that the first session was set up.
  auto pool = open({.maxIdle = 0}, 1500ms);
  ASSERT_NE(pool, nullptr);
  // Idle limit 0: each query below runs on a connection opened for it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(setting(*pool, "statement_timeout"), "1500ms");
    EXPECT_EQ(setting(*pool, "lock_timeout"), "1500ms");
  }
}

TEST(SessionLimits, WithoutATimeoutTheServerDefaultStays) {
  auto pool = open({}, 0ms);
  ASSERT_NE(pool, nullptr);
  // PostgreSQL reads 0 as no limit. The check assumes a test server whose own configuration leaves
  // both settings at that default.
  EXPECT_EQ(setting(*pool, "statement_timeout"), "0");
  EXPECT_EQ(setting(*pool, "lock_timeout"), "0");
}

TEST(SessionLimits, ARunawayStatementEndsAsAnOrdinaryError) {
  auto pool = open({}, 300ms);
  ASSERT_NE(pool, nullptr);
  auto started = Clock::now();
  auto rows = pool->Query("SELECT pg_sleep(5)", {});
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().text(), "ERROR: canceling statement due to statement timeout (SQLSTATE 57014)");
  // The sleep alone would take 5 s, so staying under 3 s shows that it was cut short, with room
  // left for a slow machine.
  EXPECT_LT(Clock::now() - started, 3s);
  // The connection is fine afterwards.
  auto again = pool->Query("SELECT 1", {});
  ASSERT_TRUE(again.has_value()) << again.error().text();
}

TEST(PoolLimits, TheWaitForAFreeConnectionHasALimit) {
  auto pool = open({.maxOpen = 1}, 300ms);
  ASSERT_NE(pool, nullptr);
  // Holds the only connection that the pool may open, so the second Acquire can do nothing but
  // wait.
  auto held = pool->Acquire();
  ASSERT_TRUE(held.has_value());
  auto started = Clock::now();
  auto second = pool->Acquire();
  const auto took = Clock::now() - started;
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "database: no connection free within 300 ms");
  // The lower bound shows that the pool waited instead of refusing at once. It sits a little under
  // 300 ms to allow for timer differences.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(pool->openCount(), 1u);
}

TEST(PoolLimits, AConnectionFreedWithinTheLimitIsHandedOver) {
  auto pool = open({.maxOpen = 1}, 5000ms);
  ASSERT_NE(pool, nullptr);
  // An optional lets the other thread give the lease back at a chosen moment through reset().
  std::optional<Lease> held;
  {
    auto l = pool->Acquire();
    ASSERT_TRUE(l.has_value());
    held.emplace(std::move(*l));
  }
  // Declared after held, so the thread is joined before held is destroyed. The 200 ms pause is far
  // below the 5 s limit, which leaves the handover as the expected outcome.
  std::jthread releaser([&] {
    std::this_thread::sleep_for(200ms);
    held.reset();
  });
  auto second = pool->Acquire();
  EXPECT_TRUE(second.has_value()) << second.error().text();
}

// Only host and port point at the silent listener. The credentials are the real server's, so they
// are not what makes the connection fail.
EnvValues silentHost(const Silent& silent) {
  EnvValues v;
  v.DBHost = "127.0.0.1";
  v.DBPort = silent.port();
  v.DBUser = Server().user;
  v.DBPassword = Server().password;
  v.DBName = Server().db;
  return v;
}

TEST(ConnectLimit, AHostThatNeverAnswersFailsWithinTenSeconds) {
  // A value from the environment would replace the built-in limit that this test measures.
  if (std::getenv("PGCONNECT_TIMEOUT") != nullptr) GTEST_SKIP() << "PGCONNECT_TIMEOUT decides here";
  Silent silent;
  auto started = Clock::now();
  auto pool = Pool::Init(Env(silentHost(silent)));
  const auto took = Clock::now() - started;
  ASSERT_FALSE(pool.has_value());
  EXPECT_NE(pool.error().text().find("timeout expired"), std::string::npos) << pool.error().text();
  // The lower bound separates a real timeout from a connection refused at once.
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 20s);
}

TEST(ConnectLimit, TheOperatorsPgConnectTimeoutDecides) {
  Silent silent;
  ::setenv("PGCONNECT_TIMEOUT", "2", 1);
  auto started = Clock::now();
  auto pool = Pool::Init(Env(silentHost(silent)));
  const auto took = Clock::now() - started;
  ::unsetenv("PGCONNECT_TIMEOUT");
  // The variable is removed before this line, because a failed ASSERT leaves the test early and
  // would otherwise pass the setting on to later tests.
  ASSERT_FALSE(pool.has_value());
  EXPECT_NE(pool.error().text().find("timeout expired"), std::string::npos) << pool.error().text();
  // Below the 9 s that the test above requires as a minimum, so the built-in limit cannot have
  // been the one that applied.
  EXPECT_LT(took, 8s);
}

}  // namespace
}  // namespace nookery::db

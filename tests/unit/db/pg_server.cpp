/*
 * Sets up the PostgreSQL server for the db tests and offers helpers to reach it, apply SQL to it
 * and restart it. A global gtest environment fills the shared gServer before the first test, from
 * the environment variables or by starting a cluster on a free loopback port, and then applies the
 * schema twice. The accessors and helpers read gServer, so they are useful only after that set-up.
 * An empty clusterDir marks a server from outside, which is neither restarted nor removed. A
 * started cluster is stopped by the tear-down, or by a signal handler when the process ends early.
 */
#include "pg_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace nookery::db::test {

namespace {

constexpr int kFirstPort = 25400, kLastPort = 25409;
// Exercises the connection parameters: a space, a single quote, a backslash, a double quote.
constexpr const char* kPassword = "se cr'et\\pa\"ss";

PgServer gServer;

// Wraps a string as one single-quoted shell word. A quote inside ends the word, adds an escaped
// quote and opens the word again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string script() {
  return quote(std::string(NOOKERY_SOURCE_DIR) + "/scripts/pg-cluster");
}

// Probes by binding the port on loopback and closing it at once. Nothing stays reserved, and a
// socket that cannot be created counts as not free.
bool portFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Takes the raw status of system() or pclose(). A command that could not be run or was killed by a
// signal gives -1, so it never passes for success.
int exitStatus(int raw) {
  return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

// The stop command of the cluster, ready before any signal: a handler may only fork and exec.
std::string gStopCommand;
constexpr int kEndingSignals[] = {SIGABRT, SIGTERM, SIGINT, SIGHUP};

void stopOnSignal(int sig) {
  if (const pid_t child = ::fork(); child == 0) {
    const char* argv[] = {"sh", "-c", gStopCommand.c_str(), nullptr};
    ::execv("/bin/sh", const_cast<char* const*>(argv));
    ::_exit(127);
  } else if (child > 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  // With the default action back, raising the signal again ends the process by that same signal,
  // so whoever started it sees the true cause.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// A test binary that aborts (or is stopped) takes its cluster with it.
void stopClusterOnSignals(const std::string& dir) {
  gStopCommand = script() + " stop " + quote(dir) + " >/dev/null 2>&1";
  for (int sig : kEndingSignals) std::signal(sig, stopOnSignal);
}

// The run's own temporary directory (scripts/test points TMPDIR into its work directory).
std::string runDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

class PgEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* port = std::getenv("NOOKERY_TEST_PG_PORT"); port != nullptr && *port != '\0') {
      gServer = {envOr("NOOKERY_TEST_PG_HOST", "127.0.0.1"),
                 port,
                 envOr("NOOKERY_TEST_PG_USER", ""),
                 envOr("NOOKERY_TEST_PG_PASSWORD", ""),
                 envOr("NOOKERY_TEST_PG_DB", ""),
                 ""};
    } else {
      startCluster();
    }
    // Twice: the schema must survive being applied again.
    ASSERT_EQ(ApplySchema(), 0) << "first schema run failed";
    ASSERT_EQ(ApplySchema(), 0) << "second schema run failed";
  }

  void TearDown() override {
    if (gServer.clusterDir.empty()) return;
    Shell(script() + " stop " + quote(gServer.clusterDir));
    for (int sig : kEndingSignals) std::signal(sig, SIG_DFL);
    std::error_code ec;
    std::filesystem::remove_all(gServer.clusterDir, ec);
  }

 private:
  static void startCluster() {
    std::string tmpl = runDirectory() + "/nookery-db-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << tmpl;
    // Installed before the start, so that an abort halfway through it still runs the stop command.
    stopClusterOnSignals(tmpl);
    std::string port;
    for (int p = kFirstPort; p <= kLastPort && port.empty(); ++p) {
      if (portFree(p)) port = std::to_string(p);
    }
    ASSERT_FALSE(port.empty()) << "no free port in " << kFirstPort << "-" << kLastPort;
    // Filled in before the start: the tear-down finds clusterDir, and the create-db command below
    // takes its names from here.
    gServer = {"127.0.0.1", port, "nookery_tester", kPassword, "nookery_test", tmpl};
    ASSERT_EQ(Shell(script() + " start " + quote(tmpl) + " " + port), 0) << "cluster did not start";
    // The password goes in on standard input, as an operator would keep it off the command line.
    const std::string cmd =
        script() + " create-db " + quote(tmpl) + " " + port + " " + gServer.db + " " + gServer.user + " -";
    FILE* p = ::popen(cmd.c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fputs((std::string(kPassword) + "\n").c_str(), p);
    ASSERT_EQ(exitStatus(::pclose(p)), 0) << "create-db failed";
  }
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

}  // namespace

const PgServer& Server() {
  return gServer;
}

Env ServerEnv(Limits limits) {
  EnvValues v;
  v.DBHost = gServer.host;
  v.DBPort = gServer.port;
  v.DBUser = gServer.user;
  v.DBPassword = gServer.password;
  v.DBName = gServer.db;
  v.DBMaxOpenConns = limits.maxOpen;
  v.DBMaxIdleConns = limits.maxIdle;
  v.DBMaxConnLifetime = limits.lifetime;
  v.DBMaxIdleConnLifetime = limits.idleLifetime;
  return Env(v);
}

int Shell(const std::string& command) {
  return exitStatus(std::system(command.c_str()));
}

int ApplySqlFile(const std::string& path) {
  // The password reaches psql through its environment only, never a command line.
  ::setenv("PGPASSWORD", gServer.password.c_str(), 1);
  // -X skips the user's psqlrc. Without ON_ERROR_STOP psql would carry on after a failed statement
  // and still exit with 0.
  const int rc =
      Shell("psql -X -q -v ON_ERROR_STOP=1 -h " + quote(gServer.host) + " -p " + quote(gServer.port) +
            " -U " + quote(gServer.user) + " -d " + quote(gServer.db) + " -f " + quote(path));
  ::unsetenv("PGPASSWORD");
  return rc;
}

int ApplySchema() {
  return ApplySqlFile(std::string(NOOKERY_SOURCE_DIR) + "/db/schema.sql");
}

bool RestartCluster() {
  // The start runs only if the stop succeeded, and on the same port, so what Server() returned
  // before stays valid.
  if (gServer.clusterDir.empty()) return false;
  return Shell(script() + " stop " + quote(gServer.clusterDir)) == 0 &&
         Shell(script() + " start " + quote(gServer.clusterDir) + " " + gServer.port) == 0;
}

std::string FreePort() {
  // Searches from the top down, while startCluster searches from the bottom up. The server's own
  // port is skipped by number, so it is not returned even while the server is stopped. An empty
  // string means none is free.
  for (int p = kLastPort; p >= kFirstPort; --p) {
    if (p != std::atoi(gServer.port.c_str()) && portFree(p)) return std::to_string(p);
  }
  return {};
}

}  // namespace nookery::db::test

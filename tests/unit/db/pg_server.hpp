#pragma once
// The PostgreSQL server the db tests run against: a throwaway cluster started for the run, or
// one named by NOOKERY_TEST_PG_{HOST,PORT,USER,PASSWORD,DB}.
#include <cstdint>
#include <string>

#include "config/env.hpp"

namespace nookery::db::test {

struct PgServer {
  std::string host, port, user, password, db;
  std::string clusterDir;  // empty when the server came from outside and must not be restarted
};

const PgServer& Server();

struct Limits {
  std::int64_t maxOpen = 0, maxIdle = 0, lifetime = 0, idleLifetime = 0;
};
// Configuration naming the test server, with pool settings as the dotenv file would give them.
Env ServerEnv(Limits limits = {});

// Runs a shell command; returns its exit status.
int Shell(const std::string& command);
// Applies db/schema.sql with psql; returns psql's exit status.
int ApplySchema();
// Applies one SQL file with psql; returns psql's exit status.
int ApplySqlFile(const std::string& path);
// Stops and starts the throwaway cluster; false when there is none or it failed.
bool RestartCluster();
// A loopback port in this suite's range that nothing listens on.
std::string FreePort();

}  // namespace nookery::db::test

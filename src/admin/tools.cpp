// Running pg_dump and pg_restore with the connection in their environment, never on a command line.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "admin/admin.hpp"

// Starts a PostgreSQL client program and waits for it to end. PgEnvironment turns the service's
// settings into the variables libpq reads, and RunTool lays them over the inherited environment,
// so the child keeps PATH and the like. Success is exit status 0; a failed start, a signal or
// another status becomes an error naming the program.
extern char** environ;

namespace nookery::admin {

std::vector<std::pair<std::string, std::string>> PgEnvironment(const Env& env) {
  // Like the service's pool, an empty setting leaves libpq its own default.
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) out.emplace_back(name, value);
  };
  add("PGHOST", env.GetDBHost());
  add("PGPORT", env.GetDBPort());
  add("PGUSER", env.GetDBUser());
  add("PGPASSWORD", env.GetDBPassword());
  add("PGDATABASE", env.GetDBName());
  // Added without a test for empty, so it replaces an inherited PGSSLMODE.
  out.emplace_back("PGSSLMODE", "disable");
  return out;
}

Status RunTool(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view kv = *e;
    const auto eq = kv.find('=');
    // Only the first '=' separates name and value, since a value may contain more of them.
    if (eq != std::string_view::npos) vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  // These come after the inherited variables and overwrite those of the same name.
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> envText;
  envText.reserve(vars.size());
  for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);

  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  // The pointers lead into the strings of argText and envText, so neither vector may change until
  // the program has been started.
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // The failure is the return value and not errno. The program is looked up through PATH.
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  // These hold the database password.
  for (auto& e : envText) std::memset(e.data(), 0, e.size());
  for (auto& [k, v] : vars) std::memset(v.data(), 0, v.size());
  if (rc != 0) {
    return fail(Error::other("cannot run " + program + ": " + std::strerror(rc) +
                             (rc == ENOENT ? " (install the postgresql-client package)" : "")));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal may interrupt the wait while the child is still running, so EINTR means wait again.
    if (errno != EINTR) return fail(Error::other("waiting for " + program + ": " + std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) {
    return fail(Error::other(program + " was killed by signal " + std::to_string(WTERMSIG(status))));
  }
  return fail(Error::other(program + " failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")"));
}

}  // namespace nookery::admin

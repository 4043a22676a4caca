#pragma once
// nookery-admin: installs the schema, manages accounts, backs up and restores a deployment.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/env.hpp"
#include "core/error.hpp"

namespace nookery::admin {

struct Options {
  std::optional<std::string> configPath;  // -config
  std::optional<std::string> schemaPath;  // -schema
  std::optional<std::string> filesDir;    // -files
  std::optional<std::string> minAge;      // -min-age (check -fix)
  std::optional<std::string> names;       // -names (tls): instead of this machine's
  std::optional<std::string> days;        // -days (tls): server certificate validity
  bool fix = false;                       // -fix (check)
  std::string command;
  std::vector<std::string> args;
};

// What the command line asked for, or the exit status to end with (usage already written).
struct Parsed {
  Options options;
  std::optional<int> exitCode;
};
Parsed ParseArgs(int argc, char** argv);
void PrintUsage(bool toStdout);

// Where things are when no option names them: first as the server finds them (relative to the
// working directory, which is build/bin for the checkout), then relative to this binary.
std::string ConfigPath(const Options& o);
std::string SchemaPath(const Options& o);
std::string FilesDir(const Options& o);
// The configuration as the service reads it.
Result<Env> LoadEnv(const Options& o);

// Reads one password: from a terminal without echo (asked twice), else one line of standard input.
Result<std::string> ReadPassword(const std::string& username);
// Overwrites the text before it is dropped.
void Wipe(std::string& secret);

// A name or path from disk or from a row as one line of output: control bytes, backslashes and
// double quotes written as \xHH.
std::string Printable(std::string_view s);

// Runs a program found on PATH with extra environment variables and waits for it; its output
// goes to ours. Fails unless it exits with status 0.
Status RunTool(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env);
// The connection settings of the configuration as libpq's environment variables.
std::vector<std::pair<std::string, std::string>> PgEnvironment(const Env& env);

// The subcommands; each returns the failure to report.
Status Migrate(const Options& o);
Status AddUser(const Options& o, const std::string& username);
Status SetPassword(const Options& o, const std::string& username);
Status ListUsers(const Options& o);
// Both end every token of the account at once (within a second for a running service).
Status RemoveUser(const Options& o, const std::string& username);
Status SignOut(const Options& o, const std::string& username);
Status Backup(const Options& o, const std::string& dir);
Status Restore(const Options& o, const std::string& folder);
Status Setting(const Options& o, const std::string& key);
// tls init|renew|status DIR: the household CA and the service's certificate.
Status Tls(const Options& o, const std::string& action, const std::string& dir);
// Prints one line per problem found; the result tells whether there was any.
Result<bool> Check(const Options& o);

}  // namespace nookery::admin

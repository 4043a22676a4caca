// The subcommands: schema, accounts, configuration values.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "admin/admin.hpp"
#include "auth/auth.hpp"
#include "config/dotenv.hpp"
#include "db/pool.hpp"
#include "mappers/user.hpp"
#include "repositories/user_repository.hpp"

namespace nookery::admin {
namespace {

// user is a reserved word in PostgreSQL, so the table name has to stay quoted.
constexpr const char* kListUsers = "SELECT username FROM \"user\" ORDER BY id";
// RETURNING yields a row for each account deleted, which is how ForAccount tells a removal from a
// name that matched nothing.
constexpr const char* kRemoveUser = "DELETE FROM \"user\" WHERE username = $1 RETURNING id";
// The service refuses every token of the account issued up to this moment.
constexpr const char* kSignOut =
    "UPDATE \"user\" SET tokens_revoked_at = now() WHERE username = $1 RETURNING id";

Result<std::string> ReadFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail(Error::other(std::string("cannot read ") + what + " " + path + ": " + std::strerror(errno)));
  std::ostringstream text;
  // For an empty file this sets the fail bit on text, not on in, so the result is an empty string
  // and not an error.
  text << in.rdbuf();
  if (in.bad()) return fail(Error::other(std::string("cannot read ") + what + " " + path));
  return text.str();
}

}  // namespace

Result<Env> LoadEnv(const Options& o) {
  const std::string path = ConfigPath(o);
  auto env = nookery::Init(path);
  if (!env) {
    std::string text = env.error().text();
    // The hint is added only when the path was worked out by ConfigPath; someone who gave -config
    // already knows the option.
    if (!o.configPath) text += " (name the configuration file with -config FILE)";
    return fail(Error::other(text));
  }
  return env;
}

namespace {

// Everything the account commands need: the configuration, the pool and the store over it.
struct Connected {
  // Members are destroyed in reverse order: the store first, then the pool it was built on, then
  // the configuration. Keep this order. Being on the heap, the objects keep their addresses when a
  // Connected is returned or moved.
  std::unique_ptr<Env> env;
  std::unique_ptr<db::Pool> pool;
  std::unique_ptr<UserRepository> users;
};

Result<Connected> Connect(const Options& o) {
  auto env = LoadEnv(o);
  if (!env) return fail(env.error());
  Connected c;
  // Moved into its final place before the pool is opened, so the pool is built from the copy that
  // lives as long as it does.
  c.env = std::make_unique<Env>(std::move(*env));
  auto pool = db::Pool::Init(*c.env);
  if (!pool) {
    return fail(Error::other("cannot connect to database \"" + c.env->GetDBName() + "\" at " +
                             c.env->GetDBHost() + ":" + c.env->GetDBPort() + ": " + pool.error().text()));
  }
  c.pool = std::move(*pool);
  c.users = std::make_unique<UserRepository>(*c.pool);
  return c;
}

// Only AddUser applies this. The other account commands refuse just the empty name, so an account
// already stored with surrounding white space can still be named to them.
Status CheckName(const std::string& username) {
  if (username.empty()) return fail(Error::other("the user name is empty"));
  if (mappers::TrimWhiteSpace(username) != username) {
    return fail(Error::other("the user name \"" + username + "\" begins or ends with white space"));
  }
  return {};
}

}  // namespace

Status AddUser(const Options& o, const std::string& username) {
  if (auto st = CheckName(username); !st) return st;
  auto c = Connect(o);
  if (!c) return fail(c.error());
  auto existing = c->users->Get(username);
  if (existing)
    return fail(Error::other("an account named \"" + username + "\" exists already; use set-password"));
  // Finding no row is the one error that lets the command go on; any other means it is unknown
  // whether the name is taken. This comes before the prompt, so nobody types a password for a name
  // that is refused.
  if (!existing.error().isNoRows()) return fail(existing.error());
  auto password = ReadPassword(username);
  if (!password) return fail(password.error());
  auto hash = Auth(*c->env).GeneratePasswordHash(*password);
  // Wiped before the hash result is looked at, so the plain text is also overwritten when hashing
  // failed.
  Wipe(*password);
  if (!hash) return fail(hash.error());
  auto id = c->users->Add(username, *hash);
  if (!id) return fail(Error::other("adding \"" + username + "\" failed: " + id.error().text()));
  std::fprintf(stderr, "nookery-admin: account \"%s\" added\n", username.c_str());
  return {};
}

Status SetPassword(const Options& o, const std::string& username) {
  if (username.empty()) return fail(Error::other("the user name is empty"));
  auto c = Connect(o);
  if (!c) return fail(c.error());
  auto user = c->users->Get(username);
  if (!user) {
    if (user.error().isNoRows()) return fail(Error::other("no account is named \"" + username + "\""));
    return fail(user.error());
  }
  auto password = ReadPassword(username);
  if (!password) return fail(password.error());
  auto hash = Auth(*c->env).GeneratePasswordHash(*password);
  Wipe(*password);
  if (!hash) return fail(hash.error());
  // The request identifies the account by the id just looked up and sets only the password, as a
  // hash; the other fields keep their defaults.
  models::UpdateUserRequest change;
  change.ID = user->ID;
  change.Password = *hash;
  if (auto st = c->users->Update(change); !st) return st;
  std::fprintf(stderr, "nookery-admin: password of \"%s\" changed\n", username.c_str());
  return {};
}

namespace {

// Runs a statement about one account by name; "no account" when it touched no row.
Status ForAccount(const Options& o, const std::string& username, const char* sql) {
  if (username.empty()) return fail(Error::other("the user name is empty"));
  auto c = Connect(o);
  if (!c) return fail(c.error());
  // The name travels as a bound parameter, so a quote in a name like o'neil cannot change the
  // statement.
  auto rows = c->pool->Query(sql, {db::P(username)});
  if (!rows) return fail(rows.error());
  // A DELETE or UPDATE that matches nothing still succeeds in SQL, so the empty result is the only
  // sign of an unknown name.
  if (rows->empty()) return fail(Error::other("no account is named \"" + username + "\""));
  return {};
}

}  // namespace

Status RemoveUser(const Options& o, const std::string& username) {
  if (auto st = ForAccount(o, username, kRemoveUser); !st) return st;
  std::fprintf(stderr, "nookery-admin: account \"%s\" removed; its tokens are refused from now on\n",
               username.c_str());
  return {};
}

Status SignOut(const Options& o, const std::string& username) {
  if (auto st = ForAccount(o, username, kSignOut); !st) return st;
  std::fprintf(stderr, "nookery-admin: every token of \"%s\" is refused from now on\n", username.c_str());
  return {};
}

Status ListUsers(const Options& o) {
  auto c = Connect(o);
  if (!c) return fail(c.error());
  auto rows = c->pool->Query(kListUsers, {});
  if (!rows) return fail(rows.error());
  for (int i = 0; i < rows->size(); ++i) {
    const std::string_view name = rows->text(i, 0);
    // Written by length, because a string_view does not promise a terminating zero.
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::fputc('\n', stdout);
  }
  return {};
}

// Prints the value alone on one line. A key the file lacks prints an empty line and still
// succeeds, so a caller cannot tell it from a key set to nothing.
Status Setting(const Options& o, const std::string& key) {
  // The file is checked as the service checks it, so a value is never printed from a broken file.
  if (auto env = LoadEnv(o); !env) return fail(env.error());
  const std::string path = ConfigPath(o);
  auto text = ReadFile(path, "the configuration");
  if (!text) return fail(text.error());
  // Gives the parser access to the environment: an unset variable yields nullopt, while one set to
  // nothing yields an empty string.
  auto lookup = [](const std::string& name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
  };
  auto pairs = dotenv::Parse(*text, lookup);
  if (!pairs) return fail(pairs.error());
  auto lower = [](std::string s) {
    // tolower and toupper are undefined for negative values other than EOF, hence the cast through
    // unsigned char.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  auto upper = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  // Same rules as the service: keys match without regard to case, a non-empty environment
  // variable overrides a key that the file defines, and a key the file lacks is empty.
  std::optional<std::string> value;
  for (const auto& [k, v] : *pairs) {
    // There is no break, so if two keys differ only in case, the later one in pairs wins.
    if (lower(k) == lower(key)) value = v;
  }
  // Only the upper-case name is looked up: for db_port that is DB_PORT. With 5432 in the file, a
  // DB_PORT of 6000 in the environment prints 6000 and an empty one prints 5432. If the file has
  // no such key, the variable is ignored.
  if (const char* over = std::getenv(upper(key).c_str()); value && over != nullptr && *over != '\0') {
    value = over;
  }
  const std::string out = value.value_or("");
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return {};
}

}  // namespace nookery::admin

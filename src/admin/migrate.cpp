// nookery-admin migrate: brings a database up to the migrations of this installation, each in
// a transaction of its own, and records every applied version.
#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "admin/admin.hpp"
#include "admin/migrate.hpp"
#include "db/pool.hpp"

namespace nookery::admin {
namespace {

// "nookery" in ASCII: one migrate at a time per database, also from several hosts.
constexpr std::int64_t kLockKey = 31084771772035705;

// The record lives outside the public schema, which holds the service's tables only.
constexpr const char* kHasRecord = "SELECT to_regclass('nookery_migrations.applied') IS NOT NULL";
// Both statements carry IF NOT EXISTS, so a schema that is already there is no error. Apply runs
// them inside the transaction of the first migration it applies.
constexpr const char* kCreateRecord =
    "CREATE SCHEMA IF NOT EXISTS nookery_migrations;"
    "CREATE TABLE IF NOT EXISTS nookery_migrations.applied ("
    " version integer PRIMARY KEY,"
    " name text NOT NULL,"
    " applied_at timestamptz NOT NULL DEFAULT now())";
constexpr const char* kReadRecord = "SELECT version, name FROM nookery_migrations.applied ORDER BY version";
// applied_at is left to its default, now(), which in PostgreSQL is the start of the surrounding
// transaction.
constexpr const char* kAddRecord = "INSERT INTO nookery_migrations.applied (version, name) VALUES ($1, $2)";

using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Runs a script of any number of statements with the simple protocol.
Status Script(pg_conn* conn, const std::string& sql) {
  // PQexec gives back only the last statement's result, and the server stops at the first one that
  // fails, so a single status speaks for the whole script.
  PgResult res(PQexec(conn, sql.c_str()), &PQclear);
  const ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  // A script may end in a SELECT (TUPLES_OK) or hold nothing but comments (EMPTY_QUERY); both
  // count as success.
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return {};
  // With no result object, the only text about the failure is the one kept on the connection.
  std::string msg = res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return fail(Error::other(msg));
}

// Rolls the open transaction back unless it was committed.
class Transaction {
 public:
  // The connection is borrowed and must outlive this object.
  explicit Transaction(pg_conn* conn) : conn_(conn) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    // This runs on each early return of Apply between Begin and Commit. The result is dropped
    // because a destructor has no way to report it.
    if (open_) PQclear(PQexec(conn_, "ROLLBACK"));
  }
  Status Begin() {
    auto st = Script(conn_, "BEGIN");
    // If BEGIN failed there is nothing to roll back, and the destructor stays silent.
    open_ = st.has_value();
    return st;
  }
  Status Commit() {
    auto st = Script(conn_, "COMMIT");
    // Cleared whether or not COMMIT succeeded, so the destructor sends no ROLLBACK after it.
    open_ = false;
    return st;
  }

 private:
  pg_conn* conn_;
  bool open_ = false;
};

// Runs one migration and its record row in a single transaction, so the database never keeps one
// without the other. With createRecord the record table is made in that transaction too, and a
// failing first migration leaves no empty table behind.
Status Apply(pg_conn* conn, const Migration& m, bool createRecord) {
  Transaction tx(conn);
  if (auto st = tx.Begin(); !st) return st;
  if (createRecord) {
    if (auto st = Script(conn, kCreateRecord); !st) return st;
  }
  if (auto st = Script(conn, m.sql); !st) return st;
  // A COMMIT or ROLLBACK in the file would have ended the transaction that records it.
  if (PQtransactionStatus(conn) != PQTRANS_INTRANS) {
    return fail(
        Error::other("the file ended the transaction itself; a migration must not hold BEGIN, COMMIT "
                     "or ROLLBACK (what ran before it may have been committed)"));
  }
  if (auto rec = db::Exec(conn, kAddRecord, {db::P(std::int64_t{m.version}), db::P(m.name)}); !rec) {
    return fail(rec.error());
  }
  return tx.Commit();
}

// Names the place the plan came from, for messages: the migrations folder when there are numbered
// files, else the schema file. The plan must not be empty; LoadMigrations puts the schema first in
// each list it returns.
std::string Where(const std::vector<Migration>& plan) {
  return plan.size() > 1 ? std::filesystem::path(plan.back().path).parent_path().string() : plan.front().path;
}

}  // namespace

// Loads the plan from disk before connecting, then takes the lock, compares the record with the
// plan and applies what is missing in version order. It refuses a database that is newer than the
// plan or whose record disagrees with it, before any migration runs.
Status Migrate(const Options& o) {
  auto plan = LoadMigrations(SchemaPath(o));
  if (!plan) return fail(plan.error());
  auto env = LoadEnv(o);
  if (!env) return fail(env.error());
  const std::string dbName = env->GetDBName();
  auto pool = db::Pool::Init(*env);
  if (!pool) {
    return fail(Error::other("cannot connect to database \"" + dbName + "\" at " + env->GetDBHost() + ":" +
                             env->GetDBPort() + ": " + pool.error().text()));
  }
  auto lease = (*pool)->Acquire();
  if (!lease) return fail(lease.error());
  // The advisory lock belongs to the database session, so all the work below has to stay on this
  // one connection.
  pg_conn* conn = lease->conn();

  // A second run would report every existing object.
  if (auto st = Script(conn, "SET client_min_messages = warning"); !st) return st;
  auto locked = db::Exec(conn, "SELECT pg_try_advisory_lock($1)", {db::P(kLockKey)});
  if (!locked) return fail(locked.error());
  // The first attempt does not block, which leaves room to tell the user why the program is about
  // to wait.
  if (locked->text(0, 0) != "t") {
    std::fprintf(stderr, "nookery-admin: another migrate is running on database \"%s\"; waiting for it\n",
                 dbName.c_str());
    if (auto wait = db::Exec(conn, "SELECT pg_advisory_lock($1)", {db::P(kLockKey)}); !wait) {
      return fail(wait.error());
    }
  }

  // Read only once the lock is held: after waiting for another run, this sees the versions that
  // run committed.
  auto has = db::Exec(conn, kHasRecord, {});
  if (!has) return fail(has.error());
  bool haveRecord = has->text(0, 0) == "t";
  std::map<std::int64_t, std::string> applied;
  if (haveRecord) {
    auto rows = db::Exec(conn, kReadRecord, {});
    if (!rows) return fail(rows.error());
    for (int i = 0; i < rows->size(); ++i) {
      auto version = rows->int64(i, 0);
      if (!version) return fail(version.error());
      applied[*version] = std::string(rows->text(i, 1));
    }
  }

  // The plan is sorted and has no gaps, so its last version is the highest one and also equals its
  // length.
  const std::int64_t known = plan->back().version;
  // The map is ordered by version, so its last key is the highest applied one. 0 stands for a
  // database with no recorded migration.
  const std::int64_t current = applied.empty() ? 0 : applied.rbegin()->first;
  if (current > known) {
    return fail(Error::other("database \"" + dbName + "\" is at version " + std::to_string(current) + " (\"" +
                             applied.rbegin()->second + "\"), newer than this installation, which knows " +
                             std::to_string(known) + " (" + Where(*plan) +
                             "); run the nookery-admin of the release that upgraded it"));
  }
  for (std::int64_t v = 1; v <= current; ++v) {
    // Version 1 sits at index 0. The index stays in range because current > known was refused
    // above.
    const Migration& m = (*plan)[static_cast<std::size_t>(v - 1)];
    auto it = applied.find(v);
    if (it == applied.end()) {
      return fail(Error::other("database \"" + dbName + "\" records migration " + std::to_string(current) +
                               " but not " + std::to_string(v) + "; it was changed by hand"));
    }
    // Only the name is compared, not the SQL text, so an edit to a file already applied goes
    // unnoticed here.
    if (it->second != m.name) {
      return fail(Error::other("database \"" + dbName + "\" records migration " + std::to_string(v) +
                               " as \"" + it->second + "\", but this installation's is \"" + m.name + "\" (" +
                               m.path + "): it was migrated by another release"));
    }
  }
  if (current == known) {
    std::fprintf(stderr, "nookery-admin: database \"%s\" is up to date (version %lld)\n", dbName.c_str(),
                 static_cast<long long>(current));
    return {};
  }

  for (const Migration& m : *plan) {
    // With a plan of 1 to 4 and current 2, versions 3 and 4 are applied. If 4 fails, 3 stays
    // committed and recorded, and the next run starts at 4.
    if (m.version <= current) continue;
    if (auto st = Apply(conn, m, !haveRecord); !st) {
      return fail(Error::other("applying " + m.path + " failed: " + st.error().text()));
    }
    // The first migration applied has created the record table, so the later ones must not ask for
    // it again.
    haveRecord = true;
    std::fprintf(stderr, "nookery-admin: %s %s applied to database \"%s\" (version %d)\n",
                 m.version == 1 ? "schema" : "migration", m.path.c_str(), dbName.c_str(), m.version);
  }
  PQclear(PQexec(conn, ("SELECT pg_advisory_unlock(" + std::to_string(kLockKey) + ")").c_str()));
  return {};
}

}  // namespace nookery::admin

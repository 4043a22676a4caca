// Talking to the server: connecting, statements, transactions and their errors.
#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "db/pool.hpp"

namespace nookery::db {

namespace {

struct ClearResult {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ClearResult>;

struct FinishConn {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using ConnPtr = std::unique_ptr<PGconn, FinishConn>;

std::string trimEnd(const char* s) {
  std::string out = s != nullptr ? s : "";
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '\t')) {
    out.pop_back();
  }
  return out;
}

// Server errors read "SEVERITY: message (SQLSTATE code)"; client-side failures (a lost
// connection) carry libpq's own text and no SQLSTATE.
Error resultError(PGconn* conn, const PGresult* res) {
  const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = res != nullptr ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (state != nullptr && primary != nullptr) {
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
    std::string text = severity != nullptr ? severity : "ERROR";
    text.append(": ").append(primary).append(" (SQLSTATE ").append(state).append(")");
    return Error::database(state, std::move(text));
  }
  std::string text = res != nullptr ? trimEnd(PQresultErrorMessage(res)) : std::string();
  if (text.empty() && conn != nullptr) text = trimEnd(PQerrorMessage(conn));
  if (text.empty()) text = "database: statement failed without a message";
  return Error::database("", std::move(text));
}

Result<ResultPtr> checked(PGconn* conn, PGresult* raw) {
  ResultPtr res(raw);
  if (!res) return std::unexpected(resultError(conn, nullptr));
  switch (PQresultStatus(res.get())) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return res;
    default:
      return std::unexpected(resultError(conn, res.get()));
  }
}

// Server notices (e.g. "there is no transaction in progress") would go to stderr otherwise.
void ignoreNotice(void*, const char*) {}

constexpr std::size_t kMaxPrepared = 256;
constexpr int kConnectTimeoutSeconds = 10;

Error txClosed() {
  return Error::other("sql: transaction has already been committed or rolled back");
}

}  // namespace

Result<pg_conn*> Pool::connect() {
  std::vector<const char*> keys, values;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    keys.push_back(keys_[i].c_str());
    values.push_back(values_[i].c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 0: a database name is only ever a name, never a connection string.
  ConnPtr conn(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!conn) return std::unexpected(Error::database("", "database: out of memory while connecting"));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return std::unexpected(Error::database("", trimEnd(PQerrorMessage(conn.get()))));
  }
  PQsetNoticeProcessor(conn.get(), ignoreNotice, nullptr);
  // Set here rather than in the startup options, which PGTZ/PGDATESTYLE would override:
  // Rows::time reads ISO text in UTC.
  std::string setup = "SET TimeZone TO 'UTC'; SET DateStyle TO 'ISO, MDY'";
  // Once per session, so no statement pays for it: a query stuck behind another session's lock
  // or running away ends as an ordinary error instead of holding its worker.
  if (const auto ms = limits_.statementTimeout.count(); ms > 0) {
    setup +=
        "; SET statement_timeout TO " + std::to_string(ms) + "; SET lock_timeout TO " + std::to_string(ms);
  }
  auto set = checked(conn.get(), PQexec(conn.get(), setup.c_str()));
  if (!set) return std::unexpected(set.error());
  // Prepared statements keep a plan for all their values once it costs no more than the plans
  // made for each run: planning a subtree listing takes about as long as running it, and its plan
  // cannot depend on the place id (the walk's size is unknown when planning). The few statements
  // whose plan does depend on their values run as PlannedPerRun. Set here so an operator's
  // server-wide choice cannot change it; servers before PostgreSQL 12 lack the setting and
  // choose the same way.
  PQclear(PQexec(conn.get(), "SET plan_cache_mode TO auto"));
  // The word-similarity operator (<%) keeps titles at least this alike; the search's typo
  // fallback is its one user. pg_trgm's own 0.6 misses a swapped pair of letters in a short word
  // ("отвретка" is 0.38 of "отвертка"). Set as a placeholder until the extension loads.
  PQclear(PQexec(conn.get(), "SET pg_trgm.word_similarity_threshold TO 0.3"));
  return conn.release();
}

Result<std::unique_ptr<Pool>> Pool::Init(const Env& env, std::chrono::milliseconds statementTimeout) {
  PoolLimits limits;
  limits.statementTimeout = statementTimeout;
  if (env.GetDBMaxOpenConns() > 0) limits.maxOpen = env.GetDBMaxOpenConns();
  if (env.GetDBMaxIdleConns() > 0) limits.maxIdle = env.GetDBMaxIdleConns();
  if (env.GetDBMaxConnLifetime() > 0) limits.maxLifetime = std::chrono::seconds(env.GetDBMaxConnLifetime());
  if (env.GetDBMaxIdleConnLifetime() > 0) {
    limits.maxIdleTime = std::chrono::seconds(env.GetDBMaxIdleConnLifetime());
  }
  // Each value travels as its own parameter, so no character in it can split it or add an option.
  std::vector<const char*> keys{"user", "password", "dbname", "host", "port", "sslmode", "client_encoding"};
  std::vector<std::string> values{env.GetDBUser(), env.GetDBPassword(), env.GetDBName(), env.GetDBHost(),
                                  env.GetDBPort(), "disable",           "UTF8"};
  // A host that accepts and never answers must not hold a connecting worker for ever; an
  // operator's PGCONNECT_TIMEOUT still decides when given.
  if (std::getenv("PGCONNECT_TIMEOUT") == nullptr) {
    keys.push_back("connect_timeout");
    values.push_back(std::to_string(kConnectTimeoutSeconds));
  }
  // A database host that vanishes with a session open (no reset, no answer) is noticed within
  // about a minute instead of the system's two hours: probes after 30 s of silence, and data
  // that goes unacknowledged for 60 s ends the connection. Ignored on Unix sockets.
  for (const auto& [k, v] : {std::pair{"keepalives_idle", "30"}, std::pair{"keepalives_interval", "10"},
                             std::pair{"keepalives_count", "3"}, std::pair{"tcp_user_timeout", "60000"}}) {
    keys.push_back(k);
    values.push_back(v);
  }
  auto pool = std::make_unique<Pool>(std::move(keys), std::move(values), limits);
  {
    auto lease = pool->Acquire();
    if (!lease) return std::unexpected(lease.error());
    auto ping = checked(lease->conn(), PQexec(lease->conn(), ";"));
    if (!ping) return std::unexpected(ping.error());
  }
  return pool;
}

Result<Rows> Exec(pg_conn* conn, std::string_view sql, const std::vector<Param>& params) {
  if (conn == nullptr) return std::unexpected(Error::other("database: no connection"));
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  const std::string text(sql);
  auto res = checked(conn, PQexecParams(conn, text.c_str(), static_cast<int>(values.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0));
  if (!res) return std::unexpected(res.error());
  return Rows(res->release());
}

namespace {

// The name the statement is prepared under on this connection, preparing it at its first use;
// nullptr when the connection holds as many as it may (the statement then runs unprepared).
Result<const std::string*> PreparedName(pg_conn* conn, Prepared& prepared, std::string_view sql,
                                        std::size_t paramCount) {
  auto it = prepared.find(sql);
  if (it != prepared.end()) return &it->second;
  // The service sends a fixed set of texts; anything beyond that many runs unprepared.
  if (prepared.size() >= kMaxPrepared) return nullptr;
  std::string name = "nk_" + std::to_string(prepared.size() + 1);
  std::string text(sql);
  // Parameter types are left to the server, as for an unprepared statement.
  auto res =
      checked(conn, PQprepare(conn, name.c_str(), text.c_str(), static_cast<int>(paramCount), nullptr));
  if (!res) return std::unexpected(res.error());
  return &prepared.emplace(std::move(text), std::move(name)).first->second;
}

std::vector<const char*> Values(const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}

}  // namespace

Result<Rows> ExecPrepared(pg_conn* conn, Prepared& prepared, std::string_view sql,
                          const std::vector<Param>& params) {
  if (conn == nullptr) return std::unexpected(Error::other("database: no connection"));
  auto name = PreparedName(conn, prepared, sql, params.size());
  if (!name) return std::unexpected(name.error());
  if (*name == nullptr) return Exec(conn, sql, params);
  const auto values = Values(params);
  auto res = checked(conn, PQexecPrepared(conn, (*name)->c_str(), static_cast<int>(values.size()),
                                          values.data(), nullptr, nullptr, 0));
  if (!res) return std::unexpected(res.error());
  return Rows(res->release());
}

Pending Pool::Send(std::string_view sql, std::vector<Param> params) {
  Pending p(*this, std::string(sql), std::move(params));
  auto lease = acquire(false);
  if (!lease) return p;  // runs at Wait
  if (!*lease) {
    p.failed_ = lease->error();
    return p;
  }
  pg_conn* conn = (*lease)->conn();
  auto name = PreparedName(conn, (*lease)->prepared(), p.sql_, p.params_.size());
  if (!name) {
    p.failed_ = name.error();
    return p;
  }
  const auto values = Values(p.params_);
  // Parameters are copied into the connection's output as the statement is sent.
  const int sent = *name != nullptr
                       ? PQsendQueryPrepared(conn, (*name)->c_str(), static_cast<int>(values.size()),
                                             values.data(), nullptr, nullptr, 0)
                       : PQsendQueryParams(conn, p.sql_.c_str(), static_cast<int>(values.size()), nullptr,
                                           values.data(), nullptr, nullptr, 0);
  if (sent == 0) {
    p.failed_ = resultError(conn, nullptr);
    return p;
  }
  p.lease_.emplace(std::move(**lease));
  return p;
}

Result<Rows> Pending::Wait() {
  if (waited_) return std::unexpected(Error::other("database: the statement's rows were already read"));
  waited_ = true;
  if (failed_) return std::unexpected(*failed_);
  if (!lease_) return pool_->Query(sql_, params_);
  pg_conn* conn = lease_->conn();
  // One statement gives one result; reading on to the end leaves the connection idle for reuse.
  ResultPtr last;
  while (PGresult* r = PQgetResult(conn)) last.reset(r);
  auto res = checked(conn, last.release());
  if (!res) return std::unexpected(res.error());
  return Rows(res->release());
}

Result<Rows> Pool::Query(std::string_view sql, const std::vector<Param>& params) {
  auto lease = Acquire();
  if (!lease) return std::unexpected(lease.error());
  return ExecPrepared(lease->conn(), lease->prepared(), sql, params);
}

Result<Rows> Pool::Query(PlannedPerRun statement, const std::vector<Param>& params) {
  auto lease = Acquire();
  if (!lease) return std::unexpected(lease.error());
  return Exec(lease->conn(), statement.sql, params);
}

Result<Tx> Pool::Begin(std::string_view beginSql) {
  auto lease = Acquire();
  if (!lease) return std::unexpected(lease.error());
  const std::string text(beginSql);
  auto res = checked(lease->conn(), PQexec(lease->conn(), text.c_str()));
  if (!res) return std::unexpected(res.error());
  return Tx(std::move(*lease));
}

Tx::Tx(Lease lease) : lease_(std::move(lease)) {}

Tx::~Tx() {
  if (!done_ && lease_ && lease_->conn() != nullptr) {
    // Failure leaves the connection broken or in a transaction; the lease then discards it.
    PQclear(PQexec(lease_->conn(), "ROLLBACK"));
  }
}

Result<Rows> Tx::Query(std::string_view sql, const std::vector<Param>& params) {
  if (done_ || !lease_ || lease_->conn() == nullptr) return std::unexpected(txClosed());
  return ExecPrepared(lease_->conn(), lease_->prepared(), sql, params);
}

Status Tx::Commit() {
  if (done_ || !lease_ || lease_->conn() == nullptr) return std::unexpected(txClosed());
  done_ = true;
  auto res = checked(lease_->conn(), PQexec(lease_->conn(), "COMMIT"));
  Status st;
  if (!res) {
    st = std::unexpected(res.error());
  } else if (std::string_view(PQcmdStatus(res->get())) != "COMMIT") {
    // COMMIT of a transaction that already failed succeeds as a ROLLBACK.
    st = std::unexpected(Error::database("", "commit unexpectedly resulted in rollback"));
  }
  lease_.reset();
  return st;
}

Result<Rows> Run(Pool& pool, Tx* tx, std::string_view sql, const std::vector<Param>& params) {
  return tx != nullptr ? tx->Query(sql, params) : pool.Query(sql, params);
}

}  // namespace nookery::db

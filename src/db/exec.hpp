#pragma once
// One statement on one connection, plain or through the connection's prepared statements.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "db/rows.hpp"

struct pg_conn;

namespace nookery::db {

// The statements prepared on one connection: SQL text to statement name. The table travels
// with its connection through the pool and ends with it, so a name is only ever used on the
// session that prepared it.
struct SqlHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Prepared = std::unordered_map<std::string, std::string, SqlHash, std::equal_to<>>;

// A statement whose best plan depends on its values (a LIKE pattern, a time range). It is sent
// unprepared, so each run is planned for the values it has, where a prepared statement may keep
// one plan for every value.
struct PlannedPerRun {
  std::string_view sql;
};

// Executes a statement on a connection. Errors carry the SQLSTATE and read like
// "ERROR: <message> (SQLSTATE <code>)".
Result<Rows> Exec(pg_conn* conn, std::string_view sql, const std::vector<Param>& params);
// The same, through a statement prepared on this connection at its first use (the text is
// parsed once per connection instead of once per call).
Result<Rows> ExecPrepared(pg_conn* conn, Prepared& prepared, std::string_view sql,
                          const std::vector<Param>& params);

}  // namespace nookery::db

#pragma once
// Bound parameters in text form, and the rows of one result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/time.hpp"

struct pg_result;

namespace nookery::db {

// A bound parameter in text form; nullopt is SQL NULL.
using Param = std::optional<std::string>;
inline Param P(std::string_view s) {
  return std::string(s);
}
inline Param P(const char* s) {
  return std::string(s);
}
inline Param P(std::int64_t v) {
  return std::to_string(v);
}
inline Param P(const std::optional<std::int64_t>& v) {
  return v ? Param(std::to_string(*v)) : Param(std::nullopt);
}
// A bigint[] in text form, "{1,2,3}"; bind it as $n::bigint[].
inline Param P(const std::vector<std::int64_t>& ids) {
  std::string s = "{";
  for (const auto id : ids) {
    if (s.size() > 1) s += ',';
    s += std::to_string(id);
  }
  s += '}';
  return s;
}

// Owns one PGresult. Columns are read as text and converted on demand. The row and column
// counts are read once: a listing reads tens of thousands of cells, each checked against them.
class Rows {
 public:
  explicit Rows(pg_result* r);
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  int size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  bool isNull(int row, int col) const;
  std::string_view text(int row, int col) const;
  Result<std::int64_t> int64(int row, int col) const;
  Result<std::optional<std::int64_t>> optInt64(int row, int col) const;
  // A one-dimensional bigint[] column without NULL elements, "{1,2,3}" in text form; each id is
  // appended to out.
  Status int64Array(int row, int col, std::vector<std::int64_t>& out) const;
  // A timestamptz column; the session runs in UTC, so the zone is UTC.
  Result<Time> time(int row, int col) const;

 private:
  // True when the cell lies inside the result.
  bool has(int row, int col) const { return row >= 0 && row < rows_ && col >= 0 && col < cols_; }

  pg_result* res_;
  int rows_ = 0;
  int cols_ = 0;
};

}  // namespace nookery::db

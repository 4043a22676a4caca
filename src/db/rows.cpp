// Result rows read as text and converted on demand.
#include <libpq-fe.h>

#include <charconv>
#include <optional>
#include <utility>

#include "db/pool.hpp"

namespace nookery::db {

namespace {

// Reads [min, max] decimal digits at s[i...]; advances i.
std::optional<std::int64_t> digits(std::string_view s, std::size_t& i, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  std::int64_t v = 0;
  while (i + n < s.size() && n < max && s[i + n] >= '0' && s[i + n] <= '9') {
    v = v * 10 + (s[i + n] - '0');
    ++n;
  }
  if (n < min) return std::nullopt;
  i += n;
  return v;
}

bool skip(std::string_view s, std::size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

// timestamptz output in ISO style: "2024-05-01 07:00:00[.ffffff][+HH[:MM[:SS]]]". Without an
// offset (a plain timestamp column) the wall clock is taken as UTC.
std::optional<Instant> parseTimestamp(std::string_view s) {
  using namespace std::chrono;
  std::size_t i = 0;
  const auto y = digits(s, i, 4, 6);
  if (!y || !skip(s, i, '-')) return std::nullopt;
  const auto mo = digits(s, i, 2, 2);
  if (!mo || !skip(s, i, '-')) return std::nullopt;
  const auto d = digits(s, i, 2, 2);
  if (!d || !(skip(s, i, ' ') || skip(s, i, 'T'))) return std::nullopt;
  const auto h = digits(s, i, 2, 2);
  if (!h || !skip(s, i, ':')) return std::nullopt;
  const auto mi = digits(s, i, 2, 2);
  if (!mi || !skip(s, i, ':')) return std::nullopt;
  const auto sec = digits(s, i, 2, 2);
  if (!sec) return std::nullopt;
  std::int64_t micros = 0;
  if (skip(s, i, '.')) {
    const std::size_t start = i;
    const auto frac = digits(s, i, 1, 6);
    if (!frac) return std::nullopt;
    micros = *frac;
    for (std::size_t k = i - start; k < 6; ++k) micros *= 10;
  }
  std::int64_t offset = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const std::int64_t sign = s[i] == '-' ? -1 : 1;
    ++i;
    const auto oh = digits(s, i, 2, 2);
    if (!oh || *oh > 23) return std::nullopt;
    std::int64_t om = 0, os = 0;
    if (skip(s, i, ':')) {
      const auto m = digits(s, i, 2, 2);
      if (!m || *m > 59) return std::nullopt;
      om = *m;
      if (skip(s, i, ':')) {
        const auto z = digits(s, i, 2, 2);
        if (!z || *z > 59) return std::nullopt;
        os = *z;
      }
    }
    offset = sign * (*oh * 3600 + om * 60 + os);
  }
  if (i != s.size()) return std::nullopt;  // " BC", "infinity" and any other rest
  const year_month_day ymd{year(static_cast<int>(*y)), month(static_cast<unsigned>(*mo)),
                           day(static_cast<unsigned>(*d))};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
  return Instant(sys_days(ymd)) + hours(*h) + minutes(*mi) + seconds(*sec) + microseconds(micros) -
         seconds(offset);
}

}  // namespace

Rows::Rows(pg_result* r) : res_(r) {}

Rows::Rows(Rows&& o) noexcept : res_(std::exchange(o.res_, nullptr)) {}

Rows& Rows::operator=(Rows&& o) noexcept {
  if (this != &o) {
    PQclear(res_);
    res_ = std::exchange(o.res_, nullptr);
  }
  return *this;
}

Rows::~Rows() {
  PQclear(res_);
}

int Rows::size() const {
  return res_ != nullptr ? PQntuples(res_) : 0;
}

bool Rows::isNull(int row, int col) const {
  if (row < 0 || row >= size() || col < 0 || col >= PQnfields(res_)) return true;
  return PQgetisnull(res_, row, col) != 0;
}

std::string_view Rows::text(int row, int col) const {
  if (row < 0 || row >= size() || col < 0 || col >= PQnfields(res_)) return {};
  return {PQgetvalue(res_, row, col), static_cast<std::size_t>(PQgetlength(res_, row, col))};
}

namespace {

// Checks the cell exists; a missing row is the no-row error, as for a single-row read.
std::optional<Error> cellError(const pg_result* res, int rows, int row, int col) {
  if (row < 0 || row >= rows) return Error::noRows();
  const int cols = res != nullptr ? PQnfields(res) : 0;
  if (col < 0 || col >= cols) {
    return Error::other("sql: column index " + std::to_string(col) + " out of range (" +
                        std::to_string(cols) + " columns)");
  }
  return std::nullopt;
}

Error scanError(const pg_result* res, int col, const std::string& what) {
  return Error::other("sql: Scan error on column index " + std::to_string(col) + ", name \"" +
                      PQfname(res, col) + "\": " + what);
}

}  // namespace

Result<std::optional<std::int64_t>> Rows::optInt64(int row, int col) const {
  if (auto e = cellError(res_, size(), row, col)) return std::unexpected(*e);
  if (PQgetisnull(res_, row, col) != 0) return std::optional<std::int64_t>();
  const std::string_view s = text(row, col);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
    return std::unexpected(scanError(res_, col, "cannot convert \"" + std::string(s) + "\" to int64"));
  }
  return v;
}

Result<std::int64_t> Rows::int64(int row, int col) const {
  auto v = optInt64(row, col);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(scanError(res_, col, "converting NULL to int64 is unsupported"));
  return **v;
}

Result<Time> Rows::time(int row, int col) const {
  if (auto e = cellError(res_, size(), row, col)) return std::unexpected(*e);
  if (PQgetisnull(res_, row, col) != 0) {
    return std::unexpected(scanError(res_, col, "converting NULL to time is unsupported"));
  }
  const std::string_view s = text(row, col);
  const auto t = parseTimestamp(s);
  if (!t)
    return std::unexpected(scanError(res_, col, "cannot parse \"" + std::string(s) + "\" as a timestamp"));
  return Time{*t, Zone::utc()};
}

}  // namespace nookery::db

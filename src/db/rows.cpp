// Result rows read as text and converted on demand.
#include <libpq-fe.h>

#include <charconv>
#include <optional>
#include <utility>

#include "db/rows.hpp"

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

// The text every timestamptz column has in the service's sessions (ISO style, zone UTC):
// "2024-05-01 07:00:00[.f...f]+00", read at fixed places. nullopt for anything else, which the
// general reader below then takes (a listing reads tens of thousands of these).
std::optional<Instant> parseUtcTimestamp(std::string_view s) {
  using namespace std::chrono;
  const std::size_t n = s.size();
  if (n < 22 || n > 29 || n == 23 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
      s[16] != ':' || s[n - 3] != '+' || s[n - 2] != '0' || s[n - 1] != '0') {
    return std::nullopt;
  }
  auto num = [&](std::size_t from, std::size_t count) -> std::int64_t {
    std::int64_t v = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      const unsigned d = static_cast<unsigned char>(s[i]) - '0';
      if (d > 9) return -1;
      v = v * 10 + d;
    }
    return v;
  };
  const std::int64_t y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
                     sec = num(17, 2);
  std::int64_t micros = 0;
  if (n > 22) {
    if (s[19] != '.') return std::nullopt;
    micros = num(20, n - 23);
    for (std::size_t k = n - 23; k < 6; ++k) micros *= 10;
  }
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0 || micros < 0) return std::nullopt;
  const year_month_day ymd{year(static_cast<int>(y)), month(static_cast<unsigned>(mo)),
                           day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return Instant(sys_days(ymd)) + hours(h) + minutes(mi) + seconds(sec) + microseconds(micros);
}

// timestamptz output in ISO style: "2024-05-01 07:00:00[.ffffff][+HH[:MM[:SS]]]". Without an
// offset (a plain timestamp column) the wall clock is taken as UTC.
std::optional<Instant> parseTimestamp(std::string_view s) {
  using namespace std::chrono;
  if (auto t = parseUtcTimestamp(s)) return t;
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

// Result rows read as text and converted on demand.
#include <libpq-fe.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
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

// Two decimal digits at p; a byte that is not a digit sets bad.
unsigned twoDigits(const char* p, unsigned& bad) {
  const unsigned a = static_cast<unsigned char>(p[0]) - unsigned{'0'};
  const unsigned b = static_cast<unsigned char>(p[1]) - unsigned{'0'};
  bad |= static_cast<unsigned>(a > 9) | static_cast<unsigned>(b > 9);
  return a * 10 + b;
}

// Days since 1970-01-01 of a valid proleptic Gregorian date with a year from 0 on.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool validDate(std::int64_t y, unsigned m, unsigned d) {
  static constexpr unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  return d <= kDays[m - 1] + ((m == 2 && leap) ? 1u : 0u);
}

// Eight bytes of the text as one word, the first byte lowest.
std::uint64_t word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

unsigned byteAt(std::uint64_t w, int i) {
  return static_cast<unsigned>(w >> (8 * i)) & 0xFF;
}

// Checks a word against its layout: separators where zeros has none, and a decimal digit at every
// byte that mask keeps. Returns the digits' values in their bytes, sets bad otherwise. Exact:
// "value + 0x76 sets the top bit" is "value above 9" for each byte, and a byte with its own top
// bit set (whose sum may carry into the next byte) fails in any case.
std::uint64_t digitsOf(std::uint64_t w, std::uint64_t mask, std::uint64_t zeros, std::uint64_t seps,
                       unsigned& bad) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull, kNineUp = 0x7676767676767676ull;
  const std::uint64_t x = (w ^ zeros) & mask;
  bad |=
      static_cast<unsigned>((w & ~mask) != seps) | static_cast<unsigned>((((x + kNineUp) | x) & kHigh) != 0);
  return x;
}

// The text every timestamptz column has in the service's sessions (ISO style, zone UTC):
// "2024-05-01 07:00:00[.f...f]+00", read at fixed places, eight bytes at a time, with one
// verdict at the end. nullopt for anything else, which the general reader below then takes (a
// listing reads tens of thousands of these).
std::optional<Instant> parseUtcTimestamp(std::string_view s) {
  const std::size_t n = s.size();
  if (n < 22 || n > 29 || n == 23) return std::nullopt;
  const char* p = s.data();
  if (p[n - 3] != '+' || p[n - 2] != '0' || p[n - 1] != '0') return std::nullopt;
  unsigned bad = 0;
  // "YYYY-MM-" and "DD HH:MM"
  const std::uint64_t a =
      digitsOf(word(p), 0x00FFFF00FFFFFFFFull, 0x0030300030303030ull, 0x2D00002D00000000ull, bad);
  const std::uint64_t b =
      digitsOf(word(p + 8), 0xFFFF00FFFF00FFFFull, 0x3030003030003030ull, 0x00003A0000200000ull, bad);
  const std::int64_t y = byteAt(a, 0) * 1000 + byteAt(a, 1) * 100 + byteAt(a, 2) * 10 + byteAt(a, 3);
  const unsigned mo = byteAt(a, 5) * 10 + byteAt(a, 6);
  const unsigned d = byteAt(b, 0) * 10 + byteAt(b, 1), h = byteAt(b, 3) * 10 + byteAt(b, 4),
                 mi = byteAt(b, 6) * 10 + byteAt(b, 7);
  bad |= static_cast<unsigned>(p[16] != ':');
  const unsigned sec = twoDigits(p + 17, bad);
  std::int64_t micros = 0;
  if (n == 29) {
    // ".ffffff+", the six digits of a full fraction
    const std::uint64_t f =
        digitsOf(word(p + 19), 0x00FFFFFFFFFFFF00ull, 0x0030303030303000ull, 0x2B0000000000002Eull, bad);
    for (int i = 1; i <= 6; ++i) micros = micros * 10 + byteAt(f, i);
  } else if (n > 22) {
    if (p[19] != '.') return std::nullopt;
    std::size_t k = 20;
    for (; k < n - 3; ++k) {
      const unsigned digit = static_cast<unsigned char>(p[k]) - unsigned{'0'};
      bad |= static_cast<unsigned>(digit > 9);
      micros = micros * 10 + digit;
    }
    for (; k < 26; ++k) micros *= 10;
  }
  if (bad != 0 || h > 23 || mi > 59 || sec > 59 || !validDate(y, mo, d)) return std::nullopt;
  const std::int64_t seconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec;
  return Instant(std::chrono::microseconds(seconds * 1000000 + micros));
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

Rows::Rows(pg_result* r)
    : res_(r), rows_(r != nullptr ? PQntuples(r) : 0), cols_(r != nullptr ? PQnfields(r) : 0) {}

Rows::Rows(Rows&& o) noexcept
    : res_(std::exchange(o.res_, nullptr)),
      rows_(std::exchange(o.rows_, 0)),
      cols_(std::exchange(o.cols_, 0)) {}

Rows& Rows::operator=(Rows&& o) noexcept {
  if (this != &o) {
    PQclear(res_);
    res_ = std::exchange(o.res_, nullptr);
    rows_ = std::exchange(o.rows_, 0);
    cols_ = std::exchange(o.cols_, 0);
  }
  return *this;
}

Rows::~Rows() {
  PQclear(res_);
}

bool Rows::isNull(int row, int col) const {
  if (!has(row, col)) return true;
  return PQgetisnull(res_, row, col) != 0;
}

std::string_view Rows::text(int row, int col) const {
  if (!has(row, col)) return {};
  return {PQgetvalue(res_, row, col), static_cast<std::size_t>(PQgetlength(res_, row, col))};
}

namespace {

// The ids of a listing: up to 18 digits, perhaps after "-", cannot overflow and are read here,
// with one check of all the digits; false for anything else.
bool readShortInt64(const char* p, std::size_t n, std::int64_t& v) {
  const std::size_t neg = n > 0 && p[0] == '-' ? 1 : 0;
  if (n <= neg || n - neg > 18) return false;
  std::uint64_t u = 0;  // unsigned, so that the sum of bytes that are no digits wraps harmlessly
  unsigned bad = 0;
  for (std::size_t i = neg; i < n; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    bad |= static_cast<unsigned>(d > 9);
    u = u * 10 + d;
  }
  if (bad != 0) return false;
  v = neg != 0 ? -static_cast<std::int64_t>(u) : static_cast<std::int64_t>(u);
  return true;
}

// Checks the cell exists; a missing row is the no-row error, as for a single-row read.
std::optional<Error> cellError(int rows, int cols, int row, int col) {
  if (row < 0 || row >= rows) return Error::noRows();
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

// The cells below are read with two calls on the good path: a NULL reads as the empty text, so
// only an empty cell is asked whether it is NULL.
Result<std::optional<std::int64_t>> Rows::optInt64(int row, int col) const {
  if (!has(row, col)) return std::unexpected(*cellError(rows_, cols_, row, col));
  const std::string_view s{PQgetvalue(res_, row, col), static_cast<std::size_t>(PQgetlength(res_, row, col))};
  if (s.empty() && PQgetisnull(res_, row, col) != 0) return std::optional<std::int64_t>();
  std::int64_t v = 0;
  if (readShortInt64(s.data(), s.size(), v)) return v;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
    return std::unexpected(scanError(res_, col, "cannot convert \"" + std::string(s) + "\" to int64"));
  }
  return v;
}

Result<std::int64_t> Rows::int64(int row, int col) const {
  // Anything but a short decimal, errors included, takes the reader below.
  if (has(row, col)) {
    std::int64_t v = 0;
    if (readShortInt64(PQgetvalue(res_, row, col), static_cast<std::size_t>(PQgetlength(res_, row, col)),
                       v)) {
      return v;
    }
  }
  auto v = optInt64(row, col);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::unexpected(scanError(res_, col, "converting NULL to int64 is unsupported"));
  return **v;
}

Status Rows::int64Array(int row, int col, std::vector<std::int64_t>& out) const {
  if (!has(row, col)) return std::unexpected(*cellError(rows_, cols_, row, col));
  const std::string_view s{PQgetvalue(res_, row, col), static_cast<std::size_t>(PQgetlength(res_, row, col))};
  if (s.empty() && PQgetisnull(res_, row, col) != 0) {
    return std::unexpected(scanError(res_, col, "converting NULL to int64 array is unsupported"));
  }
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') {
    return std::unexpected(scanError(res_, col, "cannot convert \"" + std::string(s) + "\" to int64 array"));
  }
  const char* p = s.data() + 1;
  const char* end = s.data() + s.size() - 1;
  while (p < end) {
    const char* comma = std::find(p, end, ',');
    std::int64_t v = 0;
    if (readShortInt64(p, static_cast<std::size_t>(comma - p), v)) {
      out.push_back(v);
      if (comma != end && comma + 1 == end) {
        return std::unexpected(scanError(res_, col, "cannot convert \"\" to int64"));
      }
      p = comma + 1;
      continue;
    }
    const auto [stop, ec] = std::from_chars(p, comma, v);
    if (ec != std::errc() || stop != comma || p == comma) {
      return std::unexpected(
          scanError(res_, col, "cannot convert \"" + std::string(p, comma) + "\" to int64"));
    }
    out.push_back(v);
    // A comma is followed by another element.
    if (comma != end && comma + 1 == end) {
      return std::unexpected(scanError(res_, col, "cannot convert \"\" to int64"));
    }
    p = comma + 1;
  }
  return {};
}

Result<Time> Rows::time(int row, int col) const {
  if (!has(row, col)) return std::unexpected(*cellError(rows_, cols_, row, col));
  const std::string_view s{PQgetvalue(res_, row, col), static_cast<std::size_t>(PQgetlength(res_, row, col))};
  if (s.empty() && PQgetisnull(res_, row, col) != 0) {
    return std::unexpected(scanError(res_, col, "converting NULL to time is unsupported"));
  }
  const auto t = parseTimestamp(s);
  if (!t)
    return std::unexpected(scanError(res_, col, "cannot parse \"" + std::string(s) + "\" as a timestamp"));
  return Time{*t, Zone::utc()};
}

}  // namespace nookery::db

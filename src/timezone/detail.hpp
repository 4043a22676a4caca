#pragma once
// Internals of the time-zone module: calendar arithmetic and what a TZif file says beyond
// its transition table (the date library ignores the footer rule, so summer time would
// stop in 2038 without it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nookery::tz::detail {

constexpr std::int64_t kSecondsPerDay = 86400;

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr bool IsLeap(std::int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

constexpr int DaysInMonth(std::int64_t y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Proleptic Gregorian date <-> days since 1970-01-01 (H. Hinnant's public-domain algorithms),
// in 64 bits so that every instant we can hold converts without overflow.
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

constexpr CivilDate CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// 0 is Sunday.
constexpr int WeekdayFromDays(std::int64_t z) {
  return static_cast<int>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6);
}

// A transition day of a POSIX TZ rule ("Jn", "n" or "Mm.w.d") and its local time of day.
struct RuleDate {
  enum class Kind { Julian1, Julian0, MonthWeek };
  Kind kind = Kind::MonthWeek;
  int day = 0;  // Jn: 1..365; n: 0..365; Mm.w.d: weekday 0..6
  int week = 0;
  int month = 0;
  std::int32_t time = 7200;  // may be negative or beyond 24 h (RFC 8536)

  // Days since 1970-01-01 of the local date on which it falls in year y.
  std::int64_t DayIn(std::int64_t y) const;
};

// An offset east of UTC and the UTC seconds [from, to) over which it holds.
struct OffsetSpan {
  std::int32_t offset = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// The TZ string of a TZif footer (RFC 8536 section 3.3). Offsets are seconds east of UTC.
struct PosixRule {
  std::int32_t stdOffset = 0;
  bool hasDst = false;
  std::int32_t dstOffset = 0;
  RuleDate start;
  RuleDate end;

  std::int32_t OffsetAt(std::int64_t utcSeconds) const { return SpanAt(utcSeconds).offset; }
  // The offset at the instant, and a stretch around it (not always the longest) where it holds.
  OffsetSpan SpanAt(std::int64_t utcSeconds) const;
};

std::optional<PosixRule> ParsePosixRule(std::string_view text);

// The parts of a TZif file that the date library does not use: the time of the last
// transition in its table and the footer's TZ string (empty for version 1 files).
struct TzifTail {
  std::optional<std::int64_t> lastTransition;
  std::string footer;
};

// nullopt when the bytes are not a well-formed TZif file.
std::optional<TzifTail> ReadTzifTail(std::string_view bytes);

}  // namespace nookery::tz::detail

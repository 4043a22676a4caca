/*
 * Converts between seconds since 1970 and the fixed 29-character HTTP date, always in UTC. Both
 * directions share the month table and use no locale, so the names stay English whatever the
 * process settings are.
 */
#include "http/http_date.hpp"

#include <array>
#include <ctime>

namespace nookery::http {
namespace {

constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes exactly two digits, so 7 becomes "07"; the year goes out as two such halves, 1994 as 19
// and 94.
void Two(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

std::optional<int> Digits(std::string_view s) {
  int v = 0;
  for (char c : s) {
    // Signs and spaces are refused too, so results are never negative and the parser needs only
    // upper limits for the time. Callers pass at most four characters, which cannot overflow an
    // int.
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::string FormatHttpDate(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  std::string out;
  out.reserve(29);
  out += kDays[static_cast<std::size_t>(tm.tm_wday) % 7];
  out += ", ";
  Two(out, tm.tm_mday);
  out += ' ';
  out += kMonths[static_cast<std::size_t>(tm.tm_mon) % 12];
  out += ' ';
  const int year = tm.tm_year + 1900;
  Two(out, year / 100);
  Two(out, year % 100);
  out += ' ';
  Two(out, tm.tm_hour);
  out += ':';
  Two(out, tm.tm_min);
  out += ':';
  Two(out, tm.tm_sec);
  out += " GMT";
  return out;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  // Ends at kMonths.size() when no name fits; that value is tested before month is used.
  std::size_t month = 0;
  while (month < kMonths.size() && kMonths[month] != s.substr(8, 3)) ++month;
  auto day = Digits(s.substr(5, 2)), year = Digits(s.substr(12, 4)), hour = Digits(s.substr(17, 2)),
       minute = Digits(s.substr(20, 2)), second = Digits(s.substr(23, 2));
  if (month == kMonths.size() || !day || !year || !hour || !minute || !second) return std::nullopt;
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = static_cast<int>(month);
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // timegm reads the fields as UTC, where mktime would apply the local zone. The example above
  // gives 784111777.
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace nookery::http

// RFC 3339 input, read against the layout "2006-01-02T15:04:05Z07:00", with error texts that
// quote the input and name the element that failed. Zone offsets must be below 24 hours and 60
// minutes (PostgreSQL would refuse more later), and fractions finer than a microsecond are cut off.
#include <string>

#include "timezone/detail.hpp"
#include "timezone/zone.hpp"

namespace nookery::tz {
namespace {

// Used only in error texts: Run has the order of the elements built in and doesn't read this
// string.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

// The input in double quotes for an error text: bytes outside printable ASCII as \xNN, with '"'
// and '\' escaped.
std::string Quote(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, a byte from 0x80 up would be negative, and so would the index into
    // kHex. As unsigned, a newline comes out as \x0a.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

// The bounds check lets callers probe past the end, which is also what stops the fraction loop in
// Run.
bool IsDigit(std::string_view s, std::size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// One or two digits, exactly two when fixed.
std::optional<int> GetNum(std::string_view& s, bool fixed) {
  // The view moves forward only on success. When not fixed, "9:05" gives 9 and leaves ":05".
  if (!IsDigit(s, 0)) return std::nullopt;
  if (!IsDigit(s, 1)) {
    if (fixed) return std::nullopt;
    const int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  const int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

// Keeps the whole input for error texts beside the part still unread. Both are views, so the text
// must outlive the parser, and Run uses up the unread part, so a parser serves for one run.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), rest_(text) {}

  Result<Time> Run();

 private:
  std::unexpected<Error> CannotParse(std::string_view valueElem, std::string_view layoutElem) const {
    return fail(Error::other("parsing time " + Quote(text_) + " as " + Quote(kLayout) + ": cannot parse " +
                             Quote(valueElem) + " as " + Quote(layoutElem)));
  }
  std::unexpected<Error> Failed(const std::string& message) const {
    return fail(Error::other("parsing time " + Quote(text_) + message));
  }
  std::unexpected<Error> OutOfRange(std::string_view what) const {
    return Failed(": " + std::string(what) + " out of range");
  }
  bool Skip(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  std::string_view text_;
  std::string_view rest_;
};

// Reads strictly from left to right and returns the first failure. The day's range waits until the
// end, so "2023-02-30T24:00:00Z" is refused for its hour, not its day.
Result<Time> Parser::Run() {
  // Year: four characters, the first a digit.
  if (rest_.size() < 4 || !IsDigit(rest_, 0)) return CannotParse(rest_, "2006");
  int year = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!IsDigit(rest_, i)) return CannotParse(rest_, "2006");
    year = year * 10 + (rest_[i] - '0');
  }
  rest_.remove_prefix(4);

  if (!Skip('-')) return CannotParse(rest_, "-");
  std::string_view hold = rest_;
  auto month = GetNum(rest_, true);
  if (!month) return CannotParse(hold, "01");
  if (*month < 1 || *month > 12) return OutOfRange("month");

  if (!Skip('-')) return CannotParse(rest_, "-");
  hold = rest_;
  auto day = GetNum(rest_, true);  // checked against the month once everything is read
  if (!day) return CannotParse(hold, "02");

  if (!Skip('T')) return CannotParse(rest_, "T");
  hold = rest_;
  // The hour alone may have a single digit: "T9:05:00Z" is read as 09:05.
  auto hour = GetNum(rest_, false);
  if (!hour) return CannotParse(hold, "15");
  if (*hour >= 24) return OutOfRange("hour");

  if (!Skip(':')) return CannotParse(rest_, ":");
  hold = rest_;
  auto minute = GetNum(rest_, true);
  if (!minute) return CannotParse(hold, "04");
  if (*minute >= 60) return OutOfRange("minute");

  if (!Skip(':')) return CannotParse(rest_, ":");
  hold = rest_;
  auto second = GetNum(rest_, true);
  if (!second) return CannotParse(hold, "05");
  // A leap second written as 23:59:60 is refused too.
  if (*second >= 60) return OutOfRange("second");

  std::int64_t micros = 0;
  // A separator counts only with a digit after it. In "05.Z" the dot stays unread and the zone
  // check below refuses it.
  if (rest_.size() >= 2 && (rest_[0] == '.' || rest_[0] == ',') && IsDigit(rest_, 1)) {
    std::size_t n = 1;
    int scale = 100000;
    for (; IsDigit(rest_, n); ++n) {
      // ".25" adds 200000 and 50000. After six digits scale reaches 0, and further digits are
      // consumed without being counted.
      if (scale > 0) {
        micros += (rest_[n] - '0') * scale;
        scale /= 10;
      }
    }
    rest_.remove_prefix(n);
  }

  std::int32_t offset = 0;
  // Needed because the six characters of the offset are removed before they are checked, while the
  // error has to quote them from the sign on.
  hold = rest_;
  if (!Skip('Z')) {
    if (rest_.size() < 6 || rest_[3] != ':') return CannotParse(hold, "Z07:00");
    const char sign = rest_[0];
    std::string_view hh = rest_.substr(1, 2);
    std::string_view mm = rest_.substr(4, 2);
    rest_.remove_prefix(6);
    auto oh = GetNum(hh, true);
    auto om = oh ? GetNum(mm, true) : std::nullopt;
    // A range failure is reported before a bad sign: the later check wins.
    const char* range = nullptr;
    if (oh && *oh >= 24) range = "time zone offset hour";
    if (om && *om >= 60) range = "time zone offset minute";
    if (range != nullptr) return OutOfRange(range);
    if (!oh || !om || (sign != '+' && sign != '-')) return CannotParse(hold, "Z07:00");
    // "-05:30" gives (5 * 60 + 30) * 60 * -1 = -19800 seconds east of UTC.
    offset = (*oh * 60 + *om) * 60 * (sign == '-' ? -1 : 1);
  }

  if (!rest_.empty()) return Failed(": extra text: " + Quote(rest_));
  // The month was checked above, as DaysInMonth indexes a table with it. Day 29 of February passes
  // for 2024 and fails for 2023.
  if (*day < 1 || *day > detail::DaysInMonth(year, *month)) return OutOfRange("day");

  // The written time is local, so the offset is subtracted to reach UTC: 1970-01-01T02:00:00+02:00
  // is 7200 - 7200 = 0.
  const std::int64_t local = detail::DaysFromCivil(year, *month, *day) * detail::kSecondsPerDay +
                             *hour * 3600 + *minute * 60 + *second;
  const Instant instant{std::chrono::seconds{local - offset} + std::chrono::microseconds{micros}};
  // "+00:00" and "-00:00" end up in the same zone as "Z".
  return Time{instant, offset == 0 ? Zone::utc() : Zone::fixed(offset)};
}

}  // namespace

Result<Time> ParseRFC3339(std::string_view text) {
  return Parser(text).Run();
}

// Leaves a day free at each end of the years 1 to 9999. With an offset below 24 hours the local
// date then stays within those years: the first instant allowed, seen at -23:59, is 0001-01-01
// 00:01.
bool ShownInEveryZone(const Instant& t) {
  using std::chrono::seconds;
  constexpr seconds kFrom{detail::DaysFromCivil(1, 1, 2) * detail::kSecondsPerDay};
  constexpr seconds kUntil{detail::DaysFromCivil(9999, 12, 31) * detail::kSecondsPerDay};
  return t >= Instant{kFrom} && t < Instant{kUntil};
}

Result<Time> ParseShownRFC3339(std::string_view text) {
  auto t = ParseRFC3339(text);
  // The instant is tested, not the date as written: 0001-01-02T01:00:00+02:00 falls on January 1
  // in UTC and is refused. A parse error skips this test and is returned as it is.
  if (t && !ShownInEveryZone(t->instant)) {
    return fail(Error::other("parsing time " + Quote(text) + ": date out of range (" + std::string(kShownRange) +
                             ")"));
  }
  return t;
}

}  // namespace nookery::tz

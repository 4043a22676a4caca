// TZif footers: reading them out of the file and evaluating their POSIX TZ rule.
#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "timezone/detail.hpp"

namespace nookery::tz::detail {
namespace {

// A cursor over the rule text that moves forward only. A failed read may leave it part-way through
// an element, so the caller has to give up on the whole text rather than try another reading.
class RuleReader {
 public:
  explicit RuleReader(std::string_view s) : s_(s) {}

  bool AtEnd() const { return pos_ == s_.size(); }
  bool Take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  // "<+0530>" or at least three letters.
  bool Name() {
    if (Take('<')) {
      // The characters between the brackets are not checked, but an empty "<>" or a missing '>' is
      // refused.
      const std::size_t close = s_.find('>', pos_);
      if (close == std::string_view::npos || close == pos_) return false;
      pos_ = close + 1;
      return true;
    }
    const std::size_t begin = pos_;
    while (pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return pos_ - begin >= 3;
  }

  // Stops after four digits, so v stays at or below 9999 and cannot overflow. A fifth digit is
  // left for the next check to trip over. An hour written "0530" reads as 530 and fails the limit
  // of 167.
  std::optional<int> Number(int max) {
    const std::size_t begin = pos_;
    int v = 0;
    while (pos_ < s_.size() && pos_ - begin < 4 && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
      v = v * 10 + (s_[pos_++] - '0');
    }
    if (pos_ == begin || v > max) return std::nullopt;
    return v;
  }

  // [+-]hh[:mm[:ss]] in seconds; hours up to 167 as RFC 8536 allows for rule times.
  std::optional<std::int32_t> Duration() {
    int sign = 1;
    if (Take('-')) {
      sign = -1;
    } else {
      Take('+');
    }
    auto h = Number(167);
    if (!h) return std::nullopt;
    std::int32_t total = *h * 3600;
    if (Take(':')) {
      auto m = Number(59);
      if (!m) return std::nullopt;
      total += *m * 60;
      if (Take(':')) {
        auto sec = Number(59);
        if (!sec) return std::nullopt;
        total += *sec;
      }
    }
    // The sign covers the minutes and seconds too: "-1:30" gives -(3600 + 1800) = -5400.
    return sign * total;
  }

  // Reads one changeover day with its optional "/time"; without that part the 7200 set by
  // RuleDate, 02:00, stays.
  std::optional<RuleDate> Date() {
    RuleDate r;
    if (Take('J')) {
      auto n = Number(365);
      if (!n || *n < 1) return std::nullopt;
      r.kind = RuleDate::Kind::Julian1;
      r.day = *n;
    } else if (Take('M')) {
      auto m = Number(12);
      // DaysInMonth indexes its table with the month, so 0 must not get through.
      if (!m || *m < 1 || !Take('.')) return std::nullopt;
      auto w = Number(5);
      if (!w || *w < 1 || !Take('.')) return std::nullopt;
      auto d = Number(6);
      if (!d) return std::nullopt;
      r.kind = RuleDate::Kind::MonthWeek;
      r.month = *m;
      r.week = *w;
      r.day = *d;
    } else {
      auto n = Number(365);
      if (!n) return std::nullopt;
      r.kind = RuleDate::Kind::Julian0;
      r.day = *n;
    }
    if (Take('/')) {
      auto t = Duration();
      if (!t) return std::nullopt;
      r.time = *t;
    }
    return r;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Each byte goes through unsigned char first, since a signed char of 0x80 or more would spread its
// sign over the higher bits. The caller makes sure that four bytes are there.
std::uint32_t Be32(std::string_view b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(b[at + 3])};
}

std::int64_t Be64(std::string_view b, std::size_t at) {
  return static_cast<std::int64_t>((std::uint64_t{Be32(b, at)} << 32) | Be32(b, at + 4));
}

constexpr std::size_t kHeaderSize = 44;

// Held in 64 bits so that DataSize can multiply and add 32-bit counts from the file without
// wrapping, which its callers' bounds checks rely on.
struct Counts {
  std::uint64_t isut, isstd, leap, time, type, chars;
};

std::optional<Counts> ReadHeader(std::string_view b, std::size_t at) {
  if (b.size() < at + kHeaderSize || b.substr(at, 4) != "TZif") return std::nullopt;
  Counts c{Be32(b, at + 20), Be32(b, at + 24), Be32(b, at + 28),
           Be32(b, at + 32), Be32(b, at + 36), Be32(b, at + 40)};
  if (c.type == 0 || c.chars == 0) return std::nullopt;
  return c;
}

// Bytes after a header: each transition takes its time plus a one-byte type index, each type six
// bytes, each leap second its time plus four. One type and four characters alone make 10.
std::uint64_t DataSize(const Counts& c, std::uint64_t timeSize) {
  return c.time * timeSize + c.time + c.type * 6 + c.chars + c.leap * (timeSize + 4) + c.isstd + c.isut;
}

}  // namespace

std::int64_t RuleDate::DayIn(std::int64_t y) const {
  const std::int64_t jan1 = DaysFromCivil(y, 1, 1);
  switch (kind) {
    case Kind::Julian1:  // February 29 is never counted
      // J60 is March 1 in every year. In a leap year jan1 + 59 is February 29, hence the extra day
      // from 60 on.
      return jan1 + day - 1 + (IsLeap(y) && day >= 60 ? 1 : 0);
    case Kind::Julian0:
      return jan1 + day;
    case Kind::MonthWeek:
      break;
  }
  const std::int64_t first = DaysFromCivil(y, month, 1);
  // Steps from the 1st to the first wanted weekday, then on by whole weeks. M3.2.0 in 2024: March
  // 1 is a Friday (5), (0 - 5 + 7) % 7 = 2 gives March 3, and one week more March 10.
  std::int64_t d = first + (day - WeekdayFromDays(first) + 7) % 7 + 7 * (week - 1);
  while (d >= first + DaysInMonth(y, month)) d -= 7;  // week 5 means the last one
  return d;
}

OffsetSpan PosixRule::SpanAt(std::int64_t utcSeconds) const {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (!hasDst) return {stdOffset, kMin, kMax};
  const std::int64_t year = CivilFromDays(FloorDiv(utcSeconds + stdOffset, kSecondsPerDay)).year;
  // The latest transition not after the instant decides; neighbouring years cover rules whose
  // times fall across a year boundary. A start and an end at the same instant mean summer all year.
  std::int64_t best = kMin, next = kMax;
  bool bestDst = false;
  for (std::int64_t y = year - 1; y <= year + 1; ++y) {
    // Each changeover is written in the local time that holds just before it, so the start
    // subtracts the standard offset and the end the summer one. With offsets -18000 and -14400,
    // 02:00 becomes 07:00 UTC in spring and 06:00 UTC in autumn.
    const std::int64_t begins = start.DayIn(y) * kSecondsPerDay + start.time - stdOffset;
    const std::int64_t ends = end.DayIn(y) * kSecondsPerDay + end.time - dstOffset;
    const std::array<std::pair<std::int64_t, bool>, 2> candidates{{{ends, false}, {begins, true}}};
    for (const auto& [at, dst] : candidates) {
      if (at > utcSeconds) {
        next = std::min(next, at);
      } else if (at > best || (at == best && dst)) {
        best = at;
        bestDst = dst;
      }
    }
  }
  // Up to the next candidate, and within the year the candidates were taken from, every instant
  // finds the same latest transition.
  const std::int64_t yearFrom = DaysFromCivil(year, 1, 1) * kSecondsPerDay - stdOffset;
  // The year bounds use stdOffset, as the choice of year did, so the instant lies within them. A
  // winter that runs over New Year is therefore returned as two spans.
  const std::int64_t yearTo = DaysFromCivil(year + 1, 1, 1) * kSecondsPerDay - stdOffset;
  return {bestDst ? dstOffset : stdOffset, std::max(best, yearFrom), std::min(next, yearTo)};
}

std::optional<PosixRule> ParsePosixRule(std::string_view text) {
  RuleReader r(text);
  PosixRule rule;
  if (!r.Name()) return std::nullopt;
  auto stdOff = r.Duration();
  if (!stdOff || *stdOff > 24 * 3600 || *stdOff < -24 * 3600) return std::nullopt;
  // "IST-5:30" reads as -19800 and is stored as 19800, east of UTC.
  rule.stdOffset = -*stdOff;  // POSIX counts west of Greenwich as positive
  if (r.AtEnd()) return rule;

  if (!r.Name()) return std::nullopt;
  rule.hasDst = true;
  rule.dstOffset = rule.stdOffset + 3600;
  // Only looks at the comma, which is consumed further down; a summer name followed directly by it
  // keeps the default of one hour ahead.
  if (!r.AtEnd() && !r.Peek(',')) {
    auto dstOff = r.Duration();
    if (!dstOff || *dstOff > 24 * 3600 || *dstOff < -24 * 3600) return std::nullopt;
    rule.dstOffset = -*dstOff;
  }
  if (r.AtEnd()) {
    // No rule given: the US rules, as other readers of TZ strings assume.
    rule.start = {RuleDate::Kind::MonthWeek, 0, 2, 3, 7200};
    // Field order is kind, weekday, week, month, time: the first Sunday of November at 02:00.
    rule.end = {RuleDate::Kind::MonthWeek, 0, 1, 11, 7200};
    return rule;
  }
  if (!r.Take(',')) return std::nullopt;
  auto start = r.Date();
  if (!start || !r.Take(',')) return std::nullopt;
  auto end = r.Date();
  if (!end || !r.AtEnd()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  return rule;
}

std::optional<TzifTail> ReadTzifTail(std::string_view b) {
  auto v1 = ReadHeader(b, 0);
  if (!v1) return std::nullopt;
  // The first block is measured even in newer files, because the second header starts right where
  // it ends.
  const std::uint64_t v1End = kHeaderSize + DataSize(*v1, 4);
  if (v1End > b.size()) return std::nullopt;

  TzifTail tail;
  if (b[4] == '\0') {  // version 1: 32-bit table, no footer
    if (v1->time > 0) {
      // Going through int32_t keeps the sign, so a transition before 1970 comes out negative.
      tail.lastTransition = static_cast<std::int32_t>(Be32(b, kHeaderSize + (v1->time - 1) * 4));
    }
    return tail;
  }

  auto v2 = ReadHeader(b, v1End);
  if (!v2) return std::nullopt;
  const std::uint64_t dataAt = v1End + kHeaderSize;
  const std::uint64_t footerAt = dataAt + DataSize(*v2, 8);
  // The footer's opening newline must sit exactly after the second block. This also proves that
  // the 64-bit table read below lies inside the bytes.
  if (footerAt >= b.size() || b[footerAt] != '\n') return std::nullopt;
  const std::size_t footerEnd = b.find('\n', footerAt + 1);
  if (footerEnd == std::string_view::npos) return std::nullopt;
  if (v2->time > 0) tail.lastTransition = Be64(b, dataAt + (v2->time - 1) * 8);
  // Two newlines in a row give an empty footer, for which ParsePosixRule returns nullopt because
  // it finds no name.
  tail.footer = std::string(b.substr(footerAt + 1, footerEnd - footerAt - 1));
  return tail;
}

}  // namespace nookery::tz::detail

/*
 * Does the calendar arithmetic of reminders without touching storage or the system clock; the
 * current time is passed in. An instant is split by WallOf into a local date and a second of the
 * day, the date is moved by whole days or months, and InstantOf joins the two again. A reminder at
 * 09:00 so stays at 09:00 local time when the zone's offset changes in between.
 */
#include "inventory/repeat.hpp"

#include <date/date.h>

#include <algorithm>

#include "timezone/detail.hpp"
#include "timezone/local.hpp"

namespace nookery::inventory {
namespace {

using date::days;
using date::sys_days;
using date::year_month_day;

constexpr std::int64_t kDay = tz::detail::kSecondsPerDay;

struct Wall {
  year_month_day date;
  std::int64_t secondOfDay;
};

Wall WallOf(const Zone& zone, const Instant& t) {
  const std::int64_t local = tz::LocalSeconds(zone, t);
  // Rounding down keeps secondOfDay from going negative before 1970: local second -1 is day -1,
  // second 86399.
  const std::int64_t d = tz::detail::FloorDiv(local, kDay);
  return {year_month_day{sys_days{days{d}}}, local - d * kDay};
}

Instant InstantOf(const Zone& zone, const year_month_day& date, std::int64_t secondOfDay) {
  const std::int64_t d = sys_days{date}.time_since_epoch().count();
  return tz::FromLocal(zone, d * kDay + secondOfDay);
}

// The anchor day in the month, or the month's last day when it is shorter.
year_month_day OnDay(date::year y, date::month m, int anchorDay) {
  const unsigned last = static_cast<unsigned>((y / m / date::last).day());
  return y / m / date::day{std::min(static_cast<unsigned>(anchorDay), last)};
}

// Days and weeks count on from the date itself. Months and years take the day from the anchor
// instead, not from the date: November 2024 plus 3 months with anchor 31 is 28 February 2025.
year_month_day AddPeriods(const year_month_day& from, const RepeatRule& rule, std::int64_t steps) {
  const std::int64_t n = rule.every * steps;
  switch (rule.unit) {
    case RepeatUnit::Day:
      return year_month_day{sys_days{from} + days{n}};
    case RepeatUnit::Week:
      return year_month_day{sys_days{from} + days{7 * n}};
    case RepeatUnit::Month: {
      const date::year_month ym = from.year() / from.month() + date::months{n};
      return OnDay(ym.year(), ym.month(), rule.anchorDay);
    }
    case RepeatUnit::Year:
      return OnDay(from.year() + date::years{n}, from.month(), rule.anchorDay);
  }
  return from;
}

}  // namespace

std::optional<RepeatUnit> ParseRepeatUnit(std::string_view text) {
  if (text == "day") return RepeatUnit::Day;
  if (text == "week") return RepeatUnit::Week;
  if (text == "month") return RepeatUnit::Month;
  if (text == "year") return RepeatUnit::Year;
  return std::nullopt;
}

std::string_view RepeatUnitName(RepeatUnit unit) {
  switch (unit) {
    case RepeatUnit::Day:
      return "day";
    case RepeatUnit::Week:
      return "week";
    case RepeatUnit::Month:
      return "month";
    case RepeatUnit::Year:
      return "year";
  }
  return "day";
}

int LocalDay(const Zone& zone, const Instant& t) {
  return static_cast<int>(static_cast<unsigned>(WallOf(zone, t).date.day()));
}

int AnchorFor(const Zone& zone, const Instant& date, int anchorDay) {
  const year_month_day d = WallOf(zone, date).date;
  const int day = static_cast<int>(static_cast<unsigned>(d.day()));
  // An anchor outside 1 to 31 is replaced by the date's own day, since OnDay caps the day from
  // above but not from below.
  if (anchorDay < 1 || anchorDay > 31) return day;
  return OnDay(d.year(), d.month(), anchorDay) == d ? anchorDay : day;
}

Instant Advance(const Zone& zone, const Instant& from, const RepeatRule& rule, std::int64_t steps) {
  const Wall w = WallOf(zone, from);
  return InstantOf(zone, AddPeriods(w.date, rule, steps), w.secondOfDay);
}

Instant NextAfterDone(const Zone& zone, const Instant& due, const RepeatRule& rule, const Instant& doneAt) {
  if (rule.fromDone) {
    const Wall doneDay = WallOf(zone, doneAt);
    const Wall at = WallOf(zone, due);
    RepeatRule fromDay = rule;
    // The anchor is replaced by the day it was done, so a monthly reminder done on the 10th comes
    // back on the 10th, whatever day it was due.
    fromDay.anchorDay = static_cast<int>(static_cast<unsigned>(doneDay.date.day()));
    return InstantOf(zone, AddPeriods(doneDay.date, fromDay, 1), at.secondOfDay);
  }
  // Counted from the reminder's own first date each time, so that the anchor day holds: a
  // reminder done late skips the dates it missed. The number of periods is found by a guess from
  // the average length of a period, then corrected by stepping.
  const Wall start = WallOf(zone, due);
  auto at = [&](std::int64_t k) {
    return InstantOf(zone, AddPeriods(start.date, rule, k), start.secondOfDay);
  };
  std::int64_t k = 1;
  if (at(k) <= doneAt) {
    // Indexed by RepeatUnit, so the order must match the enum. The month is a twelfth of the year:
    // 31556952 / 12 = 2629746.
    constexpr std::int64_t kPeriodSeconds[] = {kDay, 7 * kDay, 2629746, 31556952};
    const std::int64_t period = kPeriodSeconds[static_cast<int>(rule.unit)] * rule.every;
    const auto gap = std::chrono::duration_cast<std::chrono::seconds>(doneAt - due).count();
    // Monthly with anchor 31, due 31 January 2025 and done 2 May at the same hour: the gap is 91
    // days, the guess 2. 31 March and 30 April are not after doneAt, so k rises to 4, 31 May. The
    // rule's every must be at least 1, as it is part of the divisor.
    k = std::max<std::int64_t>(1, gap / period);
    while (k > 1 && at(k - 1) > doneAt) --k;
    while (at(k) <= doneAt) ++k;
  }
  return at(k);
}

Instant Snoozed(const Zone& zone, const Instant& due, std::int64_t days, const Instant& now) {
  const Wall own = WallOf(zone, due);
  const Wall today = WallOf(zone, now);
  // Compares local dates, not times. Due 10 May and snoozed one day on 14 May gives 15 May; due 20
  // May gives 21 May.
  const year_month_day base = std::max(sys_days{own.date}, sys_days{today.date});
  return InstantOf(zone, year_month_day{sys_days{base} + date::days{days}}, own.secondOfDay);
}

}  // namespace nookery::inventory

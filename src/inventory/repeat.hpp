#pragma once
// When a repeating reminder comes back, and where a snoozed one goes, counted on the wall clock
// of a zone: the reminder keeps its time of day, and a month keeps its day where it has one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace nookery::inventory {

enum class RepeatUnit { Day, Week, Month, Year };

// "day", "week", "month", "year".
std::optional<RepeatUnit> ParseRepeatUnit(std::string_view text);
std::string_view RepeatUnitName(RepeatUnit unit);

struct RepeatRule {
  std::int64_t every = 1;  // 1 to kMaxEvery
  RepeatUnit unit = RepeatUnit::Month;
  bool fromDone = false;  // counted from when it was last done, not from its own date
  // The day of the month it falls on where the month has it (31 in January, so 28/29 February
  // and then 31 March again); 1 to 31.
  int anchorDay = 1;
};

inline constexpr std::int64_t kMaxEvery = 1000;

// The day of the month of the instant on the zone's clock.
int LocalDay(const Zone& zone, const Instant& t);

// The anchor day that a rule keeps for a reminder now dated `date`: the rule's own while the date
// is that day or the last day of a shorter month, else the date's day (the date was moved since).
int AnchorFor(const Zone& zone, const Instant& date, int anchorDay);

// The date `steps` rule periods after `from`, at from's time of day on the zone's clock.
Instant Advance(const Zone& zone, const Instant& from, const RepeatRule& rule, std::int64_t steps = 1);

// Where a repeating reminder dated `due` goes once done at `doneAt`: one period after its own
// date, and on until that lies after doneAt; or, counted from when it was done, one period after
// the day it was done, at the reminder's time of day.
Instant NextAfterDone(const Zone& zone, const Instant& due, const RepeatRule& rule, const Instant& doneAt);

// A reminder dated `due`, snoozed `days` days at `now`: that many days after its own day, or
// after today when it is already due, at its own time of day.
Instant Snoozed(const Zone& zone, const Instant& due, std::int64_t days, const Instant& now);

}  // namespace nookery::inventory

#pragma once
// The reminder workflows beside the one-date reminder: repeats, done, snooze, and what is coming
// with the path of each thing's place.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/time.hpp"
#include "inventory/repeat.hpp"
#include "models/reminder.hpp"

namespace nookery {
class ReminderRepository;
}

namespace nookery::inventory {

// A reminder with its repeat and when it was done, latest first.
struct ReminderView {
  std::int64_t ThingID = 0;
  Time NotificationDate;
  std::optional<ReminderRepeat> Repeat;
  std::vector<ReminderDone> Done;
};

// A coming reminder and the places from the top down to where its thing lies.
struct ComingItem {
  ComingReminder Reminder;
  std::vector<PlaceStep> Path;
};

// What done did: the time it was recorded, and the reminder moved on (none for a one-time
// reminder, which is gone).
struct DoneOutcome {
  Time DoneAt;
  std::optional<ReminderView> Next;
};

// The most reminders one list of what is coming holds.
inline constexpr std::int64_t kComingLimit = 1000;

// The rule of a stored repeat; nullopt for a unit this release does not know.
std::optional<RepeatRule> RuleOf(const ReminderRepeat& repeat);

// The path of each reminder's place, top first, from the places and those above them.
std::vector<ComingItem> WithPaths(std::vector<ComingReminder> reminders,
                                  const std::vector<PlaceStep>& places);

// " / " between the titles.
std::string PathText(const std::vector<PlaceStep>& path);

class Reminders {
 public:
  explicit Reminders(const ReminderRepository& store) : store_(store) {}

  // Error::noRows when the thing has no reminder.
  Result<ReminderView> Get(std::int64_t thingId) const;
  // Dated in [from, to), from absent: every one due before to.
  Result<std::vector<ComingItem>> Coming(const std::optional<Instant>& from, const Instant& to) const;
  // Every reminder with its path (the calendar feed).
  Result<std::vector<ComingItem>> All() const;

  // Makes the reminder repeat; its wall-clock time is counted in zone (zoneName is what is kept).
  // The anchor day is the reminder's day in that zone.
  Result<ReminderView> SetRepeat(std::int64_t thingId, const RepeatRule& rule, const Zone& zone,
                                 const std::string& zoneName) const;
  Status ClearRepeat(std::int64_t thingId) const;
  // zone: the client's, when it names one; else the one the repeat keeps.
  Result<DoneOutcome> Done(std::int64_t thingId, const std::optional<Zone>& zone) const;
  Result<ReminderView> Snooze(std::int64_t thingId, std::int64_t days, const std::optional<Zone>& zone) const;

 private:
  const ReminderRepository& store_;
};

}  // namespace nookery::inventory

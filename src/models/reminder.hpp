#pragma once
// Rows beside a reminder: its repeat, when it was done, and how accounts are told of reminders.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "models/place.hpp"

namespace nookery {

// One row of "reminder_repeat".
struct ReminderRepeat {
  std::int64_t ThingID = 0;
  std::int64_t Every = 1;
  std::string Unit;  // "day", "week", "month", "year"
  bool FromDone = false;
  int AnchorDay = 1;
  std::string Zone;  // the zone name its wall-clock time is counted in
};

// A reminder as the lists of what is coming show it: the thing, where it lies, its repeat.
struct ComingReminder {
  std::int64_t ThingID = 0;
  std::string ThingTitle;
  std::int64_t PlaceID = 0;  // 0 when the thing has no placement
  Time NotificationDate;
  Time UpdatedAt;
  std::optional<ReminderRepeat> Repeat;
};

// One row of "reminder_done".
struct ReminderDone {
  Time DoneAt;
  Time DueAt;
};

// One row of "reminder_mail": an account's daily digest.
struct ReminderMail {
  std::int64_t UserID = 0;
  std::string Email;
  int Minute = 0;  // of the day, on the zone's clock
  std::string Zone;
};

}  // namespace nookery

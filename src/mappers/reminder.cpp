/*
 * Turns reminders, their repeats, their completions and the list of coming ones into answer
 * records. Times go through a displayer built from the caller's zone. The completion mapper nests
 * a whole reminder by calling the reminder mapper, and both reminder shapes share the repeat
 * mapper. A missing repeat or next reminder stays nullopt, and lists keep their input order.
 */
#include "mappers/reminder.hpp"

#include "timezone/zone.hpp"

namespace nookery::mappers {

dto::ReminderRepeatResponse ConvertToReminderRepeatResponseDTO(const ReminderRepeat& repeat) {
  // The row's ThingID, AnchorDay and Zone stay out of the answer.
  return dto::ReminderRepeatResponse{repeat.Every, repeat.Unit, repeat.FromDone ? "done" : "date"};
}

dto::ReminderResponse ConvertToReminderResponseDTO(const inventory::ReminderView& view, const Zone& zone) {
  tz::Displayer shown(zone);
  dto::ReminderResponse out{.ThingID = view.ThingID,
                            .NotificationDate = shown(view.NotificationDate),
                            .Repeat = std::nullopt,
                            .Done = {}};
  if (view.Repeat) out.Repeat = ConvertToReminderRepeatResponseDTO(*view.Repeat);
  out.Done.reserve(view.Done.size());
  for (const auto& d : view.Done) out.Done.push_back({shown(d.DoneAt), shown(d.DueAt)});
  return out;
}

dto::ReminderDoneResponse ConvertToReminderDoneResponseDTO(const inventory::DoneOutcome& done,
                                                           const Zone& zone) {
  tz::Displayer shown(zone);
  dto::ReminderDoneResponse out{.DoneAt = shown(done.DoneAt), .Reminder = std::nullopt};
  // Without a next reminder the field stays nullopt, and DoneAt alone is answered.
  if (done.Next) out.Reminder = ConvertToReminderResponseDTO(*done.Next, zone);
  return out;
}

dto::ComingRemindersResponse ConvertToComingRemindersResponseDTO(
    const std::vector<inventory::ComingItem>& items, const Zone& zone, const Instant& now) {
  tz::Displayer shown(zone);
  dto::ComingRemindersResponse out;
  out.Reminders.reserve(items.size());
  for (const auto& item : items) {
    const ComingReminder& r = item.Reminder;
    // Overdue compares instants, so the display zone has no say in it. The test is strict: with
    // now at 12:00:00, a reminder for 11:59:59 is overdue and one for 12:00:00 is not.
    dto::ComingReminderResponse c{.ThingID = r.ThingID,
                                  .ThingTitle = r.ThingTitle,
                                  .PlaceID = r.PlaceID,
                                  .PlacePath = {},
                                  .NotificationDate = shown(r.NotificationDate),
                                  .Overdue = r.NotificationDate.instant < now,
                                  .Repeat = std::nullopt};
    c.PlacePath.reserve(item.Path.size());
    for (const auto& p : item.Path) c.PlacePath.push_back({p.ID, p.Title});
    if (r.Repeat) c.Repeat = ConvertToReminderRepeatResponseDTO(*r.Repeat);
    // Moved, as c is rebuilt for the next item.
    out.Reminders.push_back(std::move(c));
  }
  return out;
}

}  // namespace nookery::mappers

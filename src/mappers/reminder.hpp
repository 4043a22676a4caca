#pragma once
// Repeating reminders and what is coming, as answer records in the client's zone.
#include <vector>

#include "core/time.hpp"
#include "dto/reminder.hpp"
#include "inventory/reminders.hpp"

namespace nookery::mappers {

dto::ReminderRepeatResponse ConvertToReminderRepeatResponseDTO(const ReminderRepeat& repeat);
dto::ReminderResponse ConvertToReminderResponseDTO(const inventory::ReminderView& view, const Zone& zone);
dto::ReminderDoneResponse ConvertToReminderDoneResponseDTO(const inventory::DoneOutcome& done,
                                                           const Zone& zone);
// overdue: dated before now.
dto::ComingRemindersResponse ConvertToComingRemindersResponseDTO(
    const std::vector<inventory::ComingItem>& items, const Zone& zone, const Instant& now);

}  // namespace nookery::mappers

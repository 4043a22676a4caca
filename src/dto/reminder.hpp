#pragma once
// Request and answer records of repeating reminders, what is coming, and their delivery, with
// their field tables.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dto/find.hpp"
#include "dto/record.hpp"
#include "timezone/display_text.hpp"

namespace nookery::dto {

struct ReminderRepeatRequest {
  std::int64_t Every = 0;           // 1 to 1000
  std::string Unit;                 // "day", "week", "month", "year"
  std::optional<std::string> From;  // "date" (the default) or "done"
  static constexpr std::string_view Name = "ReminderRepeatRequest";
  template <class V>
  static void Fields(V& v) {
    v("Every", "every", &ReminderRepeatRequest::Every, Required);
    v("Unit", "unit", &ReminderRepeatRequest::Unit, Required);
    v("From", "from", &ReminderRepeatRequest::From);
  }
};

struct SnoozeReminderRequest {
  std::int64_t Days = 0;  // 1 to 366
  static constexpr std::string_view Name = "SnoozeReminderRequest";
  template <class V>
  static void Fields(V& v) {
    v("Days", "days", &SnoozeReminderRequest::Days, Required);
  }
};

struct ReminderRepeatResponse {
  std::int64_t Every = 0;
  std::string Unit;
  std::string From;  // "date" or "done"
  static constexpr std::string_view Name = "ReminderRepeatResponse";
  template <class V>
  static void Fields(V& v) {
    v("Every", "every", &ReminderRepeatResponse::Every);
    v("Unit", "unit", &ReminderRepeatResponse::Unit);
    v("From", "from", &ReminderRepeatResponse::From);
  }
};

struct ReminderDoneTimeResponse {
  tz::DisplayText DoneAt;
  tz::DisplayText DueAt;  // the date it was due when it was done
  static constexpr std::string_view Name = "ReminderDoneTimeResponse";
  template <class V>
  static void Fields(V& v) {
    v("DoneAt", "done_at", &ReminderDoneTimeResponse::DoneAt);
    v("DueAt", "due_at", &ReminderDoneTimeResponse::DueAt);
  }
};

struct ReminderResponse {
  std::int64_t ThingID = 0;
  tz::DisplayText NotificationDate;
  std::optional<ReminderRepeatResponse> Repeat;  // null for a one-time reminder
  std::vector<ReminderDoneTimeResponse> Done;    // latest first, at most 20
  static constexpr std::string_view Name = "ReminderResponse";
  template <class V>
  static void Fields(V& v) {
    v("ThingID", "thing_id", &ReminderResponse::ThingID);
    v("NotificationDate", "notification_date", &ReminderResponse::NotificationDate);
    v("Repeat", "repeat", &ReminderResponse::Repeat);
    v("Done", "done", &ReminderResponse::Done);
  }
};

struct ReminderDoneResponse {
  tz::DisplayText DoneAt;
  std::optional<ReminderResponse> Reminder;  // null: a one-time reminder, now gone
  static constexpr std::string_view Name = "ReminderDoneResponse";
  template <class V>
  static void Fields(V& v) {
    v("DoneAt", "done_at", &ReminderDoneResponse::DoneAt);
    v("Reminder", "reminder", &ReminderDoneResponse::Reminder);
  }
};

struct ComingReminderResponse {
  std::int64_t ThingID = 0;
  std::string ThingTitle;
  std::int64_t PlaceID = 0;
  std::vector<PathStepResponse> PlacePath;  // top first, down to the thing's place
  tz::DisplayText NotificationDate;
  bool Overdue = false;
  std::optional<ReminderRepeatResponse> Repeat;
  static constexpr std::string_view Name = "ComingReminderResponse";
  template <class V>
  static void Fields(V& v) {
    v("ThingID", "thing_id", &ComingReminderResponse::ThingID);
    v("ThingTitle", "thing_title", &ComingReminderResponse::ThingTitle);
    v("PlaceID", "place_id", &ComingReminderResponse::PlaceID);
    v("PlacePath", "place_path", &ComingReminderResponse::PlacePath);
    v("NotificationDate", "notification_date", &ComingReminderResponse::NotificationDate);
    v("Overdue", "overdue", &ComingReminderResponse::Overdue);
    v("Repeat", "repeat", &ComingReminderResponse::Repeat);
  }
};

struct ComingRemindersResponse {
  std::vector<ComingReminderResponse> Reminders;  // earliest first; always an array
  static constexpr std::string_view Name = "ComingRemindersResponse";
  template <class V>
  static void Fields(V& v) {
    v("Reminders", "reminders", &ComingRemindersResponse::Reminders);
  }
};

struct ReminderMailRequest {
  std::string Email;
  std::string Time;                 // "HH:MM" on the zone's clock
  std::optional<std::string> Zone;  // IANA name; the Timezone header's when absent
  static constexpr std::string_view Name = "ReminderMailRequest";
  template <class V>
  static void Fields(V& v) {
    v("Email", "email", &ReminderMailRequest::Email, Required);
    v("Time", "time", &ReminderMailRequest::Time, Required);
    v("Zone", "zone", &ReminderMailRequest::Zone);
  }
};

// How the signed-in account is told of reminders.
struct ReminderDeliveryResponse {
  bool MailAvailable = false;        // the service has a mail server to send with
  std::optional<std::string> Email;  // null: no digest
  std::optional<std::string> Time;
  std::optional<std::string> Zone;
  std::optional<tz::DisplayText> CalendarSince;  // null: no calendar address
  static constexpr std::string_view Name = "ReminderDeliveryResponse";
  template <class V>
  static void Fields(V& v) {
    v("MailAvailable", "mail_available", &ReminderDeliveryResponse::MailAvailable);
    v("Email", "email", &ReminderDeliveryResponse::Email);
    v("Time", "time", &ReminderDeliveryResponse::Time);
    v("Zone", "zone", &ReminderDeliveryResponse::Zone);
    v("CalendarSince", "calendar_since", &ReminderDeliveryResponse::CalendarSince);
  }
};

// The new secret calendar address: shown once, kept by the service only as a hash.
struct ReminderCalendarResponse {
  std::string URL;
  static constexpr std::string_view Name = "ReminderCalendarResponse";
  template <class V>
  static void Fields(V& v) {
    v("URL", "url", &ReminderCalendarResponse::URL);
  }
};

}  // namespace nookery::dto

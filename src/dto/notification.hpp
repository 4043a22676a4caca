/*
 * Describes what a client sends to set or move a reminder and what it gets back, alone or in a
 * list. Each record's Fields hands a visitor the member's name, its wire key and a pointer to it,
 * so a member without a line there is neither read from a body nor written to an answer. The
 * request members are marked Required; the answer members carry no rule.
 */
#pragma once
// Request and answer records of reminders, with their field tables.
#include <cstdint>
#include <string>
#include <vector>

#include "dto/record.hpp"
#include "timezone/display_text.hpp"

namespace nookery::dto {

struct AddThingNotificationRequest {
  std::int64_t ThingID = 0;
  std::string NotificationDate;  // RFC 3339 with an offset; parsed after validation
  static constexpr std::string_view Name = "AddThingNotificationRequest";
  template <class V>
  static void Fields(V& v) {
    v("ThingID", "thing_id", &AddThingNotificationRequest::ThingID, Required);
    v("NotificationDate", "notification_date", &AddThingNotificationRequest::NotificationDate, Required);
  }
};

// Holds only the new date: the body does not say which thing's reminder is meant.
struct UpdateThingNotificationRequest {
  std::string NotificationDate;
  static constexpr std::string_view Name = "UpdateThingNotificationRequest";
  template <class V>
  static void Fields(V& v) {
    v("NotificationDate", "notification_date", &UpdateThingNotificationRequest::NotificationDate, Required);
  }
};

// The thing's id travels under "id" here, but under "thing_id" in AddThingNotificationRequest and
// ThingNotificationExtResponse, so the records are not interchangeable for a client.
struct ThingNotificationResponse {
  std::int64_t ID = 0;  // the thing's id
  tz::DisplayText NotificationDate;
  tz::DisplayText CreatedAt;
  tz::DisplayText UpdatedAt;
  static constexpr std::string_view Name = "ThingNotificationResponse";
  template <class V>
  static void Fields(V& v) {
    v("ID", "id", &ThingNotificationResponse::ID);
    v("NotificationDate", "notification_date", &ThingNotificationResponse::NotificationDate);
    v("CreatedAt", "created_at", &ThingNotificationResponse::CreatedAt);
    v("UpdatedAt", "updated_at", &ThingNotificationResponse::UpdatedAt);
  }
};

// Adds the place and both titles to the reminder, so a list can be shown without asking for each
// thing and place.
struct ThingNotificationExtResponse {
  std::int64_t ThingID = 0;
  std::int64_t PlaceID = 0;
  std::string ThingTitle;
  std::string PlaceTitle;
  tz::DisplayText NotificationDate;
  tz::DisplayText CreatedAt;
  tz::DisplayText UpdatedAt;
  static constexpr std::string_view Name = "ThingNotificationExtResponse";
  template <class V>
  static void Fields(V& v) {
    v("ThingID", "thing_id", &ThingNotificationExtResponse::ThingID);
    v("PlaceID", "place_id", &ThingNotificationExtResponse::PlaceID);
    v("ThingTitle", "thing_title", &ThingNotificationExtResponse::ThingTitle);
    v("PlaceTitle", "place_title", &ThingNotificationExtResponse::PlaceTitle);
    v("NotificationDate", "notification_date", &ThingNotificationExtResponse::NotificationDate);
    v("CreatedAt", "created_at", &ThingNotificationExtResponse::CreatedAt);
    v("UpdatedAt", "updated_at", &ThingNotificationExtResponse::UpdatedAt);
  }
};

// Wraps the list in an object, which leaves room for further keys beside "notifications".
struct ThingNotificationsExtResponse {
  std::vector<ThingNotificationExtResponse> Notifications;  // always an array
  static constexpr std::string_view Name = "ThingNotificationsExtResponse";
  template <class V>
  static void Fields(V& v) {
    v("Notifications", "notifications", &ThingNotificationsExtResponse::Notifications);
  }
};

}  // namespace nookery::dto

#pragma once
// Rows of the reminder table (thing_notification) and the due list's joined rows.
#include <cstdint>
#include <string>

#include "core/time.hpp"

namespace nookery {

// One row of "thing_notification": a thing's reminder, keyed by the thing.
struct ThingNotification {
  std::int64_t ThingID = 0;
  Time NotificationDate;
  Time CreatedAt;
  Time UpdatedAt;
};

// One due reminder with the titles of its thing and of the place where the thing lies.
struct ExtThingNotification {
  std::int64_t ThingID = 0;
  std::int64_t PlaceID = 0;  // 0 when the thing has no placement
  std::string ThingTitle;
  std::string PlaceTitle;  // empty when the thing has no placement
  Time NotificationDate;
  Time CreatedAt;
  Time UpdatedAt;
};

namespace models {
// NotificationDate keeps the offset the client wrote; the store binds it with that offset.
struct AddThingNotificationRequest {
  std::int64_t ThingID = 0;
  Time NotificationDate;
};
struct UpdateThingNotificationRequest {
  std::int64_t ThingID = 0;
  Time NotificationDate;
};
}  // namespace models

}  // namespace nookery

#pragma once
// Handlers of a thing's reminder and of the list of due reminders (/api/v1/things/notifications).
#include "http/context.hpp"

namespace nookery {
class ThingNotificationRepository;
}

namespace nookery::api {

http::Handler GetThingNotificationHandler(const ThingNotificationRepository& notifications);
http::Handler GetExpiredThingNotificationsHandler(const ThingNotificationRepository& notifications);
http::Handler AddThingNotificationHandler(const ThingNotificationRepository& notifications);
http::Handler UpdateThingNotificationHandler(const ThingNotificationRepository& notifications);
http::Handler DeleteThingNotificationHandler(const ThingNotificationRepository& notifications);

}  // namespace nookery::api

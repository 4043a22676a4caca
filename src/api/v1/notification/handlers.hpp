#pragma once
#include "http/context.hpp"

namespace nookery::api {

http::Handler GetThingNotificationHandler(ServiceProvider& sp);
http::Handler GetExpiredThingNotificationsHandler(ServiceProvider& sp);
http::Handler AddThingNotificationHandler(ServiceProvider& sp);
http::Handler UpdateThingNotificationHandler(ServiceProvider& sp);
http::Handler DeleteThingNotificationHandler(ServiceProvider& sp);

}  // namespace nookery::api

// The API route table, in matching order; paths are below the group's "/api".
#include "api/v1/auth/handlers.hpp"
#include "api/v1/image/handlers.hpp"
#include "api/v1/notification/handlers.hpp"
#include "api/v1/place/handlers.hpp"
#include "api/v1/settings/handlers.hpp"
#include "api/v1/tag/handlers.hpp"
#include "api/v1/thing/handlers.hpp"
#include "api/v1/user/handlers.hpp"
#include "http/app.hpp"

namespace nookery::http {

void registerHandlers(Router::Group& api, ServiceProvider& sp) {
  using namespace nookery::api;
  api.add("POST", "/v1/auth/login", LoginHandler(sp));
  api.add("GET", "/v1/auth/check", CheckAuthHandler(sp));
  api.add("GET", "/v1/places", GetPlacesHandler(sp));
  api.add("GET", "/v1/places/tree", GetPlaceTreeHandler(sp));
  api.add("GET", "/v1/places/:placeId<int>", GetPlaceHandler(sp));
  api.add("GET", "/v1/places/:parentPlaceId<int>/nested", GetNestedPlacesHandler(sp));
  api.add("POST", "/v1/places", AddPlaceHandler(sp));
  api.add("PUT", "/v1/places/:placeId<int>", UpdatePlaceHandler(sp));
  api.add("DELETE", "/v1/places/:placeId<int>", DeletePlaceHandler(sp));
  api.add("GET", "/v1/things/:thingId<int>", GetThingHandler(sp));
  api.add("GET", "/v1/things/search/:search", SearchThingHandler(sp));
  api.add("GET", "/v1/things/place/:placeId<int>", GetPlaceThingsHandler(sp));
  api.add("POST", "/v1/things", AddThingHandler(sp));
  api.add("PUT", "/v1/things/:thingId<int>", UpdateThingHandler(sp));
  api.add("DELETE", "/v1/things/:thingId<int>", DeleteThingHandler(sp));
  api.add("GET", "/v1/images/place/:placeId<int>", GetPlaceImagesHandler(sp));
  api.add("GET", "/v1/images/thing/:thingId<int>", GetThingImagesHandler(sp));
  api.add("POST", "/v1/images", AddImageHandler(sp));
  api.add("DELETE", "/v1/images/place/:imageId<int>", DeletePlaceImageHandler(sp));
  api.add("DELETE", "/v1/images/thing/:imageId<int>", DeleteThingImageHandler(sp));
  api.add("GET", "/v1/tags", GetTagsHandler(sp));
  api.add("GET", "/v1/tags/:tagId<int>", GetTagHandler(sp));
  api.add("GET", "/v1/tags/thing/:thingId<int>", GetThingTagsHandler(sp));
  api.add("POST", "/v1/tags", AddTagHandler(sp));
  api.add("POST", "/v1/tags/:tagId<int>/thing/:thingId<int>", AddThingTagHandler(sp));
  api.add("PUT", "/v1/tags/:tagId<int>", UpdateTagHandler(sp));
  api.add("DELETE", "/v1/tags/:tagId<int>", DeleteTagHandler(sp));
  api.add("DELETE", "/v1/tags/:tagId<int>/thing/:thingId<int>", DeleteThingTagHandler(sp));
  api.add("GET", "/v1/things/notifications/:thingId<int>", GetThingNotificationHandler(sp));
  api.add("GET", "/v1/things/notifications/expired", GetExpiredThingNotificationsHandler(sp));
  api.add("POST", "/v1/things/notifications", AddThingNotificationHandler(sp));
  api.add("PUT", "/v1/things/notifications/:thingId<int>", UpdateThingNotificationHandler(sp));
  api.add("DELETE", "/v1/things/notifications/:thingId<int>", DeleteThingNotificationHandler(sp));
  api.add("POST", "/v1/users", AddUserHandler(sp));
  api.add("PUT", "/v1/users", UpdateUserHandler(sp));
  api.add("GET", "/v1/settings", GetSettingsHandler(sp));
}

}  // namespace nookery::http

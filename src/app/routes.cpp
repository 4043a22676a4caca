// The API route table, in matching order; paths are below the group's "/api" (the fuzz targets
// and the document's tests read the table from this file). Each handler is given just the
// stores and services it uses.
#include "app/routes.hpp"

#include "api/v1/auth/handlers.hpp"
#include "api/v1/image/handlers.hpp"
#include "api/v1/notification/handlers.hpp"
#include "api/v1/place/handlers.hpp"
#include "api/v1/settings/handlers.hpp"
#include "api/v1/tag/handlers.hpp"
#include "api/v1/thing/handlers.hpp"
#include "api/v1/user/handlers.hpp"
#include "app/service_provider.hpp"
#include "http/app.hpp"

namespace nookery::api::v1 {

void Register(http::Router& router, ServiceProvider& sp) {
  const Env& env = sp.GetEnvService();
  const auto& places = sp.GetPlaceRepository();
  const auto& things = sp.GetThingRepository();
  const auto& placeThings = sp.GetPlaceThingRepository();
  const auto& tags = sp.GetTagRepository();
  const auto& thingTags = sp.GetThingTagRepository();
  const auto& notifications = sp.GetThingNotificationRepository();
  const auto& users = sp.GetUserRepository();
  const auto& placeImages = sp.GetPlaceImageRepository();
  const auto& thingImages = sp.GetThingImageRepository();
  const auto& files = sp.GetFileRepository();

  const LoginServices login{.auth = sp.GetAuthService(),
                            .users = users,
                            .throttle = sp.GetLoginThrottle(),
                            .proxies = sp.GetTrustedProxies(),
                            .revocation = sp.GetRevocationService()};
  const PlaceDeletionStores placeDeletion{.places = places,
                                          .placeImages = placeImages,
                                          .things = things,
                                          .thingImages = thingImages,
                                          .placeThings = placeThings,
                                          .thingTags = thingTags,
                                          .notifications = notifications,
                                          .files = files};
  const ThingStores thingStores{.things = things, .placeThings = placeThings, .thingTags = thingTags};
  const ThingDeletionStores thingDeletion{.things = things,
                                          .thingImages = thingImages,
                                          .placeThings = placeThings,
                                          .thingTags = thingTags,
                                          .notifications = notifications,
                                          .files = files};
  const ImageStores images{.placeImages = placeImages, .thingImages = thingImages, .files = files};
  const UploadLimits upload{.maxFiles = env.GetUploadMaxFiles(), .maxBytes = env.GetUploadMaxBytes()};
  const TagStores tagStores{.tags = tags, .thingTags = thingTags, .things = things};
  const UserServices userServices{.auth = sp.GetAuthService(), .users = users, .revocation = sp.GetRevocationService()};

  auto api = http::ApiGroup(router, sp.GetAuthService(), sp.GetRevocationService());
  using namespace nookery::api;
  api.add("POST", "/v1/auth/login", LoginHandler(login));
  api.add("GET", "/v1/auth/check", CheckAuthHandler(users));
  api.add("GET", "/v1/places", GetPlacesHandler(places));
  api.add("GET", "/v1/places/tree", GetPlaceTreeHandler(places));
  api.add("GET", "/v1/places/:placeId<int>", GetPlaceHandler(places));
  api.add("GET", "/v1/places/:parentPlaceId<int>/nested", GetNestedPlacesHandler(places));
  api.add("POST", "/v1/places", AddPlaceHandler(places));
  api.add("PUT", "/v1/places/:placeId<int>", UpdatePlaceHandler(places));
  api.add("DELETE", "/v1/places/:placeId<int>", DeletePlaceHandler(placeDeletion));
  api.add("GET", "/v1/things/:thingId<int>", GetThingHandler(thingStores));
  api.add("GET", "/v1/things/search/:search", SearchThingHandler(thingStores));
  api.add("GET", "/v1/things/place/:placeId<int>", GetPlaceThingsHandler(thingStores));
  api.add("POST", "/v1/things", AddThingHandler(thingStores));
  api.add("PUT", "/v1/things/:thingId<int>", UpdateThingHandler(thingStores));
  api.add("DELETE", "/v1/things/:thingId<int>", DeleteThingHandler(thingDeletion));
  api.add("GET", "/v1/images/place/:placeId<int>", GetPlaceImagesHandler(images));
  api.add("GET", "/v1/images/thing/:thingId<int>", GetThingImagesHandler(images));
  api.add("POST", "/v1/images", AddImageHandler(images, upload));
  api.add("DELETE", "/v1/images/place/:imageId<int>", DeletePlaceImageHandler(images));
  api.add("DELETE", "/v1/images/thing/:imageId<int>", DeleteThingImageHandler(images));
  api.add("GET", "/v1/tags", GetTagsHandler(tagStores));
  api.add("GET", "/v1/tags/:tagId<int>", GetTagHandler(tagStores));
  api.add("GET", "/v1/tags/thing/:thingId<int>", GetThingTagsHandler(tagStores));
  api.add("POST", "/v1/tags", AddTagHandler(tagStores));
  api.add("POST", "/v1/tags/:tagId<int>/thing/:thingId<int>", AddThingTagHandler(tagStores));
  api.add("PUT", "/v1/tags/:tagId<int>", UpdateTagHandler(tagStores));
  api.add("DELETE", "/v1/tags/:tagId<int>", DeleteTagHandler(tagStores));
  api.add("DELETE", "/v1/tags/:tagId<int>/thing/:thingId<int>", DeleteThingTagHandler(tagStores));
  api.add("GET", "/v1/things/notifications/:thingId<int>", GetThingNotificationHandler(notifications));
  api.add("GET", "/v1/things/notifications/expired", GetExpiredThingNotificationsHandler(notifications));
  api.add("POST", "/v1/things/notifications", AddThingNotificationHandler(notifications));
  api.add("PUT", "/v1/things/notifications/:thingId<int>", UpdateThingNotificationHandler(notifications));
  api.add("DELETE", "/v1/things/notifications/:thingId<int>", DeleteThingNotificationHandler(notifications));
  api.add("POST", "/v1/users", AddUserHandler(userServices));
  api.add("PUT", "/v1/users", UpdateUserHandler(userServices));
  api.add("GET", "/v1/settings", GetSettingsHandler(env.GetPublicURL()));
}

}  // namespace nookery::api::v1

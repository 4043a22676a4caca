// The API route table, in matching order; paths are below the group's "/api" (the fuzz targets
// and the document's tests read the table from this file). Each handler is given just the
// stores and services it uses.
#include "app/routes.hpp"

#include <charconv>
#include <cstdint>

#include "api/v1/auth/handlers.hpp"
#include "api/v1/find/handlers.hpp"
#include "api/v1/image/handlers.hpp"
#include "api/v1/notification/handlers.hpp"
#include "api/v1/place/handlers.hpp"
#include "api/v1/reminder/handlers.hpp"
#include "api/v1/settings/handlers.hpp"
#include "api/v1/stock/handlers.hpp"
#include "api/v1/tag/handlers.hpp"
#include "api/v1/thing/handlers.hpp"
#include "api/v1/user/handlers.hpp"
#include "app/service_provider.hpp"
#include "http/chain.hpp"

namespace nookery::api::v1 {
namespace {

// APP_TLS_PORT when HTTPS is served (the start has checked the three settings), else 0.
std::int64_t HTTPSPort(const Env& env) {
  // HTTPS needs certificate and key together, so either one missing gives 0 and the port setting
  // is not even read.
  if (env.GetTLSCertFile().empty() || env.GetTLSKeyFile().empty()) return 0;
  const std::string& port = env.GetAppTLSPort();
  std::int64_t n = 0;
  // from_chars stops at the first character that is no digit and reports success for what came
  // before, so the end pointer is compared too: "8443" gives 8443, while "8443x" stops at the x
  // and gives 0. An empty text, a leading space or a number too big for 64 bits gives 0 as well.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  return ec == std::errc() && end == port.data() + port.size() ? n : 0;
}

}  // namespace

// Collects references from the provider, bundles some of them into structs for the handlers, then
// opens the guarded group and adds the routes to it. The structs are locals that end with this
// call, but the services they refer to belong to sp, so sp must outlive the router's use of the
// handlers.
void Register(http::Router& router, ServiceProvider& sp) {
  const Env& env = sp.GetEnvService();
  const auto& things = sp.GetThingRepository();
  const auto& tags = sp.GetTagRepository();
  const auto& thingTags = sp.GetThingTagRepository();
  const auto& notifications = sp.GetThingNotificationRepository();
  const auto& users = sp.GetUserRepository();

  // Shared by sign-in and password change, so a wrong current password counts towards the same
  // limit as a failed sign-in.
  const LoginServices login{.auth = sp.GetAuthService(),
                            .users = users,
                            .throttle = sp.GetLoginThrottle(),
                            .proxies = sp.GetTrustedProxies(),
                            .revocation = sp.GetRevocationService()};
  const TagStores tagStores{.tags = tags, .thingTags = thingTags, .things = things};
  const UserServices userServices{
      .auth = sp.GetAuthService(), .users = users, .revocation = sp.GetRevocationService()};
  const auto& placeFlows = sp.GetPlaces();
  const auto& thingFlows = sp.GetThings();
  const auto& pictures = sp.GetPictures();
  const auto& reminders = sp.GetReminders();
  const DeliveryServices delivery{.delivery = sp.GetReminderDeliveryRepository(),
                                  .users = users,
                                  .mailer = sp.GetMailerService(),
                                  .digest = sp.GetDigest(),
                                  .publicUrl = env.GetPublicURL()};

  // The guard's Revocation comes from the same getter as the one in login and userServices. That
  // is how a Forget after a rename or a password change reaches the next token check; with a
  // separate object the guard would go on using its own remembered answer.
  auto api = http::ApiGroup(router, sp.GetAuthService(), sp.GetRevocationService());
  using namespace nookery::api;
  // The only route here added with a body limit of its own; the others leave the last argument to
  // its default.
  api.add("POST", "/v1/auth/login", LoginHandler(login), kLoginBodyLimit);
  api.add("GET", "/v1/auth/check", CheckAuthHandler(users));
  api.add("GET", "/v1/places", GetPlacesHandler(placeFlows));
  api.add("GET", "/v1/places/tree", GetPlaceTreeHandler(placeFlows));
  api.add("GET", "/v1/places/:placeId<int>", GetPlaceHandler(placeFlows));
  api.add("GET", "/v1/places/:parentPlaceId<int>/nested", GetNestedPlacesHandler(placeFlows));
  api.add("POST", "/v1/places", AddPlaceHandler(placeFlows));
  api.add("PUT", "/v1/places/:placeId<int>", UpdatePlaceHandler(placeFlows));
  api.add("DELETE", "/v1/places/:placeId<int>", DeletePlaceHandler(placeFlows));
  api.add("GET", "/v1/things/:thingId<int>", GetThingHandler(thingFlows));
  // Unlike the id segments, :search is free text, so no <int> narrows it. The rules for it are in
  // SearchText, which expects the segment as sent, still escaped.
  api.add("GET", "/v1/things/search/:search", SearchThingHandler(thingFlows));
  api.add("GET", "/v1/things/place/:placeId<int>", GetPlaceThingsHandler(thingFlows));
  api.add("POST", "/v1/things", AddThingHandler(thingFlows));
  api.add("PUT", "/v1/things/:thingId<int>", UpdateThingHandler(thingFlows));
  api.add("DELETE", "/v1/things/:thingId<int>", DeleteThingHandler(thingFlows));
  api.add("GET", "/v1/images/place/:placeId<int>", GetPlaceImagesHandler(pictures));
  api.add("GET", "/v1/images/thing/:thingId<int>", GetThingImagesHandler(pictures));
  api.add("POST", "/v1/images", AddImageHandler(pictures));
  // The id is the picture's, not the place's or the thing's. The word before it tells which of the
  // two image stores the id belongs to.
  api.add("DELETE", "/v1/images/place/:imageId<int>", DeletePlaceImageHandler(pictures));
  api.add("DELETE", "/v1/images/thing/:imageId<int>", DeleteThingImageHandler(pictures));
  api.add("GET", "/v1/tags", GetTagsHandler(tagStores));
  api.add("GET", "/v1/tags/:tagId<int>", GetTagHandler(tagStores));
  api.add("GET", "/v1/tags/thing/:thingId<int>", GetThingTagsHandler(tagStores));
  api.add("POST", "/v1/tags", AddTagHandler(tagStores));
  // The names after the colons are the ones the handler passes to paramInt, so renaming a
  // placeholder here means renaming it there too.
  api.add("POST", "/v1/tags/:tagId<int>/thing/:thingId<int>", AddThingTagHandler(tagStores));
  api.add("PUT", "/v1/tags/:tagId<int>", UpdateTagHandler(tagStores));
  api.add("DELETE", "/v1/tags/:tagId<int>", DeleteTagHandler(sp.GetTags()));
  api.add("DELETE", "/v1/tags/:tagId<int>/thing/:thingId<int>", DeleteThingTagHandler(tagStores));
  api.add("GET", "/v1/things/notifications/:thingId<int>", GetThingNotificationHandler(notifications));
  // Comes after a :thingId<int> route of the same shape, so it is the <int> that has to turn
  // "expired" away; as a plain :thingId the earlier route would take it.
  api.add("GET", "/v1/things/notifications/expired", GetExpiredThingNotificationsHandler(notifications));
  api.add("POST", "/v1/things/notifications", AddThingNotificationHandler(notifications));
  api.add("PUT", "/v1/things/notifications/:thingId<int>", UpdateThingNotificationHandler(notifications));
  api.add("DELETE", "/v1/things/notifications/:thingId<int>", DeleteThingNotificationHandler(notifications));
  api.add("POST", "/v1/users", AddUserHandler(userServices));
  // There is no id in the path: the handler finds the account by the name in the caller's token.
  api.add("PUT", "/v1/users", UpdateUserHandler(userServices));
  // Takes login rather than userServices because the handler also needs the throttle and the
  // trusted proxies, to count wrong passwords by client and name.
  api.add("PUT", "/v1/users/password", ChangePasswordHandler(login));
  // Both arguments are worked out once, at registration, so the port reported stays the same for
  // the life of the route; 0 stands for no HTTPS.
  api.add("GET", "/v1/settings", GetSettingsHandler(env.GetPublicURL(), HTTPSPort(env)));
  api.add("GET", "/v1/find", FindHandler(sp.GetFinder()));
  api.add("GET", "/v1/reminders/coming", GetComingRemindersHandler(reminders));
  api.add("GET", "/v1/reminders/delivery", GetReminderDeliveryHandler(delivery));
  api.add("PUT", "/v1/reminders/delivery/mail", PutReminderMailHandler(delivery));
  api.add("DELETE", "/v1/reminders/delivery/mail", DeleteReminderMailHandler(delivery));
  api.add("POST", "/v1/reminders/delivery/calendar", AddReminderCalendarHandler(delivery));
  api.add("DELETE", "/v1/reminders/delivery/calendar", DeleteReminderCalendarHandler(delivery));
  // A reminder is addressed by its thing's id, here and in the repeat, done and snooze routes
  // below.
  api.add("GET", "/v1/reminders/:thingId<int>", GetReminderHandler(reminders));
  api.add("PUT", "/v1/reminders/:thingId<int>/repeat", PutReminderRepeatHandler(reminders));
  api.add("DELETE", "/v1/reminders/:thingId<int>/repeat", DeleteReminderRepeatHandler(reminders));
  api.add("POST", "/v1/reminders/:thingId<int>/done", DoneReminderHandler(reminders));
  api.add("POST", "/v1/reminders/:thingId<int>/snooze", SnoozeReminderHandler(reminders));
  const auto& stocks = sp.GetStocks();
  api.add("GET", "/v1/stock/low", GetLowStocksHandler(stocks));
  api.add("GET", "/v1/stock/place/:placeId<int>", GetPlaceStocksHandler(stocks));
  api.add("GET", "/v1/stock/things/:thingId<int>", GetStockHandler(stocks));
  api.add("PUT", "/v1/stock/things/:thingId<int>", SetStockHandler(stocks));
  api.add("DELETE", "/v1/stock/things/:thingId<int>", DeleteStockHandler(stocks));
  api.add("POST", "/v1/stock/things/:thingId<int>/adjust", AdjustStockHandler(stocks));
  api.add("GET", "/v1/stock/things/:thingId<int>/changes", GetStockChangesHandler(stocks));
}

}  // namespace nookery::api::v1

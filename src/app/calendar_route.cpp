// The calendar feed's route, beside the API group: calendar apps send no bearer token, so the
// secret in the address is the key, and wrong ones are throttled like wrong passwords.
#include "api/v1/reminder/handlers.hpp"
#include "app/routes.hpp"
#include "app/service_provider.hpp"

namespace nookery::app {
namespace {

// The host of PUBLIC_URL ("home.example" of "https://home.example:8443/nookery/"), or "nookery".
std::string UidHost(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "nookery";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    rest = rest.substr(0, rest.find(']') + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  return rest.empty() ? "nookery" : std::string(rest);
}

}  // namespace

void RegisterCalendarFeed(http::Router& router, ServiceProvider& sp) {
  router.add("GET", "/calendar/:secret",
             api::GetCalendarFeedHandler({.delivery = sp.GetReminderDeliveryRepository(),
                                          .reminders = sp.GetReminders(),
                                          .throttle = sp.GetCalendarThrottle(),
                                          .proxies = sp.GetTrustedProxies(),
                                          .uidHost = UidHost(sp.GetEnvService().GetPublicURL())}));
}

}  // namespace nookery::app

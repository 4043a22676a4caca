// The calendar feed: read without a token, by the secret in its address.
#include "api/v1/reminder/handlers.hpp"
#include "auth/throttle.hpp"
#include "core/strings.hpp"
#include "inventory/calendar.hpp"
#include "inventory/reminders.hpp"
#include "repositories/reminder_delivery_repository.hpp"

namespace nookery::api {
namespace {

constexpr std::string_view kSuffix = ".ics";
constexpr std::size_t kSecretDigits = 32;
// Wrong secrets are counted for the client address alone, under one name.
constexpr std::string_view kThrottleName = "calendar";

bool IsSecret(std::string_view s) {
  if (s.size() != kSecretDigits) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Instant Now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace

http::Handler GetCalendarFeedHandler(const CalendarFeedServices& s) {
  return [s](http::Context& ctx) -> Status {
    const std::string client = http::ClientAddress(ctx, s.proxies);
    GuessThrottle& throttle = s.throttle;
    if (auto wait = throttle.RetryAfter(client, kThrottleName)) {
      ctx.res.set("Retry-After", std::to_string(*wait));
      return httpError(429, "Too Many Requests");
    }
    std::string_view name = ctx.param("secret");
    bool known = false;
    if (name.size() > kSuffix.size() && IEquals(name.substr(name.size() - kSuffix.size()), kSuffix)) {
      const std::string_view secret = name.substr(0, name.size() - kSuffix.size());
      if (IsSecret(secret)) {
        auto secrets = s.delivery.CalendarSecrets();
        if (!secrets) return fail(secrets.error());
        const std::string hash = inventory::CalendarSecretHash(secret);
        // Every stored hash is compared, to the end, whichever matches.
        for (const auto& stored : *secrets) known = inventory::SameHash(hash, stored.Hash) || known;
      }
    }
    if (!known) {
      throttle.Failed(client, kThrottleName);
      return httpError(404);
    }
    auto all = s.reminders.All();
    if (!all) return fail(all.error());
    ctx.res.status = 200;
    ctx.res.contentType = "text/calendar; charset=utf-8";
    // The address is the key: no copy of it kept along the way.
    ctx.res.set("Cache-Control", "no-store");
    ctx.res.set("Referrer-Policy", "no-referrer");
    ctx.res.body = inventory::CalendarFeed(*all, s.uidHost, Now());
    return {};
  };
}

}  // namespace nookery::api

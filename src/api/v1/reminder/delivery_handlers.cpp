// How the signed-in account is told of reminders: the daily mail and the secret calendar address.
#include <charconv>

#include "api/v1/reminder/handlers.hpp"
#include "api/v1/reminder/zone_of.hpp"
#include "dto/common.hpp"
#include "dto/reminder.hpp"
#include "inventory/calendar.hpp"
#include "inventory/digest.hpp"
#include "mail/mailer.hpp"
#include "repositories/reminder_delivery_repository.hpp"
#include "repositories/user_repository.hpp"
#include "timezone/local.hpp"
#include "timezone/zone.hpp"

namespace nookery::api {
namespace {

constexpr std::string_view kNoMailServer =
    "Reminder mail cannot be sent: this service has no mail server (set SMTP_HOST, SMTP_PORT, SMTP_USER and "
    "SMTP_PASSWORD in its configuration).";
// Counted in bytes, since it is compared with the size of a string_view.
constexpr std::size_t kMaxEmail = 254;

// The signed-in account's id.
Result<std::int64_t> AccountId(const http::Context& ctx, const UserRepository& users) {
  // The account is found by the token's "name" claim, then looked up for its id. A valid token
  // whose account no longer exists gives 403; a missing token or claim is passed to fail as an
  // internal error.
  if (!ctx.locals.user) return fail(Error::other("no verified token for this request"));
  const boost::json::value* name = GetClaims(*ctx.locals.user).if_contains("name");
  if (name == nullptr || !name->is_string())
    return fail(Error::other("the token's \"name\" claim is missing"));
  auto user = users.Get(std::string_view(name->get_string()));
  if (!user) return user.error().isNoRows() ? httpError(403) : fail(user.error());
  return user->ID;
}

// One address: a local part, "@" and a domain, without blanks or control characters (it goes
// into an SMTP command as it is).
bool IsMailAddress(std::string_view s) {
  if (s.empty() || s.size() > kMaxEmail) return false;
  const auto at = s.find('@');
  // In order: no empty local part, an "@" at all, no empty domain, no second "@". For "a@", at is
  // 1 and at + 1 equals the size 2, so it is refused.
  if (at == 0 || at == std::string_view::npos || at + 1 >= s.size() ||
      s.find('@', at + 1) != std::string_view::npos)
    return false;
  for (char c : s) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, compare
    // below the blank and be refused. With it they pass.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';')
      return false;
  }
  return true;
}

// "HH:MM", 00:00 to 23:59, as the minute of the day.
std::optional<int> ReadMinute(std::string_view s) {
  // The fixed length also makes the pointer offsets 2, 3 and 5 below valid.
  if (s.size() != 5 || s[2] != ':') return std::nullopt;
  int h = 0, m = 0;
  auto r1 = std::from_chars(s.data(), s.data() + 2, h);
  auto r2 = std::from_chars(s.data() + 3, s.data() + 5, m);
  // from_chars stops at the first non-digit without an error, so the end pointers are checked too:
  // "1x:00" reads 1 but stops after one character and is refused.
  if (r1.ec != std::errc() || r1.ptr != s.data() + 2 || r2.ec != std::errc() || r2.ptr != s.data() + 5)
    return std::nullopt;
  // The lower bounds are needed because from_chars accepts a minus sign: "-1:30" reads as hour -1.
  if (h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
  // "07:30" gives 7 * 60 + 30 = 450.
  return h * 60 + m;
}

// The reverse of ReadMinute: 450 gives hour 7 and minute 30, padded to "07:30". It expects a
// minute from 0 to 1439.
std::string MinuteText(int minute) {
  const std::string h = std::to_string(minute / 60), m = std::to_string(minute % 60);
  return (h.size() < 2 ? "0" + h : h) + ":" + (m.size() < 2 ? "0" + m : m);
}

// The common answer of the handlers that read or change the delivery. It reads the settings
// afresh, so after a write it shows the stored state and not the request.
Status Answer(http::Context& ctx, const DeliveryServices& s, std::int64_t user) {
  auto mail = s.delivery.GetMail(user);
  if (!mail) return fail(mail.error());
  auto since = s.delivery.CalendarSince(user);
  if (!since) return fail(since.error());
  dto::ReminderDeliveryResponse out;
  // Says whether the service can send mail, apart from whether this account has asked for it; the
  // mail fields are set only when a row exists.
  out.MailAvailable = s.mailer.enabled();
  if (*mail) {
    out.Email = (*mail)->Email;
    out.Time = MinuteText((*mail)->Minute);
    out.Zone = (*mail)->Zone;
  }
  if (*since) out.CalendarSince = tz::Displayer(ctx.zone)(**since);
  return ctx.json(out);
}

}  // namespace

// GetCalendarFeedHandler cuts this same ".ics" off before it checks the secret, so the two must
// change together.
std::string CalendarPath(const std::string& secret) {
  return "calendar/" + secret + ".ics";
}

// The services are captured by copy, but the struct's reference members still point to the same
// objects, which must outlive the handler. The caller's struct itself may go away.
http::Handler GetReminderDeliveryHandler(const DeliveryServices& s) {
  return [s](http::Context& ctx) -> Status {
    auto user = AccountId(ctx, s.users);
    if (!user) return std::unexpected(user.error());
    return Answer(ctx, s, *user);
  };
}

http::Handler PutReminderMailHandler(const DeliveryServices& s) {
  return [s](http::Context& ctx) -> Status {
    auto user = AccountId(ctx, s.users);
    if (!user) return std::unexpected(user.error());
    dto::ReminderMailRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    // Refused before anything is stored, so no account is signed up for mail that cannot go out.
    if (!s.mailer.enabled()) return httpError(400, std::string(kNoMailServer));
    if (!IsMailAddress(body.Email))
      return httpError(400, "email must be one mail address, like name@example.org");
    auto minute = ReadMinute(body.Time);
    if (!minute) return httpError(400, "time must be the time of day as HH:MM, 00:00 to 23:59");
    std::string zoneName;
    if (body.Zone) {
      // The name of the resolved zone is stored, not the client's text, so the stored name comes
      // from a zone the service knows.
      auto zone = tz::Resolve(*body.Zone);
      if (!zone) return httpError(400, "zone must be a time zone name, like Europe/Berlin");
      zoneName = tz::ZoneName(*zone);
    } else {
      // Without a zone in the body, the "Timezone" header decides; when that is missing or unknown
      // too, the time is taken as UTC.
      zoneName = tz::ZoneName(ClientZone(ctx).value_or(Zone::utc()));
    }
    if (auto st =
            s.delivery.PutMail({.UserID = *user, .Email = body.Email, .Minute = *minute, .Zone = zoneName});
        !st)
      return fail(st.error());
    // Woken only after the row is stored, so that what the digest reads on waking includes the new
    // time and address.
    s.digest.Wake();
    return Answer(ctx, s, *user);
  };
}

http::Handler DeleteReminderMailHandler(const DeliveryServices& s) {
  return [s](http::Context& ctx) -> Status {
    auto user = AccountId(ctx, s.users);
    if (!user) return std::unexpected(user.error());
    // Whether mail was set up is not checked first; the answer shows the state after the delete.
    if (auto st = s.delivery.DeleteMail(*user); !st) return fail(st.error());
    return Answer(ctx, s, *user);
  };
}

http::Handler AddReminderCalendarHandler(const DeliveryServices& s) {
  return [s](http::Context& ctx) -> Status {
    auto user = AccountId(ctx, s.users);
    if (!user) return std::unexpected(user.error());
    auto secret = inventory::NewCalendarSecret();
    if (!secret) return fail(secret.error());
    // Only the hash is stored, so the address in this answer cannot be shown again later. Storing
    // comes first: if it fails, the client is not handed an address the feed would not recognise.
    if (auto st = s.delivery.PutCalendar(*user, inventory::CalendarSecretHash(*secret)); !st)
      return fail(st.error());
    // Relative to the web client's address when the service does not know its own.
    return ctx.json(dto::ReminderCalendarResponse{s.publicUrl + CalendarPath(*secret)});
  };
}

http::Handler DeleteReminderCalendarHandler(const DeliveryServices& s) {
  return [s](http::Context& ctx) -> Status {
    auto user = AccountId(ctx, s.users);
    if (!user) return std::unexpected(user.error());
    if (auto st = s.delivery.DeleteCalendar(*user); !st) return fail(st.error());
    return Answer(ctx, s, *user);
  };
}

}  // namespace nookery::api

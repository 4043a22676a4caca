#pragma once
// Handlers of repeating reminders, what is coming and how an account is told of reminders
// (/api/v1/reminders), and of the calendar feed its secret address names (/calendar/...).
#include <string>

#include "http/client_address.hpp"
#include "http/context.hpp"

namespace nookery {
class GuessThrottle;
class Mailer;
class ReminderDeliveryRepository;
class UserRepository;
namespace inventory {
class Digest;
class Reminders;
}  // namespace inventory
}  // namespace nookery

namespace nookery::api {

http::Handler GetComingRemindersHandler(const inventory::Reminders& reminders);
http::Handler GetReminderHandler(const inventory::Reminders& reminders);
http::Handler PutReminderRepeatHandler(const inventory::Reminders& reminders);
http::Handler DeleteReminderRepeatHandler(const inventory::Reminders& reminders);
http::Handler DoneReminderHandler(const inventory::Reminders& reminders);
http::Handler SnoozeReminderHandler(const inventory::Reminders& reminders);

struct DeliveryServices {
  const ReminderDeliveryRepository& delivery;
  const UserRepository& users;
  const Mailer& mailer;
  inventory::Digest& digest;
  std::string publicUrl;  // PUBLIC_URL
};
http::Handler GetReminderDeliveryHandler(const DeliveryServices& s);
http::Handler PutReminderMailHandler(const DeliveryServices& s);
http::Handler DeleteReminderMailHandler(const DeliveryServices& s);
http::Handler AddReminderCalendarHandler(const DeliveryServices& s);
http::Handler DeleteReminderCalendarHandler(const DeliveryServices& s);

struct CalendarFeedServices {
  const ReminderDeliveryRepository& delivery;
  const inventory::Reminders& reminders;
  GuessThrottle& throttle;  // wrong secrets, by client address
  const http::TrustedProxies& proxies;
  std::string uidHost;  // the domain of the events' UIDs
};
// GET /calendar/:secret, outside the token guard: the secret is the key.
http::Handler GetCalendarFeedHandler(const CalendarFeedServices& s);

// The path of the feed below the service's address: "calendar/" + secret + ".ics".
std::string CalendarPath(const std::string& secret);

}  // namespace nookery::api

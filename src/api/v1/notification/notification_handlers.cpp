// A thing's one dated reminder, and the list of due reminders.
#include "api/v1/notification/handlers.hpp"
#include "core/log.hpp"
#include "dto/common.hpp"
#include "dto/notification.hpp"
#include "mappers/notification.hpp"
#include "repositories/thing_notification_repository.hpp"
#include "timezone/zone.hpp"

namespace nookery::api {
namespace {

// A reminder whose stored date cannot be shown (nookery-admin check reports it) still exists: it
// can be given a new date or deleted.
bool Unshown(const Error& e) {
  // Matching on the SQLSTATE tells a stored but unreadable date apart from a missing row and from
  // a failed query, which the callers answer differently.
  return e.sqlstate() == kUnshownDateState;
}

// The existence check of the writes: such a reminder counts as there.
Status Exists(const Result<ThingNotification>& existing) {
  // An empty Status means "go on": it is given for a readable reminder and for one whose date
  // cannot be shown. A missing row becomes 400 here, while the read handler answers 404.
  if (existing || Unshown(existing.error())) return {};
  return existing.error().isNoRows() ? httpError(400) : fail(existing.error());
}

}  // namespace

// The lambda keeps a reference to the repository, so the repository must outlive the handler
// returned here; the same holds for the other handlers below.
http::Handler GetThingNotificationHandler(const ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    auto n = notifications.Get(*id);
    // This test has to come before the general one below, which would hand the error to fail. The
    // 409 tells the client that the reminder exists, and its text says what is wrong with the
    // date.
    if (!n && Unshown(n.error())) {
      LogLine(n.error().text());
      return httpError(409, n.error().text());
    }
    if (!n) return n.error().isNoRows() ? httpError(404) : fail(n.error());
    return ctx.json(mappers::ConvertToThingNotificationResponseDTO(*n, ctx.zone));
  };
}

http::Handler GetExpiredThingNotificationsHandler(const ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> Status {
    std::vector<UnshownDate> unshown;
    // Reminders with an unreadable date come back through the out parameter, so one bad row costs
    // a log line and not the whole list.
    auto list = notifications.GetExpired(&unshown);
    if (!list) return fail(list.error());
    for (const auto& u : unshown) {
      LogLine("the due list leaves out the reminder of thing " + std::to_string(u.ThingID) + ": its date \"" +
              u.Stored + "\" lies outside " + std::string(tz::kShownRange));
    }
    return ctx.json(dto::ThingNotificationsExtResponse{
        mappers::ConvertToThingNotificationsExtResponseDTO(*list, ctx.zone)});
  };
}

http::Handler AddThingNotificationHandler(const ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> Status {
    dto::AddThingNotificationRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    // The model is built before the table is touched, so a date that cannot be converted ends as
    // 400 with nothing written.
    auto req = mappers::ConvertToAddThingNotificationRequestModel(body.ThingID, body.NotificationDate);
    if (!req) return asHttp(400, req.error());
    // The table's keys decide: 23503 means no such thing, 23505 a reminder already there.
    if (auto st = notifications.Add(*req); !st) {
      // The reference points into st, which lives until the end of this if statement.
      const auto& code = st.error().sqlstate();
      if (code == "23503" || code == "23505") return httpError(400);
      return fail(st.error());
    }
    // The answer is built from the row read back, not from the request, so it shows what was
    // stored.
    auto n = notifications.Get(req->ThingID);
    if (!n) return fail(n.error());
    return ctx.json(mappers::ConvertToThingNotificationResponseDTO(*n, ctx.zone));
  };
}

http::Handler UpdateThingNotificationHandler(const ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    dto::UpdateThingNotificationRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    // A thing without a reminder is refused before its date is looked at.
    if (auto st = Exists(notifications.Get(*id)); !st) return st;
    // The thing comes from the path and the date from the body. The conversion may refuse the
    // date, and the old reminder then stays as it was.
    auto req = mappers::ConvertToUpdateThingNotificationRequestModel(*id, body.NotificationDate);
    if (!req) return asHttp(400, req.error());
    if (auto st = notifications.Update(*req); !st) return fail(st.error());
    auto n = notifications.Get(*id);
    if (!n) return fail(n.error());
    return ctx.json(mappers::ConvertToThingNotificationResponseDTO(*n, ctx.zone));
  };
}

http::Handler DeleteThingNotificationHandler(const ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    // Exists lets an unreadable date pass, which is what makes such a reminder deletable; without
    // a row the answer is 400 and Delete is not called.
    if (auto st = Exists(notifications.Get(*id)); !st) return st;
    if (auto st = notifications.Delete(*id); !st) return fail(st.error());
    return ctx.json(dto::EmptyResponse{});
  };
}

}  // namespace nookery::api
